// The autodial list: the loader with its line rules and messages, the time field forms
// (windows with weekdays, one-hour windows, periods) and the schedule evaluation.
#include "lists/diallist.h"

#include <cstdio>
#include <cstring>

#include "core/console.h"
#include "core/text.h"
#include "core/textfile.h"
#include "platform/platform.h"

namespace kestrun {

constexpr int kMinutesPerDay = 24 * 60;

static bool isBlank(char c) { return c == ' ' || c == '\t'; }
// A line's content ends at CR or the end of the text read; LF ends it too, so that files
// with Unix line ends read as well.
static bool isLineEnd(char c) { return c == 0 || c == '\r' || c == '\n'; }
static bool endsField(char c) { return isLineEnd(c) || c == ';'; }

static const char* skipBlanks(const char* p) {
  while (isBlank(*p)) ++p;
  return p;
}

// Copies the run of characters up to a blank (or, with stopAtSemicolon, a ';') or the line's
// end into out, cut to capacity characters. Returns the first character after the run.
static const char* takeField(const char* p, char* out, int capacity, bool stopAtSemicolon) {
  int n = 0;
  while (!isLineEnd(*p) && !isBlank(*p) && !(stopAtSemicolon && *p == ';')) {
    if (n < capacity) out[n++] = *p;
    ++p;
  }
  out[n] = 0;
  return p;
}

int splitDialLine(const char* line, char* file, char* phone, char* time, char* name) {
  file[0] = phone[0] = time[0] = name[0] = 0;
  const char* p = skipBlanks(line);
  if (endsField(*p)) return 0;
  p = takeField(p, file, kDialFileLength, false);
  p = skipBlanks(p);
  if (endsField(*p)) return -1;
  p = takeField(p, phone, kDialPhoneLength, false);
  p = skipBlanks(p);
  if (endsField(*p)) return -1;
  p = takeField(p, time, kDialTimeLength, true);
  p = skipBlanks(p);
  if (endsField(*p)) return 1;
  if (*p == '"') {
    ++p;
    int n = 0;
    for (; *p != '"'; ++p) {
      if (isLineEnd(*p)) return -1;  // no closing quote
      if (n < kDialNameLength) name[n++] = *p == '\t' ? ' ' : *p;
    }
    name[n] = 0;
    ++p;
  } else {
    p = takeField(p, name, kDialNameLength, true);
  }
  p = skipBlanks(p);
  return endsField(*p) ? 1 : -1;
}

static bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads one or two digits ended by the character `end` (0 stands for the end of the field,
// `alsoEnd` for a second accepted ending). Returns the value and moves p past the digits,
// or -1 when the digits or their ending are wrong.
static int readNumber(const char*& p, char end, char alsoEnd) {
  if (!isDigit(p[0])) return -1;
  int value = p[0] - '0';
  int length = 1;
  if (isDigit(p[1])) {
    value = value * 10 + (p[1] - '0');
    length = 2;
  }
  char after = p[length];
  if (after != end && after != alsoEnd) return -1;
  p += length;
  return value;
}

// A weekday digit with its '.', when p starts with one: 1..7, '0' taken as 7 (Sunday). 0
// when p does not start with a digit and a '.', -1 for a digit that is no weekday.
static int readWeekday(const char*& p) {
  if (!isDigit(p[0]) || p[1] != '.') return 0;
  if (p[0] > '7') return -1;
  int day = p[0] == '0' ? 7 : p[0] - '0';
  p += 2;
  return day;
}

// H:M where the minute is ended by `end` or `alsoEnd`. false when invalid.
static bool readClock(const char*& p, char end, char alsoEnd, DialClock* out) {
  int hour = readNumber(p, ':', ':');
  if (hour < 0 || hour > 23) return false;
  ++p;  // the ':'
  int minute = readNumber(p, end, alsoEnd);
  if (minute < 0 || minute > 59) return false;
  out->hour = static_cast<uint8_t>(hour);
  out->minute = static_cast<uint8_t>(minute);
  return true;
}

static int minutesOf(const DialClock& c) { return c.hour * 60 + c.minute; }

// An instant of the wall clock in minutes since 1970-01-01 00:00; seconds are ignored.
static long minuteOf(const DateTime& t) {
  return daysSince1970(t.year, t.month, t.day) * kMinutesPerDay + t.hour * 60 + t.minute;
}

// The last counted call of a periodic entry at an instant (minutes since 1970): its time of
// day in end, its date in endDay.
static void setLastCall(DialEntry* entry, long instant) {
  long day = instant >= 0 ? instant / kMinutesPerDay : -((-instant + kMinutesPerDay - 1) / kMinutesPerDay);
  int minutes = static_cast<int>(instant - day * kMinutesPerDay);
  entry->endDay = static_cast<int32_t>(day);
  entry->end = DialClock{};
  entry->end.hour = static_cast<uint8_t>(minutes / 60);
  entry->end.minute = static_cast<uint8_t>(minutes % 60);
}

void restartPeriod(DialEntry* entry, const DateTime& now) { setLastCall(entry, minuteOf(now)); }

int parseDialTime(const char* text, DialEntry* entry) {
  std::memset(entry, 0, sizeof *entry);
  const char* p = text;
  if ((p[0] == 'P' || p[0] == 'p') && p[1] == '.') {
    // A period: the whole H:M must be there and nothing may follow it.
    p += 2;
    if (!readClock(p, 0, 0, &entry->start)) return 0;
    entry->flags = kDialPeriodic;
    // Due at once: the last counted call lies one period before the loading time (the day
    // before, when the period reaches back over midnight).
    setLastCall(entry, minuteOf(localTime()) - minutesOf(entry->start));
    return 1;
  }
  int first = readWeekday(p);
  if (first < 0) return 0;
  if (!readClock(p, '-', 0, &entry->start)) return 0;
  if (*p == 0) {  // a one-hour window
    entry->end = entry->start;
    entry->end.hour = static_cast<uint8_t>((entry->start.hour + 1) % 24);
    entry->days = static_cast<uint8_t>(first << 4 | first);
  } else {
    ++p;  // the '-'
    int last = readWeekday(p);
    if (last < 0) return 0;
    if (first != 0 && last == 0) return 0;  // a first weekday needs a last one
    if (!readClock(p, 0, 0, &entry->end)) return 0;
    entry->days = static_cast<uint8_t>(first << 4 | last);
  }
  entry->flags = kDialWindowed;
  return 1;
}

static int weekdayOf(const DateTime& t) { return t.weekday == 0 ? 7 : t.weekday; }  // 1 = Monday

static bool weekdayInRange(uint8_t days, int weekday) {
  int first = days >> 4, last = days & 0x0F;
  if (last < first) return weekday >= first || weekday <= last;
  return first <= weekday && weekday <= last;
}

// A time of day n within the window s..t (minutes of the day, both ends included; across
// midnight when t < s). A window whose ends are equal holds nothing.
static bool clockInWindow(int s, int t, int n) { return s != t && (s <= t ? (s <= n && n <= t) : (n >= s || n <= t)); }

// The weekday a window began on: the part of a window after midnight belongs to the day before.
static int windowDay(int s, int t, int n, int weekday) {
  bool afterMidnight = t < s && n <= t;
  return afterMidnight ? (weekday == 1 ? 7 : weekday - 1) : weekday;
}

int parseTimeWindow(const char* text, TimeWindow* window) {
  if ((text[0] == 'P' || text[0] == 'p') && text[1] == '.') return 0;  // a period is no window
  DialEntry entry;
  if (!parseDialTime(text, &entry) || !(entry.flags & kDialWindowed)) return 0;
  *window = TimeWindow{entry.start, entry.end, entry.days};
  return 1;
}

bool windowHolds(const TimeWindow& w, const DateTime& now) {
  const int s = minutesOf(w.start), t = minutesOf(w.end), n = now.hour * 60 + now.minute;
  if (!clockInWindow(s, t, n)) return false;
  return w.days == 0 || weekdayInRange(w.days, windowDay(s, t, n, weekdayOf(now)));
}

void evaluateSchedule(DialList* list) {
  // One reading of the clock for every entry: a weekday read before midnight and a time
  // read after it would make a moment that never was.
  const DateTime now = localTime();
  const int weekday = weekdayOf(now);
  const int n = now.hour * 60 + now.minute;
  const long nowMinute = minuteOf(now);
  for (int i = 0; i < list->count; ++i) {
    DialEntry& e = list->entries[i];
    int s = minutesOf(e.start), t = minutesOf(e.end);
    if (e.flags & kDialPeriodic) {
      // The last counted call with its date plus the period, so that a due time across
      // midnight is neither skipped nor reached early.
      long due = static_cast<long>(e.endDay) * kMinutesPerDay + t + s;
      if (nowMinute >= due) e.flags |= kDialActive;
      else e.flags &= static_cast<uint8_t>(~kDialActive);
      continue;
    }
    if (clockInWindow(s, t, n)) {
      e.flags |= kDialActive;
      if (e.days != 0 && !weekdayInRange(e.days, windowDay(s, t, n, weekday)))
        e.flags &= static_cast<uint8_t>(~kDialActive);
    } else {
      // The window in which the entry was held has ended.
      if ((e.flags & kDialHeld) && (e.flags & kDialActive)) e.flags &= static_cast<uint8_t>(~kDialHeld);
      e.flags &= static_cast<uint8_t>(~kDialActive);
    }
  }
}

// The fields were cut to their entry's lengths already; the copy still never runs over.
template <size_t N>
static void copyText(char (&out)[N], const char* text) {
  size_t n = strnlen(text, N - 1);
  std::memcpy(out, text, n);
  out[n] = 0;
}

// The sound file path as the file writes it (the first field of the raw line), cut to the
// entry's 59 characters, which in UTF-8 may take up to four bytes each.
static void takeRawPath(std::string_view raw, bool utf8, char (&out)[kDialFileBytes + 1]) {
  auto ends = [](char c) { return c == ' ' || c == '\t' || c == 0; };
  size_t a = 0;
  while (a < raw.size() && (raw[a] == ' ' || raw[a] == '\t')) ++a;
  size_t b = a;
  for (int characters = 0; b < raw.size() && !ends(raw[b]) && characters < kDialFileLength; ++characters) {
    ++b;
    while (utf8 && b < raw.size() && (static_cast<unsigned char>(raw[b]) & 0xC0) == 0x80) ++b;
  }
  std::memcpy(out, raw.data() + a, b - a);
  out[b - a] = 0;
}

// Turns the stand-in of a character that CP866 lacks into '?'; true when there was one.
static bool markUnmapped(char* text) {
  bool found = false;
  for (; *text; ++text)
    if (*text == kNoCp866Form) *text = '?', found = true;
  return found;
}

int loadDialList(const char* path, DialList* list, std::string* reason) {
  list->count = 0;
  TextFile file;
  if (!readTextFile(path, &file, reason)) return 1;
  const bool utf8 = file.encoding == kestrun::TextEncoding::Utf8;
  TextLineReader lines;
  startTextLines(&lines, file, kDialPieceLength);
  TextLine line;
  char fields[4][kDialFileLength + 1];
  int lineNumber = 1;
  bool unmappedTold = false;
  while (list->count < kDialCapacity && nextTextLine(&lines, &line)) {
    int kind = splitDialLine(line.cp866.c_str(), fields[0], fields[1], fields[2], fields[3]);
    if (kind < 0) logMessage(CP866("! Ошибка в строке %d списка звонков\r\n"), lineNumber);
    if (kind > 0) {
      DialEntry* entry = &list->entries[list->count];
      if (!parseDialTime(fields[2], entry)) {
        logMessage(CP866("! Неверно задано время в строке %d списка звонков\r\n"), lineNumber);
      } else {
        takeRawPath(line.raw, utf8, entry->file);
        copyText(entry->phone, fields[1]);
        copyText(entry->name, fields[3]);
        bool unmapped = line.unmapped > 0 && (int{markUnmapped(entry->phone)} | int{markUnmapped(entry->name)});
        if (unmapped && !unmappedTold) {
          logMessage(CP866("! В строке %d списка звонков знаки вне CP866 заменены на \"?\"\r\n"),
                     lineNumber);
          unmappedTold = true;
        }
        ++list->count;
      }
    }
    ++lineNumber;
  }
  return 0;
}

}  // namespace kestrun
