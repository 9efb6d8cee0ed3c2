// Playing a sound file to the line, run as whole calls on the simulated line: the greeting's
// commands and pauses, how each outcome decides whether the caller's message is recorded,
// and the speaker's rising tones.
#include <gtest/gtest.h>

#include "support/dialects.h"

#include <string>
#include <vector>

#include "message_support.h"
#include "support/modems.h"

using namespace kestrun;

namespace {

using msgtest::firstAt;
using msgtest::hasLine;
using msgtest::Timed;
using msgtest::timedLines;

// A call answered at 2 s with the greeting and the recording on (Mode 6).
struct Greeting {
  std::string dir = msgtest::messagesFolder();
  ~Greeting() { msgtest::removeFolder(dir); }
  std::string path(const std::string& name) const { return dir + "/" + name; }

  simrun::Result call(const std::string& file, const std::string& config = "",
                      const std::string& globals = "",
                      const modems::Modem& modem = modems::kModems[0]) const {
    simrun::Run r;
    r.config = "Rings 1\nMode 6\nVoiceMaxTime 2\nVoiceInbound " + dir + "\nAnswerFile " + path(file) +
               "\n" + config;
    r.scenario = "start 2026-07-31 14:25:00\nend 30\n" + globals +
                 "call 2\n  rings 3\n  audio 0 end noise -40\n  hangup 20\n";
    return simrun::run(modems::with(r, modem));
  }
};

// A WAV greeting as other programs leave it: a LIST chunk (odd, with its pad byte) before
// the data, a data size larger than the file, another format tag.
std::string withList(const std::string& wav) {
  return wav.substr(0, 36) + std::string("LIST\x05\0\0\0INFOx\0", 14) + wav.substr(36);
}
std::string claiming(std::string wav, uint32_t dataSize) {
  for (int i = 0; i < 4; ++i) wav[40 + i] = static_cast<char>(dataSize >> (8 * i));
  return wav;
}
std::string withTag(std::string wav, uint16_t tag) {
  wav[20] = static_cast<char>(tag);
  wav[21] = static_cast<char>(tag >> 8);
  return wav;
}

// The result of playFile decides whether the recording follows: it does after the end of
// the file, ESC, or a file that cannot be played; not after a refusal or the speakerphone.
class PlayFileEveryModem : public ::testing::TestWithParam<modems::Modem> {};

TEST_P(PlayFileEveryModem, OutcomeDecidesWhetherTheRecordingFollows) {
  struct Case {
    const char* what;
    std::string file;     // written as greeting.gsm / greeting.wav unless empty
    const char* name;
    std::string config, globals;
    std::string logText;  // expected in the log; "@" stands for the greeting's path
    int framesPlayed;     // -1: no transmission; 0: some but not all
    bool recorded;
    bool speakerphone;
  } cases[] = {
      {"played to its end", msgtest::gsmTone(700, 1.0), "greeting.gsm", "", "",
       "* Проигрывание файла @     CONNECT\r\n", 50, true, false},
      {"a WAV greeting", msgtest::wavTone(700, 1.0), "greeting.wav", "", "",
       "* Проигрывание файла @     CONNECT\r\n", 50, true, false},
      {"ESC", msgtest::gsmTone(700, 2.0), "greeting.gsm", "", "key 3 ESC\n",
       "* Проигрывание файла @     CONNECT\r\n", 0, true, false},
      {"ENTER", msgtest::gsmTone(700, 2.0), "greeting.gsm", "", "key 3 ENTER\nkey 6 ESC\n",
       "* Проигрывание файла @     CONNECT\r\n", 0, false, true},
      {"refused", msgtest::gsmTone(700, 1.0), "greeting.gsm", "", dialects::cmd("refuse AT#VTX\n"),
       "* Проигрывание файла @     ERROR\r\n", -1, false, false},
      {"missing", "", "greeting.gsm", "", "", "! Невозможно открыть файл @", -1, true, false},
      {"44100 Hz WAV", msgtest::wavTone(700, 1.0, 44100), "greeting.wav", "", "",
       "! Неверный формат WAV-файла @", -1, true, false},
      {"a WAV greeting with a LIST chunk", withList(msgtest::wavTone(700, 1.0)), "greeting.wav", "", "",
       "* Проигрывание файла @     CONNECT\r\n", 50, true, false},
      {"a WAV greeting claiming hours", claiming(msgtest::wavTone(700, 1.0), 0x7FFFFFF0), "greeting.wav", "", "",
       "* Проигрывание файла @     CONNECT\r\n", 50, true, false},
      {"an A-law WAV greeting", withTag(msgtest::wavTone(700, 1.0), 6), "greeting.wav", "", "",
       "! Неверный формат WAV-файла @", -1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Greeting g;
    if (!c.file.empty()) simrun::writeFile(g.path(c.name), c.file);
    simrun::Result r = g.call(c.name, c.config, c.globals, GetParam());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string text = c.logText;
    text.replace(text.find('@'), 1, g.path(c.name));
    EXPECT_TRUE(hasLine(r, text)) << r.log;
    std::vector<Timed> ends = timedLines(r.transcript, "voice transmission ends: ");
    if (c.framesPlayed < 0) {
      EXPECT_TRUE(ends.empty()) << r.transcript;
    } else {
      ASSERT_EQ(ends.size(), 1u) << r.transcript;
      int frames = std::stoi(ends[0].text);
      if (c.framesPlayed > 0) EXPECT_EQ(frames, c.framesPlayed);
      else EXPECT_LT(frames, 100);
    }
    EXPECT_EQ(r.transcript.find("voice reception starts") != std::string::npos, c.recorded);
    EXPECT_EQ(r.transcript.find(dialects::cmd("AT#VLS=6A")) != std::string::npos, c.speakerphone);
    if (c.speakerphone) {
      EXPECT_TRUE(hasLine(r, "* SpeakerPhone mode\r\n")) << r.log;
      EXPECT_LT(ends[0].t, firstAt(timedLines(r.transcript, "command "), dialects::cmd("AT#VLS=6A")));
    }
  }
}

// A file that cannot be played sends nothing to the modem: the next command after the
// answer is the recording's warning tone.
TEST(PlayFile, UnplayableFileTouchesNoModem) {
  Greeting g;
  simrun::Result r = g.call("nothere.gsm");
  std::vector<Timed> cmds = timedLines(r.transcript, "command ");
  size_t answer = 0;
  while (answer < cmds.size() && cmds[answer].text != dialects::cmd("ATQ1A")) ++answer;
  ASSERT_LT(answer + 1, cmds.size()) << r.transcript;
  EXPECT_EQ(cmds[answer + 1].text, dialects::cmd("AT#VTS=[933,933,10]"));
}

// 200 ms, Init2, 200 ms, then the start of the transmission; the first frame follows at once
// and the rest at 50 frames a second.
TEST(PlayFile, CommandsAndPacing) {
  Greeting g;
  simrun::writeFile(g.path("greeting.gsm"), msgtest::gsmTone(700, 2.0));
  simrun::Result r = g.call("greeting.gsm", "Init2 ATE0Q0V1\n");
  std::vector<Timed> cmds = timedLines(r.transcript, "command ");
  size_t vtx = 0;
  while (vtx < cmds.size() && cmds[vtx].text != dialects::cmd("AT#VTX")) ++vtx;
  ASSERT_GE(vtx, 2u) << r.transcript;
  ASSERT_LT(vtx, cmds.size());
  EXPECT_EQ(cmds[vtx - 1].text, "ATE0Q0V1");
  EXPECT_EQ(cmds[vtx - 2].text, dialects::cmd("ATQ1A"));
  EXPECT_GE(cmds[vtx - 1].t - cmds[vtx - 2].t, 0.2);
  EXPECT_NEAR(cmds[vtx].t - cmds[vtx - 1].t, 0.2, 0.005);
  std::vector<Timed> ends = timedLines(r.transcript, "voice transmission ends: ");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_NE(ends[0].text.find("100 frames played, arriving over 1.98"), std::string::npos) << ends[0].text;
}

// With Sounds 8 the speaker climbs 220, 440, 880 Hz, one step every ten frames (0.2 s), and
// is silent when the sound ends; without it the speaker stays off.
TEST(PlayFile, SpeakerTonesRiseWithTheSound) {
  for (int sounds : {0, 8}) {
    SCOPED_TRACE(sounds);
    Greeting g;
    simrun::writeFile(g.path("greeting.gsm"), msgtest::gsmTone(700, 2.0));
    simrun::Result r = g.call("greeting.gsm", "Sounds " + std::to_string(sounds) + "\n");
    std::vector<Timed> on = timedLines(r.speaker, "on ");
    if (sounds == 0) {
      EXPECT_TRUE(on.empty()) << r.speaker;
      continue;
    }
    ASSERT_EQ(on.size(), 10u) << r.speaker;  // frames 0, 10, ... 90 of 100
    const char* steps[] = {"220", "440", "880"};
    for (size_t i = 0; i < on.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(on[i].text, steps[i % 3]);
      if (i > 0) {
        EXPECT_NEAR(on[i].t - on[i - 1].t, 0.2, 0.02);
      }
    }
    std::vector<Timed> off = timedLines(r.speaker, "off");
    ASSERT_FALSE(off.empty());
    EXPECT_GT(off.back().t, on.back().t + 0.15);
    EXPECT_LT(off.back().t, firstAt(timedLines(r.transcript, "voice transmission ends"), "") + 0.005);
  }
}

KESTRUN_EVERY_MODEM(PlayFileEveryModem);

}  // namespace
