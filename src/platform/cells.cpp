// UTF-8 of CP866 screen cells, for the terminal renderer, the headless console and dumps.
#include "platform/cells.h"

namespace kestrun {

// Code points up to 0xFFFF are covered, in one to three bytes; there is no four-byte form.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // 0x416 becomes 0xD0 0x96: its upper bits, then the low six.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string cellsToUtf8(const ScreenCell* cells, int count, bool trimBlanks) {
  // Only the right end is trimmed, with code 0 as blank as a space; an all-blank row gives an
  // empty string.
  if (trimBlanks)
    while (count > 0 && (cells[count - 1].ch == ' ' || cells[count - 1].ch == 0)) --count;
  std::string out;
  for (int c = 0; c < count; ++c) appendUtf8(out, kCp866Glyphs[cells[c].ch]);
  return out;
}

}  // namespace kestrun
