// Fuzz target: linesim's commands. Arbitrary bytes from the host (the AT interpreter of
// the Sportster or, by the first byte, of the real Sportster or a V.253 modem, and the
// voice modes behind it), at arbitrary times, with DTR toggled and lines typed on
// linesim's standard input, must never crash the simulator, hang it, or make it ask to
// be woken in the past.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "linesim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char kScenario[] =
      "call 0.1\n  rings 2\n  ring-interval 0.3\n  cid 4951234567 FUZZ\n  dtmf 0.2 1#\n  hangup 0.8\n"
      "dial * 0.2 VCON\n  hangup 0.5\n";
  static const char* const kPresets[] = {"", "real-sportster", "v253", "conexant", "usr-usb"};
  if (size == 0) return 0;
  std::string error;
  auto sim = linesim::LineSim::fromText(kScenario, &error, kPresets[data[0] % 5]);
  if (!sim) std::abort();
  sim->setDtr(true, 0);
  linesim::Micros now = 0;
  std::vector<uint8_t> out;
  // Each chunk: one control byte (time step; F: DTR, E: a line for standard input), then
  // up to 15 bytes.
  size_t i = 1;
  while (i < size) {
    uint8_t ctl = data[i++];
    size_t n = ctl & 0x0F;
    if (n > size - i) n = size - i;
    now += static_cast<linesim::Micros>(ctl >> 4) * 7000;
    if ((ctl & 0xF0) == 0xE0) {
      std::string reply;
      sim->control(std::string(reinterpret_cast<const char*>(data + i), n), now, &reply);
    } else {
      if ((ctl & 0xF0) == 0xF0) sim->setDtr((ctl & 1) != 0, now);
      sim->fromHost(data + i, n, now);
    }
    i += n;
    out.clear();
    sim->advance(now, out);
    if (sim->nextEventTime() <= now) std::abort();
  }
  // Let it run on for a while on its own.
  for (int k = 0; k < 100; ++k) {
    linesim::Micros next = sim->nextEventTime();
    if (next == linesim::kNever) break;
    if (next <= now) std::abort();
    now = next;
    out.clear();
    sim->advance(now, out);
  }
  return 0;
}
