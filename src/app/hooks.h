// The event hooks: the program named by OnCall, OnMessage or OnDial, started after each event
// with the event's facts in KESTRUN_* variables and never through a shell. At most four run at
// once and the others wait in a small queue; each is ended after a minute, also while a call
// lasts, and when Kestrun ends; Kestrun never waits for one, and what went wrong is told once
// per event.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "calls/eventloop.h"
#include "core/config.h"
#include "platform/platform.h"

namespace kestrun {

constexpr int kHooksAtOnce = 4;
constexpr int kHookQueueSize = 8;                      // events waiting for a free place
constexpr uint64_t kHookTimeLimitUs = 60'000'000;      // then SIGTERM to its process group
constexpr uint64_t kHookKillGraceUs = 2'000'000;       // then SIGKILL
constexpr uint64_t kHookLookUs = 250'000;              // how often running hooks are looked at

// One event's program, ready to start.
struct HookJob {
  std::vector<std::string> argv;  // the program and its arguments
  std::vector<std::string> env;   // "KESTRUN_EVENT=call", ...
  EventKind kind;
  DateTime time;                  // the event's
};

struct RunningHook {
  int pid;
  std::string program;
  uint64_t startUs;               // on the children's clock
  bool stopping;                  // SIGTERM sent at the time limit (and reported)
};

struct HookReport {
  std::string line;               // CP866, with its "\r\n"
};

struct Hooks {
  const ChildProcesses* processes = nullptr;  // nullptr: hooks are not run
  const Settings* settings = nullptr;         // OnCall, OnMessage, OnDial; nullptr: none set
  RunningHook running[kHooksAtOnce] = {};
  int runningCount = 0;
  HookJob queue[kHookQueueSize] = {};         // a ring, oldest at queueFirst
  int queueFirst = 0;
  int queueCount = 0;
  std::vector<HookReport> reports;            // lines to log at the next line start
};

// The program and arguments of a setting, split on blanks; empty when the setting is.
std::vector<std::string> hookArguments(const char* setting);
// The event's facts as environment entries. Every KESTRUN_ variable is set, those that do not
// belong to the event empty, so that none is inherited from Kestrun's own environment.
std::vector<std::string> hookEnvironment(const LineEvent& event);
// "2026-12-25T10:30:00+03:00".
std::string isoTime(const DateTime& t);

// Starts the event's program (OnCall, OnMessage or OnDial, when set), or queues it while four
// run; a full queue drops its oldest event. Also does what hooksUpkeep does.
void hooksRun(Hooks* hooks, const LineEvent& event);
// Reaps the hooks that ended, ends those past their time, starts queued ones. Returns the
// microseconds until it wants to look again (kNoDeadline: nothing runs); *report is set when
// lines wait for hooksReport.
uint64_t hooksUpkeep(Hooks* hooks, bool* report);
// Logs the lines waiting (at the start of a console line).
void hooksReport(Hooks* hooks);
// At the end of the program: the hooks that still run get kHookKillGraceUs to end, then they
// are ended with what they started (SIGTERM to their groups, SIGKILL to what is left after
// kHookKillGraceUs more); queued ones are not started; both are logged.
void hooksFinish(Hooks* hooks);

}  // namespace kestrun
