// The status line, the call record and the help box. The status line is written straight
// into the cells of row 1; console output scrolls it away, so callers redraw it after events.
#include "calls/status.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "core/console.h"
#include "core/limits.h"
#include "core/screen.h"
#include "core/text.h"
#include "platform/platform.h"

namespace kestrun {

void updateStatusClock(StatusLine* status, int force) {
  DateTime now = localTime();
  if (now.second == status->lastClockSecond && !force) return;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", now.hour % 100, now.minute % 100,
                now.second % 100);
  putChars(51, 1, text, kClockAttr);
  if (status->quietHours) putChars(79, 1, windowHolds(status->quiet, now) ? CP866("ТЧ") : "  ", kStatusAttr);
  status->lastClockSecond = now.second;
  presentScreen();
}

std::string memoryFigure(long bytes) {
  // Columns 44 to 48 hold the figure. A machine of today has more than 9999k free, which
  // would run over the clock's frame, so larger figures go up to megabytes, then gigabytes.
  char text[16];
  long value = bytes > 0 ? bytes / 1024 : 0;
  char unit = 'k';
  for (const char larger : {'M', 'G'}) {
    if (value <= 9999) break;
    value /= 1024;
    unit = larger;
  }
  if (value > 9999) value = 9999;
  std::snprintf(text, sizeof text, "%ld%c", value, unit);
  return text;
}

struct Indicator {
  int mode;    // Mode bit
  int column;  // first column on row 1
  const char* text;
};

void drawStatusLine(StatusLine* status, int mode) {
  putChars(1, 1,
           CP866("A - ответить на звонок   TAB - помощь    │      │          │                    "),
           kStatusAttr);
  const Indicator indicators[] = {{8, 63, CP866("СВ")},
                                  {4, 67, CP866("ГП")},
                                  {2, 71, CP866("АА")},
                                  {1, 75, CP866("АОН")}};
  for (const Indicator& i : indicators)
    if (mode & i.mode) putChars(i.column, 1, i.text, kStatusAttr);
  updateStatusClock(status, 1);
  putChars(44, 1, memoryFigure(platform && platform->freeMemory ? platform->freeMemory() : 0).c_str(), -1);
  presentScreen();
}

void writeCallRecord(const Settings& settings, int mode, const CallerNumber& number, const char* name) {
  if (settings.AONShortLog.empty() || !(mode & 1)) return;
  DateTime now = localTime();
  char record[160];
  int n = std::snprintf(record, sizeof record, "%02d/%02d/%02d %02d:%02d:%02d Caller: ", now.day,
                        now.month, now.year % 100, now.hour, now.minute, now.second);
  if (!number.found) {
    std::snprintf(record + n, sizeof record - n, "--------- ID: -\r\n");
  } else {
    char identity[kCallerIdSize];
    callerIdentity(number, identity, sizeof identity);
    std::snprintf(record + n, sizeof record - n, "%.9s ID: %c%s%s\r\n", identity, number.category,
                  name ? " " : "", name ? name : "");
  }
  // One write: a record the file cannot take is reported and left out, and the call goes on.
  std::string reason;
  const std::string text = textForFile(record);
  int file = fileOpen(settings.AONShortLog.c_str(), FileMode::Append, &reason);
  if (file >= 0) {
    bool written = fileWrite(file, text.data(), text.size(), &reason);
    fileClose(file);
    if (written) return;
  }
  reportWriteFailure(settings.AONShortLog.c_str(), reason.c_str());
}

// The box covers columns 8-73, rows 6-22; its text stands in columns 9-72.
constexpr int kBoxLeft = 8, kBoxTop = 6, kBoxRight = 73, kBoxBottom = 22;
constexpr int kBoxCells = (kBoxRight - kBoxLeft + 1) * (kBoxBottom - kBoxTop + 1);

static const char* helpLine(int i) {
  switch (i) {
    case 0: return CP866("╔═══════════════════════════ Помощь ═══════════════════════════╗");
    case 1: return CP866("║                           Kestrun                            ║");
    case 2: return CP866("║                                                              ║");
    case 3: return CP866("║ Клавиши управления:                                          ║");
    case 4: return CP866("║   F1  - включить/отключить эмуляцию сигнала вызова           ║");
    case 5: return CP866("║   F2  - включить/отключить голосовой почтовый ящик           ║");
    case 6: return CP866("║   F3  - включить/отключить автоответчик                      ║");
    case 7: return CP866("║   F4  - включить/отключить АОН                               ║");
    case 8: return CP866("║   A   - немедленно ответить на звонок                        ║");
    case 9: return CP866("║   D   - набрать произвольный номер                           ║");
    case 10: return CP866("║   L   - перейти в меню управления автодозвоном               ║");
    case 11: return CP866("║   S   - ответить в режиме SpeakerPhone                       ║");
    case 12: return CP866("║   ESC - выход из программы или отмена происходящего действия ║");
    case 13: return CP866("║   TAB - эта подсказка                                        ║");
    case 14: return CP866("║ ENTER - во время ответа переход в режим SpeakerPhone         ║");
    case 15: return CP866("║ SPACE - немедленно начать дозвон по текущему номеру          ║");
    default: return CP866("╚══════════════════════════════════════════════════════════════╝");
  }
}
constexpr int kHelpLines = 17;
constexpr uint64_t kHelpClockLookUs = toUs(limits::kHelpClockLook);

void showHelpBox(ModemLink& link, StatusLine* status) {
  int savedCol = whereX(), savedRow = whereY();
  ScreenCell* saved = new (std::nothrow) ScreenCell[kBoxCells];
  if (!saved) return;
  saveRect(kBoxLeft, kBoxTop, kBoxRight, kBoxBottom, saved);
  setWindow(kBoxLeft, kBoxTop, kBoxRight, kBoxBottom);
  textBackground(4);
  textColor(15);
  clearWindow();
  setWindow(kBoxLeft + 1, kBoxTop, kBoxRight, kBoxBottom);
  for (int i = 0; i < kHelpLines; ++i) {
    consoleWrite(helpLine(i));
    if (i + 1 < kHelpLines) consoleWrite("\r\n");
  }
  setWindow(1, 1, kScreenCols, kScreenRows);
  gotoXY(kScreenCols, kScreenRows);
  presentScreen();

  // The clock goes on while the box is open; a tenth of a second is soon enough for it.
  auto leaves = [](const LinkEvent& e) {
    return e.kind == LinkEventKind::Stop || (e.kind == LinkEventKind::Key && e.key == kKeyEsc);
  };
  for (;;) {
    LinkEvent e = link.poll(kWakeOnKey | kWakeOnStop);
    if (leaves(e)) break;
    if (e.kind == LinkEventKind::Key) continue;  // other keys do nothing
    updateStatusClock(status, 0);
    if (leaves(link.next(nowUs() + kHelpClockLookUs, kWakeOnKey | kWakeOnStop))) break;
  }

  restoreRect(kBoxLeft, kBoxTop, kBoxRight, kBoxBottom, saved);
  gotoXY(savedCol, savedRow);
  textBackground(0);
  textColor(7);
  delete[] saved;
  presentScreen();
}

}  // namespace kestrun
