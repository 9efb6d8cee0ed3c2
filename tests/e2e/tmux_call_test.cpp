// A call in real time on a real terminal: the linesim program plays the modem on a
// pseudo-terminal, kestrun runs in a tmux window of 80 x 25, and the screen is read back
// with capture-pane: the caller's lines, the status line, the clock going on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../support/processes.h"
#include "../support/run_sim.h"

using namespace kestrun;

namespace {

using Clock = std::chrono::steady_clock;

using procs::LineSimProcess;
using procs::shellOutput;

// A tmux server of its own (its own socket), removed at the end.
struct Tmux {
  std::string socket = "kestrun-e2e-" + std::to_string(getpid());
  std::string cmd(const std::string& args) const { return "tmux -L " + socket + " " + args; }
  std::string capture() const { return shellOutput(cmd("capture-pane -p -t call 2>/dev/null")); }
  ~Tmux() { std::system(cmd("kill-server >/dev/null 2>&1").c_str()); }
};

// The first line of the pane that contains what, or "".
std::string lineWith(const std::string& pane, const std::string& what) {
  for (const std::string& line : simrun::lines(pane))
    if (line.find(what) != std::string::npos) return line;
  return "";
}

bool waitFor(const Tmux& tmux, const std::string& what, int seconds, std::string* pane) {
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < deadline) {
    *pane = tmux.capture();
    if (pane->find(what) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

TEST(TmuxCall, CallerShownNamedAndTheClockRuns) {
  if (std::system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  char tmpl[] = "/tmp/kestrun-tmux-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  // A number that decodes right from every start point of a packet through the codec (the
  // window offset of a real-time reception is random).
  simrun::writeFile(dir + "/call.scn",
                    "call 2\n  ring-interval 2\n  rings 8\n  number 3141592 1\n  hangup 20\n");
  simrun::writeFile(dir + "/phones.lst", simrun::dosText("314-15-92/1  Иванов Пётр\n"));
  LineSimProcess sim;
  ASSERT_TRUE(sim.start(simrun::binaryDir(), dir, "call.scn")) << simrun::readFile(dir + "/linesim.err");
  simrun::writeFile(dir + "/KESTRUN.CFG",
                    simrun::dosText("PortDevice " + sim.pty +
                                    "\nLogFile kestrun.log\nRings 2\nMode 9\nRingbackTime 3\n"
                                    "PhoneListFile phones.lst\n"));
  Tmux tmux;
  std::string program = "cd '" + dir + "' && '" + simrun::binaryDir() +
                        "/kestrun' /c:KESTRUN.CFG; echo \\$? > exit.txt; sleep 30";
  ASSERT_EQ(std::system(tmux.cmd("new-session -d -s call -x 80 -y 25 \"" + program + "\"").c_str()), 0);

  // The call rings in at 2 s, is answered on the second ring and identified.
  std::string pane;
  ASSERT_TRUE(waitFor(tmux, "# Звонит Иванов Пётр", 15, &pane)) << pane;
  EXPECT_NE(lineWith(pane, "Caller: 314-15-92 ID: 1"), "") << pane;
  EXPECT_NE(lineWith(pane, "* Обнаружен входящий звонок"), "") << pane;
  EXPECT_EQ(lineWith(pane, "RING 2 of 2"), "         RING 2 of 2") << pane;
  // The time stamp and "# Звонит " take columns 1 to 18.
  std::string named = lineWith(pane, "# Звонит");
  EXPECT_EQ(named.find("# Звонит Иванов Пётр"), 9u) << named;

  // After the ring emulation the modem is set up again and the status line is back on top.
  ASSERT_TRUE(waitFor(tmux, "Ожидание звонка или события", 15, &pane)) << pane;
  std::vector<std::string> rows = simrun::lines(pane);
  ASSERT_FALSE(rows.empty());
  const std::string& status = rows[0];
  EXPECT_EQ(status.find("A - ответить на звонок   TAB - помощь    │"), 0u) << pane;
  EXPECT_NE(status.find("СВ          АОН"), std::string::npos) << status;
  auto clockOf = [](const std::string& line) {
    // "│ 18G  │ 04:28:15 │": the clock between the second and third bars
    size_t bar = line.find("│", line.find("│") + 1);
    return bar == std::string::npos ? std::string() : line.substr(bar + std::string("│ ").size(), 8);
  };
  std::string first = clockOf(status);
  ASSERT_EQ(first.size(), 8u) << status;
  EXPECT_EQ(first[2], ':');
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  std::string second = clockOf(simrun::lines(tmux.capture()).at(0));
  EXPECT_NE(second, first) << "the clock did not move";

  // ESC ends the program with code 0.
  std::system(tmux.cmd("send-keys -t call Escape").c_str());
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline && simrun::readFile(dir + "/exit.txt").empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(simrun::readFile(dir + "/exit.txt"), "0\n");
  std::string log = kestrun::cp866ToUtf8(simrun::readFile(dir + "/kestrun.log"));
  EXPECT_NE(log.find("# Звонит Иванов Пётр\r\n"), std::string::npos) << log;
}

// The files as a Linux user writes them: a UTF-8 configuration with LF line ends and no
// device in it, a UTF-8 phone list, Charset UTF-8; the device named with --port. The
// caller's name stands right on the terminal and in the UTF-8 call record and log.
TEST(TmuxCall, Utf8FilesNameTheCallerOnTheTerminalAndInTheRecord) {
  if (std::system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  char tmpl[] = "/tmp/kestrun-tmux-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  simrun::writeFile(dir + "/call.scn",
                    "call 2\n  ring-interval 2\n  rings 8\n  number 3141592 1\n  hangup 20\n");
  simrun::writeFile(dir + "/phones.lst", "; Телефоны\n314-15-92/1  Иванов Пётр\n");
  simrun::writeFile(dir + "/kestrun.cfg",
                    "; Настройки\nCharset UTF-8\nLogFile kestrun.log\nAONShortLog calls.log\nRings 2\n"
                    "Mode 9\nRingbackTime 3\nPhoneListFile phones.lst\n");
  LineSimProcess sim;
  ASSERT_TRUE(sim.start(simrun::binaryDir(), dir, "call.scn")) << simrun::readFile(dir + "/linesim.err");
  Tmux tmux;
  tmux.socket += "-utf8";
  std::string program = "cd '" + dir + "' && '" + simrun::binaryDir() + "/kestrun' -c kestrun.cfg --port " +
                        sim.pty + "; echo \\$? > exit.txt; sleep 30";
  ASSERT_EQ(std::system(tmux.cmd("new-session -d -s call -x 80 -y 25 \"" + program + "\"").c_str()), 0);

  std::string pane;
  ASSERT_TRUE(waitFor(tmux, "# Звонит Иванов Пётр", 15, &pane)) << pane;
  EXPECT_EQ(lineWith(pane, "# Звонит").find("# Звонит Иванов Пётр"), 9u) << pane;
  EXPECT_NE(lineWith(pane, "Caller: 314-15-92 ID: 1"), "") << pane;
  ASSERT_TRUE(waitFor(tmux, "Ожидание звонка или события", 15, &pane)) << pane;
  std::system(tmux.cmd("send-keys -t call Escape").c_str());
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline && simrun::readFile(dir + "/exit.txt").empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(simrun::readFile(dir + "/exit.txt"), "0\n");
  std::string record = simrun::readFile(dir + "/calls.log");
  EXPECT_EQ(record.substr(record.find(" Caller:")), " Caller: 314-15-92 ID: 1 Иванов Пётр\n") << record;
  std::string log = simrun::readFile(dir + "/kestrun.log");
  EXPECT_NE(log.find(" # Звонит Иванов Пётр\n"), std::string::npos) << log;
  EXPECT_EQ(log.find('\r'), std::string::npos);
}

}  // namespace
