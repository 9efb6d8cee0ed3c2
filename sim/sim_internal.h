// What the line simulator's files share inside sim/: the loaded scenario (what the
// scenario file says about the modem, the calls and the keys) and its loader.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exchange.h"
#include "linesim.h"
#include "voice/pcm.h"

namespace linesim {

// The modem's audio encodings are Kestrun's own PCM codec (voice/pcm.h); the scenario and the
// modem's reports name them as the codec does.
using Encoding = kestrun::PcmEncoding;
using kestrun::AdpcmState;
using kestrun::PcmDecoder;
using kestrun::PcmEncoder;
using kestrun::decodePcmByte;
using kestrun::encodePcm;
inline bool parseEncoding(std::string_view name, Encoding* e) { return kestrun::pcmEncodingFromName(name, e); }
inline const char* encodingName(Encoding e) { return kestrun::pcmEncodingName(e); }
inline int encodingBits(Encoding e) { return kestrun::pcmEncodingBits(e); }

constexpr Micros kSecond = 1000000;

// One stretch of the caller's audio, from..to after the answer (to = kNever: until the
// call ends). Levels are dB below full scale.
struct AudioSegment {
  enum Kind { Silence, Tone, Noise, File } kind = Silence;
  Micros from = 0, to = kNever;
  double f1 = 0, f2 = 0;       // Hz; 0 = no second tone
  double levelDb = -20;
  double amp = 3277;             // levelDb as a peak (tone) or rms (noise) sample value
  std::vector<int16_t> samples;  // File: 8 kHz mono
};

// A shielded code the modem reports at a time after the answer ('0'..'9', '#', '*',
// 'A'..'D' DTMF keys, 'b' busy, 'q' and 's' quiet).
struct TimedCode {
  Micros at;
  char code;
};

// The far end of one call once it is up.
struct CallScript {
  std::vector<AudioSegment> audio;
  std::vector<TimedCode> codes;   // in time order
  Micros hangupAt = kNever;       // after the answer; busy tone and 'b' reports follow
};

// A caller-ID report (Bell or ETSI caller ID, as the modem passes it on after the first ring).
struct CallerId {
  bool given = false;
  std::string number;             // digits, or P (private) or O (out of area)
  std::string name;               // may be empty
};

struct IncomingCall {
  Micros at = 0;                  // first ring, from the start
  Micros repeat = 0;              // the call comes again this long after it began (0: once)
  int rings = 10;                 // the caller gives up after this many unanswered rings
  Micros ringInterval = 5 * kSecond;
  bool aonReply = true;           // the exchange answers the 500 Hz request
  AonReplyParams aon;             // number, category and signal shape
  Micros aonDelay = 100000;       // from the end of the request to the first signal
  Micros aonLength = 3 * kSecond; // the exchange stops sending after this long
  CallerId cid;
  CallScript script;
};

// What happens when a number is dialled: the word after the delay ("" = never a word).
struct DialRule {
  std::string number;             // digits, or "*" for any number
  Micros delay = 0;
  std::string word;
  CallScript script;              // the called party, when the word is VCON
};

// Modem behaviour toward commands: lines containing the pattern get ERROR (refuse) or
// no answer at all (ignore), the first count times (-1: always).
struct CommandRule {
  bool refuse = true;
  std::string pattern;            // upper case
  int count = -1;
};

enum class Dialect { Sportster, V253 };

// One audio format of a V.253 modem's AT+VSM=? list.
struct VoiceFormat {
  int cml;                        // the number AT+VSM=<cml>,8000 selects it by
  Encoding encoding;
  std::string name;               // the quoted name in the list
  int bits = 0;                   // bits per sample in the list (0: those of the encoding)
  bool carried = true;            // false: listed, but the simulator has no codec for it
                                  // (selecting it is ERROR)
};

// One entry of a V.253 modem's AT+VLS=? list: the label and the devices it joins to the
// modem (T the line, M the microphone, S the speaker, H the handset).
struct LineLabel {
  int label;
  std::string devices;
};

// Who the modem says it is (ATI, +GMI, ...): the family's own answers.
enum class Identity { Sportster, V253, Conexant, UsrUsb };

// How the modem behaves beyond the commands it understands: the described modem by
// default; the real Sportster's ways and the V.253 families by the scenario's `modem` lines.
struct ModemProfile {
  Dialect dialect = Dialect::Sportster;
  Identity identity = Identity::Sportster;
  bool gsmNibble = true;          // false: the first GSM byte's high nibble is 0, as the real modem sends it
  bool silenceFrames = false;     // frames quieter than silenceDb start with B6 B6
  double silenceDb = -45;
  Micros txPrefill = 0;           // playing starts once this much is buffered (or at DLE ETX); the
                                  // answer to DLE ETX waits until the buffer has played
  Micros txCapacity = 0;          // the transmit buffer holds at most this much (0: no limit)
  std::string txEndWord = "VCON"; // the answer to DLE ETX (V.253: always OK)
  int rxTailFrames = 0;           // frames still sent after the host stops a reception
  Micros spuriousBusy = 0;        // a false busy report this long into each reception and
                                  // transmission (0: none)
  Micros busyRepeat = kSecond;    // busy reports repeat this often while busy lasts
  bool xonXoff = false;           // &I1/&I2 take 0x11/0x13 from the host as flow control
  int storedI = 0;                // the &I setting Z and &F restore
  int storedD = 0;                // the &D setting Z and &F restore
  bool usbWire = false;           // bytes are not paced by the line speed (a USB modem)
  std::string classes = "0,1,2.0";  // AT+FCLASS=? (the Sportster: fax classes only, voice is #CLS)
  bool silenceReports = true;     // the quiet and silence reports (DLE q, DLE s) reach the host
  bool cidSpaced = true;          // caller-ID lines "NMBR = ..." (false: "NMBR=...")
  bool cidKept = false;           // +VCID=1 survives ATZ and AT&F
  bool cidRaw = false;            // +VCID=2 (the packet in hex) is offered
  std::string noDialTone = "NO DIAL TONE";  // the word for a line without dial tone
  std::string gci;                // V.253: +GCI? (empty: no +GCI command)
  std::string gciList;            // V.253: the codes of +GCI=?, comma-separated
  bool gciKept = true;            // the country survives ATZ and AT&F
  // V.253 only:
  std::vector<VoiceFormat> formats;  // AT+VSM=? (after a reset defaultCml, else the first)
  int defaultCml = -1;
  std::string vsmRates = "(8000)";   // the rates field of each +VSM=? line, as printed
  bool vsmPrefix = false;         // +VSM=? lines start with "+VSM: "
  bool vsmFull = false;           // AT+VSM=<cml>,8000 is ERROR: the modem wants <cml>,8000,0,0
  std::vector<LineLabel> labels;  // AT+VLS=?
  bool labelDevices = false;      // +VLS=? prints each label with its devices, one a line
  bool speakerCommand = false;    // +VSP=1/0 turns the speakerphone on and off
  bool dialOk = false;            // after a voice dial: OK once the far end answers, as +VRA and
                                  // +VRN time it (false: VCON when it answers)
  bool stopTriple = false;        // a single DLE before ! or ETX is ignored: the host must
                                  // send DLE DLE DLE ! (reception) and DLE DLE DLE ETX
  bool dtrEndsVoice = false;      // a DTR drop ends a voice mode whatever &D says
  std::vector<std::string> unknown;  // extended commands the family does not have (ERROR)
  Micros vtdUnit = 10000;         // V.253: the unit of +VTS and +VTD durations
};

// The presets of `modem NAME`: sportster (the default), real-sportster, v253, conexant,
// usr-usb. false for an unknown name.
bool applyModemPreset(const std::string& name, ModemProfile* p);
// The names of the presets, for messages: "sportster, real-sportster, ...".
const char* modemPresetNames();

struct Scenario {
  StartClock start = {2026, 1, 15, 10, 0, 0};
  Micros end = kNever;
  std::vector<KeyEvent> keys;
  std::vector<IncomingCall> calls;
  std::vector<DialRule> dials;
  std::vector<CommandRule> rules;
  int muteFirst = 0;              // the first N command lines are not answered at all
  bool vrxBare = false;           // #VRX sends bare 33-byte frames
  bool vrxNoClose = false;        // #VRX never ends its data with DLE ETX
  Micros vrxCutAfter = kNever;    // #VRX stops in the middle of a frame this long after start
  ModemProfile modem;
};

// Names of the keys a scenario presses; an extended key is 0x100 + its scan code.
struct KeyName {
  const char* name;
  int code;
};
inline constexpr std::array<KeyName, 21> kKeyNames = {{
    {"ESC", 27},          {"ENTER", 13},        {"TAB", 9},           {"SPACE", 32},
    {"BS", 8},            {"BACKSPACE", 8},     {"F1", 0x100 + 0x3B}, {"F2", 0x100 + 0x3C},
    {"F3", 0x100 + 0x3D}, {"F4", 0x100 + 0x3E}, {"F5", 0x100 + 0x3F}, {"F6", 0x100 + 0x40},
    {"F7", 0x100 + 0x41}, {"F8", 0x100 + 0x42}, {"F9", 0x100 + 0x43}, {"F10", 0x100 + 0x44},
    {"UP", 0x100 + 0x48}, {"LEFT", 0x100 + 0x4B}, {"RIGHT", 0x100 + 0x4D},
    {"DOWN", 0x100 + 0x50}, {"HOME", 0x100 + 0x47},
}};

// ASCII upper case (command lines and patterns are compared this way).
inline std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Parses scenario text; files named in it are read relative to baseDir. The preset (if
// not empty) applies before the scenario's own `modem` lines. 0 on success, -1 with
// "line N: reason" in *error.
int parseScenario(const std::string& text, const std::string& baseDir, const std::string& preset,
                  Scenario* out, std::string* error);

// What the loader reads at most: a scenario file, and all the audio files it names.
constexpr size_t kMaxScenarioBytes = 4u << 20;
constexpr size_t kMaxAudioBytes = 64u << 20;

// Reads a whole file of at most limit bytes; *why says what went wrong.
enum class FileRead { Ok, CannotOpen, CannotRead, TooLarge };
FileRead readBoundedFile(const std::string& path, size_t limit, std::string* out, std::string* why);

// Reads an 8 kHz mono 8- or 16-bit PCM WAV file of at most *budget bytes, and takes its
// size from the budget. 0 on success; -1 with the reason, path included ("PATH: cannot
// open", "cannot read PATH: it is a folder", "PATH: not a WAV file", ...).
int readWavSamples(const std::string& path, size_t* budget, std::vector<int16_t>* out, std::string* error);

}  // namespace linesim
