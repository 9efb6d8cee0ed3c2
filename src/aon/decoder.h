// The reading of the exchange's reply into the caller's number and category: the described
// decoder over the detector's symbols (the repeated packets lined up from the end of the
// reception, each signal corrected from the packets around it), the robust reading, the
// number of the modem's caller-ID report, and the texts of a number. Pure functions.
#pragma once
#include <cstddef>

#include "aon/detector.h"
#include "aon/robust.h"

namespace kestrun {

// What a reading of the exchange's reply found. Both readings (AONDecoder 1 and 2) fill it,
// and everything after it (the Caller line, the lists' key, the call record) takes it.
// The robust reading's trace is the longer working.
constexpr int kReadingDebugSize = kRobustTraceSize;
static_assert(kReadingDebugSize >= 640, "the described reading's working takes up to 640 bytes");
struct CallerNumber {
  bool found;                     // a number was read: digits and category hold it
  char digits[7];                 // in reading order; '?' where one was not made out
  char category;                  // '?' when not made out
  char debug[kReadingDebugSize];  // the reading's working for Debug: CR LF lines, or empty
  char reported[21];              // the modem's caller-ID report (NMBR): the whole number, or empty
  char reportedAbsent;            // the report says the number is withheld ('P') or unavailable
                                  // ('O'); 0 otherwise
  char reportedName[51];          // the report's NAME, or empty
};

// A number the modem's caller-ID report gave (digits only, up to 20): the last seven digits
// ('?' before a shorter one) with the category unknown ('?'), the whole number kept.
CallerNumber reportedCallerNumber(const char* digits);

// Seven places as the program writes a number, "ddd-dd-dd", into out (room for 10 bytes).
void numberText(const char* digits, char* out);
// The identity of a call, "ddd-dd-dd:c"; "" when no number was found. size >= 12.
constexpr int kCallerIdSize = 21;
void callerIdentity(const CallerNumber& number, char* out, size_t size);
// The identity text as the described decoder leaves it: "ddd-dd-dd:c", '?' for a place
// without a digit; all NUL when nothing was found. size must be at least 12.
void robustCallerIdText(const RobustResult& result, char* out, size_t size);
// The line of a reading without its line end: "         Caller: " and the last `digits`
// (1..7) digits with the category ("123-45-67 ID: 1"), or "---------"; the modem's caller-ID
// report follows in brackets as it came, "123-45-67 ID: ? (NMBR 4951234567 NAME IVANOV)",
// "--------- (NMBR P)". size >= 64 (a long name is cut to it; 160 holds any).
void callerLine(const CallerNumber& number, int digits, char* out, size_t size);

// Vote over the four symbols text[p..p+3]; positions outside 0..length-1 hold no symbol.
enum class VoteMode { Strict, Lenient };
char voteSymbol(const char* text, int length, int p, VoteMode mode);

// Reads the symbols of one reception (time order): lines up the repeated packets from the
// end of the reception and corrects each signal from the packets around it. With debug the
// working (the reversed symbols and the decoded array) is kept in the result.
CallerNumber decodeCallerNumber(const SymbolString& symbols, bool debug);
// The robust reading of what its detector heard into the same record: every place decided,
// or no number. With debug its trace is kept in the result.
CallerNumber decodeRobustNumber(const RobustDetector& detector, bool debug);

}  // namespace kestrun
