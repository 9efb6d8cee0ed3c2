// Dialling: the autodial step, numbers typed at the keyboard, and the call progress that
// both follow (countdown, ESC to abort, the modem's result words).
#pragma once

// Outcome of dialNumber.
enum DialResult : int {
  kDialNoDialTone = 1,  // "NO DIAL TONE"
  kDialVcon = 2,        // "VCON": the called party answered
  kDialBusy = 3,        // "BUSY"
  kDialNoCarrier = 4,   // "NO CARRIER", also ESC
  kDialNoAnswer = 5,    // "NO ANSWER", also DialTime run out
};

constexpr int kManualNumberLength = 29;
constexpr int kDialResponseLength = 199;  // bytes of the modem's reply searched for the words

// The number typed for manual dialling; kept from one dialling to the next.
extern char manualNumber[kManualNumberLength + 1];

// Dials the next due autodial entry and plays its file when answered. 0 when nothing was
// eligible or the call ended with NO DIAL TONE or BUSY; 1 after a call hung up with ATH0.
int runAutodialStep();
// Reads a number on the top row and dials it; an answered call goes to the speakerphone.
// 0 when the operator left with ESC, 1 after a dial attempt (always ended with ATH0).
int manualDial();
// Sends the dial command and follows the call progress on the current row, from the
// cursor's column. Returns a DialResult.
int dialNumber(const char* command);
// Finishes the open log line with "%s (%d сек.)".
void reportDialResult(const char* word, int seconds);
