// Screening's decisions and words. The kind is decided here alone; the event loop asks
// callerKind once per call and screenCaller for the rest.
#include "calls/screen.h"

#include <cstdio>
#include <cstring>

#include "core/text.h"
#include "lists/diallist.h"

namespace kestrun {

// The key holds the digits in places 0 to 6 and the category in place 7, so number.digits must
// have seven elements to copy.
CallerKey callerKeyFrom(const CallerNumber& number) {
  CallerKey key{};
  std::memcpy(key.data(), number.digits, 7);
  key[7] = number.category;
  return key;
}

// The order of the tests carries the rules: a key is built only from a number that was found, and
// the black list is asked before the phone list, so a caller in both comes out Blocked.
CallerKind callerKind(const CallerNumber& number, const char* reported, const BlackList& black,
                      const PhoneList& phones) {
  // No number at all: the exchange did not answer, and the modem reported none, or reported
  // it withheld (P) or unavailable (O), which gives no number either.
  if (!number.found) return CallerKind::NoNumber;
  const CallerKey key = callerKeyFrom(number);
  // Only a result of exactly 1 blocks the caller; anything else goes on to the phone list.
  if (isBlacklisted(black, key, reported) == 1) return CallerKind::Blocked;
  // The result is an index, so 0 is a match too.
  if (findPhoneEntry(phones, key, reported) >= 0) return CallerKind::Known;
  return CallerKind::Unknown;
}

ScreenAction screenAction(const Settings& s, CallerKind kind) {
  switch (kind) {
    case CallerKind::Known: return s.ScreenKnown;
    case CallerKind::Unknown: return s.ScreenUnknown;
    case CallerKind::NoNumber: return s.ScreenNoNumber;
    case CallerKind::Blocked: return s.ScreenBlocked;
  }
  // Reached only by a value outside the enum, which is then handled by the Mode bits.
  return ScreenAction::Mode;
}

// The text is parsed anew at each call; an empty or unparsable window holds no moment, and window
// is read only after a successful parse.
bool quietHoursHold(const Settings& s, const DateTime& now) {
  TimeWindow window{};
  return !s.QuietHours.empty() && parseTimeWindow(s.QuietHours.c_str(), &window) && windowHolds(window, now);
}

// quiet is set whatever the action is; callSteps and the verdict functions decide whether it
// matters.
Screening screenCaller(const Settings& s, CallerKind kind, const DateTime& now) {
  // Quiet hours keep the phone still for strangers only: known callers still ring.
  const bool stranger = kind == CallerKind::Unknown || kind == CallerKind::NoNumber;
  return Screening{kind, screenAction(s, kind), stranger && quietHoursHold(s, now), ChallengeOutcome::None};
}

// For Mode with bits 10 (2 + 8), a call outside quiet hours gets the greeting and the ring signal;
// in quiet hours it gets message instead, so it is recorded although bit 4 is clear.
CallSteps callSteps(const Settings& s, ScreenAction action, int mode, bool quiet) {
  const CallSteps message{!s.AnswerFile.empty(), true, false};
  switch (action) {
    case ScreenAction::Mode:
      if (quiet && (mode & 8)) return message;
      return CallSteps{(mode & 2) != 0, (mode & 4) != 0, (mode & 8) != 0};
    case ScreenAction::Ring: return quiet ? message : CallSteps{false, false, true};
    case ScreenAction::Message: return message;
    // No steps come from Challenge itself: the caller of this function must first turn the outcome
    // into another action.
    case ScreenAction::Challenge:  // decided by the challenge's outcome first
    case ScreenAction::Refuse: break;
  }
  return CallSteps{false, false, false};
}

static ScreenAction describedAction(CallerKind kind) {
  return kind == CallerKind::Blocked ? ScreenAction::Refuse : ScreenAction::Mode;
}

// In quiet hours an Unknown caller under Mode with bit 8 gives false, since the ring is replaced
// by a message; with bits 6 nothing is replaced and the result is true.
bool screenedAsDescribed(const Screening& sc, int mode) {
  return sc.action == describedAction(sc.kind) && !(sc.action == ScreenAction::Mode && sc.quiet && (mode & 8));
}

// The quiet tests repeat those of callSteps and must change along with them, or the line would
// announce steps the call does not get.
void verdictLine(const Screening& sc, int mode, char* out, size_t size) {
  const char* kind = "";
  switch (sc.kind) {
    case CallerKind::Known: kind = CP866("Известный номер"); break;
    case CallerKind::Unknown: kind = CP866("Неизвестный номер"); break;
    case CallerKind::NoNumber: kind = CP866("Номер не определен"); break;
    case CallerKind::Blocked: kind = CP866("Номер в \"черном\" списке"); break;
  }
  const char* quietMessage = CP866("сообщение (тихие часы)");
  const char* what = "";
  switch (sc.action) {
    case ScreenAction::Mode: what = sc.quiet && (mode & 8) ? quietMessage : CP866("по режиму"); break;
    case ScreenAction::Ring: what = sc.quiet ? quietMessage : CP866("вызов оператора"); break;
    case ScreenAction::Message: what = CP866("сообщение"); break;
    case ScreenAction::Refuse: what = CP866("отбой"); break;
    case ScreenAction::Challenge:
      if (sc.outcome == ChallengeOutcome::Remembered) what = CP866("проверка пройдена ранее");
      else what = CP866("проверка");
      break;
  }
  // Mode and Ring already name the quiet hours in what, so only a challenge needs the suffix.
  const bool quietChallenge = sc.action == ScreenAction::Challenge && sc.quiet;
  std::snprintf(out, size, "# %s: %s%s", kind, what, quietChallenge ? CP866(" (тихие часы)") : "");
}

namespace {

// The words of a verdict, in the order of their enums.
constexpr const char* kKinds[] = {"known", "unknown", "nonumber", "blocked"};
constexpr const char* kActions[] = {"mode", "ring", "message", "challenge", "refuse"};
// The empty word stands for None and makes screenWord leave out the colon before it.
constexpr const char* kOutcomes[] = {"", "passed", "failed", "remembered"};
constexpr const char* kQuiet = "quiet";

}  // namespace

// The longest result, "nonumber:challenge:remembered:quiet", takes 35 characters and the
// terminator, within kScreenWordSize; longer words need that checked again.
void screenWord(const Screening& sc, char* out, size_t size) {
  const char* outcome = kOutcomes[static_cast<int>(sc.outcome)];
  std::snprintf(out, size, "%s:%s%s%s%s", kKinds[static_cast<int>(sc.kind)], kActions[static_cast<int>(sc.action)],
                outcome[0] ? ":" : "", outcome, sc.quiet ? ":quiet" : "");
}

// Takes one word, not a joined verdict: "unknown:ring" is refused. The empty word must be turned
// away first, as it would match the entry for None in kOutcomes.
bool isScreenWord(std::string_view word) {
  if (word.empty()) return false;
  for (const char* w : kKinds)
    if (word == w) return true;
  for (const char* w : kActions)
    if (word == w) return true;
  for (const char* w : kOutcomes)
    if (word == w) return true;
  return word == kQuiet;
}

}  // namespace kestrun
