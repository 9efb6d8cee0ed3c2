// The text screen model: cells, cursor, window and colours, with conio-like output.
#include "core/screen.h"

#include <cstring>

#include "platform/platform.h"

namespace kestrun {

// Keeps the text screen in one global state, which the calls here change and presentScreen hands
// to the platform. Console bytes go through consolePut, which writes at the cursor inside the
// window and leaves line ends and wraps to lineFeed, where the window scrolls. The direct cell
// calls take absolute positions and leave cursor and window alone. Beside the cells, a copy of the
// current console line is kept while the window is the whole screen, and the hook receives it at
// each line end. screenReset has to run before output, because it sets the window and cursor that
// output depends on.
ScreenState screen;

namespace {

// The console's own line: what console output wrote into the line the cursor stands on,
// while the window is the whole screen. Each line end hands it to the hook as finished.
struct ConsoleLine {
  LineEndHook hook = nullptr;
  ScreenCell cells[kScreenCols];
};
ConsoleLine consoleLine;

void clearConsoleLine() {
  for (ScreenCell& c : consoleLine.cells) c = {' ', screen.textAttr};
}

}  // namespace

void presentScreen() {
  if (platform && platform->present) platform->present(screen);
}

static bool inScreen(int col, int row) {
  return col >= 1 && col <= kScreenCols && row >= 1 && row <= kScreenRows;
}

void screenReset() {
  for (auto& row : screen.cells)
    for (auto& c : row) c = {' ', 0x07};
  screen.winLeft = 1;
  screen.winTop = 1;
  screen.winRight = kScreenCols;
  screen.winBottom = kScreenRows;
  screen.cursorCol = 1;
  screen.cursorRow = 1;
  screen.textAttr = 0x07;
  ++screen.generation;
  // Comes after the attribute is set back to 0x07, because the blanks take their colour from it.
  clearConsoleLine();
}

void gotoXY(int col, int row) {
  int c = screen.winLeft + col - 1;
  int r = screen.winTop + row - 1;
  // A target outside the window is ignored whole, not clamped. With the window's left edge at 11,
  // column 5 is absolute column 15.
  if (c < screen.winLeft || c > screen.winRight || r < screen.winTop || r > screen.winBottom) return;
  screen.cursorCol = c;
  screen.cursorRow = r;
  ++screen.generation;
}

int whereX() { return screen.cursorCol - screen.winLeft + 1; }
int whereY() { return screen.cursorRow - screen.winTop + 1; }

// A rectangle that is inverted or leaves the screen changes nothing. An accepted one sends the
// cursor to its top left corner, so a caller that wants the old position back calls restoreCursor
// after this, not before.
void setWindow(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > kScreenCols || bottom > kScreenRows || left > right ||
      top > bottom)
    return;
  screen.winLeft = left;
  screen.winTop = top;
  screen.winRight = right;
  screen.winBottom = bottom;
  screen.cursorCol = left;
  screen.cursorRow = top;
  ++screen.generation;
}

void textColor(int colour) {
  screen.textAttr = static_cast<uint8_t>((screen.textAttr & 0xF0) | (colour & 0x0F));
}
void textBackground(int colour) {
  // The mask 0x8F keeps the foreground and the top bit, which this call cannot change: colour 1
  // turns 0x07 into 0x17.
  screen.textAttr = static_cast<uint8_t>((screen.textAttr & 0x8F) | ((colour & 0x07) << 4));
}

void clearWindow() {
  for (int r = screen.winTop; r <= screen.winBottom; ++r)
    for (int c = screen.winLeft; c <= screen.winRight; ++c)
      screen.cells[r - 1][c - 1] = {' ', screen.textAttr};
  screen.cursorCol = screen.winLeft;
  screen.cursorRow = screen.winTop;
  ++screen.generation;
}

static bool fullWindow() {
  return screen.winLeft == 1 && screen.winTop == 1 && screen.winRight == kScreenCols &&
         screen.winBottom == kScreenRows;
}

static void scrollWindowUp() {
  // Rows are 1-based and the array 0-based, so cells[r] is the row below row r. Going from top to
  // bottom copies each row before it is overwritten.
  for (int r = screen.winTop; r < screen.winBottom; ++r)
    for (int c = screen.winLeft; c <= screen.winRight; ++c)
      screen.cells[r - 1][c - 1] = screen.cells[r][c - 1];
  for (int c = screen.winLeft; c <= screen.winRight; ++c)
    screen.cells[screen.winBottom - 1][c - 1] = {' ', screen.textAttr};
}

// The hook must see the line before it is blanked. In a smaller window the copy is neither handed
// over nor cleared, so a half-written console line survives output in a box.
static void lineFeed() {
  if (fullWindow()) {
    if (consoleLine.hook) consoleLine.hook(consoleLine.cells);
    clearConsoleLine();
  }
  if (screen.cursorRow < screen.winBottom) ++screen.cursorRow;
  else scrollWindowUp();
}

void consolePut(char ch) {
  unsigned char c = static_cast<unsigned char>(ch);
  switch (c) {
    case '\r': screen.cursorCol = screen.winLeft; break;
    case '\n':  // the console is a text stream: a line end returns the cursor too
      screen.cursorCol = screen.winLeft;
      lineFeed();
      break;
    case '\b':
      // Backspace erases nothing and stops at the window's left edge; it does not return to the
      // row above.
      if (screen.cursorCol > screen.winLeft) --screen.cursorCol;
      break;
    case '\a':
      if (platform && platform->bell) platform->bell();
      break;
    default:
      screen.cells[screen.cursorRow - 1][screen.cursorCol - 1] = {c, screen.textAttr};
      // The copy is indexed by column alone, so text written after a CR or backspace replaces the
      // old characters here as it does on the screen.
      if (fullWindow()) consoleLine.cells[screen.cursorCol - 1] = {c, screen.textAttr};
      // The wrap happens as soon as the last column is filled, not at the next character. Eighty
      // characters and then a line end in the full window therefore finish two lines, the second
      // blank.
      if (++screen.cursorCol > screen.winRight) {
        screen.cursorCol = screen.winLeft;
        lineFeed();
      }
      break;
  }
  ++screen.generation;
}

void consoleWrite(const char* text) {
  while (*text) consolePut(*text++);
}

void putCell(int col, int row, uint8_t ch, uint8_t attr) {
  if (!inScreen(col, row)) return;
  screen.cells[row - 1][col - 1] = {ch, attr};
  ++screen.generation;
}

void putChars(int col, int row, const char* text, int attr) {
  for (; *text && inScreen(col, row); ++text, ++col) {
    ScreenCell& cell = screen.cells[row - 1][col - 1];
    cell.ch = static_cast<uint8_t>(*text);
    if (attr >= 0) cell.attr = static_cast<uint8_t>(attr);
  }
  ++screen.generation;
}

ScreenCell getCell(int col, int row) {
  if (!inScreen(col, row)) return {0, 0};
  return screen.cells[row - 1][col - 1];
}

void setAttr(int col, int row, uint8_t attr) {
  if (!inScreen(col, row)) return;
  screen.cells[row - 1][col - 1].attr = attr;
  ++screen.generation;
}

void saveRect(int left, int top, int right, int bottom, ScreenCell* buf) {
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) *buf++ = getCell(c, r);
}

void restoreRect(int left, int top, int right, int bottom, const ScreenCell* buf) {
  // The buffer advances for cells off the screen too, matching saveRect, which stores {0, 0} for
  // them; otherwise the cells after them would shift.
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c, ++buf)
      if (inScreen(c, r)) screen.cells[r - 1][c - 1] = *buf;
  ++screen.generation;
}

void setLineEndHook(LineEndHook hook) { consoleLine.hook = hook; }

CursorState saveCursor() { return CursorState{screen.cursorCol, screen.cursorRow, screen.textAttr}; }

void restoreCursor(const CursorState& state) {
  screen.cursorCol = state.col;
  screen.cursorRow = state.row;
  screen.textAttr = state.attr;
  ++screen.generation;
}

void markCells(int fromCol, int toCol, bool on) {
  const int row = screen.cursorRow;
  // The row's first column serves as the unmarked colour, so it has to stay outside the marked
  // range: once it is bright, switching off would give bright cells.
  const uint8_t base = getCell(1, row).attr;
  for (int col = fromCol; col <= toCol; ++col) setAttr(col, row, on ? getCell(col, row).attr | 0x08 : base);
}

static std::string rowUtf8(int row, bool trim) { return cellsToUtf8(screen.cells[row - 1], kScreenCols, trim); }

std::string screenRowText(int row) {
  if (row < 1 || row > kScreenRows) return {};
  return rowUtf8(row, true);
}

std::string screenDump() {
  std::string out;
  for (int r = 1; r <= kScreenRows; ++r) {
    out += rowUtf8(r, false);
    out += '\n';
  }
  return out;
}

}  // namespace kestrun
