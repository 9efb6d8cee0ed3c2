// Caller identification: the AON request to the exchange, the reception of its reply as
// GSM voice data, the reading of the symbols into the caller's number and category (a
// pure function), and the showing of what was read.
#pragma once
#include <gsm.h>

#include <cstddef>
#include <cstdint>

#include "aon/detector.h"
#include "voice/voicestream.h"
#include "aon/robust.h"
#include "voice/voicestream.h"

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
  char reported[21];              // the modem's caller-ID report (NMBR) it came from, or empty
};

// A number the modem's caller-ID report gave (digits only, up to 20): the last seven digits
// ('?' before a shorter one) with the category unknown ('?'), the whole number kept.
CallerNumber reportedCallerNumber(const char* digits);

// The identity of a call, "ddd-dd-dd:c"; "" when no number was found. size >= 12.
constexpr int kCallerIdSize = 21;
void callerIdentity(const CallerNumber& number, char* out, size_t size);
// The line of a reading without its line end: "         Caller: " and the last `digits`
// (1..7) digits with the category ("123-45-67 ID: 1"), or "---------"; a number from the
// caller-ID report ends with it whole, "123-45-67 ID: ? (NMBR 4951234567)". size >= 64.
void callerLine(const CallerNumber& number, int digits, char* out, size_t size);

// How the identification of an answered call ended.
enum class CallerIdEnd {
  GoOn,         // the call can go on
  ModemHungUp,  // the modem never ended its voice data: it is taken to have hung up
};
struct CallerId {
  CallerIdEnd end;
  CallerNumber number;
};

// Runs the request, the reception (decoded with codec, the service loop's) and the reading
// for an answered call, and shows the result once on the console and in the log. When the
// reading finds no number, the modem's caller-ID report (digits, "" for none) stands for it.
CallerId requestCallerId(gsm codec, const char* reported = "");
// Method 3: Requests x RequestLen request-tone frames, then DLE ETX.
void sendRequestTone();
// Reads about 1.44 s of voice data into the detector (started here) and into the robust
// detector when one is given (reset here); either may be null. With reader given, the
// reception goes through it (fresh here) and it is left as the reception left it, for the
// wait for the end of the voice data.
void receiveAonAudio(gsm codec, ToneDetector* detector, RobustDetector* robust = nullptr,
                     VoiceStreamReader* reader = nullptr);
// A frame still being collected when the reception time is up is waited for at most this
// long (a frame takes 20 ms); then it is dropped, as when the modem stops mid-frame.
constexpr int kFrameOverrunMs = 200;

// Vote over the four symbols text[p..p+3]; positions outside 0..length-1 hold no symbol.
enum VoteMode { kVoteStrict = 0, kVoteLenient = 1 };
char voteSymbol(const char* text, int length, int p, VoteMode mode);

// Reads the symbols of one reception (time order): lines up the repeated packets from the
// end of the reception and corrects each signal from the packets around it. With debug the
// working (the reversed symbols and the decoded array) is kept in the result.
CallerNumber decodeCallerNumber(const SymbolString& symbols, bool debug);
// The robust reading of what its detector heard into the same record: every place decided,
// or no number. With debug its trace is kept in the result.
CallerNumber decodeRobustNumber(const RobustDetector& detector, bool debug);

// Shows a reading on the console and in the log: the Debug lines when asked, the Caller
// line with Digits digits, the number and category highlighted, the speaker's click.
void showCallerNumber(const CallerNumber& number, int digits, bool debug, bool click);

// Capture file of the first reception of the run: 0 when opened.
int openCaptureFile(const char* path);

}  // namespace kestrun
