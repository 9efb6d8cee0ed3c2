// Fuzz target: the web page's Range header read against a length, and a request line made
// safe for the log; a range served must lie inside the representation, and the log line
// must hold no control character.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "web/server.h"

using namespace kestrun;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint64_t length = 0;
  std::memcpy(&length, data, 8);
  if (data[0] & 1) length %= 100000;  // small lengths as often as any
  std::string_view header(reinterpret_cast<const char*>(data + 8), size - 8);
  ByteRange r = byteRangeOf(header, length);
  if (r.answer == RangeAnswer::Part && (r.first > r.last || r.last >= length)) __builtin_trap();
  for (char c : logSafe(header))
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) __builtin_trap();
  return 0;
}
