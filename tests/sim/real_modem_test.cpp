// The real Sportster's ways (`modem real-sportster` and the settings it is made of):
// frames without the GSM signature nibble and B6 B6 frames of silence, the one-second
// transmit buffer answered OK after it has played, the receive tail, false and repeated
// busy reports, and XON/XOFF taken out of the host's voice data; every setting on its own.
#include <dirent.h>


#include <gtest/gtest.h>

#include "line_fixture.h"
#include "support/run_sim.h"

using namespace kestrun;

namespace {

using simtest::Line;
using simtest::us;

// The unshielded frames of a stream (38 bytes each) and its codes.
struct Received {
  std::vector<std::vector<uint8_t>> frames;
  std::string codes;
};
Received frames38(const std::string& s) {
  simtest::Unshielded u = simtest::unshield(s);
  Received r;
  r.codes = u.codes;
  for (size_t p = 0; p + 38 <= u.data.size(); p += 38) r.frames.emplace_back(u.data.begin() + p, u.data.begin() + p + 38);
  return r;
}

TEST(RealSportster, FramesWithoutTheSignatureNibbleAndB6B6OnSilence) {
  struct {
    const char* modem;
    bool nibble;      // the first GSM byte's high nibble is D
    bool markSilence; // silent frames start B6 B6
  } cases[] = {
      {"", true, false},
      {"modem real-sportster\n", false, true},
      {"modem gsm-nibble off\n", false, false},
      {"modem silence-frames -45\n", true, true},
      {"modem real-sportster\nmodem silence-frames off\n", false, false},
  };
  for (const auto& c : cases) {
    // One second of silence, then a tone.
    Line line(std::string(c.modem) + "call 0.5\n  audio 1.5 end tone 700 0 -12\n");
    simtest::answer(line);
    line.send("AT#VRX\r");
    line.run(2.5);
    line.send("\r");
    line.run(0.5);
    Received r = frames38(line.take());
    ASSERT_GE(r.frames.size(), 95u) << c.modem;
    int silent = 0, voice = 0;
    std::vector<uint8_t> gsmBytes;
    for (const auto& f : r.frames) {
      bool b6 = f[0] == 0xB6 && f[1] == 0xB6;
      ASSERT_TRUE(b6 || (f[0] == 0xFE && f[1] == 0xFE)) << c.modem;
      EXPECT_EQ(f[2] >> 4, c.nibble ? 0xD : 0x0) << c.modem;
      EXPECT_EQ(f[35], 0x00);
      EXPECT_EQ(f[36], 0xA5);
      (b6 ? silent : voice)++;
      std::vector<uint8_t> g(f.begin(), f.end());
      g[2] = static_cast<uint8_t>(g[2] | 0xD0);  // as a host must read them
      g[0] = g[1] = 0xFE;
      gsmBytes.insert(gsmBytes.end(), g.begin(), g.end());
    }
    EXPECT_EQ(silent > 45, c.markSilence) << c.modem << ": " << silent << " silent frames";
    EXPECT_GT(voice, 45) << c.modem;
    // The data is the GSM frame all the same: the tone decodes back.
    std::vector<int16_t> audio = simtest::decodeFrames(gsmBytes);
    EXPECT_GT(simtest::toneLevel(audio.data() + 90 * 160, 4000, 700), 5000) << c.modem;
  }
}

// Whether sound starts at sample `at` of the played audio: nothing in the 0.1 s before
// it, and a frame's worth of sound from it.
bool soundStartsAt(const std::vector<int16_t>& wav, size_t at) {
  if (at + 160 > wav.size()) return false;
  for (size_t i = at > 800 ? at - 800 : 0; i < at; ++i)
    if (wav[i] != 0) return false;
  int loud = 0;
  for (size_t i = at; i < at + 160; ++i) loud += std::abs(wav[i]) > 1000;
  return loud > 40;
}

// Sends frames at 50 a second from now; returns the time the first was sent.
linesim::Micros sendPaced(Line& line, int count, double hz = 1000) {
  linesim::Micros first = line.now;
  for (auto& f : simtest::toneFrames(hz, count)) {
    line.send(f);
    line.run(0.02);
  }
  return first;
}

TEST(RealSportster, PlayingStartsWithASecondBufferedAndTheAnswerComesWhenItHasPlayed) {
  Line line("modem real-sportster\nmodem spurious-busy 0\n");
  line.command("ATE0");
  line.command("AT#CLS=8");
  EXPECT_EQ(line.command("AT#VTX", 0.01), "\r\nCONNECT\r\n");
  linesim::Micros first = sendPaced(line, 100);
  linesim::Micros etx = line.now;
  line.send(std::vector<uint8_t>{0x10, 0x03});
  line.run(0.9);
  EXPECT_EQ(line.take(), "") << "a second is still buffered";
  line.run(0.2);
  EXPECT_EQ(line.take(), "\r\nOK\r\n");
  // The first frame is heard when the 50th has come, and the rest follow without a gap.
  std::vector<int16_t> wav = simtest::playedAudio(line);
  size_t start = (first + us(0.98)) / 125;
  EXPECT_TRUE(soundStartsAt(wav, start));
  EXPECT_EQ(wav.size(), start + 100 * 160);
  linesim::Micros answeredAt = 0;
  for (auto& [t, b] : line.timed)
    if (t > etx && !answeredAt) answeredAt = t;
  EXPECT_NEAR(static_cast<double>(answeredAt), static_cast<double>(first + us(0.98 + 2.0)), 1000);
  const std::string& t = line.sim->transcript();
  EXPECT_NE(t.find("playing starts with 1.000 s buffered"), std::string::npos) << t;
  EXPECT_NE(t.find("end of voice data: 0.980 s still to play"), std::string::npos) << t;
}

TEST(RealSportster, LessThanASecondPlaysAtDleEtxAndAnEmptyBufferStopsPlaying) {
  Line line("modem tx-buffer 1\n");
  line.command("ATE0");
  line.command("AT#CLS=8");
  line.command("AT#VTX", 0.01);
  // 1.2 s of frames: playing starts after one second and the buffer runs empty 0.2 s
  // after the last frame; the next frames wait for a second again, or for DLE ETX.
  linesim::Micros first = sendPaced(line, 60);
  line.run(2.0);
  linesim::Micros second = sendPaced(line, 20, 500);
  linesim::Micros etx = line.now;
  line.send(std::vector<uint8_t>{0x10, 0x03});
  line.run(0.35);
  EXPECT_EQ(line.take(), "");
  line.run(0.1);
  EXPECT_EQ(line.take(), "\r\nVCON\r\n") << "tx-buffer alone keeps the described answer";
  std::vector<int16_t> wav = simtest::playedAudio(line);
  EXPECT_TRUE(soundStartsAt(wav, (first + us(0.98)) / 125));
  EXPECT_TRUE(soundStartsAt(wav, etx / 125)) << "the second part plays from DLE ETX, not as it came";
  EXPECT_EQ(wav.size(), etx / 125 + 20 * 160);
  EXPECT_GT(etx, second + us(0.3));
  EXPECT_NE(line.sim->transcript().find("transmit buffer empty: playing stops"), std::string::npos);
}

TEST(RealSportster, TheDescribedModemPlaysAsFramesComeAndAnswersAtOnce) {
  Line line;
  line.command("ATE0");
  line.command("AT#CLS=8");
  line.command("AT#VTX", 0.01);
  linesim::Micros first = sendPaced(line, 20);
  line.send(std::vector<uint8_t>{0x10, 0x03});
  line.run(0.005);
  EXPECT_EQ(line.take(), "\r\nVCON\r\n");
  std::vector<int16_t> wav = simtest::playedAudio(line);
  EXPECT_TRUE(soundStartsAt(wav, first / 125));
  EXPECT_EQ(wav.size(), first / 125 + 20 * 160);
}

TEST(RealSportster, ReceiveTailThenDleEtxThenTheAnswer) {
  for (int tail : {0, 3}) {
    Line line(tail ? "modem rx-tail 3\n" : "");
    line.command("ATE0");
    line.command("AT#CLS=8");
    line.command("AT#VRX", 0.01);
    line.run(0.5);
    line.take();
    line.send("\r");
    line.run(0.3);
    std::string after = line.take();
    ASSERT_GE(after.size(), 10u);
    EXPECT_EQ(after.substr(after.size() - 10), std::string("\x10\x03\r\nVCON\r\n", 10));
    std::vector<uint8_t> data = simtest::unshield(after.substr(0, after.size() - 10)).data;
    // At most the frame on the wire at the stop, then the tail.
    EXPECT_GE(data.size(), tail * 38u);
    EXPECT_LE(data.size(), (tail + 1) * 38u) << tail;
    EXPECT_EQ(data.size() % 38, 0u);
  }
}

// The codes of a call: a spurious busy a second into each reception and transmission,
// and true busy reports every 4 s once the caller has gone.
TEST(RealSportster, FalseBusyInVoiceModesAndTrueOnesEveryFourSeconds) {
  struct {
    const char* modem;
    const char* codes;
    size_t spurious;
  } cases[] = {
      {"", "bbbbb", 0},
      {"modem spurious-busy 1\n", "bbbbbbb", 2},
      {"modem busy-repeat 4\n", "bb", 0},
      {"modem real-sportster\n", "bbbb", 2},
  };
  for (const auto& c : cases) {
    Line line(std::string(c.modem) + "call 0.5\n  hangup 4\n");
    linesim::Micros answered = simtest::answer(line);
    line.send("AT#VRX\r");
    line.run(1.5);  // one reception of 1.5 s
    line.send("\r");
    line.run(0.2);
    line.send("AT#VTX\r");
    line.run(1.5);  // a transmission of 1.5 s (no frames)
    line.send(std::vector<uint8_t>{0x10, 0x03});
    line.run(8.9 - static_cast<double>(line.now - answered) / 1e6);
    std::string codes = simtest::unshield(line.take()).codes;
    codes.erase(std::remove(codes.begin(), codes.end(), '\x03'), codes.end());
    EXPECT_EQ(codes, c.codes) << c.modem;
    size_t spurious = 0;
    for (size_t p = line.sim->transcript().find("false report"); p != std::string::npos;
         p = line.sim->transcript().find("false report", p + 1))
      ++spurious;
    EXPECT_EQ(spurious, c.spurious) << c.modem;
  }
}

// Bytes 0x11 and 0x13 inside frames: taken as flow control when &I asks for it and the
// modem honours it; Z and &F bring back the stored profile's &I.
TEST(RealSportster, XonXoffSwallowsFlowBytesInTheHostsVoiceData) {
  struct {
    const char* modem;
    std::vector<std::string> setup;
    bool swallowed;
  } cases[] = {
      {"", {"AT&I1"}, false},
      {"modem xon-xoff on\n", {"AT&I0"}, false},
      {"modem xon-xoff on\n", {"AT&I1"}, true},
      {"modem xon-xoff on\n", {"AT&I2"}, true},
      {"modem xon-xoff on\n", {"AT&I2", "ATZ"}, false},
      {"modem xon-xoff on\nmodem stored-i 2\n", {"ATZ"}, true},
      {"modem xon-xoff on\nmodem stored-i 1\n", {"AT&I0", "AT&F"}, true},
      {"modem real-sportster\n", {"ATZ"}, false},
  };
  for (const auto& c : cases) {
    Line line(c.modem);
    for (const std::string& s : c.setup) line.command(s);
    line.command("ATE0");
    line.command("AT#CLS=8");
    line.command("AT#VTX", 0.01);
    // Frames whose GSM data carries the flow bytes.
    std::vector<uint8_t> frame = {0xFE, 0xFE};
    for (int i = 0; i < 33; ++i) frame.push_back(i % 3 == 0 ? 0xD1 : i % 3 == 1 ? 0x11 : 0x13);
    frame.insert(frame.end(), {0x00, 0xA5, 0xA5});
    for (int k = 0; k < 10; ++k) line.send(frame);
    line.send(std::vector<uint8_t>{0x10, 0x03});
    line.run(2.0);
    EXPECT_EQ(line.sim->playedFrames(), c.swallowed ? 0u : 10u) << c.modem << c.setup.back();
    bool noted = line.sim->transcript().find("220 bytes of voice data taken as flow control") != std::string::npos;
    EXPECT_EQ(noted, c.swallowed) << c.modem << c.setup.back();
  }
}

// The preset goes with every scenario of the repository: as the first line of its text,
// or given beside it (linesim --modem).
TEST(RealSportster, ThePresetsApplyToEveryRepositoryScenario) {
  std::string dir = std::string(KESTRUN_SOURCE_DIR) + "/scenarios";
  DIR* d = opendir(dir.c_str());
  ASSERT_TRUE(d);
  int checked = 0;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() < 5 || name.substr(name.size() - 4) != ".scn") continue;
    for (const char* preset : {"real-sportster", "v253", "sportster"}) {
      std::string error;
      EXPECT_TRUE(linesim::LineSim::load(dir + "/" + name, &error, preset)) << name << " " << preset << ": " << error;
      std::string text = simrun::readFile(dir + "/" + name);
      size_t file = text.find("file ");
      if (file != std::string::npos) text.insert(file + 5, dir + "/");
      EXPECT_TRUE(linesim::LineSim::fromText(std::string("modem ") + preset + "\n" + text, &error))
          << name << " " << preset << ": " << error;
    }
    ++checked;
  }
  closedir(d);
  EXPECT_GE(checked, 5);
  EXPECT_TRUE(linesim::LineSim::knownPreset("real-sportster"));
  EXPECT_FALSE(linesim::LineSim::knownPreset("hayes"));
  std::string error;
  EXPECT_FALSE(linesim::LineSim::fromText("", &error, "hayes"));
  EXPECT_EQ(error, "unknown modem preset hayes");
}

TEST(RealSportster, ModemLinesAreCheckedWithTheirLineNumber) {
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"modem\n", "line 1: modem needs a preset (sportster, real-sportster, v253, conexant, usr-usb) or a setting"},
      {"modem hayes\n", "line 1: unknown modem preset or setting hayes"},
      {"\nmodem wobble 1\n", "line 2: unknown modem setting wobble"},
      {"modem gsm-nibble maybe\n", "line 1: modem gsm-nibble takes on or off"},
      {"modem silence-frames 3\n", "line 1: modem silence-frames takes off or a LEVEL (dB, 0 or less)"},
      {"modem tx-buffer 11\n", "line 1: modem tx-buffer takes seconds, 0 to 10"},
      {"modem tx-end CONNECT\n", "line 1: modem tx-end takes VCON or OK"},
      {"modem rx-tail -1\n", "line 1: modem rx-tail takes a number of frames, 0 to 100"},
      {"modem busy-repeat 0\n", "line 1: modem busy-repeat takes seconds, 0.1 to 60"},
      {"modem stored-i 3\n", "line 1: modem stored-i takes 0, 1 or 2"},
      {"modem wire radio\n", "line 1: modem wire takes serial or usb"},
      {"modem vsm 300 ulaw\n", "line 1: modem vsm takes NUMBER ENCODING [NAME] (NUMBER 0 to 255; u8, s8, s16, ulaw, alaw or adpcm)"},
      {"modem vsm 131 mp3\n", "line 1: modem vsm takes NUMBER ENCODING [NAME] (NUMBER 0 to 255; u8, s8, s16, ulaw, alaw or adpcm)"},
      {"call 1\n  cid 12ab\n", "line 2: cid needs a NUMBER (up to 20 digits, or P or O) and an optional NAME"},
      {"cid 123\n", "line 1: unknown directive cid"},  // only inside a call
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(linesim::LineSim::fromText(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  // A later line overrides: a preset first, then one of its settings back.
  std::string error;
  EXPECT_TRUE(linesim::LineSim::fromText("modem real-sportster\nmodem tx-end VCON\nmodem rx-tail 0\n", &error)) << error;
}

// The Sportster passes ordinary caller ID on as well, after AT#CID=1.
TEST(RealSportster, CallerIdAfterTheFirstRingWithCid1) {
  for (const char* cid : {"AT#CID=1", "AT#CID=0"}) {
    Line line("start 2026-07-31 14:25:00\ncall 1\n  cid 4951234567\n");
    line.command("ATE0");
    line.command(cid);
    line.command("AT#CLS=8");
    line.run(6.7);
    bool on = std::string(cid) == "AT#CID=1";
    EXPECT_EQ(line.take(), on ? "\r\nRING\r\n\r\nDATE = 0731\r\nTIME = 1425\r\nNMBR = 4951234567\r\n\r\nRING\r\n"
                              : "\r\nRING\r\n\r\nRING\r\n")
        << cid;
  }
}

}  // namespace

