// Fuzz target: arbitrary bytes from the host, at arbitrary times and with DTR toggled,
// must never crash the line simulator, hang it, or make it ask to be woken in the past.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "linesim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char kScenario[] =
      "call 0.1\n  rings 2\n  ring-interval 0.3\n  dtmf 0.2 1#\n  hangup 0.8\n"
      "dial * 0.2 VCON\n  hangup 0.5\n";
  std::string error;
  auto sim = linesim::LineSim::fromText(kScenario, &error);
  if (!sim) std::abort();
  sim->setDtr(true, 0);
  linesim::Micros now = 0;
  std::vector<uint8_t> out;
  // Each chunk: one control byte (time step, DTR), then up to 15 bytes for the modem.
  size_t i = 0;
  while (i < size) {
    uint8_t ctl = data[i++];
    size_t n = ctl & 0x0F;
    if (n > size - i) n = size - i;
    now += static_cast<linesim::Micros>(ctl >> 4) * 7000;
    if ((ctl & 0xF0) == 0xF0) sim->setDtr((ctl & 1) != 0, now);
    sim->fromHost(data + i, n, now);
    i += n;
    out.clear();
    sim->advance(now, out);
    if (sim->nextEventTime() <= now) std::abort();
  }
  // Let it run on for a while on its own.
  for (int k = 0; k < 200; ++k) {
    linesim::Micros next = sim->nextEventTime();
    if (next == linesim::kNever) break;
    if (next <= now) std::abort();
    now = next;
    out.clear();
    sim->advance(now, out);
  }
  return 0;
}
