// Code page 866 text: the program's own character set.
// Literals are written in UTF-8 in the source and turned into CP866 bytes at compile
// time (CP866("...")); the renderer turns CP866 cells back into Unicode.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrun {

// Unicode code point of every CP866 byte, as drawn on a PC text screen
// (0x01..0x1F are the PC glyphs: 0x10 and 0x11 the arrows, and so on).
extern const char32_t kCp866ToUnicode[256];

// Compile-time table, the same as kCp866ToUnicode; used by the consteval encoder.
namespace detail {
constexpr char32_t cp866Upper(int b) {
  // 0x80..0xFF
  constexpr char32_t t[128] = {
      0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A,
      0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425,
      0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430,
      0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B,
      0x043C, 0x043D, 0x043E, 0x043F, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
      0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
      0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
      0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
      0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x0440, 0x0441, 0x0442,
      0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D,
      0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E, 0x00B0,
      0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0};
  return t[b - 0x80];
}

constexpr int unicodeToCp866(char32_t c) {
  if (c < 0x80) return static_cast<int>(c);
  for (int b = 0x80; b < 0x100; ++b)
    if (cp866Upper(b) == c) return b;
  return -1;
}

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
  for (std::size_t i = 0; i + 1 < N;) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    char32_t cp = 0;
    int extra = 0;
    if (c < 0x80) { cp = c; extra = 0; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
    else { cp = c & 0x07; extra = 3; }
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += 1 + extra;
    int b = unicodeToCp866(cp);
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

// Run-time conversions for the renderer, the headless console and the tests.
std::string cp866ToUtf8(std::string_view cp866);
std::string utf8ToCp866(std::string_view utf8);  // unmappable characters become '?'
// The same, counting in *unmapped the characters that became '?' for want of a CP866 form.
std::string utf8ToCp866(std::string_view utf8, int* unmapped);
// Appends one code point as UTF-8.
void appendUtf8(std::string& out, char32_t cp);

// How a text file is written, as read off its bytes, so that a rewrite keeps it.
enum class TextEncoding { cp866, utf8 };
enum class LineEnd { crlf, lf, cr };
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
