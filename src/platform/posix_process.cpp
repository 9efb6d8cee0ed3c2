// The event hooks' processes on posix: posix_spawn with an argument vector (no shell), a
// process group of their own, /dev/null on standard input, none of Kestrun's descriptors.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/posix_internal.h"

// Children are started, polled and signalled by three functions that the table at the end hands
// out together with the clock. They share no state here: the pid that startChild returns is the
// only handle, and the caller passes it to the other two. Once pollChild has reported an end, the
// child is reaped and its pid no longer stands for it.
extern char** environ;

namespace kestrun {

namespace {

// Every child started and not yet reaped, with its time limit. A watcher thread keeps the
// limits, so that they hold while the program is busy on the line; a child is signalled only
// while it is listed, and it is unlisted when reaped, so its pid cannot have been reused.
struct Watched {
  pid_t pid;
  uint64_t termAtUs;  // kNoDeadline: no limit
  uint64_t killAtUs;
  bool termed;
};
struct Watch {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Watched> children;
  bool watcherRunning = false;
};
Watch& watch() {
  static Watch* w = new Watch;  // never destroyed: the watcher may outlive main's statics
  return *w;
}

void keepLimits() {
  Watch& w = watch();
  std::unique_lock<std::mutex> lock(w.mutex);
  for (;;) {
    const uint64_t now = posix::monotonicUs();
    uint64_t next = kNoDeadline;
    for (Watched& c : w.children) {
      if (!c.termed && now >= c.termAtUs) {
        kill(-c.pid, SIGTERM);
        c.termed = true;
      }
      if (c.termed && now >= c.killAtUs) {
        kill(-c.pid, SIGKILL);
        c.killAtUs = kNoDeadline;
      }
      next = std::min(next, c.termed ? c.killAtUs : c.termAtUs);
    }
    if (next == kNoDeadline)
      w.changed.wait(lock);
    else
      w.changed.wait_for(lock, std::chrono::microseconds(next - now));
  }
}

void startWatcher(void*) { std::thread(keepLimits).detach(); }

void limitChild(int pid, uint64_t termAfterUs, uint64_t killAfterUs) {
  Watch& w = watch();
  std::lock_guard<std::mutex> lock(w.mutex);
  const uint64_t now = posix::monotonicUs();
  for (Watched& c : w.children)
    if (c.pid == pid) {
      c.termAtUs = now + termAfterUs;
      c.killAtUs = now + killAfterUs;
    }
  if (!w.watcherRunning) {
    w.watcherRunning = true;
    posix::withStopSignalsBlocked(startWatcher, nullptr);  // the signals stay the main thread's
  }
  w.changed.notify_one();
}

// The caller holds the watch's lock.
void unwatchLocked(Watch& w, pid_t pid) {
  w.children.erase(std::remove_if(w.children.begin(), w.children.end(), [pid](const Watched& c) { return c.pid == pid; }),
                   w.children.end());
}

// "PATH=/bin" gives "PATH"; an entry without '=' is returned whole. The result is a view into the
// entry's own text.
std::string_view variableName(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

// The inherited environment, each variable of env replacing its namesake or added.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& env) {
  std::vector<std::string> merged;
  // environ itself may be null, for instance after clearenv.
  for (char** p = environ; p != nullptr && *p != nullptr; ++p) {
    std::string_view entry(*p);
    bool replaced = false;
    for (const std::string& e : env) replaced = replaced || variableName(e) == variableName(entry);
    if (!replaced) merged.emplace_back(entry);
  }
  merged.insert(merged.end(), env.begin(), env.end());
  return merged;
}

// The list borrows the strings' buffers, so they must stay unchanged and alive until the spawn has
// returned. The closing null marks the end for exec.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> list;
  for (std::string& s : strings) list.push_back(s.data());
  list.push_back(nullptr);
  return list;
}

int startChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               bool discardOutput, std::string* reason) {
  if (argv.empty() || argv[0].empty()) {
    *reason = "no program named";
    return -1;
  }
  std::vector<std::string> args = argv;
  std::vector<std::string> environment = mergedEnvironment(env);
  std::vector<char*> argp = pointers(args);
  std::vector<char*> envp = pointers(environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (discardOutput) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  // The modem, the log and the wake-up descriptors stay Kestrun's alone.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigemptyset(&all);
  // Kestrun ignores SIGPIPE; a hook (a shell script above all) must not inherit that.
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&all, sig);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0].c_str(), &actions, &attributes, argp.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    *reason = std::strerror(rc);
    return -1;
  }
  Watch& w = watch();
  std::lock_guard<std::mutex> lock(w.mutex);
  w.children.push_back(Watched{pid, kNoDeadline, kNoDeadline, false});
  return pid;
}

ChildStatus pollChild(int pid) {
  int status = 0;
  pid_t rc;
  {
    // Reaped and unlisted at once: the watcher never signals a pid that is free again.
    Watch& w = watch();
    std::lock_guard<std::mutex> lock(w.mutex);
    do {
      rc = waitpid(pid, &status, WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc == pid) unwatchLocked(w, rc);
  }
  if (rc == 0) return {ChildState::Running, 0};
  if (rc != pid) return {ChildState::Unknown, 0};
  if (WIFEXITED(status)) return {ChildState::Exited, WEXITSTATUS(status)};
  if (WIFSIGNALED(status)) return {ChildState::Signalled, WTERMSIG(status)};
  return {ChildState::Unknown, 0};
}

void signalChild(int pid, bool force) {
  // The negative number reaches the whole group, so also what a hook started itself. Without the
  // check, 0 would signal the program's own group, and the -1 of a failed start would become
  // process 1.
  if (pid > 0) kill(-pid, force ? SIGKILL : SIGTERM);
}

ChildStatus awaitChild(int pid, uint64_t untilUs) {
  if (untilUs == kNoDeadline) {
    {
      // Its limit is the caller's now, who waits for its end.
      Watch& w = watch();
      std::lock_guard<std::mutex> lock(w.mutex);
      unwatchLocked(w, pid);
    }
    int status = 0;
    pid_t rc;
    do rc = waitpid(pid, &status, 0);
    while (rc < 0 && errno == EINTR);
    if (rc != pid) return {ChildState::Unknown, 0};
    if (WIFEXITED(status)) return {ChildState::Exited, WEXITSTATUS(status)};
    return {ChildState::Signalled, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
  }
  for (;;) {
    ChildStatus s = pollChild(pid);
    if (s.state != ChildState::Running || posix::monotonicUs() >= untilUs) return s;
    const timespec pause{0, 10'000'000};  // a child's end gives no descriptor to wait on
    nanosleep(&pause, nullptr);
  }
}

const ChildProcesses kPosixChildren = {startChild, pollChild, signalChild, posix::monotonicUs, limitChild,
                                       awaitChild};

}  // namespace

const ChildProcesses* posixChildProcesses() { return &kPosixChildren; }

}  // namespace kestrun
