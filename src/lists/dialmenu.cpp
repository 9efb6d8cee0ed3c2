// The autodial menu: draws the list over the whole screen, keeps the clock and the marks
// up to date (the schedule is evaluated whenever the minute changes) and takes the keys
// I, H, the arrows, ESC and Enter. The screen is saved on entry and restored on exit.
#include "lists/dialmenu.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/console.h"
#include "core/limits.h"
#include "core/screen.h"
#include "core/text.h"
#include "lists/diallist.h"
#include "platform/platform.h"

namespace kestrun {

constexpr uint8_t kMenuAttr = 0x70;    // black on light grey
constexpr uint8_t kHeaderAttr = 0x7e;  // yellow on light grey
constexpr uint8_t kKeyAttr = 0x74;     // red on light grey: key names, clock, marks A and I
constexpr uint8_t kHeldAttr = 0x71;    // blue on light grey: mark H
constexpr int kFirstEntryRow = 3;
constexpr int kColumnLines[4] = {4, 35, 50, 66};
constexpr uint64_t kClockLookUs = toUs(limits::kMenuClockLook);

void writeAt(int col, int row, const char* text, uint8_t attr) { putChars(col, row, text, attr); }

static int entryRow(int index) { return kFirstEntryRow + index; }

// The marks of one entry as they are set: 'A' in column 2, then 'I', with 'H' drawn over
// it; a mark that is not set leaves its cell as it stands.
static void drawMarks(const DialList& list, int index) {
  const DialEntry& e = list.entries[index];
  int row = entryRow(index);
  if (e.flags & kDialActive) putCell(2, row, 'A', kKeyAttr);
  if (e.flags & kDialImmediate) putCell(3, row, 'I', kKeyAttr);
  if (e.flags & kDialHeld) putCell(3, row, 'H', kHeldAttr);
}

// The marks of one entry after the schedule was evaluated: both cells written, a mark
// that is not set as a blank in the marks' red.
static void refreshMarks(const DialList& list, int index) {
  const DialEntry& e = list.entries[index];
  int row = entryRow(index);
  putCell(2, row, (e.flags & kDialActive) ? 'A' : ' ', kKeyAttr);
  if (e.flags & kDialHeld) putCell(3, row, 'H', kHeldAttr);
  else putCell(3, row, (e.flags & kDialImmediate) ? 'I' : ' ', kKeyAttr);
}

// The last component of a path: after its last '\' (or '/', the separator here).
static const char* baseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') base = p + 1;
  return base;
}

static void drawSchedule(const DialEntry& e, int row) {
  gotoXY(51, row);
  if (e.flags & kDialPeriodic) {
    int minutes = e.start.minute + e.end.minute;
    int hours = (e.start.hour + e.end.hour + minutes / 60) % 24;
    consolePrintf("P.%02d:%02d (%02d:%02d)", e.start.hour, e.start.minute, hours, minutes % 60);
    return;
  }
  // "H:M-e.H:M" keeps its first day as 0, which the list's own syntax would read as Sunday:
  // the window runs from Monday.
  int first = e.days >> 4;
  if (e.days != 0) consolePrintf("%d.", first == 0 ? 1 : first);
  else consoleText("  ");
  consolePrintf("%02d:%02d-", e.start.hour, e.start.minute);
  if (e.days != 0) consolePrintf("%d.", e.days & 0x0F);
  consolePrintf("%02d:%02d", e.end.hour, e.end.minute);
}

static void drawLayout(const DialList& list) {
  for (int row = 1; row <= kScreenRows; ++row)
    for (int col = 1; col <= kScreenCols; ++col) putCell(col, row, ' ', kMenuAttr);
  writeAt(15, 1, CP866("Абонент                 Телефон          Время          Файл"), kHeaderAttr);
  for (int col = 1; col <= kScreenCols; ++col) {
    putCell(col, 2, 0xC4, kMenuAttr);
    putCell(col, 23, 0xC4, kMenuAttr);
  }
  for (int col : kColumnLines) {
    putCell(col, 2, 0xC2, kMenuAttr);
    putCell(col, 23, 0xC1, kMenuAttr);
    for (int row = kFirstEntryRow; row <= 22; ++row) putCell(col, row, 0xB3, kMenuAttr);
  }
  writeAt(5, 24, CP866("I - дозвониться немедленно    H - заморозить"), kMenuAttr);
  writeAt(5, 24, "I", kKeyAttr);
  writeAt(35, 24, "H", kKeyAttr);
  writeAt(5, 25, CP866("Up/Down - текущий абонент     ESC - возврат"), kMenuAttr);
  writeAt(5, 25, "Up", kKeyAttr);
  writeAt(8, 25, "Down", kKeyAttr);
  writeAt(35, 25, "ESC", kKeyAttr);
  for (int i = 0; i < list.count; ++i) {
    const DialEntry& e = list.entries[i];
    int row = entryRow(i);
    drawMarks(list, i);
    writeAt(5, row, e.name, kMenuAttr);
    writeAt(36, row, e.phone, kMenuAttr);
    drawSchedule(e, row);
    writeAt(67, row, kestrun::nameForScreen(baseName(e.file)).c_str(), kMenuAttr);
  }
}

static void drawSelection(int index, bool on) {
  int row = entryRow(index);
  putCell(1, row, on ? 0x10 : ' ', kMenuAttr);
  putCell(kScreenCols, row, on ? 0x11 : ' ', kMenuAttr);
}

static void drawClock(const DateTime& now) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", now.hour % 100, now.minute % 100, now.second % 100);
  writeAt(1, 1, text, kKeyAttr);
}

int showAutodialMenu(ModemLink& link, DialList* list, int cursor) {
  if (list->count == 0) return cursor;
  int selected = cursor >= 0 && cursor < list->count ? cursor : 0;
  const CursorState cursorState = saveCursor();
  // The whole screen as it was before the menu opened.
  std::vector<ScreenCell> savedScreen(kScreenRows * kScreenCols);
  saveRect(1, 1, kScreenCols, kScreenRows, savedScreen.data());
  drawLayout(*list);

  int lastSecond = -1;
  int lastMinute = 0;  // no evaluation when the menu opens in minute 0
  int key = 0;
  while (key != kKeyEsc && key != kKeyEnter) {
    drawSelection(selected, true);
    putCell(2, entryRow(selected), ' ', kMenuAttr);
    putCell(3, entryRow(selected), ' ', kMenuAttr);
    drawMarks(*list, selected);
    gotoXY(kScreenCols, kScreenRows);
    if (platform->heapCheck && !platform->heapCheck()) consoleText("\a\nHeap error\n.");
    LinkEvent event{};
    for (;;) {
      DateTime now = localTime();
      if (now.second != lastSecond) {
        lastSecond = now.second;
        drawClock(now);
        if (now.minute != lastMinute) {
          lastMinute = now.minute;
          evaluateSchedule(list);
          for (int i = 0; i < list->count; ++i) refreshMarks(*list, i);
        }
        presentScreen();
      }
      event = link.next(nowUs() + kClockLookUs, kWakeOnKey | kWakeOnStop);
      if (event.kind == LinkEventKind::Key || event.kind == LinkEventKind::Stop) break;
    }
    if (event.kind == LinkEventKind::Stop) break;
    presentScreen();
    key = event.key;
    DialEntry& e = list->entries[selected];
    if (key == 'I' || key == 'i') {
      if (e.flags & kDialImmediate) e.flags &= static_cast<uint8_t>(~kDialImmediate);
      else e.flags = static_cast<uint8_t>((e.flags | kDialImmediate) & ~kDialHeld);
    } else if (key == 'H' || key == 'h') {
      if (e.flags & kDialHeld) e.flags &= static_cast<uint8_t>(~kDialHeld);
      else e.flags = static_cast<uint8_t>((e.flags | kDialHeld) & ~kDialImmediate);
    } else if (key >= kExtendedKey) {
      int scan = key - kExtendedKey;
      drawSelection(selected, false);
      if ((scan == kScanUp || scan == kScanLeft) && selected > 0) --selected;
      if ((scan == kScanDown || scan == kScanRight) && selected < list->count - 1) ++selected;
    }
  }

  restoreRect(1, 1, kScreenCols, kScreenRows, savedScreen.data());
  restoreCursor(cursorState);
  presentScreen();
  return selected;
}

}  // namespace kestrun
