// Code page 866 text: the program's own character set.
// Literals are written in UTF-8 in the source and turned into CP866 bytes at compile
// time (CP866("...")) through the glyph table the renderer draws cells with.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/cells.h"

namespace kestrun {

// The code point of the UTF-8 sequence at text[*i], and *i moved past it; -1 (and *i at the
// end) when the text ends inside the sequence.
constexpr long nextCodePoint(std::string_view text, std::size_t* i) {
  unsigned char c = static_cast<unsigned char>(text[*i]);
  char32_t cp = c;
  std::size_t extra = 0;
  if (c >= 0x80) {
    if ((c & 0xE0) == 0xC0) cp = c & 0x1F, extra = 1;
    else if ((c & 0xF0) == 0xE0) cp = c & 0x0F, extra = 2;
    else cp = c & 0x07, extra = 3;
  }
  if (*i + extra >= text.size() && extra > 0) {
    *i = text.size();
    return -1;
  }
  for (std::size_t k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[*i + k]) & 0x3F);
  *i += 1 + extra;
  return static_cast<long>(cp);
}

namespace detail {

template <std::size_t N>
struct Cp866Literal {
  char data[N]{};
  std::size_t size = 0;
  constexpr const char* c_str() const { return data; }
  constexpr std::string_view view() const { return {data, size}; }
};

template <std::size_t N>
consteval Cp866Literal<N> encodeCp866(const char (&utf8)[N]) {
  Cp866Literal<N> out{};
  std::size_t o = 0;
  const std::string_view text(utf8, N - 1);
  for (std::size_t i = 0; i < text.size();) {
    long cp = nextCodePoint(text, &i);
    int b = cp < 0 ? -1 : cp866FromUnicode(static_cast<char32_t>(cp));
    if (b < 0) throw "character has no place in code page 866";
    out.data[o++] = static_cast<char>(b);
  }
  out.data[o] = 0;
  out.size = o;
  return out;
}
}  // namespace detail

// CP866("Ожидание") is a const char* to the CP866 bytes of the UTF-8 literal,
// converted while compiling; an unmappable character is a compile error.
#define CP866(s)                                                              \
  ([]() -> const char* {                                                      \
    static constexpr auto kText = ::kestrun::detail::encodeCp866(s);          \
    return kText.c_str();                                                     \
  }())

// Run-time conversions for files and the tests.
std::string cp866ToUtf8(std::string_view cp866);
std::string utf8ToCp866(std::string_view utf8);  // unmappable characters become '?'
// The same, counting in *unmapped the characters that became '?' for want of a CP866 form.
std::string utf8ToCp866(std::string_view utf8, int* unmapped);
// The same with another stand-in than '?'.
std::string utf8ToCp866(std::string_view utf8, char standIn, int* unmapped);

// A file name as the screen and the log show it: one in UTF-8 (as this system spells names,
// and as a UTF-8 configuration gives them) in CP866; any other as it is. The name itself is
// used as it is.
std::string nameForScreen(std::string_view name);

// How a text file is written, as read off its bytes, so that a rewrite keeps it.
enum class TextEncoding { Cp866, Utf8 };
enum class LineEnd { CrLf, Lf, Cr };
struct TextForm {
  TextEncoding encoding;  // utf8 when the bytes are valid UTF-8 holding non-ASCII text
  LineEnd lineEnd;        // the first line end of the file; CR LF when there is none
  bool bom;               // a UTF-8 file that starts with the byte-order mark
  bool asciiOnly;         // no byte above 0x7F: both readings are the same
};
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes);
TextForm detectTextForm(std::string_view bytes);
// The characters of a line end as written in a file.
std::string_view lineEndBytes(LineEnd end);

}  // namespace kestrun
