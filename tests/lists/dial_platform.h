// The scripted platform of the dialling tests: the fake serial device and virtual clock,
// a wall clock that starts at a chosen date and time and moves with the virtual clock,
// and the log and console lines collected.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <utility>

#include "core/config.h"
#include "core/console.h"
#include "core/screen.h"
#include "core/text.h"
#include "modem/link.h"
#include "support/fake_platform.h"
#include "support/program_state.h"
#include "support/temp_log.h"

using namespace kestrun;

namespace dialtest {

struct Extra {
  int dayOfMonth = 13;                        // 2027-01-13 was a Wednesday
  int weekday = 3;                            // 0 = Sunday
  long startSeconds = 9 * 3600;               // time of day at virtual time 0
};

inline Extra& extra() {
  static Extra e;
  return e;
}

inline DateTime wallClock() {
  const Extra& e = extra();
  long s = e.startSeconds + static_cast<long>(fake::state().nowUs / 1000000);
  int days = static_cast<int>(s / 86400);
  return DateTime{2027, 1, e.dayOfMonth + days, static_cast<int>(s / 3600 % 24),
                  static_cast<int>(s / 60 % 60), static_cast<int>(s % 60), (e.weekday + days) % 7};
}

inline const PlatformBackend* backend() {
  static PlatformBackend b = [] {
    PlatformBackend t = *fake::backend();
    t.localTime = wallClock;
    return t;
  }();
  return &b;
}

// Wednesday 2027-01-13 at the given time (or the day after, weekday from 0 = Sunday).
inline void setClock(int weekday, int hour, int minute, int second = 0) {
  extra().weekday = weekday;
  extra().dayOfMonth = 10 + weekday;  // 2027-01-10 was a Sunday
  extra().startSeconds = hour * 3600L + minute * 60L + second;
}

using fake::keyAt;  // a key at a time in ms; extended keys as 0x100 + scan code

// Modem bytes at a time in ms.
inline void modemAt(uint64_t ms, const std::string& bytes) {
  fake::state().due.emplace_back(ms * 1000, bytes);
}

// Fresh platform, configuration, screen (cursor on the bottom row) and a log in a file.
struct Session {
  testlog::TempLog* log = nullptr;
  Session() {
    fake::install();
    extra() = Extra{};
    platform = backend();
    testprogram::resetProgram();
    log = new testlog::TempLog;
    testprogram::link().open();
  }
  ~Session() {
    testprogram::link().close();
    delete log;
    platform = nullptr;
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // The log so far as UTF-8.
  std::string logText() const { return log->text(); }
};

}  // namespace dialtest
