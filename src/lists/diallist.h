// The autodial list: whom to call, when, and which sound file to play. Read once at
// start-up into at most 20 entries, each with a time window or a period; evaluateSchedule
// turns the schedule, the clock and the operator's marks into the entry's active mark.
#pragma once
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace kestrun {

constexpr int kDialCapacity = 20;
constexpr int kDialFileLength = 59;   // characters of an entry's sound file path
constexpr int kDialFileBytes = 4 * kDialFileLength;  // the same in UTF-8 at most
constexpr int kDialPhoneLength = 14;  // characters of an entry's number
constexpr int kDialTimeLength = 15;   // characters of the time field taken for parsing
constexpr int kDialNameLength = 30;   // characters of an entry's name
constexpr int kDialPieceLength = 254; // a list line is read at most this many characters at a time

// The marks of DialEntry::flags.
enum : uint8_t {
  kDialActive = 0x01,     // due now (evaluateSchedule)
  kDialPeriodic = 0x02,   // "P.H:M": called again a period after the last counted call
  kDialWindowed = 0x04,   // a time window of the day, maybe on some weekdays only
  kDialImmediate = 0x08,  // dial at the next autodial step whatever the schedule says
  kDialHeld = 0x10,       // not dialled until the window closes or the operator clears it
};

// Time of day as the platform's time record keeps it; only hour and minute are used.
struct DialClock {
  uint8_t minute;
  uint8_t hour;
  uint8_t hundredths;
  uint8_t second;
};

struct DialEntry {
  char file[kDialFileBytes + 1];     // sound file played when the call is answered, as the
                                     // list writes it (CP866 or UTF-8)
  char phone[kDialPhoneLength + 1];  // digits and dial characters after DialPrefix
  char name[kDialNameLength + 1];    // subscriber name; may be empty
  uint8_t days;                      // first weekday << 4 | last weekday (1 = Monday); 0 = every day
  uint8_t flags;                     // the marks above
  DialClock start;                   // window: its start; periodic: the period
  DialClock end;                     // window: its end; periodic: when the last counted call ended
  int32_t endDay;                    // periodic: the date of end, days since 1970-01-01, so that
                                     // a period runs on across midnight
};

struct DialList {
  DialEntry entries[kDialCapacity];  // in file order; they stay in place for the whole run
  int count;                         // 0..20
};

// Fills the caller's list from the file (emptied first). 0 when it was read, also when
// reading stopped at 20 entries; 1 when it cannot be opened (a missing file, a folder, a
// pipe, a device; *reason, when given, says why). Bad lines are reported and skipped. The
// file may be CP866 or UTF-8: names are kept in CP866, sound file paths as written.
int loadDialList(const char* path, DialList* list, std::string* reason = nullptr);

// Splits one line into its fields (buffers of the lengths above plus a terminator; they are
// cleared first). 1: three or four fields; 0: empty or comment line; -1: a bad line.
int splitDialLine(const char* line, char* file, char* phone, char* time, char* name);
// Parses a time field into entry (cleared first): window or periodic form, times, days.
// 1 when the field is valid, 0 when it is not.
int parseDialTime(const char* text, DialEntry* entry);
// A time window of the day as the autodial list writes it (QuietHours): H:M-H:M, with
// weekdays d.H:M-e.H:M, or H:M for one hour; both ends included, across midnight when the end
// comes first.
struct TimeWindow {
  DialClock start;
  DialClock end;
  uint8_t days;  // first weekday << 4 | last weekday (1 = Monday); 0 = every day
};
// 1 when text is one of the window forms of the time field (a period is none), else 0.
int parseTimeWindow(const char* text, TimeWindow* window);
// Whether the window holds the moment: its time of day, on a weekday of the window (the part
// after midnight belongs to the day the window began on, as for the autodial entries).
bool windowHolds(const TimeWindow& window, const DateTime& now);
// Updates the active mark (and, when a window has closed, the held mark) of every entry
// from the clock.
void evaluateSchedule(DialList* list);
// A periodic entry's counted call ended now: its next period starts.
void restartPeriod(DialEntry* entry, const DateTime& now);

}  // namespace kestrun
