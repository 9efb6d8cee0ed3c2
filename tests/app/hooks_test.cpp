// The event hooks' rules with the process service replaced by a table this test drives: what
// a hook is given (arguments, environment), four at once, the queue and its overflow, the
// time limit, and the reports of what went wrong, once per event.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "app/hooks.h"
#include "core/config.h"
#include "support/fake_platform.h"
#include "support/processes.h"
#include "support/program_state.h"
#include "support/temp_log.h"

using namespace kestrun;

namespace {

// The children as this test makes them behave.
struct Started {
  // Copies of what the start call was given, so a test can still read them after hooksRun has
  // returned.
  std::vector<std::string> argv, env;
  int pid;
};
struct FakeChildren {
  uint64_t nowUs = 0;
  int nextPid = 100;
  bool startFails = false;
  std::vector<Started> started;
  std::map<int, ChildStatus> ends;        // pid -> how it ended (absent: still running)
  std::vector<std::pair<int, bool>> signals;  // (pid, force)
  std::map<int, std::pair<uint64_t, uint64_t>> limits;  // pid -> (SIGTERM after, SIGKILL after)
  std::set<int> stubborn;                     // pids that outlive SIGTERM
  bool endOnSignal = false;                   // a signal ends the child (else it only is recorded)
};
// Global because the table's functions capture nothing and can only reach static data. It outlives
// each test, so SetUp must renew it.
FakeChildren kids;

const ChildProcesses kFakeTable = {
    [](const std::vector<std::string>& argv, const std::vector<std::string>& env, bool,
       std::string* reason) {
      // A refused start fills in the reason and returns -1, using up no pid and recording nothing.
      if (kids.startFails) {
        *reason = "No such file or directory";
        return -1;
      }
      // The entry takes the pid before the return raises it: the first child is recorded as 100
      // and 100 is returned.
      kids.started.push_back({argv, env, kids.nextPid});
      return kids.nextPid++;
    },
    [](int pid) {
      auto it = kids.ends.find(pid);
      if (it == kids.ends.end()) return ChildStatus{ChildState::Running, 0};
      ChildStatus s = it->second;
      kids.ends.erase(it);
      kids.ends[-pid] = s;  // reaped: a second poll knows it no more
      return s;
    },
    [](int pid, bool force) {
      kids.signals.emplace_back(pid, force);
      if (kids.endOnSignal && (force || !kids.stubborn.count(pid)))
        kids.ends[pid] = ChildStatus{ChildState::Signalled, force ? SIGKILL : SIGTERM};
    },
    [] { return kids.nowUs; },
    [](int pid, uint64_t term, uint64_t kill) { kids.limits[pid] = {term, kill}; },
    [](int pid, uint64_t until) {
      auto it = kids.ends.find(pid);
      if (it == kids.ends.end()) {
        if (until != kNoDeadline && until > kids.nowUs) kids.nowUs = until;  // waited in vain
        return ChildStatus{ChildState::Running, 0};
      }
      ChildStatus s = it->second;
      kids.ends.erase(it);
      return s;
    },
};

class HooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::install();
    testprogram::resetProgram();
    kids = FakeChildren{};
    hooks.processes = &kFakeTable;
    config.OnCall = "/usr/lib/hook  call-arg";
    config.OnMessage = "/usr/lib/mail owner@example.org";
    config.OnDial = "/usr/lib/dialled";
    hooks.settings = &config;
    log_ = std::make_unique<testlog::TempLog>();  // after the reset, which closes any log
  }
  void TearDown() override { testprogram::resetProgram(); }

  // The second is what tells events of one kind apart later, in KESTRUN_TIME and in the log lines.
  // The caller, message and dial fields stay empty.
  static LineEvent event(EventKind kind, int second = 0) {
    LineEvent e{};
    e.kind = kind;
    e.time = DateTime{2026, 12, 25, 10, 30, second, 5, 180};
    std::snprintf(e.port, sizeof e.port, "/dev/ttyUSB0");
    return e;
  }
  // Ends a started child and lets upkeep see it.
  void end(int pid, ChildState state, int code) { kids.ends[pid] = ChildStatus{state, code}; }
  // One turn of the caller's loop: upkeep only flags that there is something to tell, and
  // hooksReport then writes it. Returns upkeep's answer on when to look again.
  uint64_t upkeep() {
    bool report = false;
    uint64_t next = hooksUpkeep(&hooks, &report);
    if (report) hooksReport(&hooks);
    return next;
  }

  std::string logText() const { return log_->text(); }

  Hooks hooks;
  std::unique_ptr<testlog::TempLog> log_;
};

// Runs of blanks and tabs count as one separator and give no empty arguments. Quotes, $(),
// backquotes and | reach the program as plain characters, since no shell reads the setting.
TEST(HookArguments, SplitOnBlanksOnly) {
  struct Case {
    const char* setting;
    std::vector<std::string> argv;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"/bin/hook", {"/bin/hook"}},
      {"  /bin/hook\ta  b ", {"/bin/hook", "a", "b"}},
      {"/bin/hook $(id) `x` 'q' \"w\" a|b", {"/bin/hook", "$(id)", "`x`", "'q'", "\"w\"", "a|b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(hookArguments(c.setting), c.argv) << c.setting;
}

TEST(HookEnvironment, EachEventItsFactsTheOthersEmpty) {
  LineEvent call{};
  call.kind = EventKind::Call;
  call.time = DateTime{2026, 12, 25, 9, 5, 7, 5, 180};
  std::snprintf(call.port, sizeof call.port, "/dev/ttyUSB0");
  std::snprintf(call.caller, sizeof call.caller, "123-45-67");
  call.category = '1';
  std::snprintf(call.name, sizeof call.name, "%s", CP866("Иванов $(id)"));
  call.blacklisted = true;
  std::snprintf(call.screen, sizeof call.screen, "blocked:refuse");
  std::snprintf(call.number, sizeof call.number, "stale");  // not a call's fact
  std::snprintf(call.cidNumber, sizeof call.cidNumber, "4951234567");
  std::snprintf(call.cidName, sizeof call.cidName, "IVANOV $(id)");

  LineEvent message = call;
  message.kind = EventKind::Message;
  message.blacklisted = false;
  std::snprintf(message.messagePath, sizeof message.messagePath, "/var/spool/kestrun/messages/12250905.GSM");
  message.seconds = 9.5;

  LineEvent dial{};
  dial.kind = EventKind::Dial;
  dial.time = DateTime{2026, 1, 2, 23, 59, 0, 5, -330};
  std::snprintf(dial.port, sizeof dial.port, "/dev/ttyS0");
  std::snprintf(dial.number, sizeof dial.number, "2345678");
  std::snprintf(dial.result, sizeof dial.result, "NO ANSWER");
  std::snprintf(dial.caller, sizeof dial.caller, "999-99-99");  // not a dial's fact
  std::snprintf(dial.screen, sizeof dial.screen, "unknown:mode");  // nor this
  std::snprintf(dial.cidNumber, sizeof dial.cidNumber, "P");        // nor this

  using V = std::vector<std::string>;
  EXPECT_EQ(hookEnvironment(call),
            (V{"KESTRUN_EVENT=call", "KESTRUN_TIME=2026-12-25T09:05:07+03:00", "KESTRUN_PORT=/dev/ttyUSB0",
               "KESTRUN_CALLER=123-45-67", "KESTRUN_CATEGORY=1", "KESTRUN_NAME=Иванов $(id)",
               "KESTRUN_BLACKLISTED=1", "KESTRUN_MESSAGE=", "KESTRUN_SECONDS=", "KESTRUN_RESULT=",
               "KESTRUN_NUMBER=", "KESTRUN_SCREEN=blocked:refuse", "KESTRUN_CID_NUMBER=4951234567",
               "KESTRUN_CID_NAME=IVANOV $(id)"}));
  EXPECT_EQ(hookEnvironment(message),
            (V{"KESTRUN_EVENT=message", "KESTRUN_TIME=2026-12-25T09:05:07+03:00", "KESTRUN_PORT=/dev/ttyUSB0",
               "KESTRUN_CALLER=123-45-67", "KESTRUN_CATEGORY=1", "KESTRUN_NAME=Иванов $(id)",
               "KESTRUN_BLACKLISTED=0", "KESTRUN_MESSAGE=/var/spool/kestrun/messages/12250905.GSM",
               "KESTRUN_SECONDS=10", "KESTRUN_RESULT=", "KESTRUN_NUMBER=", "KESTRUN_SCREEN=blocked:refuse",
               "KESTRUN_CID_NUMBER=4951234567", "KESTRUN_CID_NAME=IVANOV $(id)"}));
  EXPECT_EQ(hookEnvironment(dial),
            (V{"KESTRUN_EVENT=dial", "KESTRUN_TIME=2026-01-02T23:59:00-05:30", "KESTRUN_PORT=/dev/ttyS0",
               "KESTRUN_CALLER=", "KESTRUN_CATEGORY=", "KESTRUN_NAME=", "KESTRUN_BLACKLISTED=",
               "KESTRUN_MESSAGE=", "KESTRUN_SECONDS=", "KESTRUN_RESULT=NO ANSWER",
               "KESTRUN_NUMBER=2345678", "KESTRUN_SCREEN=", "KESTRUN_CID_NUMBER=", "KESTRUN_CID_NAME="}));
}

TEST(HookEnvironment, ARelativeMessagePathBecomesAFullOne) {
  LineEvent m{};
  m.kind = EventKind::Message;
  std::snprintf(m.messagePath, sizeof m.messagePath, "messages/01010101.GSM");
  // Entry 7 is KESTRUN_MESSAGE.
  std::string entry = hookEnvironment(m)[7];
  ASSERT_EQ(entry.rfind("KESTRUN_MESSAGE=/", 0), 0u) << entry;
  // 22 is the length of the expected ending. The folder before it depends on where the test runs,
  // so only the leading slash is checked.
  EXPECT_EQ(entry.substr(entry.size() - 22), "/messages/01010101.GSM");
}

TEST_F(HooksTest, EachKindRunsItsOwnSettingAndNoneWhenUnset) {
  hooksRun(&hooks, event(EventKind::Call));
  hooksRun(&hooks, event(EventKind::Message));
  config.OnDial.clear();
  hooksRun(&hooks, event(EventKind::Dial));
  ASSERT_EQ(kids.started.size(), 2u);
  EXPECT_EQ(kids.started[0].argv, (std::vector<std::string>{"/usr/lib/hook", "call-arg"}));
  EXPECT_EQ(kids.started[0].env[0], "KESTRUN_EVENT=call");
  EXPECT_EQ(kids.started[1].argv, (std::vector<std::string>{"/usr/lib/mail", "owner@example.org"}));
  EXPECT_EQ(kids.started[1].env[0], "KESTRUN_EVENT=message");
}

TEST_F(HooksTest, FourRunAtOnceTheFifthWaitsForAPlace) {
  for (int i = 0; i < 5; ++i) hooksRun(&hooks, event(EventKind::Call, i));
  ASSERT_EQ(kids.started.size(), 4u);
  EXPECT_EQ(hooks.queueCount, 1);
  // Still four running: upkeep starts nothing, and asks to look again soon.
  EXPECT_EQ(upkeep(), kHookLookUs);
  EXPECT_EQ(kids.started.size(), 4u);
  end(kids.started[2].pid, ChildState::Exited, 0);
  upkeep();
  ASSERT_EQ(kids.started.size(), 5u);
  EXPECT_EQ(kids.started[4].env[1], "KESTRUN_TIME=2026-12-25T10:30:04+03:00");  // the fifth event's
  EXPECT_EQ(hooks.queueCount, 0);
  for (const Started& s : kids.started) end(s.pid, ChildState::Exited, 0);
  EXPECT_EQ(upkeep(), kNoDeadline);  // nothing runs: no need to look
  EXPECT_EQ(logText(), "");         // all ended well: nothing to say
}

TEST_F(HooksTest, AFullQueueDropsItsOldestEventWithALine) {
  for (int i = 0; i < kHooksAtOnce + kHookQueueSize + 2; ++i) hooksRun(&hooks, event(EventKind::Call, i));
  EXPECT_EQ(hooks.queueCount, kHookQueueSize);
  // The events of seconds 4 and 5 were the oldest waiting.
  std::string text = logText();
  EXPECT_NE(text.find("! Очередь событий переполнена: /usr/lib/hook не запущена для события call в 10:30:04\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("для события call в 10:30:05\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("10:30:06\r\n"), std::string::npos) << text;
  // The newest are kept and run in order as places come free.
  for (int i = 0; i < kHooksAtOnce; ++i) end(kids.started[i].pid, ChildState::Exited, 0);
  upkeep();
  ASSERT_EQ(kids.started.size(), 8u);
  EXPECT_EQ(kids.started[4].env[1], "KESTRUN_TIME=2026-12-25T10:30:06+03:00");
}

TEST_F(HooksTest, AHookThatHangsIsEndedAfterAMinuteThenKilled) {
  hooksRun(&hooks, event(EventKind::Message));
  const int pid = kids.started[0].pid;
  kids.nowUs = kHookTimeLimitUs - 1;
  upkeep();
  EXPECT_TRUE(kids.signals.empty());
  kids.nowUs = kHookTimeLimitUs;
  upkeep();
  ASSERT_EQ(kids.signals.size(), 1u);
  EXPECT_EQ(kids.signals[0], std::make_pair(pid, false));  // SIGTERM to its group first
  kids.nowUs += kHookKillGraceUs;
  upkeep();
  ASSERT_EQ(kids.signals.size(), 2u);
  EXPECT_EQ(kids.signals[1], std::make_pair(pid, true));  // then SIGKILL
  end(pid, ChildState::Signalled, 9);
  EXPECT_EQ(upkeep(), kNoDeadline);
  // One line for the event: the stop, not the signal it died of.
  EXPECT_EQ(logText().substr(9), "! Программа /usr/lib/mail остановлена: работала дольше 60 сек.\r\n");
}

TEST_F(HooksTest, WhatWentWrongIsToldOncePerEvent) {
  struct Case {
    ChildState state;
    int code;
    const char* line;  // after the time stamp; "" for nothing
  } cases[] = {
      {ChildState::Exited, 0, ""},
      {ChildState::Exited, 3, "! Программа /usr/lib/dialled завершилась с кодом 3\r\n"},
      {ChildState::Signalled, 11, "! Программа /usr/lib/dialled прервана сигналом 11\r\n"},
  };
  for (const Case& c : cases) {
    testlog::TempLog caseLog;
    hooksRun(&hooks, event(EventKind::Dial));
    end(kids.started.back().pid, c.state, c.code);
    upkeep();
    upkeep();
    std::string text = caseLog.text();
    EXPECT_EQ(text.empty() ? "" : text.substr(9), c.line);
  }
  testlog::TempLog failLog;
  kids.startFails = true;
  hooksRun(&hooks, event(EventKind::Dial));
  upkeep();
  EXPECT_EQ(failLog.text().substr(9), "! Невозможно запустить /usr/lib/dialled: No such file or directory\r\n");
  EXPECT_EQ(hooks.runningCount, 0);
}

// At the end queued events are not started, and the running hooks are not left behind: a
// moment to end by themselves, then SIGTERM, then SIGKILL for one that will not go; each one
// ended is told.
TEST_F(HooksTest, AtTheEndQueuedEventsAreToldNotStartedAndRunningOnesEnded) {
  for (int i = 0; i < kHooksAtOnce + 2; ++i) hooksRun(&hooks, event(EventKind::Call, i));
  ASSERT_EQ(kids.started.size(), 4u);
  end(100, ChildState::Exited, 0);  // 100 ends by itself in its moment
  kids.endOnSignal = true;
  kids.stubborn = {102};
  const uint64_t start = kids.nowUs;
  hooksFinish(&hooks);
  EXPECT_EQ(kids.started.size(), 4u);  // the room the ended one left is not taken now
  ASSERT_EQ(kids.signals.size(), 4u);
  EXPECT_EQ(kids.signals.back(), (std::pair<int, bool>{102, true}));  // after every SIGTERM
  std::sort(kids.signals.begin(), kids.signals.end());
  EXPECT_EQ(kids.signals,
            (std::vector<std::pair<int, bool>>{{101, false}, {102, false}, {102, true}, {103, false}}));
  EXPECT_EQ(kids.nowUs - start, 2 * kHookKillGraceUs);  // the moment, and the grace after SIGTERM
  std::string text = logText();
  EXPECT_EQ(procs::countOf(text, "! Программа /usr/lib/hook не запущена для события call: выход из программы\r\n"), 2)
      << text;
  EXPECT_EQ(procs::countOf(text, "! Программа /usr/lib/hook остановлена: выход из программы\r\n"), 3) << text;
  EXPECT_EQ(text.find("прервана сигналом"), std::string::npos) << text;
  kids.signals.clear();
  hooksFinish(&hooks);  // nothing runs now: nothing more to end
  EXPECT_TRUE(kids.signals.empty());
}

// Each hook's time limit is handed to the platform as it starts, so that it holds while a
// call has the line; a hook the platform ended for it is told as one stopped for its time.
TEST_F(HooksTest, TheTimeLimitGoesToThePlatformAndIsToldWhenKept) {
  hooksRun(&hooks, event(EventKind::Call));
  ASSERT_EQ(kids.limits.size(), 1u);
  EXPECT_EQ(kids.limits[100], (std::pair<uint64_t, uint64_t>{kHookTimeLimitUs, kHookTimeLimitUs + kHookKillGraceUs}));
  kids.nowUs += kHookTimeLimitUs + 1000;  // a long call, and the platform ended the hook
  end(100, ChildState::Signalled, SIGTERM);
  upkeep();
  EXPECT_TRUE(kids.signals.empty());
  const std::string text = logText();
  EXPECT_NE(text.find("! Программа /usr/lib/hook остановлена: работала дольше 60 сек.\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("прервана сигналом"), std::string::npos) << text;
}

}  // namespace
