// Fuzz target: arbitrary symbol strings (any length the symbol buffer allows, the thirteen
// symbols and any other bytes) through the vote and the number decoder. The string lies
// in a heap block of exactly its length plus the padding, so any read or write outside it
// is caught; the identity must come out empty or in the ddd-dd-dd:c form, NUL-filled.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "aon/callerid.h"
#include "aon/detector.h"
#include "platform/platform.h"

namespace {

size_t printed = 0;
void sink(const char* text) { printed += std::strlen(text); }

bool idChar(char c) { return (c >= '0' && c <= '9') || c == '?'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  platform = quietBackend();
  uint16_t flags = static_cast<uint16_t>(data[0] & 0x6F);  // Digits 0..15, Debug, speaker
  size_t n = size - 1;
  if (n > static_cast<size_t>(kMaxSymbols)) n = kMaxSymbols;
  static const char alphabet[] = "0123456789_R?";
  char* text = static_cast<char*>(std::malloc(n + 5));
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = data[1 + i];
    // Mostly symbols, now and then a foreign byte (NUL included).
    text[i] = b < 0xF0 ? alphabet[b % 13] : static_cast<char>(b & 0x0F ? b : 0);
  }
  // The vote over every window, also those reaching outside the string.
  for (int p = -6; p < static_cast<int>(n) + 3; ++p)
    for (VoteMode mode : {kVoteStrict, kVoteLenient})
      if (!std::strchr(alphabet, voteSymbol(text, static_cast<int>(n), p, mode))) std::abort();
  char* number = static_cast<char*>(std::malloc(16));
  std::memset(callerIdText, 'x', sizeof callerIdText);
  printed = 0;
  decodeCallerNumber(text, static_cast<int>(n), number, flags, sink);
  if (text[n + 4] != 0) std::abort();  // padded and terminated inside its block
  size_t len = strnlen(callerIdText, sizeof callerIdText);
  if (len == sizeof callerIdText) std::abort();
  for (size_t i = len; i < sizeof callerIdText; ++i)
    if (callerIdText[i] != 0) std::abort();
  if (len != 0) {
    if (len != 11 || callerIdText[3] != '-' || callerIdText[6] != '-' || callerIdText[9] != ':')
      std::abort();
    for (int i : {0, 1, 2, 4, 5, 7, 8, 10})
      if (!idChar(callerIdText[i])) std::abort();
  }
  std::free(number);
  std::free(text);
  return 0;
}
