// Scenario files: every example in the repository loads, the format's directives mean
// what docs/scenarios.md says, a bad line is refused with its number, and garbage from
// the host never wedges the modem.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "line_fixture.h"

namespace {

using simtest::Line;
using simtest::us;

TEST(Scenarios, EveryScenarioInTheRepositoryLoads) {
  std::string dir = std::string(KESTRUN_SOURCE_DIR) + "/scenarios";
  DIR* d = opendir(dir.c_str());
  ASSERT_TRUE(d) << dir;
  int loaded = 0;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // The length test comes first because size() - 4 would wrap around for a name such as "." and
    // substr would throw. It also leaves out a file called just ".scn".
    if (name.size() < 5 || name.substr(name.size() - 4) != ".scn") continue;
    std::string error;
    auto sim = linesim::LineSim::load(dir + "/" + name, &error);
    EXPECT_TRUE(sim) << name << ": " << error;
    ++loaded;
  }
  closedir(d);
  // Without a minimum, an empty folder would pass with nothing loaded.
  EXPECT_GE(loaded, 4);
}

TEST(Scenarios, UnreadableFilesAreRefused) {
  std::string error;
  EXPECT_FALSE(linesim::LineSim::load("/nonexistent/x.scn", &error));
  EXPECT_EQ(error, "/nonexistent/x.scn: cannot open");
  // A folder exists, so this case is told apart from the missing file above: the message has to
  // say "cannot read", not "cannot open".
  EXPECT_FALSE(linesim::LineSim::load(testing::TempDir(), &error)) << "a folder is no scenario";
  EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

TEST(Scenarios, GlobalDirectives) {
  std::string error;
  auto sim = linesim::LineSim::fromText(
      "# a comment line\n"
      "start 2026-07-31 14:25:30   # wall clock at time 0\n"
      "end 12.5\n"
      "key 1.5 ESC F4 a\n"
      "type 3 d 12\n"
      "key 4 0x150\n",
      &error);
  ASSERT_TRUE(sim) << error;
  linesim::StartClock c = sim->startClock();
  EXPECT_EQ(c.year, 2026);
  EXPECT_EQ(c.month, 7);
  EXPECT_EQ(c.day, 31);
  EXPECT_EQ(c.hour, 14);
  EXPECT_EQ(c.minute, 25);
  EXPECT_EQ(c.second, 30);
  EXPECT_EQ(sim->endTime(), us(12.5));
  // Keys named on one line follow each other 0.1 s apart: "key 1.5 ESC F4 a" gives 1.5, 1.6 and
  // 1.7. In "type 3 d 12" the space is typed too, so '1' comes at 3.2 and not at 3.1. A code may
  // also be given directly in hex, as 0x150 is.
  std::vector<std::pair<double, int>> want = {{1.5, 27}, {1.6, 0x13E}, {1.7, 'a'}, {3.0, 'd'},
                                              {3.1, ' '}, {3.2, '1'},  {3.3, '2'}, {4.0, 0x150}};
  ASSERT_EQ(sim->keys().size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(sim->keys()[i].at, us(want[i].first)) << i;
    EXPECT_EQ(sim->keys()[i].code, want[i].second) << i;
  }
  // Empty text is a valid scenario, and without an end directive it runs forever.
  auto none = linesim::LineSim::fromText("", &error);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->endTime(), linesim::kNever);
}

TEST(Scenarios, BadLinesAreRefusedWithTheirNumber) {
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"bogus 1\n", "line 1: unknown directive bogus"},
      {"\n\nend soon\n", "line 3: end needs TIME"},
      {"end -1\n", "line 1: end needs TIME"},
      {"start 2026-13-01 10:00:00\n", "line 1: start needs YYYY-MM-DD HH:MM:SS"},
      {"key 1 NOSUCHKEY\n", "line 1: unknown key NOSUCHKEY"},
      {"rings 3\n", "line 1: unknown directive rings"},  // only inside a call
      {"call 1\n  rings 0\n", "line 2: rings needs 1..1000"},
      {"call 1\n  number 12345\n", "line 2: number needs seven digits and an optional category"},
      {"call 1\n  number 1234567 12\n", "line 2: category is 0..9"},
      {"call 1\n  aon level 5\n", "line 2: aon level out of range"},
      {"call 1\n  aon wobble 1\n", "line 2: unknown aon setting wobble"},
      {"call 1\n  aon delay\n", "line 2: aon needs NAME VALUE pairs, or none"},
      {"call 1\n  audio 2 1 silence\n", "line 2: audio ends before it starts"},
      {"call 1\n  audio 0 1 hum\n", "line 2: audio kind must be silence, tone, noise or file"},
      {"call 1\n  audio 0 1 tone 5000\n", "line 2: audio tone needs F1 [F2 [LEVEL]] with 0 < F < 4000 and LEVEL <= 0"},
      {"call 1\n  audio 0 1 file /nonexistent.wav\n", "line 2: /nonexistent.wav: cannot open"},
      {"call 1\n  dtmf 1 12x\n", "line 2: dtmf keys are 0-9 # * A-D"},
      {"call 1\n  repeat 0.5\n", "line 2: repeat needs a period of at least 1 second"},
      {"dial 12a 1 VCON\n", "line 1: dial number must be digits or *"},
      {"dial 123 1 HELLO\n", "line 1: unknown call-progress word HELLO"},
      {"dial 123 1\n", "line 1: dial needs NUMBER DELAY WORD"},
      {"vrx sideways\n", "line 1: vrx takes bare, no-close or cut TIME"},
      {"mute many\n", "line 1: mute needs a count"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(linesim::LineSim::fromText(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(Scenarios, CommentsAndDtmfKeysWithHash) {
  // A # is data inside a word (AT#VLS), at the start of a word (#*9) and alone at the end of a
  // line, but it opens a comment when a space comes before and after it. Cutting each line at its
  // first # would lose both the pattern and the keys.
  Line line(
      "refuse AT#VLS   # a pattern with # in it, then a comment\n"
      "call 0.5\n"
      "  dtmf 0.1 #*9  # keys, then a comment\n"
      "  dtmf 1 #\n");
  line.command("ATE0");
  EXPECT_EQ(line.command("AT#CLS=8"), "\r\nOK\r\n");
  EXPECT_EQ(line.command("AT#VLS=6"), "\r\nERROR\r\n");
  line.run(1.0);
  line.command("ATA");
  line.run(2.0);
  std::string codes = simtest::unshield(line.take()).codes;
  EXPECT_EQ(codes, "#*9#");
}

// A scenario's audio file is found beside the scenario and heard in the reception.
TEST(Scenarios, AudioFileRelativeToTheScenario) {
  std::string dir = simtest::tempPath("audio");
  // A folder left by a run that was broken off is used again.
  ASSERT_TRUE(mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST);
  {
    // The enclosing block closes both streams, so the files are completely written before load()
    // reads them.
    std::ofstream wav(dir + "/tone.wav", std::ios::binary);
    // One second at 8000 Hz: 8000 samples of two bytes make the 16000 data bytes named in the
    // header below.
    std::vector<int16_t> s(8000);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1200 * i / 8000.0));
    auto put32 = [&](uint32_t v) { wav.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](uint16_t v) { wav.write(reinterpret_cast<const char*>(&v), 2); };
    wav.write("RIFF", 4);
    // The size counts what follows this field: 4 bytes of "WAVE", 24 of the fmt chunk and 8 of the
    // data chunk's header make 36, then the samples.
    put32(36 + 16000);
    wav.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(1);
    put32(8000);
    put32(16000);
    put16(2);
    put16(16);
    wav.write("data", 4);
    put32(16000);
    wav.write(reinterpret_cast<const char*>(s.data()), 16000);
    std::ofstream scn(dir + "/file.scn");
    // The file is named without its folder, so it is found only if the loader looks beside the
    // scenario.
    scn << "call 0.5\n  audio 0.2 end file tone.wav\n";
  }
  std::string error;
  Line line;
  line.sim = linesim::LineSim::load(dir + "/file.scn", &error);
  ASSERT_TRUE(line.sim) << error;
  line.command("ATE0");
  line.command("AT#CLS=8");
  line.run(1.0);
  // Q1 keeps result codes out of the stream, where their text would shift the frames to be
  // decoded. No time passes before AT#VRX, so the start of the reception lines up with the start
  // of the call's audio.
  line.command("ATQ1A", 0.0);
  line.send("AT#VRX\r");
  line.run(1.0);
  std::string s = line.take();
  std::vector<int16_t> audio = simtest::decodeFrames(simtest::unshield(s).data);
  ASSERT_GE(audio.size(), 7000u);
  // Before 0.2 s silence, then the file's 1200 Hz.
  EXPECT_LT(simtest::toneLevel(audio.data(), 1200, 1200), 200);
  // Samples 3000 to 6000 are 0.375 to 0.75 s, well inside the tone.
  EXPECT_GT(simtest::toneLevel(audio.data() + 3000, 3000, 1200), 8000);
  std::remove((dir + "/tone.wav").c_str());
  std::remove((dir + "/file.scn").c_str());
  // rmdir takes only an empty folder, so both files go first.
  rmdir(dir.c_str());
}

// Whatever the host sends, the modem neither crashes nor stops answering: after the
// bytes that end each voice mode, a reset is answered.
TEST(Scenarios, GarbageFromTheHostNeverWedgesTheModem) {
  // The fixed seed makes a failure repeat. All rounds draw from one generator, so a later round
  // gets the same bytes only if the earlier ones have run.
  std::mt19937 rng(12345);
  for (int round = 0; round < 40; ++round) {
    Line line("call 0.2\n  dtmf 0.5 123\n  hangup 2\ndial * 0.5 VCON\n");
    line.command("AT#CLS=8");
    const char* pieces[] = {"AT#VRX\r", "AT#VTX\r", "ATA\r", "ATDT1\r", "AT&D1\r", "AT#VTS=[500,500,3]\r",
                            "\x10", "\x10\x10", "\xFE\xFE", "\r", "ATQ1\r", "ATV0\r", "ATH1=[900,0,2]\r"};
    for (int k = 0; k < 60; ++k) {
      std::string chunk;
      // About a third of the chunks are real commands or pieces of voice-mode sequences, which
      // take the modem into states that random bytes would hardly reach. The rest are 0 to 49
      // bytes of any value.
      if (rng() % 3 == 0) {
        chunk = pieces[rng() % (sizeof pieces / sizeof *pieces)];
      } else {
        for (int n = static_cast<int>(rng() % 50); n > 0; --n) chunk += static_cast<char>(rng());
      }
      line.send(chunk);
      if (rng() % 10 == 0) line.sim->setDtr(rng() % 2, line.now);
      line.run((rng() % 100) / 1000.0);
    }
    // The last random change may have left DTR low.
    line.sim->setDtr(true, line.now);
    // DLE ETX ends a transmission and the carriage return a reception; the return also finishes a
    // half-sent command line, which would otherwise swallow the ATZ.
    line.send(std::string("\x10\x03\r\x03\x18", 5));
    line.run(1.0);
    line.send("ATZ\r");
    line.run(1.0);
    std::string tail = line.take();
    EXPECT_NE(tail.find("OK\r\n"), std::string::npos) << "round " << round;
  }
}

}  // namespace
