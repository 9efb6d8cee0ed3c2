// The terminal's pure parts: curses keys as DOS key codes, PC attributes as curses
// colours, CP866 cells as the glyphs drawn.
#include <curses.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/posix_internal.h"

using namespace kestrun;

namespace {

// One read as curses reports it. The return code decides how the value is taken: with KEY_CODE_YES
// it is a key number, with OK a character, so Enter may arrive either way. The expected codes
// stand in the order the program gets them: an extended key is a 0 followed by its scan code, so
// F1 is 0, 0x3B.
struct KeyCase {
  const char* what;
  int rc;
  uint32_t value;
  std::vector<int> dos;  // empty: the key is dropped
};

TEST(KeyDecoding, CursesKeysBecomeDosCodes) {
  const KeyCase cases[] = {
      {"F1", KEY_CODE_YES, static_cast<uint32_t>(KEY_F(1)), {0, 0x3B}},
      {"F2", KEY_CODE_YES, static_cast<uint32_t>(KEY_F(2)), {0, 0x3C}},
      {"F3", KEY_CODE_YES, static_cast<uint32_t>(KEY_F(3)), {0, 0x3D}},
      {"F4", KEY_CODE_YES, static_cast<uint32_t>(KEY_F(4)), {0, 0x3E}},
      {"F10", KEY_CODE_YES, static_cast<uint32_t>(KEY_F(10)), {0, 0x44}},
      {"F12", KEY_CODE_YES, static_cast<uint32_t>(KEY_F(12)), {0, 0x86}},
      {"Up", KEY_CODE_YES, KEY_UP, {0, 0x48}},
      {"Left", KEY_CODE_YES, KEY_LEFT, {0, 0x4B}},
      {"Right", KEY_CODE_YES, KEY_RIGHT, {0, 0x4D}},
      {"Down", KEY_CODE_YES, KEY_DOWN, {0, 0x50}},
      {"Delete", KEY_CODE_YES, KEY_DC, {0, 0x53}},
      {"keypad Enter", KEY_CODE_YES, KEY_ENTER, {13}},
      {"Backspace key", KEY_CODE_YES, KEY_BACKSPACE, {8}},
      {"mouse", KEY_CODE_YES, KEY_MOUSE, {}},
      {"Enter as LF", OK, '\n', {13}},
      {"Enter as CR", OK, '\r', {13}},
      {"Tab", OK, '\t', {9}},
      {"DEL byte", OK, 127, {8}},
      {"Ctrl-H", OK, 8, {8}},
      {"ESC", OK, 27, {27}},
      {"letter", OK, 'a', {'a'}},
      {"capital", OK, 'L', {'L'}},
      {"digit", OK, '7', {'7'}},
      {"space", OK, ' ', {' '}},
      {"NUL would fake an extended key", OK, 0, {}},
      {"Cyrillic capital A", OK, 0x0410, {0x80}},
      {"Cyrillic small ya", OK, 0x044F, {0xEF}},
      {"Cyrillic small yo", OK, 0x0451, {0xF1}},
      {"no place in CP866", OK, 0x4E2D, {}},
      {"curses error", ERR, 0, {}},
  };
  for (const KeyCase& c : cases) {
    posix::DosKey key = posix::dosKeyFromCurses(c.rc, c.value);
    // Built from the count, so a missing or surplus code fails as well as a wrong one, and a
    // dropped key must give a count of 0.
    std::vector<int> got(key.codes, key.codes + key.count);
    EXPECT_EQ(got, c.dos) << c.what;
  }
}

TEST(Colours, SixteenColourTerminalGivesEachAttributeItsOwnPair) {
  // Every attribute maps to a pair whose colours are the PC ones, intensity in the colour.
  const short pcToCurses[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                               COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
  std::vector<int> seen;
  // Stops at 127 because bit 7 is the blink bit and chooses no colour: 16 foregrounds on 8 grounds
  // make the 128 attributes.
  for (int attr = 0; attr < 128; ++attr) {
    posix::CursesStyle s = posix::cursesStyle(static_cast<uint8_t>(attr), 256, 32767);
    short fg = -1, bg = -1;
    ASSERT_TRUE(posix::cursesPairColours(s.pair, 256, 32767, &fg, &bg)) << attr;
    // The PC and curses number colours differently (blue is 1 and red 4 on the PC, the reverse in
    // curses), hence the table. For 0x1E the foreground is 6, so yellow 3 plus intensity 8 gives
    // 11; the ground is 1, so blue 4.
    EXPECT_EQ(fg, pcToCurses[attr & 7] + (attr & 8)) << attr;
    EXPECT_EQ(bg, pcToCurses[(attr >> 4) & 7]) << attr;
    EXPECT_EQ(s.attrs & A_BOLD, 0u) << attr;
    seen.push_back(s.pair);
  }
  // std::unique drops only adjacent repeats, so the pairs must be sorted first; it returns the end
  // only when no two attributes share a pair.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

TEST(Colours, EightColourTerminalUsesBoldAndKeepsPlainTextOnPairZero) {
  struct Case {
    uint8_t attr;
    short fg, bg;  // -1: pair 0, the terminal's own grey on black
    bool bold, blink;
  };
  const Case cases[] = {
      {0x07, -1, -1, false, false},                    // plain console text
      {0x0F, -1, -1, true, false},                     // highlighted console text
      {0x4F, COLOR_WHITE, COLOR_RED, true, false},     // the status line
      {0x4B, COLOR_CYAN, COLOR_RED, true, false},      // its clock
      {0x1E, COLOR_YELLOW, COLOR_BLUE, true, false},
      {0x70, COLOR_BLACK, COLOR_WHITE, false, false},
      {0x00, COLOR_BLACK, COLOR_BLACK, false, false},  // black on black stays invisible
      {0xC7, COLOR_WHITE, COLOR_RED, false, true},     // blink bit
  };
  // The attribute splits the same way here, but intensity becomes bold: 0x4F is white 7, bit 3 for
  // bold, and ground 4, red. 0xC7 has bit 3 clear and bit 7 set, so it blinks without bold.
  for (const Case& c : cases) {
    posix::CursesStyle s = posix::cursesStyle(c.attr, 8, 64);
    EXPECT_EQ((s.attrs & A_BOLD) != 0, c.bold) << int(c.attr);
    EXPECT_EQ((s.attrs & A_BLINK) != 0, c.blink) << int(c.attr);
    short fg = -1, bg = -1;
    // Pair 0 stands for the terminal's own colours, so there is no foreground or ground to
    // compare.
    if (c.fg < 0) {
      EXPECT_EQ(s.pair, 0) << int(c.attr);
      continue;
    }
    ASSERT_TRUE(posix::cursesPairColours(s.pair, 8, 64, &fg, &bg)) << int(c.attr);
    // Pair numbers run from 0 to one below the terminal's count, so 63 is the last usable here.
    EXPECT_LT(s.pair, 64);
    EXPECT_EQ(fg, c.fg) << int(c.attr);
    EXPECT_EQ(bg, c.bg) << int(c.attr);
  }
}

// Without colours only attributes can tell cells apart: 0x4F has a ground other than black, hence
// reverse, and its intensity bit gives bold. One pair for each attribute would take 16 x 8 = 128,
// more than the 64 offered in the last check.
TEST(Colours, TerminalWithoutColourShowsColouredGroundReversed) {
  EXPECT_EQ(posix::cursesStyle(0x07, 0, 0).attrs, static_cast<unsigned long>(A_NORMAL));
  EXPECT_EQ(posix::cursesStyle(0x4F, 0, 0).attrs, static_cast<unsigned long>(A_REVERSE | A_BOLD));
  EXPECT_EQ(posix::cursesStyle(0x4F, 0, 0).pair, 0);
  // Sixteen colours but too few pairs for one each: the eight-colour scheme.
  EXPECT_NE(posix::cursesStyle(0x4F, 16, 64).attrs & A_BOLD, 0u);
}

// Control codes in a cell are pictures, not actions: 0x10 draws a triangle and 0x00 a blank. The
// Cyrillic cells run opposite to the key test, where 0x0410 typed becomes 0x80.
TEST(Glyphs, CellsAreDrawnWithTheirPcGlyphs) {
  const std::pair<uint8_t, wchar_t> cases[] = {
      {0x00, L' '},    {0x10, 0x25BA}, {0x11, 0x25C4}, {'A', L'A'},    {0x7F, 0x2302},
      {0x80, 0x0410},  {0xA0, 0x0430}, {0xB3, 0x2502}, {0xC4, 0x2500}, {0xC9, 0x2554},
      {0xCD, 0x2550},  {0xBB, 0x2557}, {0xBA, 0x2551}, {0xDB, 0x2588}, {0xEF, 0x044F},
      {0xF0, 0x0401},  {0xFC, 0x2116}, {0xFF, 0x00A0},
  };
  for (auto [ch, glyph] : cases) EXPECT_EQ(posix::cellGlyph(ch), glyph) << int(ch);
}

}  // namespace
