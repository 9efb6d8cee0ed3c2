// The modems the simulator can be: the described Sportster, the real one, our own V.253
// modem and the two V.253 families sold today (Conexant CX93010 class, USR 56K USB), each
// a bundle of the profile's settings, as `modem NAME` applies it. What the makers'
// references leave open is our choice of what such a modem plausibly answers (linesim(1)
// marks each): the class lists, the USR format names, the country lists (each with Russia,
// B8), the Conexant labels beyond 0-5, the four-field +VSM the Conexant insists on.
#include <string>

#include "sim_internal.h"

namespace linesim {

namespace {

// Our own V.253 modem: the first V.253 dialect the simulator spoke. It is closest to the
// USR family (codes 128-133 with the other USR firmware's names) but reads "8-BIT LINEAR"
// as signed and says VCON after a dial, which no real modem of either family does.
std::vector<VoiceFormat> ownFormats() {
  return {{128, Encoding::S8, "8-BIT LINEAR"}, {129, Encoding::Adpcm, "ADPCM"},
          {130, Encoding::U8, "UNSIGNED PCM"}, {131, Encoding::Ulaw, "ULAW"},
          {132, Encoding::Alaw, "ALAW"},       {133, Encoding::S16, "LINEAR"}};
}

// What every V.253 modem here shares: a USB modem (CDC ACM) that buffers a second of audio
// to play and starts playing after 100 ms of it.
void usbV253(ModemProfile& m, Identity identity) {
  m.dialect = Dialect::V253;
  m.identity = identity;
  m.txPrefill = 100000;
  m.txCapacity = kSecond;
  m.usbWire = true;
}

// The labels of the recommendation that V.253 modems with a speakerphone have.
std::vector<LineLabel> recommendedLabels() {
  return {{0, ""}, {1, "T"}, {4, "S"}, {5, "ST"}, {7, "MST"}};
}

// Conexant CX93010 class (Zoom 3095 and many other brands), as its references print the
// lists. The two Conexant ADPCM formats have no codec here. The devices of the labels beyond
// 0-5 are our reading of the list: no label joins microphone, speaker and line (there is no
// 7), so the speakerphone is +VSP=1.
void conexant(ModemProfile& m) {
  usbV253(m, Identity::Conexant);
  m.storedD = 2;
  m.classes = "0,1,1.0,8";
  m.formats = {{1, Encoding::U8, "UNSIGNED PCM"},
               {129, Encoding::Adpcm, "IMA ADPCM"},
               {130, Encoding::U8, "UNSIGNED PCM"},
               {140, Encoding::U8, "2 Bit ADPCM", 2, false},
               {141, Encoding::U8, "4 Bit ADPCM", 4, false}};
  m.vsmRates = "8000";
  m.vsmFull = true;  // software selects AT+VSM=1,8000,0,0
  m.labels = {{0, ""},    {1, "T"},     {2, "H"},     {3, "HT"},  {4, "S"},   {5, "ST"},
              {8, "M"},   {9, "MT"},    {11, "MHT"},  {14, "MSH"}, {18, "SH"}, {19, "SHT"}};
  m.labelDevices = true;
  m.speakerCommand = true;
  m.dialOk = true;
  m.noDialTone = "NO DIALTONE";
  m.silenceReports = false;  // +VSD is taken and has no effect
  m.cidSpaced = true;
  m.cidKept = false;         // +VCID=1 must be sent again after every reset
  m.cidRaw = true;
  m.dtrEndsVoice = true;
  m.gci = "B5";
  m.gciList = "00,07,09,0A,0F,16,1B,20,25,26,27,2D,2E,31,36,3C,3D,42,46,50,51,52,53,54,57,58,59,"
              "61,62,64,69,6C,73,77,7B,7E,82,84,89,8A,8B,8E,98,9C,9F,A0,A1,A5,A6,A9,AD,AE,B3,B4,"
              "B5,B7,B8,C1,F9,FA,FB,FC,FD,FE";
}

// USR 56K USB (USR5637 class): its own codes, 16-bit linear after a reset, the three rates
// in brackets, the recommendation's labels printed bare, no speakerphone command.
void usrUsb(ModemProfile& m) {
  usbV253(m, Identity::UsrUsb);
  m.storedD = 2;
  m.classes = "0,1,1.0,2,2.0,8";
  m.formats = {{128, Encoding::U8, "8-BIT LINEAR"},
               {129, Encoding::S16, "16-BIT LINEAR"},
               {130, Encoding::Alaw, "8-BIT ALAW"},
               {131, Encoding::Ulaw, "8-BIT ULAW"},
               {132, Encoding::Adpcm, "IMA ADPCM"},
               {133, Encoding::U8, "G.729", 1, false}};  // 8 kbit/s: one bit a sample
  m.defaultCml = 129;
  m.vsmRates = "(7200,8000,11025)";
  m.labels = recommendedLabels();
  m.dialOk = true;
  m.noDialTone = "NO DIAL TONE";
  m.cidSpaced = false;
  m.cidKept = true;
  m.cidRaw = true;
  m.dtrEndsVoice = true;
  m.gci = "B5";
  m.gciList = "00,09,0A,0F,16,20,25,26,2E,31,3C,3D,50,53,54,57,58,59,61,69,6C,73,7B,82,89,8A,8B,"
              "9C,9F,A0,A5,A6,AD,AE,B4,B5,B8,FE";
  m.unknown = {"+VSP", "+VGM", "+VGS"};  // no speakerphone
}

}  // namespace

const char* modemPresetNames() { return "sportster, real-sportster, v253, conexant, usr-usb"; }

bool applyModemPreset(const std::string& name, ModemProfile* p) {
  ModemProfile m;
  if (name == "real-sportster") {
    m.gsmNibble = false;
    m.silenceFrames = true;
    m.txPrefill = kSecond;
    m.txEndWord = "OK";
    m.rxTailFrames = 5;
    m.spuriousBusy = kSecond;
    m.busyRepeat = 4 * kSecond;
    m.xonXoff = true;
  } else if (name == "v253") {
    usbV253(m, Identity::V253);
    m.classes = "0,1,8";
    m.formats = ownFormats();
    m.labels = recommendedLabels();
    m.gci = "B5";
    m.gciList = "00,B4,B5,B8";
  } else if (name == "conexant") {
    conexant(m);
  } else if (name == "usr-usb") {
    usrUsb(m);
  } else if (name != "sportster") {
    return false;
  }
  *p = m;
  return true;
}

}  // namespace linesim
