// Fuzz target: the robust caller-number reading on arbitrary audio, fed in arbitrary pieces,
// and on arbitrary runs of window symbols. Whatever comes in, the result is seven digits and
// a category digit or nothing, agrees with its verdict and its identity text, comes out
// alike when read again, and the debug text stays inside its buffer.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aon/robust.h"

namespace {

RobustDetector detector;
RobustTrace trace;

bool digit(char c) { return c >= '0' && c <= '9'; }

void check(const RobustResult& r, RobustVerdict verdict) {
  if (r.found != (verdict == RobustVerdict::kFound)) std::abort();
  char text[12];
  robustCallerIdText(r, text, sizeof text);
  if (r.found) {
    for (int i = 0; i < 7; ++i)
      if (!digit(r.digits[i])) std::abort();
    if (r.digits[7] != 0 || !digit(r.category)) std::abort();
    if (std::strlen(text) != 11 || text[3] != '-' || text[6] != '-' || text[9] != ':') std::abort();
  } else {
    if (r.digits[0] != 0 || r.category != 0 || text[0] != 0) std::abort();
  }
  if (trace.length < 0 || trace.length >= kRobustTraceSize) std::abort();
  if (std::strlen(trace.text) != static_cast<size_t>(trace.length)) std::abort();
}

bool same(const RobustResult& a, const RobustResult& b) {
  return a.found == b.found && a.category == b.category && std::strcmp(a.digits, b.digits) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  RobustVerdict verdict;
  if (mode & 1) {
    // Runs: a symbol (any byte may come, not only the alphabet) and its length in windows.
    std::string windows;
    for (size_t i = 0; i + 1 < size; i += 2) {
      static const char kAlphabet[] = "0123456789_R?.";
      char symbol = data[i] < 0xF0 ? kAlphabet[data[i] % 14] : static_cast<char>(data[i]);
      windows.append(1 + data[i + 1] % 16, symbol);
    }
    RobustResult r = robustDecodeSymbols(windows, &trace, &verdict);
    check(r, verdict);
    if (!same(r, robustDecodeSymbols(windows))) std::abort();
    return 0;
  }
  // Audio: the bytes as 16-bit samples, repeated up to 16 times so that short inputs make
  // whole receptions, fed in pieces whose sizes the upper bits of the mode byte choose.
  const size_t samples = size / 2;
  if (samples == 0) return 0;
  const int repeat = 1 + (mode >> 1) % 16;
  std::vector<int16_t> audio(samples * static_cast<size_t>(repeat));
  for (size_t k = 0; k < audio.size(); ++k) {
    size_t at = k % samples * 2;
    audio[k] = static_cast<int16_t>(data[at] | data[at + 1] << 8);
  }
  const size_t piece = mode >> 5 == 0 ? audio.size() : size_t{1} << (mode >> 5);  // 2..128 or all
  robustReset(detector);
  for (size_t at = 0; at < audio.size(); at += piece)
    robustFeed(detector, std::span<const int16_t>(audio.data() + at, std::min(piece, audio.size() - at)));
  if (detector.count > kRobustMaxWindows || detector.halfFill < 0 || detector.halfFill >= kRobustHalfSamples)
    std::abort();
  RobustResult r = robustDecode(detector, &trace, &verdict);
  check(r, verdict);
  if (!same(r, robustDecode(detector))) std::abort();
  return 0;
}
