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

#include "../support/run_sim.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Pty {
  int master = -1;
  std::string slave;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = ptsname(master);
  }
  ~Pty() {
    if (master >= 0) close(master);
  }
};

struct Child {
  pid_t pid = -1;
  int status = 0;
  bool exited = false;
  bool poll() {
    if (exited) return true;
    if (waitpid(pid, &status, WNOHANG) == pid) exited = true;
    return exited;
  }
};

// Starts kestrun in dir with its configuration argument; stdout and stderr go to files.
Child start(const std::string& dir) {
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::string exe = simrun::binaryDir() + "/kestrun";
    execl(exe.c_str(), exe.c_str(), "/c:KESTRUN.CFG", static_cast<char*>(nullptr));
    _exit(127);
  }
  return c;
}

// Answers every command line with OK (or nothing when silent), collecting what came.
struct FakeModem {
  int fd;
  bool silent = false;
  std::string wire;
  std::string line;
  std::vector<std::string> commands;
  void pump(int ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0 || !(p.revents & POLLIN)) return;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    for (ssize_t i = 0; i < n; ++i) {
      wire += buf[i];
      if (buf[i] == '\r') {
        commands.push_back(line);
        line.clear();
        if (!silent) {
          const char ok[] = "\r\nOK\r\n";
          ssize_t w = write(fd, ok, sizeof ok - 1);
          (void)w;
        }
      } else if (buf[i] != '\n') {
        line += buf[i];
      }
    }
  }
  bool saw(const std::string& command) const {
    for (const std::string& c : commands)
      if (c == command) return true;
    return false;
  }
};

std::string makeDir(const std::string& slave, const std::string& extra) {
  char tmpl[] = "/tmp/kestrun-pty-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  simrun::writeFile(dir + "/KESTRUN.CFG",
                    simrun::dosText("PortDevice " + slave + "\nLogFile kestrun.log\n" + extra));
  return dir;
}

TEST(PtyModem, StartsUpWaitsAndShutsDownOnSigterm) {
  Pty pty;
  ASSERT_FALSE(pty.slave.empty());
  std::string dir = makeDir(pty.slave, "");
  Child child = start(dir);
  FakeModem modem;
  modem.fd = pty.master;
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
  Pty pty;
  ASSERT_FALSE(pty.slave.empty());
  std::string dir = makeDir(pty.slave, "InitTry 2\n");
  Child child = start(dir);
  FakeModem modem;
  modem.fd = pty.master;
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
  auto count = [](const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(out, "Инициализация модема           ERROR"), 1) << out;
  EXPECT_EQ(count(log, "Инициализация модема           ERROR"), 2) << log;
  EXPECT_NE(out.find("Выход из программы с кодом     5"), std::string::npos) << out;
}

TEST(PtyModem, MissingDeviceIsReportedAndEndsWithCode5) {
  std::string dir = makeDir("/dev/kestrun-no-such-tty", "");
  Child child = start(dir);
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
}

}  // namespace
