// Fuzz target: arbitrary bytes from the modem through readResponse. Whatever arrives, the
// result is one of the four words or ERROR, with the matching return value, and the read
// ends within its time limit.
#include <cstdint>
#include <cstring>
#include <string>

#include "../support/fake_platform.h"
#include "../support/program_state.h"
#include "core/config.h"
#include "core/screen.h"
#include "modem/link.h"
#include "modem/link.h"

using namespace kestrun;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool opened = [] {
    fake::install();
    config = Settings{};
    screenReset();  // as the program starts: a lost device is reported on the console
    gotoXY(1, 25);
    testprogram::link().open();
    return true;
  }();
  (void)opened;
  fake::State& s = fake::state();
  s.due.clear();
  s.written.clear();
  s.nowUs = 0;
  // The first byte spreads the rest over time: chunks of up to 32 bytes, this many ms apart.
  int gapMs = size ? data[0] % 64 : 0;
  uint64_t at = 0;
  for (size_t i = 1; i < size; i += 32) {
    size_t n = size - i < 32 ? size - i : 32;
    s.due.emplace_back(at, std::string(reinterpret_cast<const char*>(data + i), n));
    at += static_cast<uint64_t>(gapMs) * 1000;
  }
  testprogram::link().flush();
  char buffer[kResponseSize];
  int rc = testprogram::link().readResponse(buffer);
  static const char* const words[] = {"OK", "ERROR", "VCON", "CONNECT"};
  bool known = false;
  for (const char* w : words) known = known || std::strcmp(buffer, w) == 0;
  if (!known || rc != (std::strcmp(buffer, "ERROR") == 0 ? -1 : 0)) __builtin_trap();
  if (s.nowUs > 2300000) __builtin_trap();  // 41.4 ticks and a little
  return 0;
}
