// Kestrun stopped from outside and losing its modem, in real time: the program on a
// pseudo-terminal answered by this test, standard output to a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../support/processes.h"
#include "../support/run_sim.h"

using namespace kestrun;

namespace {

using Clock = std::chrono::steady_clock;

using Kestrun = procs::Child;
using Modem = procs::PtyModem;

std::string makeDir(const std::string& slave, const std::string& extra) {
  char tmpl[] = "/tmp/kestrun-stop-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  simrun::writeFile(dir + "/KESTRUN.CFG",
                    simrun::dosText("PortDevice " + slave + "\nLogFile kestrun.log\n" + extra));
  return dir;
}

void start(Kestrun& k, const std::string& dir) { k.pid = procs::startKestrun(simrun::binaryDir(), dir); }

using procs::countOf;

// A modem that never answers and InitTry 20 would keep start-up going for about a minute;
// a stop signal ends it after the attempt in progress, with the usual shutdown.
TEST(StopSignal, DuringStartUpEndsAfterTheAttemptInProgress) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    Modem modem;
    ASSERT_FALSE(modem.slave.empty());
    modem.silent = true;
    std::string dir = makeDir(modem.slave, "InitTry 20\n");
    Kestrun k;
    start(k, dir);
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!modem.saw("ATZ") && Clock::now() < deadline) modem.pump(20);
    ASSERT_TRUE(modem.saw("ATZ"));
    kill(k.pid, sig);
    auto stopped = Clock::now();
    deadline = stopped + std::chrono::seconds(15);
    while (!k.poll() && Clock::now() < deadline) modem.pump(20);
    ASSERT_TRUE(k.exited) << "no end after the signal";
    // One reply time (about 2.3 s) and the shutdown's pauses, not 20 attempts.
    EXPECT_LT(Clock::now() - stopped, std::chrono::seconds(6));
    ASSERT_TRUE(WIFEXITED(k.status));
    EXPECT_EQ(WEXITSTATUS(k.status), 5);
    std::vector<std::string> want = {"ATZ", "ATH0", "ATZ"};
    EXPECT_EQ(modem.commands, want);
    // The wait for the reply sleeps until the time limit: a wait in 1 ms steps would have
    // put the program to sleep some two thousand times.
    EXPECT_LT(k.usage.ru_nvcsw, 400);
    // The attempt that ended start-up is the last one: it is shown, not only logged.
    std::string out = simrun::readFile(dir + "/stdout.txt");
    EXPECT_EQ(countOf(out, "Инициализация модема           ERROR"), 1) << out;
    EXPECT_NE(out.find("Выход из программы с кодом     5"), std::string::npos) << out;
    std::string log = kestrun::cp866ToUtf8(simrun::readFile(dir + "/kestrun.log"));
    EXPECT_EQ(countOf(log, "Инициализация модема           ERROR"), 1) << log;
  }
}

// A stop while the voice switch waits for a silent modem: no further attempts, the line
// of the attempt is completed and the program shuts down with 6.
TEST(StopSignal, DuringTheVoiceSwitchEndsWithCode6) {
  Modem modem;
  ASSERT_FALSE(modem.slave.empty());
  std::string dir = makeDir(modem.slave, "InitTry 20\n");
  Kestrun k;
  start(k, dir);
  auto deadline = Clock::now() + std::chrono::seconds(10);
  // Silent from the voice switch on, so the signal lands while the program waits for it.
  while (!modem.saw("ATE0Q0") && Clock::now() < deadline) modem.pump(5);
  modem.silent = true;
  while (!modem.saw("AT#CLS=8") && Clock::now() < deadline) modem.pump(5);
  ASSERT_TRUE(modem.saw("AT#CLS=8"));
  kill(k.pid, SIGTERM);
  deadline = Clock::now() + std::chrono::seconds(15);
  while (!k.poll() && Clock::now() < deadline) modem.pump(20);
  ASSERT_TRUE(k.exited);
  EXPECT_EQ(WEXITSTATUS(k.status), 6);
  std::vector<std::string> want = {"ATZ", "ATE0Q0", "AT#CLS=8", "ATH0", "ATZ"};
  EXPECT_EQ(modem.commands, want);
  std::string out = simrun::readFile(dir + "/stdout.txt");
  EXPECT_NE(out.find("Переход в голосовой режим      ERROR\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Выход из программы с кодом     6"), std::string::npos) << out;
}

// The modem's device hangs up while Kestrun waits for calls: one report, the program idles
// instead of spinning on the dead device, and SIGTERM still shuts it down at once.
TEST(LostModem, ReportedOnceNoSpinningAndSigtermEndsTheRun) {
  Modem modem;
  ASSERT_FALSE(modem.slave.empty());
  // Kestrun opens the terminal through a link that goes with the modem: tried again, the
  // freed terminal's number (soon another test's modem) must not be reached.
  char tmpl[] = "/tmp/kestrun-lost-XXXXXX";
  const std::string linkDir = mkdtemp(tmpl);
  const std::string device = linkDir + "/modem";
  ASSERT_EQ(symlink(modem.slave.c_str(), device.c_str()), 0);
  std::string dir = makeDir(device, "");
  Kestrun k;
  start(k, dir);
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!modem.saw("AT#CLS=8") && Clock::now() < deadline) modem.pump(20);
  ASSERT_TRUE(modem.saw("AT#CLS=8"));
  modem.pump(300);
  unlink(device.c_str());
  rmdir(linkDir.c_str());
  modem.hangUp();
  // What the program uses after the loss, not what its start-up took (much more under the
  // sanitizers on a busy machine): a spinning program takes most of the 2.5 s, an idle one
  // next to nothing.
  const procs::Usage before = procs::usageOf(k.pid);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const procs::Usage after = procs::usageOf(k.pid);
  ASSERT_FALSE(k.poll()) << simrun::readFile(dir + "/stdout.txt");
  kill(k.pid, SIGTERM);
  deadline = Clock::now() + std::chrono::seconds(5);
  while (!k.poll() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(k.exited);
  EXPECT_EQ(WEXITSTATUS(k.status), 0);
  EXPECT_LT(static_cast<double>(after.cpuNs - before.cpuNs) / 1e9, 1.0);
  std::string out = simrun::readFile(dir + "/stdout.txt");
  EXPECT_EQ(countOf(out, "! Связь с модемом на " + device + " потеряна"), 1) << out;
  EXPECT_NE(out.find("Выход из программы с кодом     0"), std::string::npos) << out;
}

}  // namespace
