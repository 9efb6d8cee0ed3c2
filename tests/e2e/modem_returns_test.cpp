// A modem that goes away and comes back, in real time: Kestrun's device is a symbolic link to
// linesim's pseudo-terminal; the simulator is ended and the link taken away, then a new one
// is started and the link pointed at it. Kestrun must notice the loss once, end what ran on
// the line, look for the device quietly and pick it up again without a restart.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "../support/processes.h"
#include "../support/run_sim.h"

using namespace kestrun;

namespace {

using Clock = std::chrono::steady_clock;
using procs::countOf;

struct LineRun {
  std::string dir;
  std::string link;  // the device Kestrun is told of
  procs::Child kestrun;
  std::string log() const { return kestrun::cp866ToUtf8(simrun::readFile(dir + "/kestrun.log")); }
  // Waits until the log holds what `times` times; false after seconds.
  bool waitFor(const std::string& what, int times, int seconds) {
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
      if (countOf(log(), what) >= times) return true;
      if (kestrun.poll()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  int stop() {
    kill(kestrun.pid, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!kestrun.poll() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return kestrun.exited && WIFEXITED(kestrun.status) ? WEXITSTATUS(kestrun.status) : -1;
  }
  ~LineRun() { std::system(("rm -rf '" + dir + "'").c_str()); }
};

void startLine(procs::LineSimProcess* line, const LineRun& run, const std::string& name, const std::string& scenario) {
  simrun::writeFile(run.dir + "/" + name, scenario);
  ASSERT_TRUE(line->start(simrun::binaryDir(), run.dir, name));
  unlink(run.link.c_str());
  ASSERT_EQ(symlink(line->pty.c_str(), run.link.c_str()), 0);
}

void startKestrun(LineRun* run, const std::string& settings) {
  char tmpl[] = "/tmp/kestrun-returns-XXXXXX";
  run->dir = mkdtemp(tmpl);
  run->link = run->dir + "/modem";
  simrun::writeFile(run->dir + "/KESTRUN.CFG",
                    simrun::dosText("PortDevice " + run->link + "\nLogFile kestrun.log\nSounds 0\n" + settings));
}

const char* kQuiet = "start 2026-07-31 14:25:00\n";

TEST(ModemReturns, ALinkTakenAwayAndPointedAtANewModemIsPickedUpAgain) {
  LineRun run;
  startKestrun(&run, "Rings 1\nMode 1\nCallCircle 0\n");
  procs::LineSimProcess first;
  startLine(&first, run, "first.scn", kQuiet);
  run.kestrun.pid = procs::startKestrun(simrun::binaryDir(), run.dir);
  ASSERT_TRUE(run.waitFor("Переход в голосовой режим      OK", 1, 20)) << run.log();

  first.stop();  // its pseudo-terminal hangs up and goes
  unlink(run.link.c_str());
  const std::string lost = "! Связь с модемом на " + run.link + " потеряна";
  ASSERT_TRUE(run.waitFor(lost, 1, 10)) << run.log();
  // Several rounds of looking for it, in silence, and no end.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  ASSERT_FALSE(run.kestrun.poll()) << run.log();
  EXPECT_EQ(countOf(run.log(), lost), 1) << run.log();
  EXPECT_EQ(countOf(run.log(), "Невозможно открыть порт"), 0) << run.log();

  // A new modem behind the same name, whose caller rings a few seconds after it is there.
  procs::LineSimProcess second;
  startLine(&second, run, "second.scn",
            "start 2026-07-31 14:30:00\ncall 8\n  rings 8\n  number 1234567 1\n  aon delay 0.08\n"
            "  audio 0 end noise -50\n");
  ASSERT_TRUE(run.waitFor("Связь с модемом на " + run.link + " восстановлена", 1, 10)) << run.log();
  ASSERT_TRUE(run.waitFor("Переход в голосовой режим      OK", 2, 15)) << run.log();
  std::string log = run.log();
  EXPECT_EQ(countOf(log, "Инициализация модема           OK"), 2) << log;
  EXPECT_EQ(countOf(log, "Дополнительная настройка       OK"), 2) << log;
  // The restored line comes before the stages that set the modem up again.
  EXPECT_LT(log.find("восстановлена"), log.rfind("Инициализация модема")) << log;
  // Waiting again: the new modem's call is answered.
  ASSERT_TRUE(run.waitFor("* Обнаружен входящий звонок", 1, 30)) << run.log();
  ASSERT_TRUE(run.waitFor("Caller: ", 1, 30)) << run.log();
  EXPECT_EQ(run.stop(), 0) << run.log();
  // Looking for the device every 2 s is no spinning.
  double cpu = run.kestrun.usage.ru_utime.tv_sec + run.kestrun.usage.ru_stime.tv_sec +
               (run.kestrun.usage.ru_utime.tv_usec + run.kestrun.usage.ru_stime.tv_usec) / 1e6;
  EXPECT_LT(cpu, 3.0);
}

// A modem that comes back slow to wake (a USB modem) misses its first commands: with the
// default InitTry 1 the first stage is tried again every 2 s, its failure said once, until the
// modem answers; no exit 5.
TEST(ModemReturns, AModemSlowToWakeIsTriedAgainUntilItAnswers) {
  LineRun run;
  startKestrun(&run, "Rings 1\nMode 1\nCallCircle 0\n");
  procs::LineSimProcess first;
  startLine(&first, run, "first.scn", kQuiet);
  run.kestrun.pid = procs::startKestrun(simrun::binaryDir(), run.dir);
  ASSERT_TRUE(run.waitFor("Переход в голосовой режим      OK", 1, 20)) << run.log();
  first.stop();
  unlink(run.link.c_str());
  ASSERT_TRUE(run.waitFor("! Связь с модемом на " + run.link + " потеряна", 1, 10)) << run.log();

  procs::LineSimProcess second;
  startLine(&second, run, "second.scn", "start 2026-07-31 14:30:00\nmute 2\n");
  ASSERT_TRUE(run.waitFor("Связь с модемом на " + run.link + " восстановлена", 1, 10)) << run.log();
  ASSERT_TRUE(run.waitFor("Переход в голосовой режим      OK", 2, 30)) << run.log();
  ASSERT_FALSE(run.kestrun.poll()) << run.log();
  std::string log = run.log();
  EXPECT_EQ(countOf(log, "Инициализация модема           ERROR"), 1) << log;
  EXPECT_EQ(countOf(log, "Инициализация модема           OK"), 2) << log;
  EXPECT_EQ(countOf(log, "Выход из программы"), 0) << log;
  EXPECT_EQ(run.stop(), 0) << run.log();
}

TEST(ModemReturns, ARecordingEndsWhenTheDeviceGoesAndItsFileIsKept) {
  LineRun run;
  startKestrun(&run, "Rings 1\nMode 5\nVoiceMaxTime 60\nVoiceInbound .\nCallCircle 0\n");
  procs::LineSimProcess line;
  startLine(&line, run, "caller.scn",
            "start 2026-07-31 14:25:00\ncall 1\n  rings 8\n  number 1234567 1\n  aon delay 0.08\n"
            "  audio 0 end tone 300 700 -22\n");
  run.kestrun.pid = procs::startKestrun(simrun::binaryDir(), run.dir);
  const std::string recordingText = "* Запись голосовых данных (";
  ASSERT_TRUE(run.waitFor(recordingText, 1, 30)) << run.log();
  // The warning tone (1.4 s), then some two seconds of the caller.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  line.stop();
  auto gone = Clock::now();
  const std::string lost = "! Связь с модемом на " + run.link + " потеряна";
  // At once, not when VoiceMaxTime (a minute) is up.
  ASSERT_TRUE(run.waitFor(lost, 1, 15)) << run.log();
  EXPECT_LT(Clock::now() - gone, std::chrono::seconds(10));
  std::string log = run.log();
  // The recording's line is ended before the report, and nothing waits for the dead modem.
  size_t recording = log.find(recordingText);
  size_t lineEnd = log.find("\r\n", recording);
  // The message is named by Kestrun's clock: MMDDhhmm.GSM.
  const std::string name = log.substr(recording + recordingText.size(), 12);
  EXPECT_LT(lineEnd, log.find(lost)) << log;
  EXPECT_EQ(countOf(log, "Модем бросил трубку"), 0) << log;
  struct stat st;
  ASSERT_EQ(stat((run.dir + "/" + name).c_str(), &st), 0) << name;
  EXPECT_GT(st.st_size, 33 * 25);  // at least half a second of the two it heard
  EXPECT_EQ(run.stop(), 0) << run.log();
}

// ModemCountry on a modem that comes back: set again after its first stage, and a modem that
// does not list the country is said once a run, not at every return.
TEST(ModemReturns, TheCountryIsAskedAgainAndARefusalSaidOnce) {
  LineRun run;
  startKestrun(&run, "ModemType V253\nModemCountry B8\nCallCircle 0\n");
  const std::string modem = std::string("modem v253\nmodem gci-list 00,B4,B5\n") + kQuiet;
  const std::string unlisted = "! Модем не предлагает страны B8 (ModemCountry): страна не изменена";
  procs::LineSimProcess first;
  startLine(&first, run, "first.scn", modem);
  run.kestrun.pid = procs::startKestrun(simrun::binaryDir(), run.dir);
  ASSERT_TRUE(run.waitFor("Переход в голосовой режим      OK", 1, 20)) << run.log();
  EXPECT_EQ(countOf(run.log(), unlisted), 1) << run.log();

  first.stop();
  unlink(run.link.c_str());
  ASSERT_TRUE(run.waitFor("! Связь с модемом на " + run.link + " потеряна", 1, 10)) << run.log();
  procs::LineSimProcess second;
  startLine(&second, run, "second.scn", modem);
  ASSERT_TRUE(run.waitFor("Переход в голосовой режим      OK", 2, 20)) << run.log();
  EXPECT_EQ(countOf(run.log(), unlisted), 1) << run.log();
  EXPECT_EQ(run.stop(), 0) << run.log();
  second.stop();
  const std::string transcript = simrun::readFile(run.dir + "/transcript.txt");
  EXPECT_LT(transcript.find("command ATZ"), transcript.find("command AT+GCI=?")) << transcript;
}

}  // namespace
