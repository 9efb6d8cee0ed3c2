// Voice reception and transmission: the frames the modem builds (framing, DLE
// shielding, 50 a second on the clock, shielded codes between them, the ways a
// reception ends) and what it makes of the frames it is sent (played audio, times, VCON).
#include <gsm.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "line_fixture.h"

namespace {

using simtest::answer;
using simtest::Line;
using simtest::readWav;
using simtest::us;

std::vector<std::string> simrunLines(const std::string& text) {
  std::vector<std::string> out;
  size_t p = 0;
  for (size_t nl; (nl = text.find('\n', p)) != std::string::npos; p = nl + 1) out.push_back(text.substr(p, nl - p));
  return out;
}


// The bytes of a reception: what follows CONNECT (or everything, when quiet).
std::string startReception(Line& line, bool quiet = true) {
  std::string r = line.command("AT#VRX", 0.005);
  if (!quiet) {
    EXPECT_EQ(r.substr(0, 11), "\r\nCONNECT\r\n");
  }
  return quiet ? r : r.substr(11);
}

struct Frame {
  std::vector<uint8_t> bytes;  // unshielded
  linesim::Micros done;        // time its last byte arrived
};

// Splits a received stream into unshielded 38-byte frames and codes, checking that
// every DLE is either doubled data or a code.
void splitStream(const std::vector<std::pair<linesim::Micros, uint8_t>>& timed, size_t from,
                 std::vector<Frame>* frames, std::string* codes, size_t frameSize = 38) {
  Frame cur;
  for (size_t i = from; i < timed.size(); ++i) {
    uint8_t b = timed[i].second;
    if (b == 0x10) {
      ASSERT_LT(i + 1, timed.size()) << "a lone DLE at the end";
      uint8_t n = timed[++i].second;
      if (n != 0x10) {
        *codes += static_cast<char>(n);
        continue;
      }
    }
    cur.bytes.push_back(b);
    if (cur.bytes.size() == frameSize) {
      cur.done = timed[i].first;
      frames->push_back(cur);
      cur = Frame();
    }
  }
  if (!cur.bytes.empty()) frames->push_back(cur);  // a partial frame, if any
}

const char kToneCall[] =
    "call 0.5\n"
    "  audio 0 end tone 1000 0 -8\n"
    "  audio 0 end noise -12\n";

TEST(VoiceReception, FramesAreShieldedFramedAndPacedAtFiftyASecond) {
  Line line(kToneCall);
  answer(line);
  size_t start = line.timed.size();
  startReception(line);
  line.run(2.0);
  std::vector<Frame> frames;
  std::string codes;
  splitStream(line.timed, start, &frames, &codes);
  EXPECT_EQ(codes, "");
  ASSERT_GE(frames.size(), 99u);
  ASSERT_LE(frames.size(), 100u);
  int doubled = 0;
  for (size_t i = start; i + 1 < line.timed.size(); ++i)
    if (line.timed[i].second == 0x10 && line.timed[i + 1].second == 0x10) ++doubled, ++i;
  EXPECT_GT(doubled, 0) << "the noise should put some 0x10 bytes into the frames";
  for (size_t k = 0; k < frames.size(); ++k) {
    const std::vector<uint8_t>& f = frames[k].bytes;
    ASSERT_EQ(f.size(), 38u) << "frame " << k;
    EXPECT_EQ(f[0], 0xFE);
    EXPECT_EQ(f[1], 0xFE);
    EXPECT_EQ(f[2] >> 4, 0xD) << "a GSM frame starts with the nibble D";
    EXPECT_EQ(f[35], 0x00);
    EXPECT_EQ(f[36], 0xA5);
    EXPECT_EQ(f[37], 0xA5);
    if (k > 0) {
      double gap = static_cast<double>(frames[k].done - frames[k - 1].done);
      EXPECT_NEAR(gap, 20000, 1000) << "frame " << k;
    }
  }
  // The frames carry the line's audio: the caller's 1000 Hz tone decodes back.
  std::vector<uint8_t> all;
  for (const Frame& f : frames) all.insert(all.end(), f.bytes.begin(), f.bytes.end());
  std::vector<int16_t> audio = simtest::decodeFrames(all);
  double at1000 = simtest::toneLevel(audio.data() + 8000, 4000, 1000);
  double at700 = simtest::toneLevel(audio.data() + 8000, 4000, 700);
  EXPECT_GT(at1000, 5000);
  EXPECT_LT(at700, at1000 / 5);
}

TEST(VoiceReception, TenSecondsOnTheVirtualClockAreFiveHundredFrames) {
  Line line(kToneCall);
  answer(line);
  line.take();
  startReception(line);
  line.run(10.0);
  line.send("\r");
  line.run(0.1);
  EXPECT_NE(line.sim->transcript().find("voice reception ends: 500 frames sent"), std::string::npos)
      << line.sim->transcript();
}

TEST(VoiceReception, BareFramesWhenTheScenarioSaysSo) {
  Line line(std::string("vrx bare\n") + kToneCall);
  answer(line);
  size_t start = line.timed.size();
  startReception(line);
  line.run(1.0);
  std::vector<Frame> frames;
  std::string codes;
  splitStream(line.timed, start, &frames, &codes, 33);
  ASSERT_GE(frames.size(), 49u);
  for (const Frame& f : frames) {
    ASSERT_EQ(f.bytes.size(), 33u);
    EXPECT_EQ(f.bytes[0] >> 4, 0xD);
  }
}

// The reception ends on CR, or on 0x03 followed by 0x18; the modem closes its data with
// DLE ETX and answers VCON, and sends no frame after that.
TEST(VoiceReception, EndsOnCrOrEtxCan) {
  const std::vector<std::vector<uint8_t>> stops = {{0x0D}, {0x03, 0x18}, {0x41, 0x03, 0x18}};
  for (const auto& stop : stops) {
    Line line;
    line.command("ATE0");
    line.command("AT#CLS=8");
    startReception(line, false);
    line.run(0.3);
    line.take();
    line.send(stop);
    line.run(0.5);
    std::string tail = line.take();
    ASSERT_GE(tail.size(), 10u);
    EXPECT_EQ(tail.substr(tail.size() - 10), std::string("\x10\x03\r\nVCON\r\n", 10));
    EXPECT_LE(tail.size(), 10u + 2 * 38u) << "at most the frame on the wire before the end";
  }
}

TEST(VoiceReception, OtherBytesDoNotEndIt) {
  Line line;
  line.command("ATE0");
  line.command("AT#CLS=8");
  startReception(line, false);
  line.send(std::vector<uint8_t>{0x03, 0x41, 0x18, 0x10, 0x03, 'A', 'T', 'H', '0'});
  line.run(0.5);
  std::string s = line.take();
  EXPECT_GT(s.size(), 20u * 38u);
  EXPECT_EQ(s.find("VCON"), std::string::npos);
}

TEST(VoiceReception, ModemThatNeverClosesItsData) {
  Line line("vrx no-close\n");
  line.command("ATE0");
  line.command("AT#CLS=8");
  startReception(line, false);
  line.run(0.3);
  line.send("\r");
  line.run(0.05);
  line.take();
  line.run(3);
  EXPECT_EQ(line.take(), "");
  EXPECT_EQ(line.command("AT"), "\r\nOK\r\n") << "back in command mode all the same";
}

TEST(VoiceReception, ModemThatStopsInTheMiddleOfAFrame) {
  Line line("vrx cut 0.5\n");
  line.command("ATE0");
  line.command("AT#CLS=8");
  size_t start = line.timed.size();
  startReception(line, false);
  line.run(3);
  std::vector<uint8_t> data = simtest::unshield(line.take()).data;
  EXPECT_EQ(data.size() % 38, 19u) << "half a frame at the end";
  EXPECT_LE(data.size(), 26u * 38u);
  EXPECT_GT(line.timed.size(), start);
  line.send("\r");
  line.run(0.1);
  EXPECT_EQ(line.take(), std::string("\x10\x03\r\nVCON\r\n", 10)) << "a stop is still honoured";
}

// DTMF keys and line reports come as shielded codes between frames, at their times.
TEST(VoiceReception, ShieldedCodesBetweenFramesAtTheirTimes) {
  Line line(
      "call 0.5\n"
      "  dtmf 0.5 1#\n"
      "  hangup 1.5\n");
  linesim::Micros answered = answer(line);
  size_t start = line.timed.size();
  startReception(line);
  line.run(3.0);
  std::vector<Frame> frames;
  std::string codes;
  splitStream(line.timed, start, &frames, &codes);
  EXPECT_EQ(codes, "1#bb");
  for (const Frame& f : frames) ASSERT_EQ(f.bytes.size(), 38u) << "a code split a frame";
  std::vector<linesim::Micros> at;
  for (size_t i = start; i + 1 < line.timed.size(); ++i)
    if (line.timed[i].second == 0x10 && line.timed[i + 1].second != 0x10) {
      at.push_back(line.timed[i + 1].first - answered);
      EXPECT_EQ(line.timed[i - 1].second, 0xA5);
      ++i;
    } else if (line.timed[i].second == 0x10) {
      ++i;
    }
  ASSERT_EQ(at.size(), 4u);
  EXPECT_NEAR(at[0], us(0.5), 25000);
  EXPECT_NEAR(at[1], us(0.75), 25000);
  EXPECT_NEAR(at[2], us(1.5), 25000);
  EXPECT_NEAR(at[3], us(2.5), 25000) << "busy reports go on while the line is off-hook";
}

// ---- transmission ----

TEST(VoiceTransmission, PlaysFramesKeepsThemWithTheirTimesAndAnswersVcon) {
  Line line;
  line.command("ATE0");
  line.command("AT#CLS=8");
  EXPECT_EQ(line.command("AT#VTX", 0.01), "\r\nCONNECT\r\n");
  auto frames = simtest::toneFrames(1000, 20);
  // One frame carries a 0x10 in its GSM bytes (shielded as the host must send it).
  std::vector<uint8_t>& f5 = frames[5];
  f5.assign(f5.begin(), f5.begin() + 2);
  {
    auto g = simtest::toneFrames(1000, 6)[5];
    std::vector<uint8_t> raw = simtest::unshield(std::string(g.begin(), g.end())).data;
    raw[10] = 0x10;
    for (size_t i = 2; i < 35; ++i) {
      if (raw[i] == 0x10) f5.push_back(0x10);
      f5.push_back(raw[i]);
    }
    f5.insert(f5.end(), {0x00, 0xA5, 0xA5});
  }
  linesim::Micros first = line.now;
  for (auto& f : frames) {
    line.send(f);
    line.run(0.02);
  }
  EXPECT_EQ(line.command("\x10\x03", 0.05), "\r\nVCON\r\n") << "DLE ETX, then the command's CR";
  EXPECT_EQ(line.sim->playedFrames(), 20u);
  const auto& times = line.sim->playedFrameTimes();
  ASSERT_EQ(times.size(), 20u);
  for (size_t k = 0; k < times.size(); ++k) EXPECT_EQ(times[k], first + k * 20000);

  // The played audio is the frames decoded in order, at their times.
  std::string path = simtest::tempPath("played.wav");
  ASSERT_TRUE(line.sim->writePlayedWav(path));
  std::vector<int16_t> wav = readWav(path);
  std::remove(path.c_str());
  ASSERT_EQ(wav.size(), (first + 20 * 20000) / 125);
  gsm g = gsm_create();
  for (size_t k = 0; k < frames.size(); ++k) {
    std::vector<uint8_t> raw = simtest::unshield(std::string(frames[k].begin(), frames[k].end())).data;
    ASSERT_EQ(raw.size(), 38u);
    gsm_signal block[160];
    ASSERT_EQ(gsm_decode(g, raw.data() + 2, block), 0);
    size_t at = (first + k * 20000) / 125;
    for (int i = 0; i < 160; ++i) ASSERT_EQ(wav[at + i], block[i]) << "frame " << k << " sample " << i;
  }
  gsm_destroy(g);
  for (size_t i = 0; i < first / 125; ++i) ASSERT_EQ(wav[i], 0) << "silence before the first frame";
}

// Frames sent faster than 50 a second are played one after the other, as the modem's
// buffer would; garbage and frames with a broken tail are skipped.
TEST(VoiceTransmission, BurstIsPlayedInTurnAndBrokenFramesAreSkipped) {
  Line line;
  line.command("ATE0");
  line.command("AT#CLS=8");
  line.command("AT#VTX", 0.01);
  auto frames = simtest::toneFrames(700, 10);
  std::vector<uint8_t> burst = {'x', 'y', 0xFE, 0x00};
  for (size_t k = 0; k < frames.size(); ++k) {
    burst.insert(burst.end(), frames[k].begin(), frames[k].end());
    if (k == 3) burst.back() = 0x5A;  // broken tail
  }
  linesim::Micros sent = line.now;
  line.send(burst);
  line.send(std::vector<uint8_t>{0x10, 0x03});
  line.run(0.1);
  EXPECT_EQ(line.take(), "\r\nVCON\r\n");
  EXPECT_EQ(line.sim->playedFrames(), 9u);
  std::string path = simtest::tempPath("burst.wav");
  ASSERT_TRUE(line.sim->writePlayedWav(path));
  std::vector<int16_t> wav = readWav(path);
  std::remove(path.c_str());
  EXPECT_EQ(wav.size(), sent / 125 + 9 * 160) << "nine frames back to back from the moment they came";
}

// A voice transmission ended by a DTR drop (with &D1) gives no VCON.
TEST(VoiceTransmission, DtrDropEndsItSilently) {
  Line line;
  line.command("ATE0");
  line.command("AT&D1#CLS=8");
  line.command("AT#VTX", 0.01);
  line.sim->setDtr(false, line.now);
  line.run(0.1);
  line.sim->setDtr(true, line.now);
  EXPECT_EQ(line.take(), "");
  EXPECT_EQ(line.command("AT"), "\r\nOK\r\n");
}

}  // namespace

namespace {

// A line too slow for the voice data: the modem drops frames rather than fall ever
// further behind, and says so.
TEST(VoiceReception, SlowLineDropsFramesInsteadOfQueueingForEver) {
  Line line;
  line.sim->setBaud(2400);
  line.command("ATE0", 0.2);
  line.command("AT#CLS=8", 0.2);
  line.command("AT#VRX", 0.1);
  line.run(10);
  line.send("\r");
  line.run(5);
  size_t bytes = line.take().size();
  EXPECT_LE(bytes, 240u * 15u) << "no more than the line carries";
  EXPECT_NE(line.sim->transcript().find("some dropped"), std::string::npos);
}

// The transcript: one line per event, the time with three decimals first.
TEST(Transcript, RecordsCommandsResultsDtrVoiceRingsAndKeys) {
  Line line("key 0.5 ESC\ncall 1\n  number 1112233 4\n  dtmf 0.2 5\n");
  line.command("ATE0");
  line.sim->setDtr(false, line.now);
  line.sim->setDtr(true, line.now);
  line.command("ATQ0#CLS=8");
  line.run(1.0);
  line.command("ATA");
  line.command("AT#VRX", 0.5);
  line.send("\r");
  line.run(0.1);
  line.command("AT#VTX", 0.01);
  for (auto& f : simtest::toneFrames(440, 3)) line.send(f);
  line.send("\x10\x03");
  line.run(0.1);
  const char* expected[] = {
      "0000.000 DTR raised",
      "0000.000 command ATE0",
      "0000.000 result OK",
      "0000.100 DTR dropped",
      "0000.100 DTR raised",
      "0000.100 command ATQ0#CLS=8",
      "0000.500 key ESC",
      "0001.000 call 1: 111-22-33:4 rings",
      "0001.000 ring 1 of call 1",
      "0001.000 result RING",
      "call 1: answered",
      "result VCON",
      "voice reception starts",
      "dtmf 5",
      "voice reception ends: 25 frames sent",
      "voice transmission starts",
      "voice transmission ends: 3 frames played, arriving over 0.000 s",
  };
  const std::string& t = line.sim->transcript();
  size_t at = 0;
  for (const char* e : expected) {
    size_t p = t.find(e, at);
    ASSERT_NE(p, std::string::npos) << "missing or out of order: " << e << "\n" << t;
    at = p + 1;
  }
  for (const std::string& l : simrunLines(t)) {
    ASSERT_GE(l.size(), 10u);
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(l[0])) && l[4] == '.' && l[8] == ' ') << l;
  }
}

}  // namespace

namespace {

// Tones the modem was told to play are part of what the far end heard.
TEST(VoiceTransmission, TonesAreInThePlayedAudio) {
  Line line;
  line.command("ATE0");
  line.command("AT#CLS=8", 0.1);
  linesim::Micros sent = line.now;
  line.command("AT#VTS=[933,933,10],5", 1.5);
  std::string path = simtest::tempPath("tones.wav");
  ASSERT_TRUE(line.sim->writePlayedWav(path));
  std::vector<int16_t> wav = readWav(path);
  std::remove(path.c_str());
  size_t at = sent / 125;
  ASSERT_EQ(wav.size(), at + 8800);
  EXPECT_GT(simtest::toneLevel(wav.data() + at + 800, 4000, 933), 15000);
  EXPECT_LT(simtest::toneLevel(wav.data() + at - 800, 800, 933), 1);
  // DTMF 5: 770 and 1336 Hz, 0.1 s after the tone.
  EXPECT_GT(simtest::toneLevel(wav.data() + at + 8000, 800, 770), 8000);
  EXPECT_GT(simtest::toneLevel(wav.data() + at + 8000, 800, 1336), 8000);
  EXPECT_EQ(line.sim->playedFrames(), 0u) << "tones are no frames";
}

}  // namespace
