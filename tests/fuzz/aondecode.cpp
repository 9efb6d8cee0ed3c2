// Fuzz target: arbitrary symbol strings (any length the symbol buffer allows, the thirteen
// symbols and any other bytes) through the vote and the number decoder. For the vote the
// string lies in a heap block of exactly its length, so any read outside it is caught; the
// reading's identity must come out empty or in the ddd-dd-dd:c form, its lines terminated.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "aon/decoder.h"
#include "aon/request.h"
#include "calls/caller.h"
#include "aon/detector.h"

using namespace kestrun;

namespace {

bool idChar(char c) { return (c >= '0' && c <= '9') || c == '?'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  int digits = data[0] & 0x0F;  // Digits 0..15
  bool debug = (data[0] & 0x20) != 0;
  size_t n = size - 1;
  if (n > static_cast<size_t>(kMaxSymbols)) n = kMaxSymbols;
  static const char alphabet[] = "0123456789_R?";
  char* text = static_cast<char*>(std::malloc(n ? n : 1));
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = data[1 + i];
    // Mostly symbols, now and then a foreign byte (NUL included).
    text[i] = b < 0xF0 ? alphabet[b % 13] : static_cast<char>(b & 0x0F ? b : 0);
  }
  // The vote over every window, also those reaching outside the string.
  for (int p = -6; p < static_cast<int>(n) + 3; ++p)
    for (VoteMode mode : {VoteMode::Strict, VoteMode::Lenient})
      if (!std::strchr(alphabet, voteSymbol(text, static_cast<int>(n), p, mode))) std::abort();
  SymbolString symbols{};
  std::memcpy(symbols.text, text, n);
  symbols.count = static_cast<int>(n);
  CallerNumber number = decodeCallerNumber(symbols, debug);
  if (strnlen(number.debug, sizeof number.debug) == sizeof number.debug) std::abort();
  char line[48];
  callerLine(number, digits, line, sizeof line);
  char callerIdText[kCallerIdSize];
  std::memset(callerIdText, 'x', sizeof callerIdText);
  callerIdentity(number, callerIdText, sizeof callerIdText);
  size_t len = strnlen(callerIdText, sizeof callerIdText);
  if (len == sizeof callerIdText) std::abort();
  if (len != 0) {
    if (len != 11 || callerIdText[3] != '-' || callerIdText[6] != '-' || callerIdText[9] != ':')
      std::abort();
    for (int i : {0, 1, 2, 4, 5, 7, 8, 10})
      if (!idChar(callerIdText[i])) std::abort();
  }
  std::free(text);
  return 0;
}
