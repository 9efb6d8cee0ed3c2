// Fuzz target: the call progress of a dial, whatever the modem answers and the operator
// types: the reply searched for its result words, the countdown, keys passed to the modem,
// ESC and the time-out; then the same bytes through a whole autodial step. The result is one
// of the five, it comes by DialTime, and a key other than ESC goes to the modem as it is.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/config.h"
#include "core/screen.h"
#include "lists/dialing.h"
#include "lists/diallist.h"
#include "modem/link.h"
#include "modem/link.h"
#include "script.h"

using namespace kestrun;

namespace {

DialList list;  // the autodial list of one entry, owned here as the app owns its own

// Runs fn on a fresh script of the input; the virtual time it took.
int dialTime, vconIgnoreTime;  // the settings of this input

template <typename Fn>
uint64_t scripted(const uint8_t* data, size_t size, Fn fn) {
  fuzzscript::start(false);
  config.DialTime = dialTime;
  config.VCONIgnoreTime = vconIgnoreTime;
  testprogram::link().open();
  fuzzscript::load(data, size);
  fn();
  uint64_t took = fake::state().nowUs;
  testprogram::link().close();
  return took;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  dialTime = data[0] % 8;
  vconIgnoreTime = (data[0] >> 3) % 8;
  const uint8_t* script = data + 1;
  const size_t scriptSize = size - 1;

  DialResult result = DialResult::NoAnswer;
  uint64_t took = scripted(script, scriptSize, [&] { result = dialNumber(testprogram::link(), "ATX3DP,123"); });
  switch (result) {
    case DialResult::NoDialTone: case DialResult::Vcon: case DialResult::Busy:
    case DialResult::NoCarrier: case DialResult::NoAnswer: break;
    default: std::abort();
  }
  // DialTime seconds of 18 ticks, and the hang-up by DTR after it.
  if (took > static_cast<uint64_t>(config.DialTime) * 1000000u * 182 / 180 + 2000000) std::abort();
  const std::string written = fake::state().all();
  if (written.compare(0, 11, "ATX3DP,123\r") != 0) std::abort();
  // After the command only keys the operator typed (each one byte, ESC never).
  for (size_t i = 11; i < written.size(); ++i)
    if (written[i] == 27) std::abort();

  // The whole autodial step: its file is missing, so an answer counts at once.
  DialEntry& entry = list.entries[0];
  parseDialTime(data[0] & 0x80 ? "P.00:01" : "00:00-23:59", &entry);
  std::strcpy(entry.file, "/nonexistent/x.gsm");
  std::strcpy(entry.phone, "123");
  list.count = 1;
  DialState state{};
  scripted(script, scriptSize, [&] {
    int index = nextAutodialEntry(state, &list);
    if (index != 0) std::abort();  // due all day, or at once after loading
    dialAutodialEntry(testprogram::link(), &state, &list, index);
  });
  if (state.autodialCursor != 0) std::abort();
  return 0;
}
