// The terminal of the posix backend: the 80 x 25 cell model drawn with ncursesw in its PC
// colours and CP866 glyphs, and the keyboard decoded into DOS key codes. The terminal is
// taken over on first use and given back whatever ends the program.
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "platform/posix_internal.h"

namespace kestrun {

namespace posix {

// ---- pure mappings (tested without a terminal) ----

// PC colour number (blue = 1, green = 2, red = 4) to the curses one (red = 1, blue = 4).
static constexpr short kPcToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                         COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Two schemes of pairs. With 16 colours and 129 pairs each PC attribute has its own pair
// 1 + bg*16 + fg. With 8 colours, pair bg*8 + (7 - fg) and intensity as bold: the grey on
// black of plain text is then pair 0, the terminal's own, so 64 pairs suffice.
static bool sixteenColours(int colours, int pairs) { return colours >= 16 && pairs >= 129; }
static bool eightColours(int colours, int pairs) { return colours >= 8 && pairs >= 64; }

CursesStyle cursesStyle(uint8_t pcAttr, int colours, int pairs) {
  int fg = pcAttr & 0x0F, bg = (pcAttr >> 4) & 0x07;
  unsigned long attrs = (pcAttr & 0x80) ? A_BLINK : A_NORMAL;
  if (sixteenColours(colours, pairs)) return {1 + bg * 16 + fg, attrs};
  if (fg & 0x08) attrs |= A_BOLD;
  if (eightColours(colours, pairs)) return {bg * 8 + (7 - (fg & 7)), attrs};
  // No colours: light on dark is plain, anything on a coloured ground is reversed.
  if (bg != 0) attrs |= A_REVERSE;
  return {0, attrs};
}

bool cursesPairColours(int pair, int colours, int pairs, short* fg, short* bg) {
  if (sixteenColours(colours, pairs)) {
    if (pair < 1 || pair > 128) return false;
    int pcFg = (pair - 1) % 16, pcBg = (pair - 1) / 16;
    *fg = static_cast<short>(kPcToCurses[pcFg & 7] + (pcFg & 8));
    *bg = kPcToCurses[pcBg];
    return true;
  }
  if (eightColours(colours, pairs)) {
    if (pair < 1 || pair > 63) return false;
    *fg = kPcToCurses[7 - pair % 8];
    *bg = kPcToCurses[pair / 8];
    return true;
  }
  return false;
}

wchar_t cellGlyph(uint8_t ch) { return static_cast<wchar_t>(kCp866Glyphs[ch]); }

DosKey dosKeyFromCurses(int rc, uint32_t value) {
  auto plain = [](int code) { return DosKey{1, {static_cast<uint8_t>(code), 0}}; };
  auto extended = [](int scan) { return DosKey{2, {0, static_cast<uint8_t>(scan)}}; };
  if (rc == KEY_CODE_YES) {
    int key = static_cast<int>(value);
    if (key >= KEY_F(1) && key <= KEY_F(10)) return extended(kScanF1 + key - KEY_F(1));
    if (key == KEY_F(11)) return extended(0x85);
    if (key == KEY_F(12)) return extended(0x86);
    switch (key) {
      case KEY_UP: return extended(kScanUp);
      case KEY_DOWN: return extended(kScanDown);
      case KEY_LEFT: return extended(kScanLeft);
      case KEY_RIGHT: return extended(kScanRight);
      case KEY_HOME: return extended(0x47);
      case KEY_END: return extended(0x4F);
      case KEY_PPAGE: return extended(0x49);
      case KEY_NPAGE: return extended(0x51);
      case KEY_IC: return extended(0x52);
      case KEY_DC: return extended(0x53);
      case KEY_BTAB: return extended(0x0F);
      case KEY_ENTER: return plain(kKeyEnter);
      case KEY_BACKSPACE: return plain(kKeyBackspace);
      default: return DosKey{0, {0, 0}};
    }
  }
  if (rc != OK) return DosKey{0, {0, 0}};
  if (value == '\n' || value == '\r') return plain(kKeyEnter);
  if (value == 127 || value == 8) return plain(kKeyBackspace);
  // A NUL would read as the start of an extended key.
  if (value == 0) return DosKey{0, {0, 0}};
  if (value < 0x80) return plain(static_cast<int>(value));
  int b = cp866FromUnicode(value);
  return b < 0 ? DosKey{0, {0, 0}} : plain(b);
}

// ---- the terminal ----

static bool tried = false;           // the take-over was attempted
static bool active = false;          // curses owns the terminal now
static SCREEN* term = nullptr;
static int colourCount = 0;          // 0 without colour
static int pairCount = 0;
static int inputFd = -1;             // standard input when it is a terminal
static ScreenCell shadow[kScreenRows][kScreenCols];  // what the terminal shows now
static bool shadowValid = false;
static ScreenCells last{};           // the screen last handed in (for a new size, and the end)
static bool lastValid = false;
// Decoded key bytes not yet read: an extended key leaves its scan code here.
static uint8_t keyBytes[8];
static int keyHead = 0, keyCount = 0;

// Curses needs a UTF-8 locale to put the glyphs out; only the character type is taken from
// the environment so that numbers keep their C form.
static void chooseLocale() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset && std::strcmp(codeset, "UTF-8") == 0) return;
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "");
}

static void initPairs() {
  for (int pair = 1; pair <= 128; ++pair) {
    short fg, bg;
    if (cursesPairColours(pair, colourCount, pairCount, &fg, &bg)) init_pair(static_cast<short>(pair), fg, bg);
  }
}

static void restoreAtExit();

static bool takeTerminal() {
  if (tried) return active;
  tried = true;
  if (!isatty(1)) return false;
  chooseLocale();
  term = newterm(nullptr, stdout, stdin);
  if (!term) return false;
  set_term(term);
  active = true;
  std::atexit(restoreAtExit);
  cbreak();  // Ctrl-C stays a signal: it asks the program to stop
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(25);
  if (has_colors() && start_color() == OK) {
    colourCount = COLORS;
    pairCount = COLOR_PAIRS;
    initPairs();
  }
  curs_set(1);
  inputFd = isatty(0) ? 0 : -1;
  shadowValid = false;
  return true;
}

bool terminalActive() { return active; }

bool terminalUsable() { return takeTerminal(); }

int terminalInputFd() { return active ? inputFd : -1; }

void terminalRestore() {
  if (!active) return;
  active = false;
  endwin();
}

// At the end the terminal's own screen comes back, and with it the shell. What the program
// last showed (its closing lines, the reason it stopped) stays readable there, as the text
// of a PC screen stays after its program ends.
static void restoreAtExit() {
  if (!active) return;
  terminalRestore();
  if (!lastValid) return;
  std::string rows[kScreenRows];
  int first = -1, end = -1;
  for (int r = 0; r < kScreenRows; ++r) {
    rows[r] = cellsToUtf8(last.cells[r], kScreenCols, true);
    if (!rows[r].empty()) {
      if (first < 0) first = r;
      end = r;
    }
  }
  std::string text;
  for (int r = first; r >= 0 && r <= end; ++r) text += rows[r] + "\n";
  writeStdout(text);
}

static void drawCell(int row, int col, const ScreenCell& cell) {
  CursesStyle style = cursesStyle(cell.attr, colourCount, pairCount);
  wchar_t text[2] = {cellGlyph(cell.ch), 0};
  cchar_t cc;
  setcchar(&cc, text, static_cast<attr_t>(style.attrs), static_cast<short>(style.pair), nullptr);
  // The bottom right cell reports an error (the cursor cannot move past it) but is drawn.
  mvadd_wch(row, col, &cc);
}

void terminalPresent(const ScreenCells& screen) {
  if (!takeTerminal()) return;
  if (shadowValid && lastValid && screen.generation == last.generation &&
      screen.cursorCol == last.cursorCol && screen.cursorRow == last.cursorRow)
    return;
  if (&screen != &last) last = screen;
  lastValid = true;
  // A terminal smaller than the screen shows its left part: the status line on top and
  // under it the bottom rows, where the console writes (an 80 x 24 terminal loses row 2,
  // not the line being written).
  int rows = LINES < kScreenRows ? LINES : kScreenRows;
  int cols = COLS < kScreenCols ? COLS : kScreenCols;
  int skipped = kScreenRows - rows;  // screen rows 2 .. skipped + 1 are not shown
  for (int t = 0; t < rows; ++t) {
    int r = t == 0 ? 0 : t + skipped;
    for (int c = 0; c < cols; ++c) {
      const ScreenCell& cell = screen.cells[r][c];
      if (shadowValid && shadow[r][c].ch == cell.ch && shadow[r][c].attr == cell.attr) continue;
      drawCell(t, c, cell);
      shadow[r][c] = cell;
    }
  }
  shadowValid = true;
  int cr = screen.cursorRow - 1, cc = screen.cursorCol - 1;
  if (cr > 0) cr = cr - skipped < 1 ? (rows > 1 ? 1 : 0) : cr - skipped;
  if (cc >= cols) cc = cols - 1;
  if (cr >= 0 && cc >= 0) move(cr, cc);
  refresh();
}

void terminalBell() {
  if (active) {
    beep();
  } else if (isatty(1)) {
    (void)!write(1, "\a", 1);
  }
}

// Takes one key from curses without waiting, if there is one, into keyBytes. Keys the
// program does not know are dropped; a new terminal size repaints everything.
static void fetchKey() {
  while (keyCount == 0) {
    wint_t value;
    int rc = get_wch(&value);
    if (rc == ERR) return;
    if (rc == KEY_CODE_YES && value == KEY_RESIZE) {
      erase();
      shadowValid = false;
      if (lastValid) terminalPresent(last);
      continue;
    }
    DosKey key = dosKeyFromCurses(rc, static_cast<uint32_t>(value));
    for (int i = 0; i < key.count; ++i) keyBytes[(keyHead + keyCount++) % 8] = key.codes[i];
  }
}

bool terminalKeyBuffered() {
  if (keyCount > 0) return true;
  if (!active || inputFd < 0) return false;
  fetchKey();
  return keyCount > 0;
}

bool terminalKeyWaiting() {
  takeTerminal();
  return terminalKeyBuffered();
}

int terminalReadKey() {
  takeTerminal();
  for (;;) {
    if (terminalKeyBuffered()) {
      int code = keyBytes[keyHead];
      keyHead = (keyHead + 1) % 8;
      --keyCount;
      return code;
    }
    // Without a keyboard nothing will be typed: the wait ends only with a stop, which
    // reads as ESC, the key that leaves every screen of the program.
    if (stopFlag()) return kKeyEsc;
    waitEvent(kNoDeadline, kWakeOnKey | kWakeOnStop);
  }
}

}  // namespace posix

}  // namespace kestrun
