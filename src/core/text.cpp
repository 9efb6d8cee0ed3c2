// Run-time conversions between code page 866 and UTF-8.
#include "core/text.h"

namespace kestrun {

std::string cp866ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (unsigned char c : text) {
    // Control bytes in a text stream stay controls; only screen cells show glyphs.
    if (c < 0x20 || c == 0x7F) out += static_cast<char>(c);
    else appendUtf8(out, kCp866Glyphs[c]);
  }
  return out;
}

std::string utf8ToCp866(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    long cp = nextCodePoint(utf8, &i);
    if (cp < 0) {
      out += '?';
      break;
    }
    int found = cp866FromUnicode(static_cast<char32_t>(cp));
    out += found < 0 ? '?' : static_cast<char>(found);
  }
  return out;
}

}  // namespace kestrun
