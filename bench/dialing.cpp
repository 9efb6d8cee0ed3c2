// Costs of the autodial list: loading a full 20-entry file, parsing time fields of every
// form, and evaluating the schedule (run before and after every autodial step and once a
// minute in the menu). Then the waits dialNumber makes while it waits 60 s for an answer
// on a virtual clock, with the countdown drawn: one a second.
//   bench_dialing [ROUNDS]   (default 200000 evaluations)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/config.h"
#include "core/console.h"
#include "core/screen.h"
#include "lists/dialing.h"
#include "lists/diallist.h"
#include "platform/platform.h"
#include "../tests/support/program_state.h"

using namespace kestrun;

namespace {

using Clock = std::chrono::steady_clock;

double nsSince(Clock::time_point start, long count) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(count);
}

// A virtual clock that only waits move, with the screen watched; counts the waits.
uint64_t virtualUs = 0;
long waits = 0;

PlatformBackend virtualBackend() {
  PlatformBackend b = *quietBackend();
  b.nowUs = [] { return virtualUs; };
  b.delayMs = [](int ms) { virtualUs += static_cast<uint64_t>(ms) * 1000; };
  b.waitEvent = [](uint64_t deadlineUs, unsigned) {
    ++waits;
    if (deadlineUs > virtualUs) virtualUs = deadlineUs;
    return WaitEvent::Deadline;
  };
  b.screenWatched = nullptr;
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  long rounds = argc > 1 ? std::atol(argv[1]) : 200000;
  if (rounds <= 0) rounds = 1;
  platform = quietBackend();
  closeLog();
  screenReset();
  gotoXY(1, 25);

  const char* forms[] = {"08:00-18:00", "1.08:00-5.18:00", "5.20:00-1.08:00", "9:5-12:0",
                         "23:30",       "0.10:00",         "P.00:30",         "24:00-25:00"};
  char tmpl[] = "/tmp/kestrun-bench-dial-XXXXXX";
  int fd = mkstemp(tmpl);
  std::string text;
  for (int i = 0; i < kDialCapacity; ++i)
    text += "c:\\voice\\promo" + std::to_string(i) + ".wav 234567" + std::to_string(i % 10) + " " +
            forms[i % 7] + " \"Subscriber " + std::to_string(i) + "\" ; comment\r\n";
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return 1;
  close(fd);

  const long loads = 2000;
  auto t0 = Clock::now();
  static DialList list;
  for (long i = 0; i < loads; ++i) loadDialList(tmpl, &list);
  std::printf("loadDialList, 20 entries (%zu bytes): %.1f us per file\n", text.size(), nsSince(t0, loads) / 1000);
  std::remove(tmpl);

  DialEntry e;
  long parsed = 0;
  t0 = Clock::now();
  for (long i = 0; i < rounds; ++i) parsed += parseDialTime(forms[i % 8], &e);
  std::printf("parseDialTime, mixed forms: %.1f ns per field (%ld valid)\n", nsSince(t0, rounds), parsed);

  t0 = Clock::now();
  for (long i = 0; i < rounds; ++i) evaluateSchedule(&list);
  std::printf("evaluateSchedule, %d entries: %.1f ns per call\n", list.count, nsSince(t0, rounds));

  static PlatformBackend virtualClock = virtualBackend();
  platform = &virtualClock;
  config = Settings{};
  config.DialTime = 60;
  waits = 0;
  DialResult result = dialNumber(testprogram::link(), "ATX3DP,2345678");
  std::printf("dialNumber, 60 s without a reply: %s after %.1f virtual s, %ld waits (%.1f per s)\n",
              result == DialResult::NoAnswer ? "NO ANSWER" : "another result", static_cast<double>(virtualUs) / 1e6,
              waits, static_cast<double>(waits) * 1e6 / static_cast<double>(virtualUs));
  return 0;
}
