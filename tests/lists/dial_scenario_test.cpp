// Dialling on the simulated line, the whole program at work: an autodial round with a busy
// number, an answered one that hears its sound file and one that never answers; SPACE with
// nothing due; a number typed after D and handed to the speakerphone; the menu's choice of
// the entry dialled next.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/modems.h"
#include "support/run_sim.h"

using namespace kestrun;

namespace {

// The repository's greeting copied to a short path (an entry's file holds 59 characters).
struct SoundFile {
  std::string path;
  SoundFile() {
    char name[] = "/tmp/kd-XXXXXX";
    int fd = mkstemp(name);
    std::string wav = simrun::readFile(std::string(KESTRUN_SOURCE_DIR) + "/scenarios/hello.wav");
    EXPECT_EQ(write(fd, wav.data(), wav.size()), static_cast<ssize_t>(wav.size()));
    close(fd);
    path = name;
  }
  ~SoundFile() { std::remove(path.c_str()); }
};

// Removes a run's folder at the end of the test.
struct Cleanup {
  std::string dir;
  ~Cleanup() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The numbers dialled, in order, from the transcript.
std::vector<std::string> dialled(const std::string& transcript) {
  std::vector<std::string> out;
  for (const std::string& line : simrun::lines(transcript)) {
    size_t at = line.find("command ATX3DP,");
    if (at != std::string::npos) out.push_back(line.substr(at + 15));
  }
  return out;
}

// The round with each modem of the table.
class DialEveryModem : public ::testing::TestWithParam<modems::Modem> {};

TEST_P(DialEveryModem, AnAutodialRound) {
  SoundFile sound;
  simrun::Run r;
  r.config = "Mode 9\nDialListFile dial.lst\nCallCircle 1000\nDialTime 30\n";
  r.files = {{"dial.lst",
              "; whom to call\n" +
                  sound.path + " 2345678 00:00-23:59 Иван\n" +
                  sound.path + " 3456789 P.02:00 \"Пётр Петров\"\n" +
                  sound.path + " 4567890 1.00:00-7.23:59 Сидор\n"}};
  r.scenario = std::string(dialects::current().vconDial) +
      "start 2026-07-31 11:00:00\nend 130\n"
      "key 1 SPACE\nkey 10 SPACE\nkey 20 SPACE\nkey 60 SPACE\nkey 70 SPACE\nkey 120 ESC\n"
      "dial 2345678 3 BUSY\n"
      "dial 3456789 2 VCON\n  audio 0 end noise -40\n  hangup 20\n"
      "dial 4567890 1 none\n";
  simrun::Result res = simrun::run(modems::with(r, GetParam()));
  Cleanup cleanup{res.dir};
  ASSERT_EQ(res.exitCode, 0) << res.out << res.err;
  // Busy: tried again later; answered: played and then rests; no answer: tried again.
  EXPECT_EQ(dialled(res.transcript),
            (std::vector<std::string>{"2345678", "3456789", "4567890", "2345678", "4567890"}))
      << res.transcript;
  const std::string& log = res.log;
  EXPECT_NE(log.find("11:00:01 * Вызов Иван (2345678)  BUSY (3 сек.)\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("11:00:10 * Вызов Пётр Петров (3456789)  VCON (2 сек.)\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("* Проигрывание файла " + sound.path), std::string::npos) << log;
  EXPECT_NE(log.find("* Вызов Сидор (4567890)  NO ANSWER (30 сек.)\r\n"), std::string::npos) << log;
  EXPECT_EQ(count(log, "Невозможно"), 0u) << log;
  // The sound file went to the line, after the answer, and the call was hung up after it.
  const std::string& t = res.transcript;
  size_t answer = t.find("call 1: the called party answers"), vtx = t.find("voice transmission starts"),
         onHook = t.find("call 1: on-hook");
  ASSERT_NE(vtx, std::string::npos) << t;
  EXPECT_LT(answer, vtx);
  EXPECT_LT(vtx, onHook);
  EXPECT_GT(res.file("played.wav").size(), 20000u);
  // No answer in time: DTR dropped for 200 ms when the count reaches 30 (of 18 ticks each).
  // (A V.253 family's modem notes the dial abandoned between the two.)
  EXPECT_NE(t.find("0020.001 command ATX3DP,4567890\n0020.001 dialling 4567890: no word ever\n"
                   "0049.670 DTR dropped\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("\n0049.870 DTR raised\n"), std::string::npos) << t;
  // Each hang-up (answer, no answer) sets the modem up again; busy does not.
  EXPECT_EQ(count(log, "Дополнительная настройка"), 1u + 2u + 1u) << log;
}

// An answered call counts only when its sound file was played: a modem that refuses to
// play, or ENTER taking the call to the speakerphone, leaves the entry due for the next step.
TEST(DialScenario, OnlyAFinishedPlaybackCounts) {
  SoundFile sound;
  struct {
    const char* name;
    std::string extra;  // scenario lines
    size_t dials;       // of the two steps
  } cases[] = {
      {"played to its end", "", 1},
      {"the modem refuses to play", dialects::cmd("refuse AT#VTX 1\n"), 2},
      {"taken to the speakerphone", "key 3.8 ENTER\nkey 10 ESC\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    simrun::Run r;
    r.config = "Mode 9\nDialListFile dial.lst\nCallCircle 1000\n";
    r.files = {{"dial.lst", sound.path + " 3456789 P.02:00 Petr\n"}};
    r.scenario = std::string(dialects::current().vconDial) +
                 "start 2026-07-31 11:00:00\nend 60\nkey 1 SPACE\nkey 30 SPACE\nkey 50 ESC\n" +
                 c.extra + "dial 3456789 2 VCON\n  hangup 40\n";
    simrun::Result res = simrun::run(r);
    Cleanup cleanup{res.dir};
    ASSERT_EQ(res.exitCode, 0) << res.out << res.err;
    EXPECT_EQ(dialled(res.transcript).size(), c.dials) << res.transcript;
  }
}

TEST(DialScenario, SpaceWithNothingDue) {
  simrun::Run r;
  r.config = "Mode 9\nDialListFile dial.lst\nCallCircle 1000\n";
  r.files = {{"dial.lst", "a.wav 2345678 1.08:00-5.09:00 Office\n"}};  // a Friday at 11:00
  r.scenario = "start 2026-07-31 11:00:00\nend 20\nkey 1 SPACE\nkey 10 ESC\n";
  simrun::Result res = simrun::run(r);
  Cleanup cleanup{res.dir};
  EXPECT_EQ(res.exitCode, 0) << res.out;
  EXPECT_TRUE(dialled(res.transcript).empty()) << res.transcript;
  EXPECT_EQ(res.log.find("Вызов"), std::string::npos) << res.log;
}

TEST(DialScenario, ATypedNumberGoesToTheSpeakerphone) {
  simrun::Run r;
  r.config = "Mode 9\n";
  r.scenario = std::string(dialects::current().vconDial) +
      "end 40\nkey 1 d\ntype 1.5 555x12-34\nkey 3 ENTER\nkey 15 ESC\n"
      "key 20 D\nkey 21 ESC\nkey 30 ESC\n"
      "dial 5551234 2 VCON\n  audio 0 end noise -40\n";
  simrun::Result res = simrun::run(r);
  Cleanup cleanup{res.dir};
  ASSERT_EQ(res.exitCode, 0) << res.out << res.err;
  EXPECT_EQ(dialled(res.transcript), (std::vector<std::string>{"5551234"})) << res.transcript;
  EXPECT_NE(res.log.find("+ Набор номера 5551234         VCON (2 сек.)\r\n"), std::string::npos) << res.log;
  const std::string& t = res.transcript;
  size_t on = t.find("speakerphone on"), off = t.find("speakerphone off"), hangUp = t.find("command ATH0", on);
  ASSERT_NE(on, std::string::npos) << t;
  EXPECT_LT(on, off);
  EXPECT_LT(off, hangUp);
  EXPECT_NE(t.find("0015.0", on), std::string::npos);  // ESC at 15 s ended it
}

TEST(DialScenario, TheMenuChoosesTheEntryDialledNext) {
  simrun::Run r;
  r.config = "Mode 9\nDialListFile dial.lst\nCallCircle 1000\n";
  r.files = {{"dial.lst",
              "a.wav 1111111 00:00-23:59 A\n"
              "b.wav 2222222 00:00-23:59 B\n"
              "c.wav 3333333 00:00-23:59 C\n"
              "d.wav 4444444 01:00-02:00 D\n"}};
  // Down twice and Enter: C is next. Then in the menu again: D (not due) marked immediate,
  // C held.
  r.scenario =
      "start 2026-07-31 11:00:00\nend 60\n"
      "key 1 L DOWN DOWN ENTER\nkey 2 SPACE\n"
      "key 10 L DOWN I UP H ESC\nkey 12 SPACE\nkey 20 SPACE\nkey 30 SPACE\nkey 50 ESC\n"
      "dial * 1 BUSY\n";
  simrun::Result res = simrun::run(r);
  Cleanup cleanup{res.dir};
  ASSERT_EQ(res.exitCode, 0) << res.out << res.err;
  EXPECT_EQ(dialled(res.transcript), (std::vector<std::string>{"3333333", "4444444", "1111111", "2222222"}))
      << res.transcript;
  // The menu is gone: the screen shows the program's own lines.
  EXPECT_EQ(res.screen.find("Абонент"), std::string::npos) << res.screen;
  EXPECT_NE(res.screen.find("BUSY (1 сек.)"), std::string::npos) << res.screen;
}

// A Friday evening that runs past midnight, every number busy: the periodic entry stays due
// after midnight, and the Friday window 23:30-00:30 goes on into Saturday and ends there.
TEST(DialScenario, SchedulesRunOnAcrossMidnight) {
  simrun::Run r;
  r.config = "Mode 9\nDialListFile dial.lst\nCallCircle 240\nDialTime 30\n";
  r.files = {{"dial.lst",
              "a.wav 2345678 P.00:10 Period\n"
              "b.wav 3456789 5.23:30 Friday\n"}};
  r.scenario = "start 2026-07-31 23:40:00\nend 3500\nkey 3400 ESC\ndial * 2 BUSY\n";
  simrun::Result res = simrun::run(r);
  Cleanup cleanup{res.dir};
  ASSERT_EQ(res.exitCode, 0) << res.out << res.err;
  // The calls as (minutes from 23:40, name), from the log's time stamps.
  std::vector<std::pair<int, std::string>> calls;
  for (const std::string& line : simrun::lines(res.log)) {
    const std::string marker = " * Вызов ";
    if (line.find(marker) != 8) continue;
    int minutes = (std::stoi(line.substr(0, 2)) * 60 + std::stoi(line.substr(3, 2)) - 23 * 60 - 40 + 1440) % 1440;
    size_t name = 8 + marker.size();
    calls.emplace_back(minutes, line.substr(name, line.find(" (") - name));
  }
  auto last = [&](const std::string& name) {
    int t = -1;
    for (const auto& [minutes, who] : calls)
      if (who == name) t = minutes;
    return t;
  };
  auto countAfter = [&](const std::string& name, int from) {
    int n = 0;
    for (const auto& [minutes, who] : calls) n += who == name && minutes >= from;
    return n;
  };
  ASSERT_FALSE(calls.empty()) << res.log;
  EXPECT_GE(countAfter("Period", 20), 5) << res.log;  // on every other step after midnight
  EXPECT_GE(countAfter("Friday", 20), 2) << res.log;  // Saturday 00:00 to 00:30
  EXPECT_GE(last("Friday"), 45) << res.log;           // the last one in the minutes before 00:31
  EXPECT_LE(last("Friday"), 50) << res.log;
  EXPECT_GE(last("Period"), 55) << res.log;           // and Period goes on alone
}

KESTRUN_EVERY_MODEM(DialEveryModem);

}  // namespace
