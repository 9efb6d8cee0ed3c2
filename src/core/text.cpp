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

std::string utf8ToCp866(std::string_view utf8) { return utf8ToCp866(utf8, nullptr); }

std::string utf8ToCp866(std::string_view utf8, int* unmapped) { return utf8ToCp866(utf8, '?', unmapped); }

std::string utf8ToCp866(std::string_view utf8, char standIn, int* unmapped) {
  if (unmapped) *unmapped = 0;
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    long cp = nextCodePoint(utf8, &i);
    if (cp < 0) {
      out += standIn;
      if (unmapped) ++*unmapped;
      break;
    }
    int found = cp866FromUnicode(static_cast<char32_t>(cp));
    out += found < 0 ? standIn : static_cast<char>(found);
    if (found < 0 && unmapped) ++*unmapped;
  }
  return out;
}

std::string nameForScreen(std::string_view name) {
  for (unsigned char c : name)
    if (c >= 0x80) return isValidUtf8(name) ? utf8ToCp866(name) : std::string(name);
  return std::string(name);
}

bool isValidUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    int extra;
    char32_t cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
    else return false;
    // A three-byte sequence with two bytes left gives 2 <= 2 and is refused, so the loop below
    // cannot read past the end.
    if (bytes.size() - i <= static_cast<std::size_t>(extra)) return false;  // cut short
    for (int k = 1; k <= extra; ++k) {
      unsigned char n = static_cast<unsigned char>(bytes[i + k]);
      if ((n & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (n & 0x3F);
    }
    // The least value that needs each length, indexed by the number of continuation bytes. C0 80
    // decodes to 0, below 0x80, and is refused as overlong.
    static constexpr char32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += 1 + extra;
  }
  return true;
}

TextForm detectTextForm(std::string_view bytes) {
  TextForm form{TextEncoding::Cp866, LineEnd::CrLf, false, true};
  for (unsigned char c : bytes)
    if (c >= 0x80) { form.asciiOnly = false; break; }
  // CP866 text rarely passes as UTF-8: "Да" is 84 A0 there, and 84 cannot start a sequence.
  if (!form.asciiOnly && isValidUtf8(bytes)) form.encoding = TextEncoding::Utf8;
  // The mark is itself non-ASCII, so a file of plain ASCII behind it still counts as UTF-8.
  form.bom = form.encoding == TextEncoding::Utf8 && bytes.substr(0, 3) == "\xEF\xBB\xBF";
  std::size_t end = bytes.find_first_of("\r\n");
  if (end != std::string_view::npos) {
    if (bytes[end] == '\n') form.lineEnd = LineEnd::Lf;
    else if (end + 1 < bytes.size() && bytes[end + 1] == '\n') form.lineEnd = LineEnd::CrLf;
    else if (end + 1 < bytes.size()) form.lineEnd = LineEnd::Cr;
    // A CR that ends the file may be the first half of a CR LF cut short: CR LF then.
  }
  return form;
}

std::string_view lineEndBytes(LineEnd end) {
  switch (end) {
    case LineEnd::Lf: return "\n";
    case LineEnd::Cr: return "\r";
    case LineEnd::CrLf: break;
  }
  return "\r\n";
}

}  // namespace kestrun
