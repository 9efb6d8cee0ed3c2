// The scripted platform of the unit tests with what call handling needs on top: a wall
// clock that follows the virtual clock, keys that arrive at their times, and a record of
// the PC speaker.
#pragma once
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <utility>

#include "support/fake_platform.h"

namespace calltest {

struct Extra {
  std::deque<std::pair<uint64_t, int>> keys;  // (time in us, code); extended keys as 0, scan
  std::string speaker;                         // "ms:on 440" / "ms:off", one per line
};

inline Extra& extra() {
  static Extra e;
  return e;
}

inline void speakerEvent(const std::string& what) {
  char line[64];
  std::snprintf(line, sizeof line, "%llu:%s\n",
                static_cast<unsigned long long>(fake::state().nowUs / 1000), what.c_str());
  extra().speaker += line;
}

inline const PlatformBackend* backend() {
  static PlatformBackend b = [] {
    PlatformBackend t = *fake::backend();
    // 2027-01-05 09:03:07 at time 0, moving with the virtual clock (within the day).
    t.localTime = [] {
      long s = 9 * 3600 + 3 * 60 + 7 + static_cast<long>(fake::state().nowUs / 1000000);
      return DateTime{2027, 1, 5, static_cast<int>(s / 3600 % 24), static_cast<int>(s / 60 % 60),
                      static_cast<int>(s % 60), 2};
    };
    t.keyWaiting = [] {
      return !extra().keys.empty() && extra().keys.front().first <= fake::state().nowUs;
    };
    t.readKey = [] {
      Extra& e = extra();
      if (e.keys.empty()) return 27;
      if (e.keys.front().first > fake::state().nowUs)
        fake::advance(e.keys.front().first - fake::state().nowUs);
      int k = e.keys.front().second;
      e.keys.pop_front();
      return k;
    };
    t.speakerOn = [](int hz) { speakerEvent("on " + std::to_string(hz)); };
    t.speakerOff = [] { speakerEvent("off"); };
    return t;
  }();
  return &b;
}

// Fresh state, this backend in use.
inline fake::State& install() {
  fake::State& s = fake::install();
  extra() = Extra{};
  platform = backend();
  return s;
}

// A key at a time in ms; an extended key is given as 0x100 + its scan code.
inline void keyAt(uint64_t ms, int code) {
  if (code >= 0x100) {
    extra().keys.emplace_back(ms * 1000, 0);
    extra().keys.emplace_back(ms * 1000, code - 0x100);
  } else {
    extra().keys.emplace_back(ms * 1000, code);
  }
}

}  // namespace calltest
