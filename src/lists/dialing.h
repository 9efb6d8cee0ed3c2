// Dialling: the autodial step, numbers typed at the keyboard, and the call progress that
// both follow (countdown, ESC to abort, the modem's result words).
#pragma once

#include "lists/diallist.h"
#include "modem/link.h"
#include "platform/platform.h"

namespace kestrun {

// Outcome of dialNumber.
enum class DialResult {
  NoDialTone,  // "NO DIAL TONE" (or "NO DIALTONE")
  Vcon,        // "VCON": the called party answered (a V.253 modem's OK after the dial)
  Busy,        // "BUSY"
  NoCarrier,   // "NO CARRIER", also ESC or a stop
  NoAnswer,    // "NO ANSWER", also DialTime run out
};

// Whether a dial leaves the modem to be set up again.
enum class DialEnd {
  LineKept,  // nothing dialled, left with ESC, or NO DIAL TONE / BUSY: no hang-up was needed
  HungUp,    // the call was hung up with ATH0
  NoMemory,  // no memory for the played file's codec: the program ends (the app says so)
};

// Drawn once a second while a call progresses besides the countdown: the status line's clock,
// which belongs to call handling.
struct SecondHook {
  void (*tick)(void* context);  // nullptr: nothing
  void* context;
};

constexpr int kManualNumberLength = 29;
constexpr int kDialResponseLength = 199;  // bytes of the modem's reply searched for the words

// What dialling keeps from one dial to the next, for the whole run; the app owns it.
struct DialState {
  int autodialCursor;                          // the entry the next autodial search begins with
  char manualNumber[kManualNumberLength + 1];  // the number typed last, offered again
};

// One dial attempt, as the journal and the hooks are told of it.
struct DialAttempt {
  bool made;                              // a number was dialled
  DateTime time;                          // when
  int entry;                              // the autodial entry, from 1; 0 for a number typed
  char number[kManualNumberLength + 1];   // the number dialled (without DialPrefix)
  DialResult result;
  int seconds;                            // from the dial command to the result
};
// The result's word as the modem says it ("NO DIAL TONE", "VCON", "BUSY", ...).
const char* dialResultWord(DialResult result);

// The autodial step in two halves, so that the caller can clear its own line between them:
// the entry to dial next (the schedule evaluated first, the search from the cursor on), -1
// when none is due; then the dial of that entry, which plays its file when answered and
// moves the cursor past it.
int nextAutodialEntry(const DialState& state, DialList* list);
DialEnd dialAutodialEntry(ModemLink& link, DialState* state, DialList* list, int index, SecondHook tick = {},
                          DialAttempt* attempt = nullptr);
// Reads a number on the top row (the last one offered again) and dials it; an answered call
// goes to the speakerphone. LineKept when the operator left with ESC; HungUp after a dial
// attempt (always ATH0).
DialEnd manualDial(ModemLink& link, DialState* state, SecondHook tick = {}, DialAttempt* attempt = nullptr);
// Sends the dial command and follows the call progress on the current row, from the
// cursor's column; the seconds it took go into *seconds when given.
DialResult dialNumber(ModemLink& link, const char* command, SecondHook tick = {}, int* seconds = nullptr);
// Finishes the open log line with "%s (%d сек.)".
void reportDialResult(const char* word, int seconds);

}  // namespace kestrun
