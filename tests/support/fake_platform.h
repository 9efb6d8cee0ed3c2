// A scripted platform for unit tests: a virtual clock that only delays and waits move, a serial device that records what was written (with its time) and delivers scripted
// bytes at their times, and a keyboard fed from a list.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

using namespace kestrun;

namespace fake {

struct Written {
  uint64_t atUs;
  std::string bytes;
};

struct State {
  uint64_t nowUs = 0;
  std::vector<Written> written;                     // every serialWrite call
  std::deque<std::pair<uint64_t, std::string>> due; // bytes the modem sends, by time
  std::vector<std::pair<uint64_t, bool>> dtr;       // DTR changes
  std::deque<int> keys;                              // waiting at once
  std::deque<std::pair<uint64_t, int>> timedKeys;    // (time in us, code), in time order
  const SerialSink* sink = nullptr;
  bool openFails = false;
  bool stop = false;
  bool delivered = false;                            // bytes handed over since a wait said so
  // Replies: when the host writes a CR, the next reply (if any) is scheduled after delayUs.
  std::deque<std::pair<uint64_t, std::string>> replies;
  std::string all() const {
    std::string s;
    for (const Written& w : written) s += w.bytes;
    return s;
  }
};

inline State& state() {
  static State s;
  return s;
}

inline void pump() {
  State& s = state();
  // Everything due is handed over at once, room or not: a full ring loses the rest.
  while (!s.due.empty() && s.due.front().first <= s.nowUs && s.sink) {
    std::string b = s.due.front().second;
    s.due.pop_front();
    s.sink->deliver(s.sink->context, reinterpret_cast<const uint8_t*>(b.data()), b.size());
    s.delivered = true;
  }
}

inline void advance(uint64_t us) {
  State& s = state();
  uint64_t end = s.nowUs + us;
  while (!s.due.empty() && s.due.front().first <= end) {
    if (s.due.front().first > s.nowUs) s.nowUs = s.due.front().first;
    pump();
  }
  s.nowUs = end;
}

inline bool keyWaiting() {
  const State& s = state();
  return !s.keys.empty() || (!s.timedKeys.empty() && s.timedKeys.front().first <= s.nowUs);
}

// The one wait: the clock jumps to the next modem bytes, timed key or the deadline.
inline WaitEvent waitEvent(uint64_t deadlineUs, unsigned wakeOn) {
  State& s = state();
  for (;;) {
    if ((wakeOn & kWakeOnStop) && s.stop) return WaitEvent::Stop;
    if ((wakeOn & kWakeOnByte) && s.delivered) {
      s.delivered = false;
      return WaitEvent::Byte;
    }
    if ((wakeOn & kWakeOnKey) && keyWaiting()) return WaitEvent::Key;
    if (s.nowUs >= deadlineUs) return WaitEvent::Deadline;
    uint64_t t = deadlineUs;
    if (!s.due.empty() && s.due.front().first < t) t = s.due.front().first;
    if ((wakeOn & kWakeOnKey) && !s.timedKeys.empty() && s.timedKeys.front().first < t)
      t = s.timedKeys.front().first;
    advance(t > s.nowUs ? t - s.nowUs : 0);
  }
}

inline const PlatformBackend* backend() {
  static PlatformBackend b = {
      "fake",
      [] { return state().nowUs; },
      [] { return DateTime{2027, 1, 5, 9, 3, 7, 2}; },
      [](int ms) { advance(static_cast<uint64_t>(ms) * 1000); },
      waitEvent,
      keyWaiting,
      [] {  // waits for a timed key; ESC when none is left
        State& s = state();
        if (!s.keys.empty()) {
          int k = s.keys.front();
          s.keys.pop_front();
          return k;
        }
        if (s.timedKeys.empty()) return 27;
        if (s.timedKeys.front().first > s.nowUs) advance(s.timedKeys.front().first - s.nowUs);
        int k = s.timedKeys.front().second;
        s.timedKeys.pop_front();
        return k;
      },
      [](const ScreenCells&) {},
      [] {},
      [](int) {},
      [] {},
      [](const char*, int32_t, const SerialSink* sink, std::string* reason) {
        State& s = state();
        if (s.openFails) {
          *reason = "No such file or directory";
          return -1;
        }
        s.sink = sink;
        return 0;
      },
      [] { state().sink = nullptr; },
      [](const uint8_t* bytes, size_t n) {
        State& s = state();
        std::string text(reinterpret_cast<const char*>(bytes), n);
        s.written.push_back({s.nowUs, text});
        if (text.find('\r') != std::string::npos && !s.replies.empty()) {
          auto [delay, reply] = s.replies.front();
          s.replies.pop_front();
          s.due.emplace_back(s.nowUs + delay, reply);
        }
      },
      [](bool raised) { state().dtr.emplace_back(state().nowUs, raised); },
      [](std::string*) { return false; },
      nullptr,  // bytes are handed over as they fall due
      [] { return 400000L; },
      [] { return true; },
      [] { return state().stop; },
      nullptr,  // the screen is watched
      // The files: this system's, set below.
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  static bool files = (useSystemFiles(&b), true);
  (void)files;
  return &b;
}

// A key at a time in ms; an extended key is given as 0x100 + its scan code.
inline void keyAt(uint64_t ms, int code) {
  State& s = state();
  if (code >= 0x100) {
    s.timedKeys.emplace_back(ms * 1000, 0);
    s.timedKeys.emplace_back(ms * 1000, code - 0x100);
  } else {
    s.timedKeys.emplace_back(ms * 1000, code);
  }
}

// Fresh state and this backend in use.
inline State& install() {
  state() = State{};
  platform = backend();
  return state();
}

}  // namespace fake
