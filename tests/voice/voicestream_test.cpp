// The voice stream: the reader's framing and DLE rules, shielded sending, the end of a
// transmission with and without VCON, the paced sender's schedule and the request tone.
#include <gtest/gtest.h>
#include <gsm.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../support/fake_platform.h"
#include "core/config.h"
#include "core/console.h"
#include "core/screen.h"
#include "core/text.h"
#include "modem/link.h"
#include "modem/link.h"
#include "support/program_state.h"
#include "support/temp_log.h"
#include "voice/voicestream.h"

using namespace kestrun;

namespace {

using Bytes = std::vector<uint8_t>;

GsmFrame numberedFrame(uint8_t first) {
  GsmFrame f;
  for (int i = 0; i < kGsmFrameBytes; ++i) f[i] = static_cast<uint8_t>(first + i);
  return f;
}

// One frame as the modem sends it: FE FE, the frame with DLE doubled, 00, A5 A5.
Bytes modemFrame(const GsmFrame& f) {
  Bytes b = {0xFE, 0xFE};
  for (uint8_t x : f) {
    if (x == 0x10) b.push_back(0x10);
    b.push_back(x);
  }
  b.insert(b.end(), {0x00, 0xA5, 0xA5});
  return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// What the reader reports for a stream: "F<first byte>" per frame, "C<code>" per code.
struct Outcome {
  std::vector<std::string> events;
  std::vector<GsmFrame> frames;
  bool inProgress;
};

Outcome feed(const Bytes& stream, bool bare) {
  VoiceStreamReader r{};
  r.bareFrames = bare;
  Outcome o;
  for (uint8_t b : stream) {
    VoiceEvent e = feedVoiceByte(&r, b);
    if (e.kind == VoiceEventKind::Frame) {
      GsmFrame f;
      std::memcpy(f.data(), e.frame, kGsmFrameBytes);
      o.frames.push_back(f);
      o.events.push_back("F" + std::to_string(f[0]));
    } else if (e.kind == VoiceEventKind::Code) {
      o.events.push_back(std::string("C") + static_cast<char>(e.code));
    }
  }
  o.inProgress = frameInProgress(r);
  return o;
}

// A stream as events, fed a byte at a time or in blocks of a size (0: a byte at a time).
std::vector<std::string> events(const Bytes& stream, VoiceStreamReader r, size_t block) {
  std::vector<std::string> out;
  auto note = [&out](const VoiceEvent& e, int frameBytes) {
    if (e.kind == VoiceEventKind::Frame) out.push_back("F" + std::string(reinterpret_cast<const char*>(e.frame), frameBytes));
    if (e.kind == VoiceEventKind::Code) out.push_back(std::string("C") + static_cast<char>(e.code));
  };
  const int frameBytes = r.pcmBytes > 0 ? r.pcmBytes : kGsmFrameBytes;
  if (block == 0) {
    for (uint8_t b : stream) note(feedVoiceByte(&r, b), frameBytes);
  } else {
    for (size_t at = 0; at < stream.size(); at += block) {
      const size_t n = std::min(block, stream.size() - at);
      for (size_t used = 0, taken = 0; taken < n; taken += used)
        note(feedVoiceBytes(&r, stream.data() + at + taken, n - taken, &used), frameBytes);
    }
  }
  out.push_back(frameInProgress(r) ? "in progress" : "at a frame's end");
  return out;
}

// Blocks of any size give what bytes one by one give: frames, codes, doubled DLEs, a frame
// cut by a code, GSM and PCM.
TEST(VoiceReader, BlocksReadAsTheirBytesDo) {
  Bytes pcm;
  for (int i = 0; i < 3 * 320; ++i) {
    const uint8_t b = static_cast<uint8_t>(i * 37 + i / 7);
    if (b == 0x10) pcm.push_back(0x10);  // doubled, as the modem sends it
    pcm.push_back(b);
    if (i == 100) pcm.insert(pcm.end(), {0x10, '5'});  // a key in the middle of a frame
    if (i == 319) pcm.insert(pcm.end(), {0x10, 's'});  // a report between frames
  }
  pcm.insert(pcm.end(), {0x10, 0x10, 0x10, 0x03});  // a DLE sample, then the end of data
  pcm.insert(pcm.end(), {1, 2, 3});                 // the start of a frame
  Bytes gsm = cat({modemFrame(numberedFrame(0xD0)), {0x10, 'b'}, modemFrame(numberedFrame(0x01)), {0x7F}});
  struct Case {
    const char* what;
    Bytes stream;
    VoiceStreamReader reader;
  };
  VoiceStreamReader pcm16{}, pcm8{}, full{}, bare{};
  pcm16.pcmBytes = 320;
  pcm8.pcmBytes = 160;
  bare.bareFrames = true;
  const Case cases[] = {{"16-bit PCM", pcm, pcm16}, {"8-bit PCM", pcm, pcm8}, {"GSM frames", gsm, full},
                        {"bare GSM frames", gsm, bare}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> bytewise = events(c.stream, c.reader, 0);
    ASSERT_GT(bytewise.size(), 2u);
    for (size_t block : {1, 2, 7, 38, 160, 321, 4096}) EXPECT_EQ(events(c.stream, c.reader, block), bytewise) << block;
  }
}

TEST(VoiceReader, FramingShieldingAndCodes) {
  GsmFrame a = numberedFrame(0xD0), b = numberedFrame(0x01);  // b holds 0x10 at offset 15
  Bytes badTrailer = modemFrame(a);
  badTrailer[36] = 0x00;
  Bytes aWithCode = modemFrame(a), aStart = modemFrame(a);
  aStart.resize(20);
  aWithCode.insert(aWithCode.begin() + 10, {0x10, 'b'});
  struct Case {
    const char* what;
    Bytes stream;
    bool bare;
    std::vector<std::string> events;
    bool inProgress;
  };
  const Case cases[] = {
      // b's first byte lacks the signature, as from a real Sportster: the reader sets it.
      {"two frames", cat({modemFrame(a), modemFrame(b)}), false, {"F208", "F209"}, false},
      {"a B6 B6 silence frame is a frame", cat({{0xB6, 0xB6}, Bytes(b.begin(), b.begin() + 15), {0x10, 0x10},
                                                 Bytes(b.begin() + 16, b.end()), {0x00, 0xA5, 0xA5}}),
       false, {"F209"}, false},
      {"code inside a frame leaves it whole", aWithCode, false, {"Cb", "F208"}, false},
      {"bad trailer drops 38 bytes, next frame counts afresh", cat({badTrailer, modemFrame(b)}), false, {"F209"}, false},
      {"one byte off loses every frame", cat({{0x55}, modemFrame(a), modemFrame(b), modemFrame(a)}), false, {}, true},
      {"header and byte 35 are not checked", cat({{1, 2}, Bytes(a.begin(), a.end()), {9, 0xA5, 0xA5}}), false, {"F208"}, false},
      {"end of data is the code ETX", cat({modemFrame(a), {0x10, 0x03}}), false, {"F208", "C\x03"}, false},
      {"partial frame is in progress", aStart, false, {}, true},
      {"bare frames back to back", cat({Bytes(a.begin(), a.end()), {0x10, 'q'}, Bytes(b.begin(), b.begin() + 15), {0x10, 0x10},
                                        Bytes(b.begin() + 16, b.end())}),
       true, {"F208", "Cq", "F209"}, false},
  };
  for (const Case& c : cases) {
    Outcome o = feed(c.stream, c.bare);
    EXPECT_EQ(o.events, c.events) << c.what;
    EXPECT_EQ(o.inProgress, c.inProgress) << c.what;
  }
}

TEST(VoiceReader, ShieldedDleArrivesAsData) {
  GsmFrame f;
  f.fill(0x10);
  f[0] = 0xD1;
  Outcome o = feed(modemFrame(f), false);
  ASSERT_EQ(o.frames.size(), 1u);
  EXPECT_EQ(o.frames[0], f);
}

TEST(VoiceReader, TrailerTestUsesPreviousDataByteNotACode) {
  // A5, then a code, then A5 at the end: the code does not break the pair.
  GsmFrame a = numberedFrame(0xD0);
  Bytes s = modemFrame(a);
  s.insert(s.end() - 1, {0x10, 's'});
  EXPECT_EQ(feed(s, false).events, (std::vector<std::string>{"Cs", "F208"}));
  // The byte before the last must be A5 as data: an A5 carried over from the previous
  // frame's end does not complete a 38-byte run ending in one A5.
  Bytes t = cat({modemFrame(a), Bytes(37, 0x00), {0xA5}});
  EXPECT_EQ(feed(t, false).events, (std::vector<std::string>{"F208"}));
}

TEST(VoiceReader, NewReaderFollowsFullFrameSetting) {
  config = Settings{};
  EXPECT_FALSE(newVoiceStreamReader(testprogram::link().audioFormat(), config.FullGSMFrame != 0).bareFrames);
  config.FullGSMFrame = 0;
  VoiceStreamReader r = newVoiceStreamReader(testprogram::link().audioFormat(), config.FullGSMFrame != 0);
  EXPECT_TRUE(r.bareFrames);
  EXPECT_FALSE(frameInProgress(r));
  config = Settings{};
}

TEST(VoiceSend, ShieldingDoublesEveryDleAndRoundTrips) {
  struct Case {
    const char* what;
    GsmFrame frame;
    int size;
  };
  GsmFrame none = numberedFrame(0xD0), one = numberedFrame(0x01), two = one, all;
  two[30] = 0x10;
  all.fill(0x10);
  const Case cases[] = {{"no DLE", none, 38}, {"one DLE", one, 39}, {"two DLE", two, 40}, {"all DLE", all, 71}};
  for (const Case& c : cases) {
    uint8_t out[2 * kVoiceFrameBytes];
    int n = shieldVoiceFrame(c.frame.data(), out);
    EXPECT_EQ(n, c.size) << c.what;
    Bytes sent(out, out + n);
    EXPECT_EQ(sent, modemFrame(c.frame)) << c.what;
    Outcome o = feed(sent, false);
    ASSERT_EQ(o.frames.size(), 1u) << c.what;
    GsmFrame withSignature = c.frame;
    setGsmSignature(withSignature.data());  // all the reader changes
    EXPECT_EQ(o.frames[0], withSignature) << c.what;
  }
}

// A GSM frame as the link sends it.
ModemFrame asModemFrame(const GsmFrame& f) {
  ModemFrame m{};
  std::memcpy(m.bytes, f.data(), kGsmFrameBytes);
  m.size = kGsmFrameBytes;
  return m;
}

// Milliseconds until the pacer's next frame is due, rounded up; 0 when due or late.
int dueInMs(const FramePacer& pacer) {
  uint64_t now = nowUs(), due = frameDueUs(pacer);
  return due <= now ? 0 : static_cast<int>((due - now + 999) / 1000);
}

class VoiceLine : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::install();
    testprogram::resetProgram();
    testprogram::link().open();
    ASSERT_TRUE(testprogram::link().isOpen());
    logFile = std::make_unique<testlog::TempLog>();
  }
  void TearDown() override {
    testprogram::link().close();
    logFile.reset();
  }
  std::string log() { return logFile->text(); }
  std::unique_ptr<testlog::TempLog> logFile;
};

TEST_F(VoiceLine, SendVoiceFrameIsOneShieldedWrite) {
  GsmFrame f = numberedFrame(0x01);
  testprogram::link().sendFrame(asModemFrame(f));
  ASSERT_EQ(fake::state().written.size(), 1u);
  Bytes expected = modemFrame(f);
  EXPECT_EQ(fake::state().all(), std::string(expected.begin(), expected.end()));
  EXPECT_EQ(fake::state().all().size(), 39u) << "the frame holds one 0x10";
}

// VCON (the described modem) or OK (a real Sportster) ends the transmission; the first
// DLE ETX is given time for the modem's buffered second; the whole wait stays bounded.
TEST_F(VoiceLine, EndOfTransmissionWaitsForVconOrOk) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint64_t, std::string>> replies;  // after each DLE ETX: delay, text
    int result;
    int sends;
    const char* word;
  };
  const Case cases[] = {
      {"VCON at once", {{50000, "VCON\r\n"}}, 0, 1, "VCON"},
      {"OK at once, as a real Sportster says", {{50000, "OK\r\n"}}, 0, 1, "OK"},
      {"ERROR, then VCON", {{50000, "ERROR\r\n"}, {50000, "\r\nVCON\r\n"}}, 0, 2, "VCON"},
      {"OK after the buffered second and more", {{3000000, "OK\r\n"}}, 0, 1, "OK"},
      {"CONNECT is no answer", {{50000, "CONNECT\r\n"}, {50000, "OK\r\n"}}, 0, 2, "OK"},
      {"never", {}, -1, 3, nullptr},
  };
  for (const Case& c : cases) {
    fake::State& s = fake::install();
    testprogram::link().open();
    for (const auto& r : c.replies) s.replies.push_back(r);
    char buffer[kResponseSize];
    uint64_t start = s.nowUs;
    EXPECT_EQ(endVoiceTransmit(testprogram::link(), buffer), c.result) << c.what;
    std::string expected;
    for (int i = 0; i < c.sends; ++i) expected += "\x10\x03\r";
    EXPECT_EQ(s.all(), expected) << c.what;
    if (c.result == 0) {
      EXPECT_STREQ(buffer, c.word) << c.what;
    } else {
      EXPECT_NE(log().find("! Модем не подтвердил конец передачи (нет VCON)\r\n"), std::string::npos) << log();
      double seconds = (s.nowUs - start) / 1e6;
      EXPECT_GT(seconds, 8.5) << "four full response times";
      EXPECT_LT(seconds, 10.0) << "bounded as before";
    }
  }
}

TEST_F(VoiceLine, PacerKeepsAnAbsoluteSchedule) {
  // Writes take 7 ms and one takes 45 ms: later frames go out on the original 20 ms
  // grid, never drifting by the time a write took.
  fake::State& s = fake::install();
  testprogram::link().open();
  s.nowUs = 1000000;
  FramePacer pacer;
  startFramePacer(&pacer);
  GsmFrame f = numberedFrame(0xD0);
  for (int k = 0; k < 60; ++k) {
    sendPacedFrame(testprogram::link(), &pacer, asModemFrame(f));
    fake::advance(k == 20 ? 45000 : 7000);
  }
  ASSERT_EQ(s.written.size(), 60u);
  for (int k = 0; k < 60; ++k) {
    uint64_t due = 1000000 + 20000ull * k;
    uint64_t at = s.written[k].atUs;
    EXPECT_GE(at, due) << k << " never early";
    if (k != 21 && k != 22) {  // those two catch up after the slow write
      EXPECT_LT(at, due + 1000) << k << " within a millisecond of its time";
    }
  }
  EXPECT_EQ(s.written[21].atUs, 1000000 + 20 * 20000 + 45000u) << "late frame goes at once";
}

TEST_F(VoiceLine, PacerStartsAgainWhenFarBehind) {
  fake::State& s = fake::install();
  testprogram::link().open();
  FramePacer pacer;
  startFramePacer(&pacer);
  GsmFrame f = numberedFrame(0xD0);
  sendPacedFrame(testprogram::link(), &pacer, asModemFrame(f));
  EXPECT_EQ(dueInMs(pacer), 20);
  fake::advance(500000);  // held up for 25 frames
  EXPECT_EQ(dueInMs(pacer), 0);
  for (int k = 0; k < 3; ++k) sendPacedFrame(testprogram::link(), &pacer, asModemFrame(f));
  ASSERT_EQ(s.written.size(), 4u);
  EXPECT_EQ(s.written[2].atUs - s.written[1].atUs, 20000u) << "no burst of the backlog";
  EXPECT_EQ(s.written[3].atUs - s.written[2].atUs, 20000u);
}

// Energy of a block at a frequency (Goertzel), relative.
double power(const SampleBlock& b, double hz) {
  double w = 2 * M_PI * hz / 8000, c = 2 * std::cos(w), s1 = 0, s2 = 0;
  for (int16_t x : b) {
    double s0 = x + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

TEST(RequestTone, TwentyFramesOfA500HzSineFromOneEncoder) {
  GsmFrame frames[kRequestToneFrameCount];
  ASSERT_EQ(encodeRequestTone(32000, frames), 0);
  // The same tone, encoded block after block through one state.
  gsm enc = gsm_create(), dec = gsm_create();
  SampleBlock block;
  for (int j = 0; j < kBlockSamples; ++j) block[j] = static_cast<int16_t>(std::sin(j * M_PI / 8) * 32000);
  double peak = 0;
  for (int k = 0; k < kRequestToneFrameCount; ++k) {
    GsmFrame expected;
    gsm_encode(enc, block.data(), expected.data());
    EXPECT_EQ(frames[k], expected) << "frame " << k;
    EXPECT_EQ(frames[k][0] >> 4, 0xD);
    SampleBlock heard;
    ASSERT_EQ(gsm_decode(dec, frames[k].data(), heard.data()), 0);
    if (k >= 2) {
      EXPECT_GT(power(heard, 500), 100 * power(heard, 1000)) << k;
      EXPECT_GT(power(heard, 500), 100 * power(heard, 1500)) << k;
      for (int16_t x : heard) peak = std::max(peak, std::abs(double(x)));
    }
  }
  EXPECT_GT(peak, 20000);
  gsm_destroy(enc);
  gsm_destroy(dec);
}

TEST(RequestTone, StartUpUsesTheConfiguredAmplitude) {
  config = Settings{};
  EXPECT_EQ(config.Amplitude, 32000);
  config.Amplitude = 1000;
  RequestTone tone;
  buildRequestTone(&tone, config.Amplitude);
  GsmFrame quiet[kRequestToneFrameCount];
  encodeRequestTone(1000, quiet);
  for (int k = 0; k < kRequestToneFrameCount; ++k) EXPECT_EQ(tone.frames[k], quiet[k]) << k;
  GsmFrame loud[kRequestToneFrameCount];
  encodeRequestTone(32000, loud);
  EXPECT_NE(tone.frames[5], loud[5]);
  config = Settings{};
}

}  // namespace
