// The terminal for real: this test program runs itself inside a detached tmux pane of
// 80 x 25 as a probe that draws a screen and reads keys through the posix backend, and
// the test looks at the pane, types keys with tmux and checks what the probe decoded and
// that the terminal was given back (after ESC, a stop signal and a crash alike).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/screen.h"
#include "core/text.h"
#include "platform/posix_internal.h"

using namespace kestrun;

namespace {

// ---- the probe (runs inside the pane) ----

void drawProbeScreen() {
  screenReset();
  putChars(1, 1, CP866("A - ответить на звонок   TAB - помощь    │      │"), 0x4F);
  putChars(51, 1, "12:34:56", 0x4B);
  putChars(1, 3, CP866("╔══ Помощь ══╗"), 0x1F);
  putChars(1, 4, CP866("║ АОН ГП СВ ║ \x10 \x11 №"), 0x0E);
  putChars(71, 25, "BOTTOM-END", 0x07);  // reaches the bottom right cell
  gotoXY(5, 10);
}

// Modes: "keys" reads keys until ESC and writes their codes; "stop" waits in readKey for
// a SIGTERM and leaves the terminal to the exit; "crash" draws, then dies of SIGSEGV.
TEST(TerminalProbe, Run) {
  const char* out = std::getenv("KESTRUN_TTY_PROBE");
  const char* mode = std::getenv("KESTRUN_TTY_MODE");
  if (!out || !mode) GTEST_SKIP() << "runs only inside the tmux pane of TerminalInTmux";
  platform = posixBackend();
  drawProbeScreen();
  presentScreen();
  std::ofstream result(out);
  result << "ready" << std::endl;
  if (std::string(mode) == "crash") raise(SIGSEGV);
  std::string codes;
  int escapes = 0;
  while (escapes < 1) {
    int k = platform->readKey();
    codes += std::to_string(k) + " ";
    // ESC ends; a 0 brings its scan code, which is never 27.
    if (k == 0) codes += std::to_string(platform->readKey()) + " ";
    else if (k == kKeyEsc) ++escapes;
    // The screen changes after each key: only the changed cells go out.
    putChars(1, 12, codes.c_str(), 0x07);
    presentScreen();
  }
  result << codes << std::endl << (platform->stopRequested() ? "stopped" : "esc") << std::endl;
  // After a stop the program simply ends: the terminal is given back at exit.
  if (!platform->stopRequested()) posix::terminalRestore();
}

// ---- the test (drives tmux) ----

std::string run(const std::string& command) {
  std::string text;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    pclose(p);
  }
  return text;
}

std::string readFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

template <typename Pred>
bool eventually(Pred pred, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class TerminalInTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("KESTRUN_TTY_PROBE")) GTEST_SKIP() << "inside the probe";
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    char tmpl[] = "/tmp/kestrun-tty-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    tmux = "tmux -L kestrun-probe-" + std::to_string(getpid()) + " -f /dev/null ";
  }
  void TearDown() override {
    if (dir.empty()) return;
    run(tmux + "kill-server 2>/dev/null");
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  // Starts the probe in a fresh 80 x 25 pane; after it ends the shell records the
  // terminal's settings and stays a while so that they can be read.
  void start(const char* mode, int cols = 80, int rows = 25) {
    std::string self = executablePath();
    std::string script = dir + "/probe.sh";
    std::ofstream(script) << "ulimit -c 0\n"
                          << "stty -a > '" << dir << "/before'\n"
                          << "KESTRUN_TTY_PROBE='" << dir << "/result' KESTRUN_TTY_MODE=" << mode << " '"
                          << self << "' --gtest_filter=TerminalProbe.Run 2>/dev/null\n"
                          << "stty -a > '" << dir << "/after'\n"
                          << "sleep 30\n";
    run(tmux + "new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) +
        " -s probe \"sh '" + script + "'\"");
    ASSERT_TRUE(eventually([&] { return readFile(dir + "/result").find("ready") != std::string::npos; }))
        << "the probe did not start";
  }
  std::string pane(const char* options = "") { return run(tmux + "capture-pane -p " + options + " -t probe"); }
  bool restored() {
    if (!eventually([&] { return !readFile(dir + "/after").empty(); })) return false;
    return readFile(dir + "/after") == readFile(dir + "/before");
  }
  std::string dir, tmux;
};

TEST_F(TerminalInTmux, DrawsTheScreenReadsKeysAndGivesTheTerminalBack) {
  start("keys");
  std::string shown;
  ASSERT_TRUE(eventually([&] { return (shown = pane()).find("12:34:56") != std::string::npos; })) << shown;
  std::vector<std::string> rows;
  std::istringstream lines(shown);
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  ASSERT_GE(rows.size(), 25u);
  EXPECT_EQ(rows[0], "A - ответить на звонок   TAB - помощь    │      │ 12:34:56");
  EXPECT_EQ(rows[2], "╔══ Помощь ══╗");
  EXPECT_EQ(rows[3], "║ АОН ГП СВ ║ ► ◄ №");
  EXPECT_EQ(rows[24], std::string(70, ' ') + "BOTTOM-END");
  // The status line is on red, its text bright: look for the colours in the pane's SGR.
  std::string coloured = pane("-e");
  EXPECT_NE(coloured.find("41m"), std::string::npos);
  EXPECT_NE(coloured.find("44m"), std::string::npos);

  // One key at a time, each once the probe has shown the one before: keys sent together
  // could reach it as one escape sequence.
  auto shownCodes = [&] {
    std::istringstream rows(pane());
    std::string row;
    for (int r = 0; r < 12 && std::getline(rows, row); ++r) {
    }
    return row;
  };
  for (const char* key : {"F1", "F4", "Up", "Down", "Left", "Right", "a", "Z", "7", "Enter", "Tab", "BSpace"}) {
    std::string before = shownCodes();
    run(tmux + "send-keys -t probe " + key);
    ASSERT_TRUE(eventually([&] { return shownCodes() != before; })) << key << "\n" << pane();
  }
  ASSERT_TRUE(eventually([&] { return pane().find("97 90 55 13 9 8") != std::string::npos; })) << pane();
  run(tmux + "send-keys -t probe Escape");
  ASSERT_TRUE(eventually([&] { return readFile(dir + "/result").find("esc") != std::string::npos; }));
  std::string result = readFile(dir + "/result");
  EXPECT_NE(result.find("0 59 0 62 0 72 0 80 0 75 0 77 97 90 55 13 9 8 27 "), std::string::npos) << result;
  EXPECT_TRUE(restored()) << readFile(dir + "/before") << "\n---\n" << readFile(dir + "/after");
}

TEST_F(TerminalInTmux, SmallTerminalShowsWhatFitsAndAResizeRepaints) {
  start("keys", 40, 10);
  std::string shown;
  ASSERT_TRUE(eventually([&] { return (shown = pane()).find("TAB - ") != std::string::npos; })) << shown;
  std::istringstream lines(shown);
  std::string first;
  std::getline(lines, first);
  EXPECT_EQ(first, "A - ответить на звонок   TAB - помощь");  // the pane drops trailing blanks
  EXPECT_EQ(shown.find("BOTTOM"), std::string::npos);
  // One row short (the usual 80 x 24): the status line stays on top and the bottom row,
  // where the console writes, is the last one; row 2 is the one left out.
  run(tmux + "resize-window -t probe -x 80 -y 24");
  ASSERT_TRUE(eventually([&] { return (shown = pane()).find("BOTTOM-END") != std::string::npos; })) << shown;
  std::vector<std::string> rows;
  std::istringstream all(shown);
  for (std::string row; std::getline(all, row);) rows.push_back(row);
  ASSERT_GE(rows.size(), 24u) << shown;
  EXPECT_EQ(rows[0].rfind("A - ответить на звонок", 0), 0u) << shown;
  EXPECT_EQ(rows[1], "╔══ Помощь ══╗") << shown;  // screen row 3
  EXPECT_EQ(rows[23].find("BOTTOM-END"), 70u) << shown;
  run(tmux + "resize-window -t probe -x 80 -y 25");
  ASSERT_TRUE(eventually([&] { return (shown = pane()).find("BOTTOM-END") != std::string::npos; })) << shown;
  EXPECT_NE(shown.find("│      │ 12:34:56"), std::string::npos) << shown;
  run(tmux + "send-keys -t probe Escape");
  EXPECT_TRUE(eventually([&] { return readFile(dir + "/result").find("esc") != std::string::npos; }));
}

TEST_F(TerminalInTmux, StopSignalReadsAsEscAndRestores) {
  start("stop");
  ASSERT_TRUE(eventually([&] { return pane().find("BOTTOM-END") != std::string::npos; })) << pane();
  std::string pid = run(tmux + "list-panes -t probe -F '#{pane_pid}'");
  // The pane runs sh; its child is the probe.
  std::string probe = run("pgrep -P " + pid.substr(0, pid.find('\n')) + " -f TerminalProbe");
  ASSERT_FALSE(probe.empty());
  run("kill -TERM " + probe.substr(0, probe.find('\n')));
  ASSERT_TRUE(eventually([&] { return readFile(dir + "/result").find("stopped") != std::string::npos; }))
      << readFile(dir + "/result");
  EXPECT_NE(readFile(dir + "/result").find("27 "), std::string::npos);
  EXPECT_TRUE(restored());
  // The last screen's text is left on the terminal, as a PC screen keeps it.
  std::string after = pane();
  EXPECT_NE(after.find("║ АОН ГП СВ ║ ► ◄ №"), std::string::npos) << after;
  EXPECT_NE(after.find("BOTTOM-END"), std::string::npos) << after;
}

TEST_F(TerminalInTmux, CrashGivesTheTerminalBack) {
  start("crash");
  EXPECT_TRUE(restored()) << readFile(dir + "/before") << "\n---\n" << readFile(dir + "/after");
}

// SIGQUIT (Ctrl-\ on the terminal) quits the program as usual, but the terminal is given
// back as after a crash. Sent to the probe alone: the pane's shell would quit on the key too.
TEST_F(TerminalInTmux, QuitSignalGivesTheTerminalBack) {
  start("keys");
  std::string pid = run(tmux + "list-panes -t probe -F '#{pane_pid}'");
  std::string probe = run("pgrep -P " + pid.substr(0, pid.find('\n')) + " -f TerminalProbe");
  ASSERT_FALSE(probe.empty());
  run("kill -QUIT " + probe.substr(0, probe.find('\n')));
  EXPECT_TRUE(restored()) << readFile(dir + "/before") << "\n---\n" << readFile(dir + "/after");
  EXPECT_EQ(readFile(dir + "/result").find("esc"), std::string::npos) << "the probe did not quit";
}

}  // namespace
