// The event hooks: their argument vectors and environments made from the event record, the
// four places and the queue, the time limit, and the reports of what went wrong.
#include "app/hooks.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/console.h"
#include "core/text.h"

namespace kestrun {

namespace {

// The word goes into KESTRUN_EVENT and into the reports, so hook programs and log lines share it.
// The return after the switch serves a value outside the enumerators.
const char* eventWord(EventKind kind) {
  switch (kind) {
    case EventKind::Call: return "call";
    case EventKind::Message: return "message";
    case EventKind::Dial: return "dial";
  }
  return "call";
}

const char* settingOf(const Hooks* h, EventKind kind) {
  if (!h->settings) return "";
  switch (kind) {
    case EventKind::Call: return h->settings->OnCall.c_str();
    case EventKind::Message: return h->settings->OnMessage.c_str();
    case EventKind::Dial: return h->settings->OnDial.c_str();
  }
  return "";
}

// Only puts the line in the list; hooksReport logs it later, when the console stands at a line
// start. The attribute lets the compiler check the arguments against the format.
void report(Hooks* h, const char* format, ...) __attribute__((format(printf, 2, 3)));
void report(Hooks* h, const char* format, ...) {
  char line[600];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  h->reports.push_back({line});
}

uint64_t clock(const Hooks* h) { return h->processes->nowUs(); }

void start(Hooks* h, const HookJob& job) {
  std::string reason;
  // On a terminal the hook's output would write over the screen; headless it goes to the journal.
  int pid = h->processes->start(job.argv, job.env, consoleIsTerminal(), &reason);
  if (pid <= 0) {
    report(h, CP866("! Невозможно запустить %s: %s\r\n"), job.argv[0].c_str(), reason.c_str());
    return;
  }
  h->running[h->runningCount++] = RunningHook{pid, job.argv[0], clock(h), false};
  // The limit holds while a call has the line too, when no upkeep looks at the hooks.
  if (h->processes->limit) h->processes->limit(pid, kHookTimeLimitUs, kHookTimeLimitUs + kHookKillGraceUs);
}

// What became of a hook that ended; nothing when it ended well or was stopped for its time.
void reportEnd(Hooks* h, const RunningHook& r, const ChildStatus& s) {
  if (s.state == ChildState::Exited && s.code != 0)
    report(h, CP866("! Программа %s завершилась с кодом %d\r\n"), r.program.c_str(), s.code);
  else if (s.state == ChildState::Signalled && !r.stopping)
    report(h, CP866("! Программа %s прервана сигналом %d\r\n"), r.program.c_str(), s.code);
}

void reportTimeLimit(Hooks* h, const RunningHook& r) {
  report(h, CP866("! Программа %s остановлена: работала дольше %d сек.\r\n"), r.program.c_str(),
         static_cast<int>(kHookTimeLimitUs / 1000000));
}

void reap(Hooks* h) {
  const uint64_t now = clock(h);
  for (int i = 0; i < h->runningCount;) {
    RunningHook& r = h->running[i];
    ChildStatus s = h->processes->poll(r.pid);
    if (s.state != ChildState::Running) {
      // The platform may have kept the limit meanwhile (during a call): a signal past the
      // limit was that.
      if (!r.stopping && s.state == ChildState::Signalled && now - r.startUs >= kHookTimeLimitUs)
        reportTimeLimit(h, r);
      else
        reportEnd(h, r, s);
      h->running[i] = h->running[--h->runningCount];
      continue;
    }
    if (!r.stopping && now - r.startUs >= kHookTimeLimitUs) {
      h->processes->signal(r.pid, false);
      r.stopping = true;
      reportTimeLimit(h, r);
    } else if (r.stopping && now - r.startUs >= kHookTimeLimitUs + kHookKillGraceUs) {
      h->processes->signal(r.pid, true);
    }
    ++i;
  }
}

// At the end: the hooks still running get a moment to end by themselves, then they and what
// they started are sent SIGTERM, and SIGKILL what is left after the same again. None is left
// behind for init to adopt.
void endRunning(Hooks* h) {
  if (!h->processes->await) return;  // nothing can be waited for: they are left to end
  uint64_t until = clock(h) + kHookKillGraceUs;
  for (int i = 0; i < h->runningCount; ++i) {
    RunningHook& r = h->running[i];
    ChildStatus s = h->processes->await(r.pid, until);
    if (s.state != ChildState::Running) {
      reportEnd(h, r, s);
      r.pid = 0;
      continue;
    }
    h->processes->signal(r.pid, false);
    report(h, CP866("! Программа %s остановлена: выход из программы\r\n"), r.program.c_str());
  }
  until = clock(h) + kHookKillGraceUs;
  for (int i = 0; i < h->runningCount; ++i) {
    RunningHook& r = h->running[i];
    if (r.pid == 0 || h->processes->await(r.pid, until).state != ChildState::Running) continue;
    h->processes->signal(r.pid, true);
    h->processes->await(r.pid, kNoDeadline);
  }
  h->runningCount = 0;
}

// A job that fails to start leaves its place free, so the loop goes on to the next one. It ends
// only with the queue empty or all places taken.
void startQueued(Hooks* h) {
  while (h->queueCount > 0 && h->runningCount < kHooksAtOnce) {
    HookJob job = std::move(h->queue[h->queueFirst]);
    h->queueFirst = (h->queueFirst + 1) % kHookQueueSize;
    --h->queueCount;
    start(h, job);
  }
}

// The queue must not be empty. The report comes before queueFirst moves, while the slot still
// belongs to the old event.
void dropOldest(Hooks* h) {
  const HookJob& old = h->queue[h->queueFirst];
  report(h, CP866("! Очередь событий переполнена: %s не запущена для события %s в %02d:%02d:%02d\r\n"),
         old.argv[0].c_str(), eventWord(old.kind), old.time.hour, old.time.minute, old.time.second);
  h->queueFirst = (h->queueFirst + 1) % kHookQueueSize;
  --h->queueCount;
}

}  // namespace

std::vector<std::string> hookArguments(const char* setting) {
  std::vector<std::string> argv;
  std::string word;
  for (const char* p = setting;; ++p) {
    // The closing zero counts as a blank, so the last word is stored as well. Runs of blanks give
    // no empty words, and quotes have no special meaning: a path with a space in it becomes two
    // arguments.
    if (*p == ' ' || *p == '\t' || *p == 0) {
      if (!word.empty()) argv.push_back(word);
      word.clear();
      if (*p == 0) break;
    } else {
      word += *p;
    }
  }
  return argv;
}

std::string isoTime(const DateTime& t) {
  int offset = t.utcOffsetMinutes;
  char sign = offset < 0 ? '-' : '+';
  // The sign is printed apart, otherwise both hours and minutes would carry it: -210 gives
  // "-03:30".
  offset = std::abs(offset);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second, sign, offset / 60, offset % 60);
  return text;
}

std::vector<std::string> hookEnvironment(const LineEvent& e) {
  const bool caller = e.kind != EventKind::Dial;
  const bool message = e.kind == EventKind::Message;
  const bool dial = e.kind == EventKind::Dial;
  std::string category = caller && e.category ? std::string(1, e.category) : std::string();
  char seconds[16] = "";
  if (message) std::snprintf(seconds, sizeof seconds, "%ld", std::lround(e.seconds));
  return {
      std::string("KESTRUN_EVENT=") + eventWord(e.kind),
      "KESTRUN_TIME=" + isoTime(e.time),
      std::string("KESTRUN_PORT=") + e.port,
      std::string("KESTRUN_CALLER=") + (caller ? e.caller : ""),
      "KESTRUN_CATEGORY=" + category,
      "KESTRUN_NAME=" + (caller ? kestrun::cp866ToUtf8(e.name) : std::string()),
      std::string("KESTRUN_BLACKLISTED=") + (caller ? (e.blacklisted ? "1" : "0") : ""),
      "KESTRUN_MESSAGE=" + (message ? absolutePath(e.messagePath) : std::string()),
      std::string("KESTRUN_SECONDS=") + seconds,
      std::string("KESTRUN_RESULT=") + (dial ? e.result : ""),
      std::string("KESTRUN_NUMBER=") + (dial ? e.number : ""),
      std::string("KESTRUN_SCREEN=") + (caller ? e.screen : ""),
      // The modem's caller-ID report (V.253 modems): the whole number, P or O; the name.
      std::string("KESTRUN_CID_NUMBER=") + (caller ? e.cidNumber : ""),
      "KESTRUN_CID_NAME=" + (caller ? kestrun::cp866ToUtf8(e.cidName) : std::string()),
  };
}

void hooksRun(Hooks* h, const LineEvent& event) {
  if (!h->processes) return;
  std::vector<std::string> argv = hookArguments(settingOf(h, event.kind));
  if (!argv.empty()) {
    reap(h);
    startQueued(h);
    HookJob job{std::move(argv), hookEnvironment(event), event.kind, event.time};
    if (h->runningCount < kHooksAtOnce) {
      start(h, job);
    } else {
      if (h->queueCount == kHookQueueSize) dropOldest(h);
      h->queue[(h->queueFirst + h->queueCount) % kHookQueueSize] = std::move(job);
      ++h->queueCount;
    }
  }
  hooksReport(h);
}

uint64_t hooksUpkeep(Hooks* h, bool* pending) {
  *pending = false;
  if (!h->processes) return kNoDeadline;
  reap(h);
  startQueued(h);
  *pending = !h->reports.empty();
  // No hook running also means none waiting, since startQueued stops early only when all places
  // are taken.
  if (h->runningCount == 0) return kNoDeadline;
  return kHookLookUs;
}

void hooksReport(Hooks* h) {
  // The line is passed as an argument, not as the format, because a program name may hold a
  // percent sign.
  for (const HookReport& r : h->reports) logMessage("%s", r.line.c_str());
  h->reports.clear();
}

void hooksFinish(Hooks* h) {
  if (!h->processes) return;
  reap(h);
  while (h->queueCount > 0) {
    const HookJob& job = h->queue[h->queueFirst];
    report(h, CP866("! Программа %s не запущена для события %s: выход из программы\r\n"), job.argv[0].c_str(),
           eventWord(job.kind));
    h->queueFirst = (h->queueFirst + 1) % kHookQueueSize;
    --h->queueCount;
  }
  endRunning(h);
  hooksReport(h);
}

}  // namespace kestrun
