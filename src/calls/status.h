// The screen furniture of call handling: the status line on row 1 with its running clock
// and feature indicators, the short call record file, and the help box.
#pragma once
#include <string>

#include "aon/decoder.h"
#include "core/config.h"
#include "lists/diallist.h"
#include "modem/link.h"

namespace kestrun {

constexpr int kStatusAttr = 0x4F;  // bright white on red
constexpr int kClockAttr = 0x4B;   // light cyan on red

// The status line's clock as last drawn, and the quiet hours it shows ("ТЧ" in columns
// 79-80 while they hold).
struct StatusLine {
  int lastClockSecond = 0;
  bool quietHours = false;  // QuietHours is set: quiet is its window
  TimeWindow quiet{};
};

// Redraws row 1 completely: template, indicators of the Mode bits, clock, free memory.
void drawStatusLine(StatusLine* status, int mode);
// Redraws the clock (and the quiet hours' mark) when its second has changed since the last
// drawing, or when forced.
void updateStatusClock(StatusLine* status, int force);
// Appends the record of a call to AONShortLog when the Mode bits take the caller's number:
// the number read, and the caller's name from the phone list when there is one (nullptr:
// none).
void writeCallRecord(const Settings& settings, int mode, const CallerNumber& number, const char* name);
// Shows the key help over the middle of the screen until ESC, then restores the screen.
void showHelpBox(ModemLink& link, StatusLine* status);

// The free memory figure of the status line: "%dk", or "%dM" / "%dG" when the kilobytes
// would not fit the five columns of its field.
std::string memoryFigure(long bytes);

}  // namespace kestrun
