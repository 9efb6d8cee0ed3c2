// The scripted platform of the unit tests with what call handling needs on top: a wall
// clock that follows the virtual clock and a record of the PC speaker.
#pragma once
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <utility>

#include "support/fake_platform.h"

using namespace kestrun;

namespace calltest {

struct Extra {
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

using fake::keyAt;  // a key at a time in ms; extended keys as 0x100 + scan code

}  // namespace calltest
