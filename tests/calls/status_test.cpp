// The status line cell by cell (template, indicators, clock, free memory), the clock's
// once-a-second redraw, the call record's format, and the help box drawn, kept ticking and
// taken away again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "aon/decoder.h"
#include "aon/request.h"
#include "calls/caller.h"
#include "calls/eventloop.h"
#include "calls/status.h"
#include "core/config.h"
#include "core/screen.h"
#include "core/text.h"
#include "lists/phonelist.h"
#include "support/run_sim.h"
#include "support/program_state.h"
#include "test_platform.h"

using namespace kestrun;

namespace {

using kestrun::cp866ToUtf8;
using kestrun::utf8ToCp866;

// Eighty screen columns, kept in UTF-8, where the Cyrillic letters and the bars take more than one
// byte; column arithmetic works only after the conversion to CP866, one byte to a column.
const std::string kTemplate =
    "A - ответить на звонок   TAB - помощь    │      │          │                    ";

// Row 1 as CP866 bytes.
std::string rowBytes(int row) {
  // The result has one byte for each of the 80 columns, so column c is at index c - 1: the clock
  // in columns 51-58 is substr(50, 8).
  std::string s;
  for (int c = 1; c <= kScreenCols; ++c) s += static_cast<char>(getCell(c, row).ch);
  return s;
}

// The column counts from 1. The text is converted before its length is taken, so it covers as many
// columns as it has letters and the row stays 80 bytes long: "390k" at column 44 replaces the
// bytes at 43 to 46.
void overlay(std::string& row, int column, const std::string& utf8) {
  std::string b = utf8ToCp866(utf8);
  row.replace(static_cast<size_t>(column - 1), b.size(), b);
}

void start() {
  calltest::install();
  testprogram::resetProgram();
}

TEST(StatusLine, TemplateIndicatorsClockAndMemory) {
  struct Case {
    int mode;
    std::vector<std::pair<int, const char*>> indicators;
  };
  // The bits of the mode have fixed places: 8 lights column 63, 1 lights column 75, and 2 and 4
  // together light 67 and 71. An indicator whose bit is clear leaves the template's blanks.
  const Case cases[] = {
      {9, {{63, "СВ"}, {75, "АОН"}}},  // the default: ring emulation and caller ID
      {0, {}},
      {15, {{63, "СВ"}, {67, "ГП"}, {71, "АА"}, {75, "АОН"}}},
      {6, {{67, "ГП"}, {71, "АА"}}},
      {1, {{75, "АОН"}}},
  };
  const std::string templateBytes = utf8ToCp866(kTemplate);
  ASSERT_EQ(templateBytes.size(), 80u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    start();
    config.Mode = static_cast<int16_t>(c.mode);
    drawStatusLine(&testprogram::status(), config.Mode);
    std::string expected = templateBytes;
    for (auto [col, text] : c.indicators) overlay(expected, col, text);
    overlay(expected, 44, "390k");  // 400000 bytes free
    overlay(expected, 51, "09:03:07");
    EXPECT_EQ(cp866ToUtf8(rowBytes(1)), cp866ToUtf8(expected));
    for (int col = 1; col <= 80; ++col) {
      int attr = col >= 51 && col <= 58 ? 0x4B : 0x4F;
      ASSERT_EQ(getCell(col, 1).attr, attr) << "column " << col;
    }
    EXPECT_EQ(getCell(42, 1).ch, 0xB3);
    EXPECT_EQ(getCell(49, 1).ch, 0xB3);
    EXPECT_EQ(getCell(60, 1).ch, 0xB3);
  }
}

TEST(StatusLine, MemoryFigureFitsItsField) {
  struct Case {
    long bytes;
    const char* text;
  };
  // Division rounds down, and the unit grows when the figure would need five digits: 10000 * 1024
  // bytes would be 10000k, so it is shown as 9M (9.77 rounded down), and 16L << 30 would be
  // 16384M, so it becomes 16G. The last unit stops at 9999, and zero and negative amounts give 0k,
  // so no figure here is longer than five characters.
  const Case cases[] = {
      {0, "0k"},
      {-5, "0k"},
      {1023, "0k"},
      {655360, "640k"},
      {9999L * 1024, "9999k"},
      {10000L * 1024, "9M"},
      {8L << 30, "8192M"},
      {16L << 30, "16G"},
      {1L << 50, "9999G"},
  };
  for (const Case& c : cases) EXPECT_STREQ(memoryFigure(c.bytes).c_str(), c.text) << c.bytes;

  // On the line: a figure of a large machine leaves the bar in column 49 and the clock alone.
  start();
  // Static, because platform still points at it when the test has ended; the next start() puts the
  // usual backend back.
  static PlatformBackend big = *calltest::backend();
  big.freeMemory = [] { return 64L << 30; };
  platform = &big;
  drawStatusLine(&testprogram::status(), config.Mode);
  EXPECT_EQ(cp866ToUtf8(rowBytes(1).substr(41, 17)), "│ 64G  │ 09:03:07");
}

TEST(StatusLine, ClockRedrawnWhenItsSecondChangesOrWhenForced) {
  start();
  drawStatusLine(&testprogram::status(), config.Mode);
  auto clockText = [] { return rowBytes(1).substr(50, 8); };
  EXPECT_EQ(clockText(), "09:03:07");
  // The X's take the clock's place and vanish only if the clock is really drawn again, which
  // comparing the same time with itself could not show.
  putChars(51, 1, "XXXXXXXX", 0x07);
  fake::advance(500000);  // 09:03:07.5
  updateStatusClock(&testprogram::status(), 0);
  EXPECT_EQ(clockText(), "XXXXXXXX");
  updateStatusClock(&testprogram::status(), 1);
  EXPECT_EQ(clockText(), "09:03:07");
  EXPECT_EQ(getCell(51, 1).attr, 0x4B);
  putChars(51, 1, "XXXXXXXX", 0x07);
  // With the 0.5 s above this makes 1.1 s, so the second goes from 07 to 08 and an unforced update
  // draws.
  fake::advance(600000);  // 09:03:08.1
  updateStatusClock(&testprogram::status(), 0);
  EXPECT_EQ(clockText(), "09:03:08");
}

TEST(StatusLine, ScrolledAwayByConsoleLinesAndBackOnRedraw) {
  start();
  drawStatusLine(&testprogram::status(), config.Mode);
  // The line break on the bottom row scrolls the whole screen, row 1 too, so the status line is
  // lost until it is drawn again and the text ends up in row 24.
  consoleWrite("line\r\n");
  EXPECT_NE(getCell(1, 1).attr, 0x4F);
  EXPECT_EQ(getCell(1, 24).ch, 'l');
  drawStatusLine(&testprogram::status(), config.Mode);
  EXPECT_EQ(cp866ToUtf8(rowBytes(1).substr(0, 22)), "A - ответить на звонок");
}

struct RecordCase {
  const char* name;
  int mode;
  const char* shortLog;  // "" = none configured
  const char* identity;  // ddd-dd-dd:c as read, "" when no number was found
  const char* caller;    // the name from the phone list, nullptr when none
  std::string expected;  // file content after two records, UTF-8; "" = no file
};

CallerNumber numberOf(const char* identity) {
  CallerNumber n{};
  if (!identity[0]) return n;
  n.found = true;
  // Places of the seven digits in ddd-dd-dd:c, with the dashes at 3 and 6 left out; the category
  // follows the colon at 9, hence index 10 below.
  const int at[7] = {0, 1, 2, 4, 5, 7, 8};
  for (int i = 0; i < 7; ++i) n.digits[i] = identity[at[i]];
  n.category = identity[10];
  return n;
}

TEST(CallRecord, Format) {
  const std::string stamp = "05/01/27 09:03:07 Caller: ";
  // Mode 8 lacks bit 1, caller identification, so nothing is written although a log is configured.
  // A number that was not found gives dashes in the same layout, while single digits not read keep
  // their '?'.
  const RecordCase cases[] = {
      {"found in the phone list", 9, "calls.log", "123-45-67:1", "Мама",
       stamp + "123-45-67 ID: 1 Мама\r\n"},
      {"not in the phone list", 1, "calls.log", "765-43-21:3", nullptr, stamp + "765-43-21 ID: 3\r\n"},
      {"number not decoded", 9, "calls.log", "", nullptr, stamp + "--------- ID: -\r\n"},
      {"undecoded digits", 1, "calls.log", "12?-45-6?:?", nullptr, stamp + "12?-45-6? ID: ?\r\n"},
      {"caller identification off", 8, "calls.log", "123-45-67:1", nullptr, ""},
      {"no call record configured", 9, "", "123-45-67:1", nullptr, ""},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    // mkdtemp writes the final name into this array, so it must be writable and start from the
    // template again for each case.
    char dir[] = "/tmp/kestrun-record-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/calls.log";
    config.Mode = static_cast<int16_t>(c.mode);
    if (c.shortLog[0]) config.AONShortLog = path.c_str();
    std::string name = c.caller ? utf8ToCp866(c.caller) : "";
    writeCallRecord(config, config.Mode, numberOf(c.identity), c.caller ? name.c_str() : nullptr);
    writeCallRecord(config, config.Mode, numberOf(c.identity), c.caller ? name.c_str() : nullptr);  // appended, not overwritten
    std::string content = simrun::readFile(path);
    EXPECT_EQ(cp866ToUtf8(content), c.expected.empty() ? "" : c.expected + c.expected);
    // rmdir takes only an empty directory, so the log goes first.
    std::remove(path.c_str());
    rmdir(dir);
  }
}

TEST(CallRecord, AnUnwritablePathIsReportedOnce) {
  start();
  config.Mode = 1;
  config.AONShortLog = "/nonexistent/dir/calls.log";
  writeCallRecord(config, config.Mode, numberOf("123-45-67:1"), nullptr);
  // The line is longer than the screen is wide: it stands on rows 23 and 24.
  std::string shown = cp866ToUtf8(rowBytes(23) + rowBytes(24));
  // Both rows come padded to 80 columns; the blanks after the text are cut before comparing.
  shown.erase(shown.find_last_not_of(' ') + 1);
  EXPECT_EQ(shown, "09:03:07 ! Ошибка записи в файл /nonexistent/dir/calls.log: No such file or directory");
  EXPECT_EQ(rowBytes(22).find_first_not_of(' '), std::string::npos) << "one line, once";
}

// The box is checked at the moment the first key is looked at, while it is open.
ScreenState boxShown;
bool boxTaken = false;

TEST(HelpBox, ShownKeptTickingAndRestored) {
  start();
  static PlatformBackend spy = *calltest::backend();
  // Takes one picture of the screen, at the first waiting key, which is the 'x' at 2.5 s. The
  // picture and its flag live outside the test because the lambda captures nothing.
  spy.keyWaiting = [] {
    bool waiting = calltest::backend()->keyWaiting();
    if (waiting && !boxTaken) {
      boxShown = screen;
      boxTaken = true;
    }
    return waiting;
  };
  platform = &spy;
  boxTaken = false;

  drawStatusLine(&testprogram::status(), config.Mode);
  // More lines than the screen has rows: the status line is scrolled away and the box opens over
  // real text, so a cell that is not restored shows up.
  for (int i = 0; i < 30; ++i) consoleWrite("some console text that fills the screen\r\n");
  gotoXY(12, 25);
  ScreenState before = screen;
  // The first three keys must neither close the box nor act: F1 would otherwise switch ring
  // emulation, which the comparison of config.Mode below would show.
  calltest::keyAt(2500, 'x');
  calltest::keyAt(2600, 0x100 + kScanF1);
  calltest::keyAt(2700, kKeyTab);
  calltest::keyAt(3000, kKeyEsc);
  int mode = config.Mode;
  showHelpBox(testprogram::link(), &testprogram::status());

  // Only ESC ended it; the other keys were swallowed.
  EXPECT_GE(fake::state().nowUs, 3000000u);
  EXPECT_TRUE(fake::state().timedKeys.empty());
  EXPECT_EQ(config.Mode, mode);

  ASSERT_TRUE(boxTaken);
  const char* lines[17] = {
      "╔═══════════════════════════ Помощь ═══════════════════════════╗",
      "║                           Kestrun                            ║",
      "║                                                              ║",
      "║ Клавиши управления:                                          ║",
      "║   F1  - включить/отключить эмуляцию сигнала вызова           ║",
      "║   F2  - включить/отключить голосовой почтовый ящик           ║",
      "║   F3  - включить/отключить автоответчик                      ║",
      "║   F4  - включить/отключить АОН                               ║",
      "║   A   - немедленно ответить на звонок                        ║",
      "║   D   - набрать произвольный номер                           ║",
      "║   L   - перейти в меню управления автодозвоном               ║",
      "║   S   - ответить в режиме SpeakerPhone                       ║",
      "║   ESC - выход из программы или отмена происходящего действия ║",
      "║   TAB - эта подсказка                                        ║",
      "║ ENTER - во время ответа переход в режим SpeakerPhone         ║",
      "║ SPACE - немедленно начать дозвон по текущему номеру          ║",
      "╚══════════════════════════════════════════════════════════════╝",
  };
  for (int i = 0; i < 17; ++i) {
    int row = 6 + i;
    std::string text;
    for (int col = 9; col <= 72; ++col) text += static_cast<char>(boxShown.cells[row - 1][col - 1].ch);
    EXPECT_EQ(cp866ToUtf8(text), lines[i]) << "row " << row;
    // The coloured area is a column wider than the frame on each side, 8 and 73 around 9 to 72,
    // and those two columns are blank.
    for (int col = 8; col <= 73; ++col)
      ASSERT_EQ(boxShown.cells[row - 1][col - 1].attr, 0x4F) << "row " << row << " col " << col;
    EXPECT_EQ(boxShown.cells[row - 1][7].ch, ' ');
    EXPECT_EQ(boxShown.cells[row - 1][72].ch, ' ');
  }
  // Outside the box nothing changed; the cursor waited in the corner.
  EXPECT_EQ(boxShown.cells[4][7].ch, before.cells[4][7].ch);
  EXPECT_EQ(boxShown.cells[22][73].ch, before.cells[22][73].ch);
  EXPECT_EQ(boxShown.cursorCol, 80);
  EXPECT_EQ(boxShown.cursorRow, 25);
  // The clock went on while the box was open.
  std::string clock;
  for (int col = 51; col <= 58; ++col) clock += static_cast<char>(boxShown.cells[0][col - 1].ch);
  // The picture was taken 2.5 s after 09:03:07, so second 09 shows that the clock ran on beside
  // the open box.
  EXPECT_EQ(clock, "09:03:09");

  // Afterwards: the screen as it was (but for the clock), the cursor back, grey on black.
  for (int row = 2; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col) {
      ASSERT_EQ(screen.cells[row - 1][col - 1].ch, before.cells[row - 1][col - 1].ch) << row << "," << col;
      ASSERT_EQ(screen.cells[row - 1][col - 1].attr, before.cells[row - 1][col - 1].attr);
    }
  EXPECT_EQ(screen.cursorCol, 12);
  EXPECT_EQ(screen.cursorRow, 25);
  EXPECT_EQ(screen.textAttr, 0x07);
  // The window is the full screen again, so later output is not confined to the box.
  EXPECT_EQ(screen.winLeft, 1);
  EXPECT_EQ(screen.winBottom, 25);
}

}  // namespace
