// Starting the event hooks' programs: the argument vector reaches the program as it is (no
// shell), the environment is the inherited one with the event's variables over it, and the
// child gets nothing of Kestrun's (descriptors, ignored signals, its process group).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

using namespace kestrun;

namespace {

const ChildProcesses* children() { return posixChildProcesses(); }

class ChildProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestrun-child-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    out_ = dir_ + "/out";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Runs a shell script as the program (the test's own use of a shell) and waits for it.
  ChildStatus run(const std::string& script, std::vector<std::string> extraArgs = {},
                  std::vector<std::string> env = {}) {
    std::vector<std::string> argv = {"/bin/sh", "-c", script, "hook"};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    env.push_back("OUT=" + out_);
    std::string reason;
    int pid = children()->start(argv, env, true, &reason);
    if (pid <= 0) {
      ADD_FAILURE() << "start failed: " << reason;
      return {ChildState::Unknown, 0};
    }
    return waitFor(pid);
  }
  static ChildStatus waitFor(int pid) {
    // Generous: the child only has to start a shell.
    for (int i = 0; i < 3000; ++i) {
      ChildStatus s = children()->poll(pid);
      if (s.state != ChildState::Running) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {ChildState::Running, 0};
  }
  std::string output() const {
    std::ifstream in(out_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_, out_;
};

TEST_F(ChildProcessTest, ArgumentsReachTheProgramAsTheyAre) {
  ChildStatus s = run("printf '%s\\n' \"$@\" > \"$OUT\"",
                      {"two words", "$(touch pwned)", "`id`", "a;b", "", "'q'"});
  EXPECT_EQ(s.state, ChildState::Exited);
  EXPECT_EQ(s.code, 0);
  EXPECT_EQ(output(), "two words\n$(touch pwned)\n`id`\na;b\n\n'q'\n");
  EXPECT_NE(access("pwned", F_OK), 0);
}

TEST_F(ChildProcessTest, EventVariablesOverTheInheritedEnvironment) {
  setenv("KESTRUN_TEST_INHERITED", "kept", 1);
  setenv("KESTRUN_NAME", "stale from the parent", 1);
  ChildStatus s = run(
      "printf '%s|%s|%s|%s\\n' \"$KESTRUN_TEST_INHERITED\" \"$KESTRUN_NAME\" "
      "\"${KESTRUN_CALLER-unset}\" \"$KESTRUN_MESSAGE\" > \"$OUT\"",
      {}, {"KESTRUN_NAME=Иванов $(id)", "KESTRUN_CALLER=", "KESTRUN_MESSAGE=/a b/c.GSM"});
  unsetenv("KESTRUN_TEST_INHERITED");
  unsetenv("KESTRUN_NAME");
  EXPECT_EQ(s.state, ChildState::Exited);
  EXPECT_EQ(output(), "kept|Иванов $(id)||/a b/c.GSM\n");
}

TEST_F(ChildProcessTest, TheChildGetsNothingOfKestruns) {
  // An open descriptor without close-on-exec (as the log's FILE is), and SIGPIPE ignored.
  int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 3);
  struct sigaction previous;
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  ChildStatus s = run(
      // No pipeline here: the shell would hold the pipe's descriptors while ls looks.
      "exec > \"$OUT\"; ls /proc/$$/fd; echo end; readlink /proc/$$/fd/0; "
      "grep SigIgn /proc/$$/status; "
      "[ \"$(cut -d' ' -f5 /proc/$$/stat)\" = $$ ] && echo own-group");
  sigaction(SIGPIPE, &previous, nullptr);
  close(fd);
  ASSERT_EQ(s.state, ChildState::Exited);
  std::istringstream lines(output());
  std::string fds, line, stdinPath, ignored, group;
  while (std::getline(lines, line) && line != "end") fds += line + " ";
  std::getline(lines, stdinPath);
  std::getline(lines, ignored);
  std::getline(lines, group);
  EXPECT_EQ(fds, "0 1 2 ");
  EXPECT_EQ(stdinPath, "/dev/null");
  // SIGPIPE is signal 13, bit 12 of the mask.
  unsigned long long mask = std::strtoull(ignored.substr(ignored.find(':') + 1).c_str(), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << ignored;
  EXPECT_EQ(group, "own-group");
}

TEST_F(ChildProcessTest, ExitCodesAndSignalsAreReported) {
  ChildStatus s = run("exit 3");
  EXPECT_EQ(s.state, ChildState::Exited);
  EXPECT_EQ(s.code, 3);
  s = run("kill -TERM $$");
  EXPECT_EQ(s.state, ChildState::Signalled);
  EXPECT_EQ(s.code, SIGTERM);
  // Reaped once: asking again is not an error, only unknown.
  std::string reason;
  int pid = children()->start({"/bin/true"}, {}, true, &reason);
  ASSERT_GT(pid, 0) << reason;
  EXPECT_EQ(waitFor(pid).state, ChildState::Exited);
  EXPECT_EQ(children()->poll(pid).state, ChildState::Unknown);
}

// Whether a process is gone (or a zombie waiting for its new parent).
bool processEnded(int pid) {
  for (int i = 0; i < 3000; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.find(") Z ") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(ChildProcessTest, ASignalEndsTheChildWithWhatItStarted) {
  std::string reason;
  int pid = children()->start(
      {"/bin/sh", "-c", "sleep 60 & echo $! > \"$OUT.tmp\"; mv \"$OUT.tmp\" \"$OUT\"; wait"},
      {"OUT=" + out_}, true, &reason);
  ASSERT_GT(pid, 0) << reason;
  for (int i = 0; i < 3000 && output().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  int grandchild = std::atoi(output().c_str());
  ASSERT_GT(grandchild, 0);
  EXPECT_EQ(children()->poll(pid).state, ChildState::Running);
  children()->signal(pid, true);
  ChildStatus s = waitFor(pid);
  EXPECT_EQ(s.state, ChildState::Signalled);
  EXPECT_EQ(s.code, SIGKILL);
  // The sleep got the signal too.
  EXPECT_TRUE(processEnded(grandchild)) << "the hook's own child outlived it";
}

// The time limit is kept by the platform while nobody looks at the child (the program is
// busy with a call): SIGTERM at its time, SIGKILL later for one that will not go.
TEST_F(ChildProcessTest, TheTimeLimitHoldsWhileNobodyLooks) {
  ASSERT_NE(children()->limit, nullptr);
  std::string reason;
  const auto started = std::chrono::steady_clock::now();
  int polite = children()->start({"/bin/sleep", "30"}, {}, true, &reason);
  int stubborn = children()->start({"/bin/sh", "-c", "trap '' TERM; sleep 30 & wait; sleep 30"}, {}, true, &reason);
  ASSERT_GT(polite, 0) << reason;
  ASSERT_GT(stubborn, 0) << reason;
  children()->limit(polite, 200'000, 5'000'000);
  children()->limit(stubborn, 200'000, 600'000);
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // nobody polls meanwhile
  ChildStatus p = children()->poll(polite), s = children()->poll(stubborn);
  EXPECT_EQ(p.state, ChildState::Signalled);
  EXPECT_EQ(p.code, SIGTERM);
  EXPECT_EQ(s.state, ChildState::Signalled);
  EXPECT_EQ(s.code, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// A child is waited for in real time: until it ends (reaped then, as poll reaps it) or until
// the time given.
TEST_F(ChildProcessTest, AChildIsWaitedForUntilItEndsOrTheTimeIsUp) {
  ASSERT_NE(children()->await, nullptr);
  std::string reason;
  int quick = children()->start({"/bin/sh", "-c", "exit 3"}, {}, true, &reason);
  int slow = children()->start({"/bin/sleep", "30"}, {}, true, &reason);
  ASSERT_GT(quick, 0) << reason;
  ASSERT_GT(slow, 0) << reason;
  ChildStatus q = children()->await(quick, children()->nowUs() + 10'000'000);
  EXPECT_EQ(q.state, ChildState::Exited);
  EXPECT_EQ(q.code, 3);
  EXPECT_EQ(children()->poll(quick).state, ChildState::Unknown);  // reaped
  const uint64_t before = children()->nowUs();
  EXPECT_EQ(children()->await(slow, before + 200'000).state, ChildState::Running);
  EXPECT_GE(children()->nowUs() - before, 200'000u);
  children()->signal(slow, false);
  ChildStatus s = children()->await(slow, kNoDeadline);
  EXPECT_EQ(s.state, ChildState::Signalled);
  EXPECT_EQ(s.code, SIGTERM);
}

TEST_F(ChildProcessTest, AProgramThatCannotRunIsReportedWithTheReason) {
  struct Case {
    std::string path;
    std::string reason;
  };
  std::string script = dir_ + "/not-executable";
  std::ofstream(script) << "#!/bin/sh\n";
  chmod(script.c_str(), 0644);
  const Case cases[] = {
      {dir_ + "/missing", "No such file or directory"},
      {script, "Permission denied"},
      {"", "no program named"},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_EQ(children()->start({c.path}, {}, true, &reason), -1) << c.path;
    EXPECT_EQ(reason, c.reason) << c.path;
  }
  std::string reason;
  EXPECT_EQ(children()->start({}, {}, true, &reason), -1);
}

}  // namespace
