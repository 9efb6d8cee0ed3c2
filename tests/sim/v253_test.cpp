// The V.253 dialect (`modem v253`): the + voice commands answered as such a modem does,
// PCM voice reception and transmission in every listed format, the transmit buffer with
// its flow control and DLE codes, tones in the modem's units, caller-ID reports, and the
// same line and exchange behind it all.
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "line_fixture.h"
#include "voice/pcm.h"

using namespace kestrun;

namespace {

using simtest::Line;
using simtest::us;

// A V.253 modem in voice mode, echo off.
std::unique_ptr<Line> voiceLine(const std::string& scenario = "") {
  // The scenario's lines follow the modem line, so a test can add calls, dials or further modem
  // settings after it.
  auto line = std::make_unique<Line>("modem v253\n" + scenario);
  line->command("ATE0");
  line->command("AT+FCLASS=8");
  // Drops whatever has come in so far, so that a test's first take() holds only what it caused
  // itself.
  line->take();
  return line;
}

// ---- the codecs, against an independent implementation's values ----

TEST(V253Codecs, G711MatchesTheReferenceValues) {
  struct {
    // A sample, its code in each law, and what each code decodes to. Decoding does not give the
    // sample back: 100 becomes 0xF2 in u-law and returns as 104, and A-law has no code for
    // silence, so 0 returns as 8.
    int16_t linear;
    uint8_t ulaw, alaw;
    int16_t fromUlaw, fromAlaw;
  } cases[] = {
      {0, 0xFF, 0xD5, 0, 8},           {-1, 0x7E, 0x55, -8, -8},        {8, 0xFE, 0xD5, 8, 8},
      {100, 0xF2, 0xD3, 104, 104},     {-1000, 0x4E, 0x7A, -988, -1008},
      {4000, 0xAF, 0x9A, 4092, 4032},  {-12345, 0x17, 0x3D, -12412, -12544},
      {32767, 0x80, 0xAA, 32124, 32256}, {-32768, 0x00, 0x2A, -32124, -32256},
      {555, 0xDA, 0xF4, 556, 560},     {2047, 0xBE, 0xEA, 2108, 2016},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linearToUlaw(c.linear), c.ulaw) << c.linear;
    EXPECT_EQ(linearToAlaw(c.linear), c.alaw) << c.linear;
    // The decoders get the table's codes and not the encoders' output, so an error in one
    // direction cannot cancel one in the other.
    EXPECT_EQ(ulawToLinear(c.ulaw), c.fromUlaw) << c.linear;
    EXPECT_EQ(alawToLinear(c.alaw), c.fromAlaw) << c.linear;
  }
}

TEST(V253Codecs, ImaAdpcmMatchesTheReferenceStreamLowNibbleFirst) {
  const int16_t sine[16] = {0, 2709, 5099, 6885, 7858, 7901, 7010, 5290,
                            2944, 251, -2472, -4903, -6754, -7807, -7936, -7128};
  // Two samples a byte, the earlier one in the low nibble: 0x70 holds code 0 for the sample 0 and
  // code 7 for 2709. The step size starts at 7, so that largest code adds only 7 + 3 + 1 = 11, the
  // second decoded value. Each further 7 raises the step, and the output catches up with the sine
  // after about eight samples.
  const std::vector<uint8_t> want = {0x70, 0x77, 0x77, 0x77, 0xF1, 0xBB, 0x9B, 0x18};
  const int16_t decoded[16] = {0, 11, 41, 104, 240, 533, 1164, 2521,
                               3103, 459, -2187, -4591, -6776, -7628, -7886, -7183};
  PcmEncoder enc;
  enc.encoding = PcmEncoding::Adpcm;
  std::vector<uint8_t> bytes;
  encodePcm(&enc, sine, 5, &bytes);  // an odd count carries its last half over
  // Sample 4 has left a low nibble waiting in the encoder, and sample 5 fills the high one, which
  // completes the third byte. The nibble, the predictor and the step all live in enc, so one
  // stream needs one encoder throughout.
  encodePcm(&enc, sine + 5, 11, &bytes);
  EXPECT_EQ(bytes, want);
  PcmDecoder dec;
  dec.encoding = PcmEncoding::Adpcm;
  std::vector<int16_t> back;
  for (uint8_t b : bytes) {
    // An ADPCM byte gives two samples, the most a byte can give; n says how many of the two
    // entries are filled.
    int16_t s[2];
    int n = decodePcmByte(&dec, b, s);
    back.insert(back.end(), s, s + n);
  }
  EXPECT_EQ(back, std::vector<int16_t>(decoded, decoded + 16));
}

TEST(V253Codecs, LinearFormatsKeepTheirBytes) {
  // The 8-bit formats keep the high byte alone, so rounding goes downwards: -0x1234 is 0xEDCC, its
  // high byte 0xED is -0x13, and it returns as -0x1300. U8 adds 0x80 to that byte, giving 0x6D.
  // S16 sends the low byte first.
  const int16_t x[3] = {0, 0x1234, -0x1234};
  struct {
    PcmEncoding e;
    std::vector<uint8_t> bytes;
    std::vector<int16_t> back;
  } cases[] = {
      {PcmEncoding::U8, {0x80, 0x92, 0x6D}, {0, 0x1200, -0x1300}},
      {PcmEncoding::S8, {0x00, 0x12, 0xED}, {0, 0x1200, -0x1300}},
      {PcmEncoding::S16, {0, 0, 0x34, 0x12, 0xCC, 0xED}, {0, 0x1234, -0x1234}},
  };
  for (const auto& c : cases) {
    PcmEncoder enc;
    enc.encoding = c.e;
    std::vector<uint8_t> bytes;
    encodePcm(&enc, x, 3, &bytes);
    EXPECT_EQ(bytes, c.bytes) << pcmEncodingName(c.e);
    PcmDecoder dec;
    dec.encoding = c.e;
    std::vector<int16_t> back;
    for (uint8_t b : bytes) {
      int16_t s[2];
      // With S16 the first byte of a sample yields nothing yet: the decoder holds it and n is 0
      // until the second byte comes.
      int n = decodePcmByte(&dec, b, s);
      back.insert(back.end(), s, s + n);
    }
    EXPECT_EQ(back, c.back) << pcmEncodingName(c.e);
    // A block decodes as its bytes do one by one, also from an odd byte on and into less room.
    for (size_t skip : {0, 1}) {
      // With skip 1 the S16 bytes pair up across the sample borders: 00 34 gives 0x3400, 12 CC
      // gives 0xCC12, and the last ED stays behind as half a sample. Both decoders have to agree
      // on that too.
      PcmDecoder one, block;
      one.encoding = block.encoding = c.e;
      std::vector<int16_t> want;
      for (size_t i = skip; i < bytes.size(); ++i) {
        int16_t s[2];
        int n = decodePcmByte(&one, bytes[i], s);
        want.insert(want.end(), s, s + n);
      }
      int16_t got[8];
      EXPECT_EQ(decodePcm(&block, bytes.data() + skip, bytes.size() - skip, got, 8), want.size());
      EXPECT_EQ(std::vector<int16_t>(got, got + want.size()), want);
      // A new decoder, since the others may still hold half a sample. With room for one sample the
      // block call has to stop at one, whatever input is left.
      PcmDecoder small;
      small.encoding = c.e;
      EXPECT_EQ(decodePcm(&small, bytes.data() + skip, bytes.size() - skip, got, 1), 1u);
      EXPECT_EQ(got[0], want[0]);
    }
  }
}

// ---- commands ----

struct AtCase {
  const char* name;
  // Sent first to bring the modem into the state the case needs; their answers are not checked.
  std::vector<std::string> before;
  std::string send;
  // The whole answer, byte for byte, including the CR LF pairs around each line.
  std::string expect;
};

// The fields begin with the number that +VSM takes, the name and the bits per sample. The numbers
// are those of kFormats below, so the two lists have to change together.
const char kFormatList[] =
    "\r\n128,\"8-BIT LINEAR\",8,0,(8000),(0),(0)\r\n129,\"ADPCM\",4,0,(8000),(0),(0)\r\n"
    "130,\"UNSIGNED PCM\",8,0,(8000),(0),(0)\r\n131,\"ULAW\",8,0,(8000),(0),(0)\r\n"
    "132,\"ALAW\",8,0,(8000),(0),(0)\r\n133,\"LINEAR\",16,0,(8000),(0),(0)\r\n\r\nOK\r\n";

TEST(V253Commands, AnswersEachCommandAsSuchAModemDoes) {
  const std::vector<AtCase> cases = {
      {"voice class", {}, "AT+FCLASS=8", "\r\nOK\r\n"},
      {"class query", {"AT+FCLASS=8"}, "AT+FCLASS?", "\r\n8\r\n\r\nOK\r\n"},
      {"class range", {}, "AT+FCLASS=?", "\r\n0,1,8\r\n\r\nOK\r\n"},
      {"bad class", {}, "AT+FCLASS=5", "\r\nERROR\r\n"},
      {"no # commands", {}, "AT#CLS=8", "\r\nERROR\r\n"},
      {"format list, one a line", {"AT+FCLASS=8"}, "AT+VSM=?", kFormatList},
      {"first format after a reset", {"AT+FCLASS=8"}, "AT+VSM?", "\r\n128,8000,0,0\r\n\r\nOK\r\n"},
      {"format chosen", {"AT+FCLASS=8", "AT+VSM=131,8000"}, "AT+VSM?", "\r\n131,8000,0,0\r\n\r\nOK\r\n"},
      {"format with all its fields", {"AT+FCLASS=8"}, "AT+VSM=133,8000,0,0", "\r\nOK\r\n"},
      {"8000 Hz only", {"AT+FCLASS=8"}, "AT+VSM=131,11025", "\r\nERROR\r\n"},
      {"no such format", {"AT+FCLASS=8"}, "AT+VSM=7,8000", "\r\nERROR\r\n"},
      {"line selections", {}, "AT+VLS=?", "\r\n0,1,4,5,7\r\n\r\nOK\r\n"},
      {"off-hook", {"AT+FCLASS=8"}, "AT+VLS=1", "\r\nOK\r\n"},
      {"line selection query", {"AT+FCLASS=8", "AT+VLS=1"}, "AT+VLS?", "\r\n1\r\n\r\nOK\r\n"},
      {"no such line selection", {}, "AT+VLS=2", "\r\nERROR\r\n"},
      {"tone length", {"AT+VTD=50"}, "AT+VTD?", "\r\n50\r\n\r\nOK\r\n"},
      {"tone length range", {}, "AT+VTD=256", "\r\nERROR\r\n"},
      {"flow control", {"AT+IFC=2,1"}, "AT+IFC?", "\r\n2,1\r\n\r\nOK\r\n"},
      {"flow control, one half", {"AT+IFC=,0"}, "AT+IFC?", "\r\n2,0\r\n\r\nOK\r\n"},
      {"bad flow control", {}, "AT+IFC=3,0", "\r\nERROR\r\n"},
      {"caller ID on", {}, "AT+VCID=1", "\r\nOK\r\n"},
      {"caller ID only formatted", {}, "AT+VCID=2", "\r\nERROR\r\n"},
      {"settings taken", {"AT+FCLASS=8"}, "AT+VIT=10;+VSD=128,50;+VSS=1;+VGT=128", "\r\nOK\r\n"},
      {"basic and extended in one line", {}, "ATE0Q0+FCLASS=8;+VCID=1", "\r\nOK\r\n"},
      {"extended commands need their ;", {}, "AT+FCLASS=8+VCID=1", "\r\nERROR\r\n"},
      {"reception outside voice mode", {}, "AT+VRX", "\r\nERROR\r\n"},
      {"tone outside voice mode", {}, "AT+VTS=[500,500,10]", "\r\nERROR\r\n"},
      {"unknown extended command", {}, "AT+VXYZ=1", "\r\nERROR\r\n"},
      {"maker", {}, "AT+GMI", "\r\nLINESIM\r\n\r\nOK\r\n"},
      {"answer in voice mode", {"AT+FCLASS=8"}, "ATA", "\r\nOK\r\n"},
      {"answer outside voice mode", {}, "ATA", "\r\nNO CARRIER\r\n"},
      {"reset leaves voice mode", {"AT+FCLASS=8", "ATZ", "ATE0"}, "AT+FCLASS?", "\r\n0\r\n\r\nOK\r\n"},
  };
  for (const AtCase& c : cases) {
    // A new modem for each case, so that no setting passes from one to the next. It starts outside
    // voice mode, which the cases that expect ERROR for +VRX and +VTS rely on; the others send
    // AT+FCLASS=8 themselves.
    Line line("modem v253\n");
    line.command("ATE0");
    for (const std::string& b : c.before) line.command(b);
    EXPECT_EQ(line.command(c.send, 1.0), c.expect) << c.name;
  }
  // The described modem knows none of them.
  Line sportster;
  sportster.command("ATE0");
  EXPECT_EQ(sportster.command("AT+FCLASS=8"), "\r\nERROR\r\n");
}

TEST(V253Commands, TheScenarioSetsTheFormatList) {
  // Each `modem vsm` line gives the number, the codec and then the name, which may contain spaces.
  // The first such line already displaces the built-in formats, and the bits per sample in the
  // answer follow from the codec.
  Line line("modem v253\nmodem vsm 1 u8 UNSIGNED PCM\nmodem vsm 4 ulaw G711U\n");
  line.command("ATE0");
  EXPECT_EQ(line.command("AT+VSM=?"),
            "\r\n1,\"UNSIGNED PCM\",8,0,(8000),(0),(0)\r\n4,\"G711U\",8,0,(8000),(0),(0)\r\n\r\nOK\r\n");
  EXPECT_EQ(line.command("AT+VSM=128,8000"), "\r\nERROR\r\n") << "the default list is gone";
  EXPECT_EQ(line.command("AT+VSM=4,8000"), "\r\nOK\r\n");
}

// ---- voice reception ----

// The samples of a PCM stream as the host would decode it.
std::vector<int16_t> decodeStream(PcmEncoding e, const std::vector<uint8_t>& data) {
  // One decoder for the whole stream, starting fresh: the data has to be unshielded already and,
  // for ADPCM, begin where the modem's encoder began, or the predictor and step would not match.
  PcmDecoder dec;
  dec.encoding = e;
  std::vector<int16_t> out;
  for (uint8_t b : data) {
    int16_t s[2];
    int n = decodePcmByte(&dec, b, s);
    out.insert(out.end(), s, s + n);
  }
  return out;
}

struct FormatCase {
  // The number for AT+VSM; encoding is what the host has to use for the same format.
  int cml;
  PcmEncoding encoding;
  // 20 ms at 8000 Hz is 160 samples: 80 bytes at 4 bits, 160 at 8 bits, 320 at 16 bits, counted
  // before any DLE is doubled.
  size_t bytesPerChunk;
  double tolerance;  // of the measured 1000 Hz level, relative
};
const FormatCase kFormats[] = {
    {128, PcmEncoding::S8, 160, 0.05},   {129, PcmEncoding::Adpcm, 80, 0.15},
    {130, PcmEncoding::U8, 160, 0.05},   {131, PcmEncoding::Ulaw, 160, 0.05},
    {132, PcmEncoding::Alaw, 160, 0.05}, {133, PcmEncoding::S16, 320, 0.01},
};

TEST(V253Reception, StreamsTheLineInEachFormatIn20msChunksUntilDleExclamation) {
  size_t doubled = 0;
  for (const FormatCase& f : kFormats) {
    // The tone gives a level to measure. The noise varies the data bytes, so that some of them are
    // 0x10 and need shielding.
    auto line = voiceLine("call 0.5\n  audio 0 end tone 1000 0 -8\n  audio 0 end noise -30\n");
    line->run(1.0);
    ASSERT_NE(line->take().find("RING"), std::string::npos);
    EXPECT_EQ(line->command("AT+VLS=1"), "\r\nOK\r\n");
    EXPECT_EQ(line->command("AT+VSM=" + std::to_string(f.cml) + ",8000"), "\r\nOK\r\n");
    // Only 10 ms, less than a chunk, so that CONNECT arrives alone and everything after it is
    // voice data.
    EXPECT_EQ(line->command("AT+VRX", 0.01), "\r\nCONNECT\r\n") << f.cml;
    // timed keeps every byte with its arrival time and is not emptied by take(), so this index
    // marks the first byte of the reception.
    size_t start = line->timed.size();
    line->run(2.0);
    // 20 ms chunks at the line's pace: the byte count grows by one chunk every 20 ms.
    size_t atOne = 0;
    // Leaves atOne at the last byte that came within one second of the first.
    for (size_t i = start; i < line->timed.size(); ++i)
      if (line->timed[i].first <= line->timed[start].first + us(1.0)) atOne = i;
    std::string got = line->take();
    simtest::Unshielded u = simtest::unshield(got);
    EXPECT_EQ(u.codes, "") << f.cml;
    // Two seconds are 100 chunks of 20 ms.
    EXPECT_EQ(u.data.size(), 100 * f.bytesPerChunk) << f.cml;
    // The first byte of got is timed[start], so this prefix is what came in the first second. It
    // is unshielded before counting, because doubled bytes would inflate the count.
    size_t firstSecond = simtest::unshield(got.substr(0, atOne - start + 1)).data.size();
    // 50 chunks a second, give or take one, since a chunk right at the one-second mark may fall on
    // either side of it.
    EXPECT_NEAR(static_cast<double>(firstSecond), 50.0 * f.bytesPerChunk, f.bytesPerChunk + 2.0) << f.cml;
    // No code among the data and the exact size: every data byte 0x10 came doubled.
    doubled += static_cast<size_t>(std::count(u.data.begin(), u.data.end(), 0x10));
    std::vector<int16_t> audio = decodeStream(f.encoding, u.data);
    ASSERT_EQ(audio.size(), 16000u) << f.cml;
    // -8 dB below full scale: 32767 * 10^-0.4 is about 13045.
    double want = 32767 * std::pow(10, -8 / 20.0);
    // Measures the second that starts 0.5 s into the recording, which holds a whole number of
    // periods of the tone.
    EXPECT_NEAR(simtest::toneLevel(audio.data() + 4000, 8000, 1000), want, want * f.tolerance) << f.cml;
    line->send(std::string("\x10!"));
    line->run(0.1);
    // The exact match also shows that no chunk follows the stop: DLE ETX closes the data, and then
    // the result code comes.
    EXPECT_EQ(line->take(), std::string("\x10\x03\r\nOK\r\n")) << f.cml;
    EXPECT_EQ(line->command("AT"), "\r\nOK\r\n") << "back in command mode";
  }
  EXPECT_GT(doubled, 0u) << "the noise should put some 0x10 bytes into the data";
}

TEST(V253Reception, EndsOnDleEscapeToo_AndOnNothingElse) {
  auto line = voiceLine();
  line->command("AT+VRX", 0.01);
  // The literal is split because \x03A would be read as a single hex escape. The ATH at the end is
  // ignored as well: during reception the modem takes no commands.
  line->send(std::string("\r\x03\x18\x10\x10\x10\x03" "ATH\r", 11));
  line->run(0.5);
  std::string s = line->take();
  // Half a second would be 25 chunks in the format a reset selects, 160 bytes each; 20 leaves some
  // margin.
  EXPECT_GE(s.size(), 20u * 160u);
  EXPECT_EQ(s.find("OK"), std::string::npos) << "CR, ETX CAN, DLE DLE and DLE ETX do not end it";
  line->send(std::string("\x10\x1B"));
  line->run(0.1);
  s = line->take();
  // DLE ETX and CR LF OK CR LF make eight bytes. Only the tail is compared, since a last chunk may
  // come before it.
  EXPECT_EQ(s.substr(s.size() - 8), std::string("\x10\x03\r\nOK\r\n"));
}

TEST(V253Reception, LineReportsAsShieldedCodesBetweenChunks) {
  auto line = voiceLine("call 0.5\n  dtmf 0.5 1#\n  silence 1.2\n  hangup 1.5\n");
  line->run(1.0);
  // Q1 turns result codes off, so no CONNECT lands among the voice bytes and upsets the count
  // modulo 160 below.
  line->command("ATQ1+VLS=1");
  line->send("AT+VRX\r");
  line->run(3.0);
  simtest::Unshielded u = simtest::unshield(line->take());
  // The two digits, s for the silence, and b twice for the busy tone after the hangup.
  EXPECT_EQ(u.codes, "1#sbb");
  EXPECT_EQ(u.data.size() % 160, 0u) << "codes never split a chunk";
}

// ---- voice transmission ----

// 20 ms of a tone, encoded and shielded as the host sends it.
std::vector<uint8_t> chunk(PcmEncoder* enc, double hz, int k, double amplitude = 12000) {
  int16_t x[160];
  // k is the chunk's place in the stream. The phase runs on from k * 160, so successive chunks
  // join into one unbroken tone; for ADPCM they also have to share one encoder.
  for (int i = 0; i < 160; ++i) x[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hz * (k * 160 + i) / 8000.0));
  std::vector<uint8_t> raw, out;
  encodePcm(enc, x, 160, &raw);
  for (uint8_t b : raw) {
    // A data byte equal to DLE goes out twice, or the modem would read it and the byte after it as
    // a code.
    if (b == 0x10) out.push_back(0x10);
    out.push_back(b);
  }
  return out;
}

TEST(V253Transmission, PlaysEachFormatFromItsBufferAndAnswersOkWhenPlayed) {
  for (const FormatCase& f : kFormats) {
    auto line = voiceLine();
    line->command("AT+VSM=" + std::to_string(f.cml) + ",8000");
    EXPECT_EQ(line->command("AT+VTX", 0.01), "\r\nCONNECT\r\n");
    PcmEncoder enc;
    enc.encoding = f.encoding;
    linesim::Micros first = line->now;
    for (int k = 0; k < 50; ++k) {
      line->send(chunk(&enc, 700, k));
      line->run(0.02);
    }
    line->send(std::string("\x10\x03"));
    // Playing starts with the fifth chunk, at 0.08 s, and lasts one second, to 1.08 s. This check
    // falls at 1.05 s and the next at 1.25 s, so OK has to come between them.
    line->run(0.05);
    EXPECT_EQ(line->take(), "") << f.cml << ": the buffer still plays";
    line->run(0.2);
    EXPECT_EQ(line->take(), "\r\nOK\r\n") << f.cml;
    EXPECT_EQ(line->sim->playedFrames(), 50u);
    // Playing began once 0.1 s was buffered and went on without a gap.
    std::vector<int16_t> wav = simtest::playedAudio(*line);
    // The recording runs from time zero with one sample every 125 microseconds, so a time divided
    // by 125 is an index into it.
    size_t start = (first + us(0.08)) / 125;
    ASSERT_GE(wav.size(), start + 8000) << f.cml;
    EXPECT_EQ(wav.size(), start + 8000) << f.cml << ": one second, from 0.08 s after the first chunk";
    EXPECT_EQ(wav[start - 1], 0);
    EXPECT_NEAR(simtest::toneLevel(wav.data() + start, 8000, 700), 12000, 12000 * f.tolerance) << f.cml;
    EXPECT_NE(line->sim->transcript().find("voice transmission ends: 50 frames played"), std::string::npos);
  }
}

// A command sent right after DLE ETX is answered after the transmission's OK, as a
// command, not taken as more audio.
TEST(V253Transmission, ACommandRightAfterTheEndWaitsForItsAnswer) {
  struct {
    const char* modem;
    const char* voiceMode;
    const char* transmit;
  } cases[] = {{"modem v253\n", "AT+FCLASS=8", "AT+VTX"}, {"modem real-sportster\n", "AT#CLS=8", "AT#VTX"}};
  for (const auto& c : cases) {
    Line line(c.modem);
    line.command("ATE0");
    line.command(c.voiceMode);
    line.command(c.transmit, 0.01);
    line.take();
    PcmEncoder enc;
    // Both modems get both kinds of audio, because only the order of the answers counts here and
    // not the sound.
    for (int k = 0; k < 20; ++k) line.send(chunk(&enc, 440, k));
    for (auto& f : simtest::toneFrames(440, 20)) line.send(f);
    // The command goes out in the same send as DLE ETX, while audio is still waiting to be played.
    // The literal is split so that the A is not read as part of the hex escape.
    line.send(std::string("\x10\x03" "ATI3\r"));
    line.run(1.0);
    EXPECT_EQ(line.take(), "\r\nOK\r\n\r\nLINESIM VOICE MODEM\r\n\r\nOK\r\n") << c.modem;
  }
}

TEST(V253Transmission, OverrunUnderrunAndClearAreReportedAsDleCodes) {
  auto line = voiceLine();
  line->command("AT+VTX", 0.01);
  PcmEncoder enc;
  enc.encoding = PcmEncoding::S8;
  // Two seconds at once: the one-second buffer overflows, once reported.
  std::vector<uint8_t> burst;
  for (int k = 0; k < 100; ++k) {
    std::vector<uint8_t> c = chunk(&enc, 440, k);
    burst.insert(burst.end(), c.begin(), c.end());
  }
  line->send(burst);
  line->run(0.01);
  EXPECT_EQ(line->take(), "\x10o");
  // Nothing more: once the buffer has played, DLE u.
  line->run(0.9);
  EXPECT_EQ(line->take(), "");
  // The one second that fitted is played out at about 1.0 s; the checks at 0.91 s and 1.11 s lie
  // on either side.
  line->run(0.2);
  EXPECT_EQ(line->take(), "\x10u");
  // DLE CAN throws away what has not played yet.
  for (int k = 0; k < 25; ++k) line->send(chunk(&enc, 440, k));
  // 25 chunks are half a second, so about 0.3 s is still unplayed when DLE CAN comes. Without the
  // clearing, OK would arrive too late for the 0.05 s below.
  line->run(0.2);
  linesim::Micros cleared = line->now;
  line->send(std::string("\x10\x18"));
  line->send(std::string("\x10\x03"));
  line->run(0.05);
  EXPECT_EQ(line->take(), "\r\nOK\r\n") << "nothing left to play";
  std::vector<int16_t> wav = simtest::playedAudio(*line);
  // The sample during which the clearing happened is left out; from the next one on the line has
  // to be silent.
  for (size_t i = cleared / 125 + 1; i < wav.size(); ++i) ASSERT_EQ(wav[i], 0) << "sample " << i;
  const std::string& t = line->sim->transcript();
  EXPECT_NE(t.find("transmit buffer full: voice data lost"), std::string::npos);
  EXPECT_NE(t.find("samples lost: the transmit buffer was full"), std::string::npos);
  EXPECT_NE(t.find("transmit buffer cleared"), std::string::npos);
}

TEST(V253Transmission, InBandFlowControlHoldsTheHostBack) {
  auto line = voiceLine();
  // The second value, 1, makes the modem itself send XOFF and XON to the host, as plain bytes
  // without a DLE.
  line->command("AT+IFC=2,1");
  line->command("AT+VTX", 0.01);
  PcmEncoder enc;
  enc.encoding = PcmEncoding::S8;
  // A host that sends while it may and stops at XOFF never loses a sample.
  bool held = false;
  int sent = 0, xoffs = 0, xons = 0;
  while (sent < 150) {
    // A chunk of 20 ms every 5 ms is four times the playing speed, so the buffer fills again and
    // again. While held, time still passes, and sending resumes only when XON comes.
    if (!held) line->send(chunk(&enc, 440, sent++));
    line->run(0.005);
    for (char c : line->take()) {
      if (c == 0x13) held = true, ++xoffs;
      if (c == 0x11) held = false, ++xons;
    }
  }
  line->send(std::string("\x10\x03"));
  line->run(2.0);
  EXPECT_NE(line->take().find("OK"), std::string::npos);
  EXPECT_GE(xoffs, 2);
  EXPECT_GE(xons, 2);
  EXPECT_EQ(line->sim->transcript().find("lost"), std::string::npos) << line->sim->transcript();
  EXPECT_EQ(line->sim->playedFrames(), 150u);
}

TEST(V253Transmission, HostFlowControlTakesXonXoffBytesOutOfTheData) {
  // The first value of +IFC decides about the host's bytes: with 1 all 1600 XON and XOFF bytes are
  // taken out and nothing is left to play; with 2 they are plain data and make 10 frames of 160.
  for (int ifc : {2, 1}) {
    auto line = voiceLine();
    line->command("AT+IFC=" + std::to_string(ifc) + ",2");
    line->command("AT+VTX", 0.01);
    std::vector<uint8_t> data(160 * 10, 0x11);
    for (size_t i = 0; i < data.size(); i += 2) data[i] = 0x13;
    line->send(data);
    line->send(std::string("\x10\x03"));
    line->run(1.0);
    EXPECT_EQ(line->sim->playedFrames(), ifc == 1 ? 0u : 10u) << "+IFC=" << ifc;
    bool noted = line->sim->transcript().find("1600 bytes of voice data taken as flow control") != std::string::npos;
    EXPECT_EQ(noted, ifc == 1);
  }
}

// ---- tones and the request ----

TEST(V253Tones, DurationsInTheModemsUnitsAndDigitsForTheDefaultLength) {
  // Durations count in hundredths of a second, and an element without one takes the +VTD length.
  // With +VTD=20, 1,2,{3,50} lasts 0.2 + 0.2 + 0.5 = 0.9 s, with no pause between the tones.
  struct {
    std::vector<std::string> before;
    const char* command;
    double seconds;
  } cases[] = {
      {{}, "AT+VTS=[933,933,100]", 1.0},
      {{}, "AT+VTS=[933,0]", 1.0},  // +VTD 100 after a reset
      {{"AT+VTD=20"}, "AT+VTS=5", 0.2},
      {{"AT+VTD=20"}, "AT+VTS=1,2,{3,50}", 0.9},
  };
  for (const auto& c : cases) {
    auto line = voiceLine();
    for (const std::string& b : c.before) line->command(b);
    line->take();
    linesim::Micros sent = line->now;
    line->send(std::string(c.command) + "\r");
    // Looks 10 ms before the end and again 10 ms after it, which pins the OK to the end of the
    // last tone.
    line->run(c.seconds - 0.01);
    EXPECT_EQ(line->take(), "") << c.command;
    line->run(0.02);
    EXPECT_EQ(line->take(), "\r\nOK\r\n") << c.command;
    std::vector<int16_t> wav = simtest::playedAudio(*line);
    EXPECT_EQ(wav.size(), (sent + us(c.seconds)) / 125) << c.command;
  }
}

// Listens for the exchange's reply after a request: 500 Hz by +VTS or in +VTX audio.
double replyLevel(const std::string& request, const char* number) {
  auto line = voiceLine(std::string("call 0.5\n  number ") + number + " 3\n");
  line->run(1.0);
  // Result codes off again, so that the audio measured below has no text in it.
  line->command("ATQ1+VLS=1");
  if (request == "tone") {
    line->send("AT+VTS=[500,500,10]\r");
    line->run(0.2);
  } else {
    line->send("AT+VTX\r");
    line->run(0.01);
    PcmEncoder enc;
    // Matches the format a reset selects, as no +VSM is sent; the decoding below relies on the
    // same.
    enc.encoding = PcmEncoding::S8;
    for (int k = 0; k < 10; ++k) {
      line->send(chunk(&enc, request == "pcm" ? 500 : 800, k, 20000));
      line->run(0.02);
    }
    line->send(std::string("\x10\x03"));
    // Lets the buffer finish: playing began 0.08 s after the first chunk and so runs past the last
    // one sent.
    line->run(0.3);
  }
  line->send("AT+VRX\r");
  line->run(0.05);
  // Drops the first 50 ms of the reception; the level is measured over the 0.6 s after it.
  line->take();
  line->run(0.6);
  std::vector<int16_t> audio = decodeStream(PcmEncoding::S8, simtest::unshield(line->take()).data);
  // The reply is pairs of 700..1700 Hz tones.
  double most = 0;
  for (int hz = 700; hz <= 1700; hz += 200) most = std::max(most, simtest::toneLevel(audio.data(), audio.size(), hz));
  return most;
}

TEST(V253Tones, TheRequestToneBringsTheExchangesReplyIntoTheReception) {
  EXPECT_GT(replyLevel("tone", "2345678"), 1000);
  EXPECT_GT(replyLevel("pcm", "2345678"), 1000);
  EXPECT_LT(replyLevel("other", "2345678"), 50) << "800 Hz is no request";
}

// ---- calls ----

TEST(V253Calls, CallerIdComesBetweenTheFirstTwoRingsWhenAskedFor) {
  // The rings come at 1 s and 5 s and the report at 3 s, which is 00:00:01 on the next day. That
  // is why it reads 0101 and 0000: the clock has to carry over into the new year.
  const char* scenario =
      "start 2026-12-31 23:59:58\n"
      "call 1\n  ring-interval 4\n  rings 2\n  cid 4951234567 IVANOV P\n"
      "call 30\n  cid P\n";
  auto line = voiceLine(scenario);
  line->command("AT+VCID=1");
  line->run(6.0);
  EXPECT_EQ(line->take(),
            "\r\nRING\r\n"
            "\r\nDATE = 0101\r\nTIME = 0000\r\nNMBR = 4951234567\r\nNAME = IVANOV P\r\n"
            "\r\nRING\r\n");
  linesim::Micros cidAt = 0;
  // The first D received is that of DATE, as neither the earlier answers nor RING contain one.
  for (auto& [t, b] : line->timed)
    if (b == 'D' && !cidAt) cidAt = t;
  EXPECT_NEAR(static_cast<double>(cidAt), 3e6, 1e4) << "halfway between the rings";
  line->run(30);
  std::string second = line->take();
  EXPECT_NE(second.find("\r\nNMBR = P\r\n\r\nRING"), std::string::npos) << "a withheld number, no name";

  // Without +VCID=1, or without caller ID on the line, only RINGs.
  for (const char* text : {"call 1\n  cid 4951234567\n", "call 1\n"}) {
    auto quiet = voiceLine(text);
    // Each text lacks one of the two conditions: the call with caller ID gets no +VCID=1, and the
    // call without it does.
    if (std::string(text).find("cid") == std::string::npos) quiet->command("AT+VCID=1");
    quiet->run(7);
    EXPECT_EQ(quiet->take(), "\r\nRING\r\n\r\nRING\r\n") << text;
  }
}

TEST(V253Calls, AnsweredByAtaOrVlsAndEndedByAthOrVls) {
  for (const char* answer : {"ATA", "AT+VLS=1"}) {
    for (const char* hangup : {"ATH", "AT+VLS=0"}) {
      auto line = voiceLine("call 0.5\n");
      line->run(1.0);
      line->take();
      EXPECT_EQ(line->command(answer), "\r\nOK\r\n");
      EXPECT_EQ(line->command(hangup), "\r\nOK\r\n");
      const std::string& t = line->sim->transcript();
      EXPECT_NE(t.find("call 1: answered"), std::string::npos) << answer;
      EXPECT_NE(t.find("call 1: on-hook"), std::string::npos) << hangup;
    }
  }
}

TEST(V253Calls, DialsWithAtdOrOffHookFirstAndTheSpeakerphoneTakesTheLine) {
  for (const char* first : {"", "AT+VLS=1"}) {
    auto line = voiceLine("dial 2345678 2 VCON\n  hangup 3\n");
    if (*first) line->command(first);
    // The called party answers after 2 s, so nothing may come by 1.9 s and VCON has to be there at
    // 2.1 s.
    EXPECT_EQ(line->command("ATDT2345678", 1.9), "");
    line->run(0.2);
    EXPECT_EQ(line->take(), "\r\nVCON\r\n");
    EXPECT_NE(line->sim->transcript().find("the called party answers"), std::string::npos);
    line->run(4.5);
    // These reports come as DLE codes although no reception is running, hence the unshielding.
    EXPECT_EQ(simtest::unshield(line->take()).codes, "bb") << "the busy tone after the far end hangs up";
  }
  auto line = voiceLine("call 0.5\n");
  line->run(1.0);
  line->take();
  EXPECT_EQ(line->command("AT+VLS=7"), "\r\nOK\r\n");
  EXPECT_EQ(line->command("AT+VLS=0"), "\r\nOK\r\n");
  const std::string& t = line->sim->transcript();
  size_t on = t.find("speakerphone on"), answered = t.find("call 1: answered"), off = t.find("speakerphone off");
  // The positions are checked first because npos is the largest value: a missing "speakerphone
  // off" would otherwise pass the order check below.
  ASSERT_NE(on, std::string::npos);
  ASSERT_NE(answered, std::string::npos);
  ASSERT_NE(off, std::string::npos);
  EXPECT_LT(on, off);
}

}  // namespace
