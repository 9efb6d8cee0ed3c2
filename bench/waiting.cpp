// What a waiting Kestrun costs, and how fast it takes a call: kestrun on the linesim
// program's pseudo-terminal, in real time.
//   1. CPU used by kestrun while it waits for a call for 30 s (headless, and in a tmux
//      terminal with the screen drawn, when tmux is there); the goal is under 1% of a core.
//   2. The time from the modem's RING line to the answer command on the wire, over several
//      calls, from the simulator's transcript.
// Usage: bench_waiting [SECONDS]   (default 30)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/processes.h"
#include "../tests/support/run_sim.h"

namespace {

using Clock = std::chrono::steady_clock;

using procs::LineSimProcess;
using simrun::binaryDir;
using simrun::readFile;
using simrun::writeFile;

// Configuration text with CR LF line ends.
std::string dos(const std::string& text) { return simrun::dosText(text); }

std::string makeDir(const std::string& scenario) {
  char tmpl[] = "/tmp/kestrun-bench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  writeFile(dir + "/line.scn", scenario);
  return dir;
}

void writeConfig(const std::string& dir, const std::string& pty, const std::string& extra) {
  writeFile(dir + "/KESTRUN.CFG", dos("PortDevice " + pty + "\nLogFile kestrun.log\n" + extra));
}

pid_t startKestrunHeadless(const std::string& dir) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    std::string exe = binaryDir() + "/kestrun";
    execl(exe.c_str(), exe.c_str(), "/c:KESTRUN.CFG", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// CPU seconds (user + system) a process has used so far, from /proc.
double cpuOf(pid_t pid) { return procs::usageOf(pid).cpuSeconds; }

bool waitForText(const std::string& path, const std::string& what, int seconds) {
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < deadline) {
    if (readFile(path).find(what) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// 1a: headless (standard output a file, as a service runs it).
void cpuHeadless(int seconds) {
  std::string dir = makeDir("# no calls\n");
  LineSimProcess sim;
  if (!sim.start(binaryDir(), dir, "line.scn")) {
    std::printf("waiting, headless: linesim did not start\n");
    return;
  }
  writeConfig(dir, sim.pty, "");
  pid_t pid = startKestrunHeadless(dir);
  if (!waitForText(dir + "/kestrun.log", "\x8f\xa5\xe0\xa5\xe5\xae\xa4", 10))  // "Переход"
    std::printf("waiting, headless: kestrun did not reach the event loop\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double c0 = cpuOf(pid);
  auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  double c1 = cpuOf(pid);
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  kill(pid, SIGTERM);
  int status;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  sim.stop();
  double total = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
                 (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  std::printf("waiting, headless:   %.3f s CPU in %.1f s = %.3f%% of one core "
              "(whole run incl. start-up %.3f s, max RSS %ld KiB)\n",
              c1 - c0, wall, 100.0 * (c1 - c0) / wall, total, ru.ru_maxrss);
}

// 1b: in a real terminal (tmux), the screen drawn, spinner and clock repainted.
void cpuTerminal(int seconds) {
  if (std::system("tmux -V >/dev/null 2>&1") != 0) {
    std::printf("waiting, terminal:   skipped (no tmux)\n");
    return;
  }
  std::string dir = makeDir("# no calls\n");
  LineSimProcess sim;
  if (!sim.start(binaryDir(), dir, "line.scn")) return;
  writeConfig(dir, sim.pty, "");
  std::string socket = "kestrun-bench-" + std::to_string(getpid());
  std::string cmd = "tmux -L " + socket + " new-session -d -s w -x 80 -y 25 \"cd '" + dir +
                    "' && exec '" + binaryDir() + "/kestrun' /c:KESTRUN.CFG\"";
  if (std::system(cmd.c_str()) != 0) {
    sim.stop();
    return;
  }
  std::string pidText;
  if (FILE* p = popen(("tmux -L " + socket + " list-panes -t w -F '#{pane_pid}'").c_str(), "r")) {
    char buf[64] = {};
    if (std::fgets(buf, sizeof buf, p)) pidText = buf;
    pclose(p);
  }
  pid_t pid = static_cast<pid_t>(std::atoi(pidText.c_str()));
  waitForText(dir + "/kestrun.log", "\x8f\xa5\xe0\xa5\xe5\xae\xa4", 10);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double c0 = cpuOf(pid);
  auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  double c1 = cpuOf(pid);
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  std::system(("tmux -L " + socket + " kill-server >/dev/null 2>&1").c_str());
  sim.stop();
  std::printf("waiting, terminal:   %.3f s CPU in %.1f s = %.3f%% of one core\n", c1 - c0, wall,
              100.0 * (c1 - c0) / wall);
}

// 2: RING line to answer command, with caller identification (the answer is the request
// method's command) and without (the plain answer command).
void ringToAnswer(const char* label, const std::string& mode, const char* answer, int calls) {
  std::string scenario = "call 2\n  repeat 6\n  rings 3\n  number 1234567 1\n  hangup 3\n";
  std::string dir = makeDir(scenario);
  LineSimProcess sim;
  if (!sim.start(binaryDir(), dir, "line.scn")) return;
  writeConfig(dir, sim.pty, "Rings 1\nMode " + mode + "\nSounds 0\n");
  pid_t pid = startKestrunHeadless(dir);
  std::this_thread::sleep_for(std::chrono::seconds(2 + 6 * calls));
  kill(pid, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
  sim.stop();
  // "0002.000 result RING" then "0002.021 command ATQ1H1#VTX"
  std::vector<double> latencies;
  double ringAt = -1;
  std::istringstream in(readFile(dir + "/transcript.txt"));
  for (std::string line; std::getline(in, line);) {
    double t = std::atof(line.c_str());
    if (line.find("result RING") != std::string::npos) ringAt = t;
    if (ringAt >= 0 && line.find(std::string("command ") + answer) != std::string::npos) {
      latencies.push_back((t - ringAt) * 1000.0);
      ringAt = -1;
    }
  }
  if (latencies.empty()) {
    std::printf("RING to answer, %s: no answered call in the transcript (%s)\n", label, dir.c_str());
    return;
  }
  std::sort(latencies.begin(), latencies.end());
  double sum = 0;
  for (double l : latencies) sum += l;
  std::printf("RING to answer, %s: %zu calls, min %.1f ms, median %.1f ms, max %.1f ms, "
              "mean %.1f ms (20 ms of it is the fixed pause before answering)\n",
              label, latencies.size(), latencies.front(), latencies[latencies.size() / 2],
              latencies.back(), sum / static_cast<double>(latencies.size()));
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  if (seconds <= 0) seconds = 30;
  std::printf("kestrun waiting on the linesim pseudo-terminal, %d s per figure\n", seconds);
  std::fflush(stdout);
  cpuHeadless(seconds);
  std::fflush(stdout);
  cpuTerminal(seconds);
  std::fflush(stdout);
  ringToAnswer("with caller ID   ", "1", "ATQ1H1#VTX", 4);
  std::fflush(stdout);
  ringToAnswer("without caller ID", "0", "ATQ1A", 4);
  return 0;
}
