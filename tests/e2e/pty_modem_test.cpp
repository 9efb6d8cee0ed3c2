// Kestrun as a user runs it: the real program on a pseudo-terminal that this test answers as
// a modem, with standard output not a terminal (a service), ended by SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/processes.h"
#include "../support/run_sim.h"

using namespace kestrun;

namespace {

using Clock = std::chrono::steady_clock;

using procs::Child;

void start(Child& c, const std::string& dir) { c.pid = procs::startKestrun(simrun::binaryDir(), dir); }

using FakeModem = procs::PtyModem;
using procs::countOf;

std::string makeDir(const std::string& slave, const std::string& extra) {
  char tmpl[] = "/tmp/kestrun-pty-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  simrun::writeFile(dir + "/KESTRUN.CFG",
                    simrun::dosText("PortDevice " + slave + "\nLogFile kestrun.log\n" + extra));
  return dir;
}

TEST(PtyModem, StartsUpWaitsAndShutsDownOnSigterm) {
  FakeModem modem;
  ASSERT_FALSE(modem.slave.empty());
  std::string dir = makeDir(modem.slave, "");
  Child child;
  start(child, dir);
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!modem.saw("AT#CLS=8") && Clock::now() < deadline && !child.poll()) modem.pump(50);
  ASSERT_TRUE(modem.saw("AT#CLS=8")) << modem.wire;
  EXPECT_EQ(modem.commands[0], "ATZ");
  EXPECT_EQ(modem.commands[1], "ATE0Q0");
  // Waiting for calls: the program must idle, not spin.
  auto idleFrom = Clock::now();
  while (Clock::now() - idleFrom < std::chrono::milliseconds(1500)) modem.pump(50);
  kill(child.pid, SIGTERM);
  deadline = Clock::now() + std::chrono::seconds(10);
  while (!child.poll() && Clock::now() < deadline) modem.pump(20);
  ASSERT_TRUE(child.exited) << "kestrun did not end on SIGTERM";
  ASSERT_TRUE(WIFEXITED(child.status));
  EXPECT_EQ(WEXITSTATUS(child.status), 0);
  EXPECT_TRUE(modem.saw("ATH0")) << modem.wire;
  EXPECT_EQ(modem.commands.back(), "ATZ");
  std::string out = simrun::readFile(dir + "/stdout.txt");
  EXPECT_NE(out.find("Kestrun, Version 2.0"), std::string::npos) << out;
  EXPECT_NE(out.find("Инициализация модема           OK"), std::string::npos) << out;
  EXPECT_NE(out.find("Переход в голосовой режим      OK"), std::string::npos) << out;
  EXPECT_NE(out.find("Выход из программы с кодом     0"), std::string::npos) << out;
  std::string log = kestrun::cp866ToUtf8(simrun::readFile(dir + "/kestrun.log"));
  EXPECT_NE(log.find("Выход из программы с кодом     0\r\n"), std::string::npos) << log;
}

TEST(PtyModem, SilentModemEndsWithCode5) {
  FakeModem modem;
  ASSERT_FALSE(modem.slave.empty());
  std::string dir = makeDir(modem.slave, "InitTry 2\n");
  Child child;
  start(child, dir);
  modem.silent = true;
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!child.poll() && Clock::now() < deadline) modem.pump(20);
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(WEXITSTATUS(child.status), 5);
  // Two tries of ATZ, then the shutdown's ATH0 and ATZ.
  std::vector<std::string> want = {"ATZ", "ATZ", "ATH0", "ATZ"};
  EXPECT_EQ(modem.commands, want) << modem.wire;
  std::string out = simrun::readFile(dir + "/stdout.txt");
  // Only the last unanswered attempt is shown; the log has both.
  std::string log = kestrun::cp866ToUtf8(simrun::readFile(dir + "/kestrun.log"));

  EXPECT_EQ(countOf(out, "Инициализация модема           ERROR"), 1) << out;
  EXPECT_EQ(countOf(log, "Инициализация модема           ERROR"), 2) << log;
  EXPECT_NE(out.find("Выход из программы с кодом     5"), std::string::npos) << out;
}

TEST(PtyModem, MissingDeviceIsReportedAndEndsWithCode5) {
  std::string dir = makeDir("/dev/kestrun-no-such-tty", "");
  Child child;
  start(child, dir);
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!child.poll() && Clock::now() < deadline) usleep(20000);
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(WEXITSTATUS(child.status), 5);
  std::string out = simrun::readFile(dir + "/stdout.txt");
  // The screen is 80 columns wide: standard output shows the line as it stands there, wrapped.
  EXPECT_NE(out.find("! Невозможно открыть порт /dev/kestrun-no-such-tty: No such file or dir\n"
                     "ectory"),
            std::string::npos)
      << out;
  std::string log = kestrun::cp866ToUtf8(simrun::readFile(dir + "/kestrun.log"));
  EXPECT_NE(
      log.find("! Невозможно открыть порт /dev/kestrun-no-such-tty: No such file or directory\r\n"),
      std::string::npos)
      << log;
  // With no terminal, standard error has it whole.
  EXPECT_EQ(simrun::readFile(dir + "/stderr.txt"),
            "kestrun: Невозможно открыть порт /dev/kestrun-no-such-tty: No such file or directory\n");
}

// A configuration as written on Linux (UTF-8, LF, no device in it) and the device named on
// the command line, as the service starts Kestrun.
TEST(PtyModem, TheDeviceNamedOnTheCommandLineAndAnLfConfiguration) {
  FakeModem modem;
  ASSERT_FALSE(modem.slave.empty());
  char tmpl[] = "/tmp/kestrun-pty-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  simrun::writeFile(dir + "/kestrun.cfg", "; Настройки\nCharset UTF-8\nLogFile kestrun.log\nComPort 4\n");
  Child child;
  child.pid = procs::startKestrun(simrun::binaryDir(), dir, {"-c", "kestrun.cfg", "--port", modem.slave});
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!modem.saw("AT#CLS=8") && Clock::now() < deadline && !child.poll()) modem.pump(50);
  ASSERT_TRUE(modem.saw("AT#CLS=8")) << modem.wire << simrun::readFile(dir + "/stdout.txt");
  kill(child.pid, SIGTERM);
  deadline = Clock::now() + std::chrono::seconds(10);
  while (!child.poll() && Clock::now() < deadline) modem.pump(20);
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(WEXITSTATUS(child.status), 0);
  std::string log = simrun::readFile(dir + "/kestrun.log");
  EXPECT_NE(log.find("Переход в голосовой режим      OK\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Выход из программы с кодом     0\n"), std::string::npos) << log;
  EXPECT_EQ(log.find('\r'), std::string::npos);
}

// A device another live program has locked: Kestrun says so and ends with code 7 at once,
// sending nothing to it.
TEST(PtyModem, ADeviceLockedByALiveProgramEndsWithCode7) {
  FakeModem modem;
  ASSERT_FALSE(modem.slave.empty());
  std::string lockDir;
  for (const char* d : {"/var/lock", "/run/lock"})
    if (access(d, W_OK) == 0) {
      lockDir = d;
      break;
    }
  if (lockDir.empty()) GTEST_SKIP() << "no lock directory this user may write";
  // The HDB lock of the device, held by this test's own (live) process.
  std::string name = modem.slave.substr(5);  // "pts/N"
  for (char& c : name)
    if (c == '/') c = '_';
  std::string lock = lockDir + "/LCK.." + name;
  char text[16];
  std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(getpid()));
  simrun::writeFile(lock, text);
  std::string dir = makeDir(modem.slave, "InitTry 3\n");
  Child child;
  start(child, dir);
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!child.poll() && Clock::now() < deadline) modem.pump(20);
  unlink(lock.c_str());
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(WEXITSTATUS(child.status), 7);
  EXPECT_TRUE(modem.commands.empty()) << modem.wire;
  std::string reason = "locked by process " + std::to_string(getpid()) + " (" + lock + ")";
  EXPECT_EQ(simrun::readFile(dir + "/stderr.txt"),
            "kestrun: Невозможно открыть порт " + modem.slave + ": " + reason + "\n");
  std::string log = kestrun::cp866ToUtf8(simrun::readFile(dir + "/kestrun.log"));
  EXPECT_NE(log.find("Выход из программы с кодом     7\r\n"), std::string::npos) << log;
}

}  // namespace
