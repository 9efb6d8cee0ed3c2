// Other programs for tests and benchmarks: a shell command's output, what a process has used
// (all its threads), kestrun started in a folder, the linesim program on its
// pseudo-terminal, a bare modem on a pseudo-terminal, and a port for a server to listen on.
#pragma once
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace procs {

// A port of loopback that was free a moment ago.
inline int freeLoopbackPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// Standard output of a shell command.
inline std::string shellOutput(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// A file's text ("" when it cannot be read), for /proc.
inline std::string readText(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// What all threads of a process have used so far.
struct Usage {
  double cpuSeconds = 0;  // user + system, in the clock ticks of /proc/PID/task/*/stat
  uint64_t cpuNs = 0;     // time on a CPU from /proc/PID/task/*/schedstat, in nanoseconds
  long voluntary = 0;     // voluntary context switches
  long involuntary = 0;
  int threads = 0;
};

inline Usage usageOf(pid_t pid) {
  Usage u;
  std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(taskDir.c_str());
  if (!d) return u;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string task = taskDir + "/" + e->d_name;
    std::string stat = readText(task + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    u.cpuSeconds += static_cast<double>(utime + stime) / tick;
    // The scheduler's own count: stat's ticks step by 10 ms, 0.1% of a core over 10 s.
    u.cpuNs += std::strtoull(readText(task + "/schedstat").c_str(), nullptr, 10);
    std::istringstream status(readText(task + "/status"));
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) u.voluntary += std::atol(line.c_str() + 24);
      if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) u.involuntary += std::atol(line.c_str() + 27);
    }
    ++u.threads;
  }
  closedir(d);
  return u;
}

// How often what stands in text.
inline int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// kestrun (from binDir) in dir with /c:KESTRUN.CFG, no keyboard, standard output to
// dir/stdout.txt and standard error to dir/stderr.txt.
inline pid_t startKestrun(const std::string& binDir, const std::string& dir,
                          std::vector<std::string> args = {"/c:KESTRUN.CFG"}) {
  std::string exe = binDir + "/kestrun";
  args.insert(args.begin(), exe);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// A started kestrun: poll() notes its end (status and resource use); it is killed if it is
// still running when this goes.
struct Child {
  pid_t pid = -1;
  int status = 0;
  bool exited = false;
  rusage usage{};
  bool poll() {
    if (!exited && pid > 0 && wait4(pid, &status, WNOHANG, &usage) == pid) exited = true;
    return exited;
  }
  ~Child() {
    if (pid > 0 && !poll()) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
};

// The modem's end of a pseudo-terminal: answers OK to every command line unless silent,
// and keeps what came.
struct PtyModem {
  int master = -1;
  std::string slave;  // the device kestrun opens
  bool silent = false;
  std::string wire;   // every byte received
  std::string line;
  std::vector<std::string> commands;
  PtyModem() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);  // not inherited by kestrun
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = ptsname(master);
  }
  ~PtyModem() { hangUp(); }
  PtyModem(const PtyModem&) = delete;
  PtyModem& operator=(const PtyModem&) = delete;
  void hangUp() {
    if (master >= 0) close(master);
    master = -1;
  }
  // Takes what arrives within ms and answers it.
  void pump(int ms) {
    if (master < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return;
    }
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0 || !(p.revents & POLLIN)) return;
    char buf[512];
    ssize_t n = read(master, buf, sizeof buf);
    for (ssize_t i = 0; i < n; ++i) {
      wire += buf[i];
      if (buf[i] == '\r') {
        commands.push_back(line);
        line.clear();
        if (!silent && write(master, "\r\nOK\r\n", 6) != 6) return;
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

// The linesim program (from binDir) running scenario in dir, with its transcript written to
// dir/transcript.txt and its standard error to dir/linesim.err. Its standard input stays open
// for commands until the end; it is stopped with SIGTERM when this goes.
struct LineSimProcess {
  pid_t pid = -1;
  int input = -1;   // its standard input
  int output = -1;  // its standard output
  std::string pty;  // the modem's pseudo-terminal

  // modem: a preset for linesim's --modem, or empty for its default modem.
  bool start(const std::string& binDir, const std::string& dir, const std::string& scenario,
             const std::string& modem = "") {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return false;
    pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      dup2(in[0], 0);
      dup2(out[1], 1);
      int err = open("linesim.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      close(in[1]);
      close(out[0]);
      std::string exe = binDir + "/linesim";
      if (modem.empty())
        execl(exe.c_str(), exe.c_str(), "--transcript", "transcript.txt", scenario.c_str(),
              static_cast<char*>(nullptr));
      else
        execl(exe.c_str(), exe.c_str(), "--modem", modem.c_str(), "--transcript", "transcript.txt",
              scenario.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input = in[1];
    output = out[0];
    // "linesim: modem on /dev/pts/N"
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline && text.find('\n') == std::string::npos) {
      pollfd p{output, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        char buf[256];
        ssize_t n = read(output, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
      }
    }
    const std::string marker = "modem on ";
    size_t at = text.find(marker);
    if (at == std::string::npos) return false;
    pty = text.substr(at + marker.size(), text.find('\n', at) - at - marker.size());
    return true;
  }
  void stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status;
      waitpid(pid, &status, 0);
      pid = -1;
    }
    if (input >= 0) close(input);
    if (output >= 0) close(output);
    input = output = -1;
  }
  ~LineSimProcess() { stop(); }
};

}  // namespace procs
