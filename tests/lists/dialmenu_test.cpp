// The autodial menu on the scripted platform: its layout with twenty entries, the marks
// and the selection as keys change them, the clock and the schedule evaluated when the
// minute changes, and the screen given back as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dial_platform.h"
#include "lists/diallist.h"
#include "lists/dialmenu.h"

using namespace kestrun;

namespace {

using dialtest::keyAt;

// The screen as it stood each time the menu read a key.
std::vector<ScreenState> atKeys;

const PlatformBackend* spyBackend() {
  static PlatformBackend spy = [] {
    PlatformBackend b = *dialtest::backend();
    b.readKey = [] {
      atKeys.push_back(screen);
      return dialtest::backend()->readKey();
    };
    return b;
  }();
  return &spy;
}

DialList list{};

struct Menu : ::testing::Test {
  dialtest::Session session;
  void SetUp() override {
    atKeys.clear();
    platform = spyBackend();
  }
  void TearDown() override { list.count = 0; }
  void add(const char* file, const char* phone, const char* name, const char* time, uint8_t marks = 0) {
    DialEntry& e = list.entries[list.count];
    ASSERT_EQ(parseDialTime(time, &e), 1) << time;
    std::strcpy(e.file, file);
    std::strcpy(e.phone, phone);
    std::strcpy(e.name, kestrun::utf8ToCp866(name).c_str());
    e.flags |= marks;
    ++list.count;
  }
};

std::string rowOf(const ScreenState& s, int row) {
  std::string cp;
  for (int c = 0; c < kScreenCols; ++c) cp += static_cast<char>(s.cells[row - 1][c].ch);
  return kestrun::cp866ToUtf8(cp);
}
// An 80-cell row with texts (UTF-8) at their columns, as rowOf gives it.
std::string row(std::initializer_list<std::pair<int, std::string>> texts) {
  std::string cp(80, ' ');
  for (const auto& [col, text] : texts) {
    std::string bytes = kestrun::utf8ToCp866(text);
    cp.replace(static_cast<size_t>(col - 1), bytes.size(), bytes);
  }
  return kestrun::cp866ToUtf8(cp.substr(0, 80));
}
uint8_t attrOf(const ScreenState& s, int col, int row) { return s.cells[row - 1][col - 1].attr; }
char chOf(const ScreenState& s, int col, int row) { return static_cast<char>(s.cells[row - 1][col - 1].ch); }

TEST_F(Menu, LayoutWithTwentyEntries) {
  add("c:\\voice\\promo.wav", "2345678", "Иван Петров", "1.08:00-5.18:00");
  add("shop.wav", "3456789", "Shop", "P.00:30");
  add("a.wav", "4567890", "", "08:00-18:00");
  add("long-file-name-here.wav", "5678901", "Long", "08:00-5.18:00");
  for (int i = 4; i < kDialCapacity; ++i) add("x.wav", "1", "Z", "10:00-11:00");
  list.entries[1].end = DialClock{10, 14, 0, 0};  // last counted call 14:10
  keyAt(100, kKeyEsc);
  EXPECT_EQ(showAutodialMenu(testprogram::link(), &list, 0), 0);
  ASSERT_EQ(atKeys.size(), 1u);
  const ScreenState& s = atKeys[0];
  EXPECT_EQ(rowOf(s, 1), row({{1, "09:00:00"}, {15, "Абонент                 Телефон          Время          Файл"}}));
  EXPECT_EQ(attrOf(s, 1, 1), 0x74);
  EXPECT_EQ(attrOf(s, 15, 1), 0x7e);
  EXPECT_EQ(attrOf(s, 10, 1), 0x70);
  std::string line(80, '-');
  for (int col : {4, 35, 50, 66}) line[static_cast<size_t>(col - 1)] = '+';
  auto frame = [&](const char* dash, const char* joint) {
    std::string out;
    for (char c : line) out += c == '-' ? dash : joint;
    return out;
  };
  EXPECT_EQ(rowOf(s, 2), frame("─", "┬"));
  EXPECT_EQ(rowOf(s, 23), frame("─", "┴"));
  EXPECT_EQ(rowOf(s, 24), row({{5, "I - дозвониться немедленно    H - заморозить"}}));
  EXPECT_EQ(rowOf(s, 25), row({{5, "Up/Down - текущий абонент     ESC - возврат"}}));
  for (int col : {5, 35}) EXPECT_EQ(attrOf(s, col, 24), 0x74) << col;
  for (int col : {6, 34, 36}) EXPECT_EQ(attrOf(s, col, 24), 0x70) << col;
  for (int col : {5, 6, 8, 9, 10, 11, 35, 36, 37}) EXPECT_EQ(attrOf(s, col, 25), 0x74) << col;
  for (int col : {7, 12, 34, 38}) EXPECT_EQ(attrOf(s, col, 25), 0x70) << col;
  // Entry rows: selection arrows, marks, name, phone, schedule, file's last component.
  auto entryRow = [](const char* name, const char* phone, const char* schedule, const char* file) {
    return row({{4, "│"}, {5, name}, {35, "│"}, {36, phone}, {50, "│"}, {51, schedule}, {66, "│"}, {67, file}});
  };
  std::string first = entryRow("Иван Петров", "2345678", "1.08:00-5.18:00", "promo.wav");
  first[0] = '\x10';
  first.back() = '\x11';
  EXPECT_EQ(rowOf(s, 3), first);
  EXPECT_EQ(rowOf(s, 4), entryRow("Shop", "3456789", "P.00:30 (14:40)", "shop.wav"));
  EXPECT_EQ(rowOf(s, 5), entryRow("", "4567890", "  08:00-18:00", "a.wav"));
  // Monday to Friday, the first day kept as 0 but shown as Monday.
  EXPECT_EQ(rowOf(s, 6), entryRow("Long", "5678901", "1.08:00-5.18:00", "long-file-name-"));  // cut at column 80
  EXPECT_EQ(rowOf(s, 7), entryRow("Z", "1", "  10:00-11:00", "x.wav"));
  EXPECT_EQ(rowOf(s, 22), entryRow("Z", "1", "  10:00-11:00", "x.wav"));
  EXPECT_EQ(attrOf(s, 1, 3), 0x70);
  EXPECT_EQ(attrOf(s, 80, 3), 0x70);
  EXPECT_EQ(attrOf(s, 5, 3), 0x70);
  // Name, phone and file in the menu's colours; the schedule in the console's text colours.
  for (int col : {36, 67}) EXPECT_EQ(attrOf(s, col, 3), 0x70) << col;
  for (int col : {51, 65}) EXPECT_EQ(attrOf(s, col, 3), screen.textAttr) << col;
  EXPECT_NE(screen.textAttr, 0x70);
}

TEST_F(Menu, LeavingGivesTheScreenAndCursorBack) {
  add("a.wav", "1", "A", "08:00-18:00");
  screenReset();
  gotoXY(1, kScreenRows);
  consoleText("some text on the bottom row");
  putCell(1, 1, 'S', 0x4F);
  const ScreenState before = screen;
  keyAt(100, 0x100 + kScanDown);
  keyAt(200, 'i');
  keyAt(300, kKeyEnter);
  showAutodialMenu(testprogram::link(), &list, 0);
  EXPECT_EQ(std::memcmp(screen.cells, before.cells, sizeof screen.cells), 0);
  EXPECT_EQ(screen.cursorCol, before.cursorCol);
  EXPECT_EQ(screen.cursorRow, before.cursorRow);
  EXPECT_EQ(screen.textAttr, before.textAttr);
}

TEST_F(Menu, KeysMoveTheSelectionAndSetTheMarks) {
  const int up = 0x100 + kScanUp, down = 0x100 + kScanDown, left = 0x100 + kScanLeft,
            right = 0x100 + kScanRight, f1 = 0x100 + kScanF1;
  struct {
    const char* name;
    int cursor;
    std::vector<int> keys;  // then ESC
    int selected;
    std::vector<uint8_t> marks;  // immediate and held of the three entries
  } cases[] = {
      {"up on the first", 0, {up, left}, 0, {0, 0, 0}},
      {"down on the last", 2, {down, right}, 2, {0, 0, 0}},
      {"down twice", 0, {down, right, f1}, 2, {0, 0, 0}},
      {"a cursor past the end starts at the first", 7, {}, 0, {0, 0, 0}},
      {"immediate", 1, {'I'}, 1, {0, kDialImmediate, 0}},
      {"immediate twice", 1, {'i', 'I'}, 1, {0, 0, 0}},
      {"held", 0, {'h'}, 0, {kDialHeld, 0, 0}},
      {"immediate replaces held", 2, {'H', 'I'}, 2, {0, 0, kDialImmediate}},
      {"held replaces immediate", 2, {'i', 'h'}, 2, {0, 0, kDialHeld}},
      {"marks on two entries", 0, {'I', down, down, 'H', up, 'x'}, 1, {kDialImmediate, 0, kDialHeld}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    list.count = 0;
    add("a.wav", "1", "A", "20:00-21:00");
    add("b.wav", "2", "B", "20:00-21:00");
    add("c.wav", "3", "C", "20:00-21:00");
    uint64_t at = 0;
    for (int k : c.keys) keyAt(at += 100, k);
    keyAt(at + 100, kKeyEsc);
    EXPECT_EQ(showAutodialMenu(testprogram::link(), &list, c.cursor), c.selected);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(list.entries[i].flags & (kDialImmediate | kDialHeld), c.marks[static_cast<size_t>(i)]) << i;
  }
}

TEST_F(Menu, TheMarksAsDrawn) {
  add("a.wav", "1", "A", "08:00-18:00", kDialActive | kDialHeld);
  add("b.wav", "2", "B", "08:00-18:00");
  keyAt(100, 'i');  // held becomes immediate
  keyAt(200, 'i');  // and is cleared
  keyAt(300, 0x100 + kScanDown);
  keyAt(400, kKeyEsc);
  showAutodialMenu(testprogram::link(), &list, 0);
  ASSERT_EQ(atKeys.size(), 5u);  // the arrow is two reads
  auto marks = [](const ScreenState& s, int row) { return std::string{chOf(s, 1, row), chOf(s, 2, row), chOf(s, 3, row)}; };
  EXPECT_EQ(marks(atKeys[0], 3), "\x10" "AH");
  EXPECT_EQ(attrOf(atKeys[0], 2, 3), 0x74);
  EXPECT_EQ(attrOf(atKeys[0], 3, 3), 0x71);
  EXPECT_EQ(marks(atKeys[1], 3), "\x10" "AI");
  EXPECT_EQ(attrOf(atKeys[1], 3, 3), 0x74);
  // Opened in minute 0, so nothing is evaluated: unset marks stay in the menu's colours,
  // and the selected row's marks are blanked in them before they are drawn again.
  for (int col : {2, 3}) EXPECT_EQ(attrOf(atKeys[0], col, 4), 0x70) << col;
  EXPECT_EQ(marks(atKeys[2], 3), "\x10" "A ");
  EXPECT_EQ(attrOf(atKeys[2], 3, 3), 0x70);
  EXPECT_EQ(marks(atKeys[4], 3), " A ");
  EXPECT_EQ(marks(atKeys[4], 4), "\x10  ");
  EXPECT_EQ(chOf(atKeys[4], 80, 4), '\x11');
  EXPECT_EQ(chOf(atKeys[4], 80, 3), ' ');
}

TEST_F(Menu, AWindowThatEndsWhileOpenLosesItsMarksInTheNextMinute) {
  dialtest::setClock(3, 8, 59, 30);
  add("a.wav", "1", "A", "08:00-08:59", kDialActive | kDialHeld);
  add("b.wav", "2", "B", "09:00-10:00");
  keyAt(20000, 'x');  // 08:59:50
  keyAt(35000, 'x');  // 09:00:05
  keyAt(36000, kKeyEsc);
  showAutodialMenu(testprogram::link(), &list, 1);
  ASSERT_EQ(atKeys.size(), 3u);
  EXPECT_EQ(rowOf(atKeys[0], 1).substr(0, 8), "08:59:50");
  // The first clock update evaluates at once: both marks stay inside the window.
  EXPECT_EQ(chOf(atKeys[0], 2, 3), 'A');
  EXPECT_EQ(chOf(atKeys[0], 3, 3), 'H');
  EXPECT_EQ(chOf(atKeys[0], 2, 4), ' ');
  EXPECT_EQ(rowOf(atKeys[1], 1).substr(0, 8), "09:00:05");
  EXPECT_EQ(chOf(atKeys[1], 2, 3), ' ');
  EXPECT_EQ(chOf(atKeys[1], 3, 3), ' ');
  EXPECT_EQ(chOf(atKeys[1], 2, 4), 'A');
  // Marks redrawn after an evaluation write their blanks in the marks' red.
  for (int col : {2, 3}) EXPECT_EQ(attrOf(atKeys[1], col, 3), 0x74) << col;
  EXPECT_EQ(attrOf(atKeys[1], 3, 4), 0x74);
  EXPECT_EQ(list.entries[0].flags & (kDialActive | kDialHeld), 0);
}

TEST_F(Menu, EndsWhenTheProgramIsAskedToStop) {
  add("a.wav", "1", "A", "08:00-18:00");
  keyAt(100, 0x100 + kScanDown);
  static PlatformBackend stopping = *spyBackend();
  stopping.stopRequested = [] { return fake::state().nowUs > 5000000; };
  platform = &stopping;
  EXPECT_EQ(showAutodialMenu(testprogram::link(), &list, 0), 0);
  EXPECT_LT(fake::state().nowUs, 6000000u);
}

}  // namespace
