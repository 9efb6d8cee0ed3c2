// The 80 x 25 text screen as a model in memory: CP866 characters with PC attributes,
// a cursor, an output window and text colours, with conio-like operations. The renderer
// of the platform layer repaints it; the headless console prints each finished line.
#pragma once
#include <cstdint>
#include <string>

#include "platform/cells.h"

namespace kestrun {

// The cells and the cursor the renderer is handed, with the output window and the colour of
// console output that only the model knows.
struct ScreenState : ScreenCells {
  int winLeft, winTop, winRight, winBottom;      // absolute, 1-based, inclusive
  uint8_t textAttr;                              // attribute of console output
};

extern ScreenState screen;

// Hands the screen to the renderer, which repaints what changed.
void presentScreen();

void screenReset();                               // blank screen, full window, grey on black
void gotoXY(int col, int row);                    // relative to the window, as conio
int whereX();                                     // cursor column relative to the window
int whereY();                                     // cursor row relative to the window
void setWindow(int left, int top, int right, int bottom);  // absolute, 1-based
void textColor(int colour);                       // 0..15
void textBackground(int colour);                  // 0..7
void clearWindow();                               // blanks in the current attribute, cursor home

// Console output at the cursor: CR, LF (back to the first column and down; scrolls the window on its bottom row), BS,
// BEL (the terminal bell), other bytes as characters with wrap at the window's edge.
void consolePut(char c);
void consoleWrite(const char* text);

// Direct cell access, absolute 1-based positions; out-of-range positions are ignored.
void putCell(int col, int row, uint8_t ch, uint8_t attr);
void putChars(int col, int row, const char* text, int attr /* -1 keeps the attribute */);
ScreenCell getCell(int col, int row);
void setAttr(int col, int row, uint8_t attr);

// Save and restore a rectangle (absolute, inclusive); buf holds (r-l+1)*(b-t+1) cells.
void saveRect(int left, int top, int right, int bottom, ScreenCell* buf);
void restoreRect(int left, int top, int right, int bottom, const ScreenCell* buf);

// Called with the console's line, as console output left it, each time a line end is written
// while the window is the whole screen: the headless console prints it.
using LineEndHook = void (*)(const ScreenCell* line);
void setLineEndHook(LineEndHook hook);

// The cursor and the colour of console output, to put back after drawing elsewhere.
struct CursorState {
  int col, row;  // absolute, 1-based
  uint8_t attr;
};
CursorState saveCursor();
void restoreCursor(const CursorState& state);
// Marks columns fromCol..toCol of the cursor's row bright (on), or gives them the attribute
// of the row's first column again.
void markCells(int fromCol, int toCol, bool on);

// The screen as UTF-8 text, one line per row (trailing blanks kept), for dumps and tests.
std::string screenDump();
std::string screenRowText(int row);               // one row, trailing blanks cut

}  // namespace kestrun
