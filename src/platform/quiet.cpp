// The quiet backend: for programs that only compute (the offline caller-number decoder,
// benchmarks, fuzz targets). No screen, keyboard, speaker or modem, and a clock that stands
// still, so that pauses and waits cost nothing.
#include "platform/platform.h"

namespace kestrun {

namespace {

uint64_t stillClock() { return 0; }
DateTime fixedTime() { return DateTime{2027, 1, 5, 9, 3, 7, 2}; }
void noDelay(int) {}
void nothing() {}
void noScreen(const ScreenCells&) {}
bool noKey() { return false; }
WaitEvent atOnce(uint64_t, unsigned) { return WaitEvent::Deadline; }
int escKey() { return 27; }
void noTone(int) {}
int noDevice(const char*, int32_t, const SerialSink*, std::string* reason) {
  if (reason) *reason = "no serial device in this program";
  return -1;
}
void noWrite(const uint8_t*, size_t) {}
void noDtr(bool) {}
bool noError(std::string*) { return false; }
long noMemoryFigure() { return 0; }
bool sound() { return true; }

PlatformBackend quiet = {
    "quiet",  stillClock, fixedTime, noDelay,  atOnce,  noKey,
    escKey,   noScreen,   nothing,   noTone,   nothing, noDevice,       nothing,
    noWrite,  noDtr,      noError,   nullptr,  noMemoryFigure,    sound,          noKey,
    noKey,
    // The files: this system's, set by quietBackend.
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

const PlatformBackend* quietBackend() {
  useSystemFiles(&quiet);
  return &quiet;
}

}  // namespace kestrun
