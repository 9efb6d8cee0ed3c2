// Screening: the kind of an answered call's caller, what the Screen keys give each kind,
// quiet hours, and the verdict as the console, the journal and the hooks tell it. Pure: the
// event loop runs the steps and prints.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "aon/decoder.h"
#include "core/config.h"
#include "lists/phonelist.h"
#include "platform/platform.h"

namespace kestrun {

enum class CallerKind : uint8_t {
  Known,     // in the phone list
  Unknown,   // a number in neither list
  NoNumber,  // no number: none read from the exchange, none reported by the modem
  Blocked,   // in the black list (which wins over the phone list)
};

// The key of the lists from a number read: the seven digits and the category.
CallerKey callerKeyFrom(const CallerNumber& number);
// The one place where a caller's kind is decided, once the number is known.
CallerKind callerKind(const CallerNumber& number, const char* reported, const BlackList& black,
                      const PhoneList& phones);

// How a challenge came out for the call.
enum class ChallengeOutcome : uint8_t {
  None,        // no challenge, or it ended without a verdict (the operator, the modem)
  Passed,      // the right key
  Failed,      // a wrong key, no key in time, or the caller hung up
  Remembered,  // passed within ChallengeRemember days: not asked again
};

// What the screening made of a call.
struct Screening {
  CallerKind kind;
  ScreenAction action;       // what the kind's key says
  bool quiet;                // quiet hours held for this caller (unknown or no number)
  ChallengeOutcome outcome;
};

// The action of the key of a kind (ScreenKnown, ScreenUnknown, ScreenNoNumber, ScreenBlocked).
ScreenAction screenAction(const Settings& settings, CallerKind kind);
// Whether QuietHours (a window already found good at start-up) holds the moment.
bool quietHoursHold(const Settings& settings, const DateTime& now);
// The screening of a caller of a kind at the moment now.
Screening screenCaller(const Settings& settings, CallerKind kind, const DateTime& now);

// The steps of a call after its screening (and its challenge).
struct CallSteps {
  bool greeting;    // AnswerFile
  bool recording;   // the message
  bool ringSignal;  // the ring signal for the operator
};
// What an action gives a call answered with the Mode bits mode: Mode as described, Ring the
// ring signal alone, Message the greeting (when AnswerFile names one) and the recording,
// Refuse nothing. With quiet, whatever would use the ring signal gets Message instead.
CallSteps callSteps(const Settings& settings, ScreenAction action, int mode, bool quiet);

// Whether the screening leaves the call as the described program handles it (every key at its
// default, no quiet hours in the way): then no verdict line is shown.
bool screenedAsDescribed(const Screening& screening, int mode);
// The verdict line, CP866, without the line end: "# Неизвестный номер: проверка".
void verdictLine(const Screening& screening, int mode, char* out, size_t size);
// The verdict as the journal and the hooks keep it: the kind, the action, then the
// challenge's outcome and "quiet" when they apply, joined by ':' ("unknown:challenge:passed",
// "nonumber:ring:quiet", "blocked:refuse").
constexpr size_t kScreenWordSize = 48;
void screenWord(const Screening& screening, char* out, size_t size);
// Whether word is one a verdict is made of: a kind (known, unknown, nonumber, blocked), an
// action (mode, ring, message, challenge, refuse), an outcome (passed, failed, remembered) or
// quiet.
bool isScreenWord(std::string_view word);

}  // namespace kestrun
