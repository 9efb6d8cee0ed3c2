// How a list or configuration file is written (encoding, line ends, byte-order mark), read
// off its bytes, and the strict UTF-8 test behind it.
#include <gtest/gtest.h>

#include "core/text.h"

using namespace kestrun;

namespace {

// Checks how the form of a text is worked out from its bytes, and the UTF-8 and CP866 helpers that
// go with it. Each row of the first table pairs the bytes with the four properties expected of
// them. A valid UTF-8 text with a mark or a non-ASCII character counts as UTF-8, and the rest
// falls back to CP866.
struct FormCase {
  const char* what;
  std::string bytes;
  TextEncoding encoding;
  LineEnd lineEnd;
  bool bom;
  bool asciiOnly;
};

TEST(TextForm, ReadOffTheBytes) {
  const std::string cp866Name = CP866("Иванов");
  // Pure ASCII fits both encodings and is reported as CP866 with asciiOnly set. Without a line end
  // to go by, CR LF is assumed. In "1\r2\r" the first CR is followed by 2, so it is a line end by
  // itself. One invalid sequence makes the whole text CP866, and a leading EF BB BF is then plain
  // data, with bom false.
  const FormCase cases[] = {
      {"empty file", "", TextEncoding::Cp866, LineEnd::CrLf, false, true},
      {"ASCII with CR LF", "12345671\r\n", TextEncoding::Cp866, LineEnd::CrLf, false, true},
      {"ASCII with LF", "12345671\n7654321?\n", TextEncoding::Cp866, LineEnd::Lf, false, true},
      {"CR alone", "1\r2\r", TextEncoding::Cp866, LineEnd::Cr, false, true},
      {"a final CR may be a cut CR LF", "12345671\r", TextEncoding::Cp866, LineEnd::CrLf, false, true},
      {"first line end decides", "a\nb\r\n", TextEncoding::Cp866, LineEnd::Lf, false, true},
      {"CP866 name", "12345671 " + cp866Name + "\r\n", TextEncoding::Cp866, LineEnd::CrLf, false, false},
      {"UTF-8 name", "12345671 Иванов\n", TextEncoding::Utf8, LineEnd::Lf, false, false},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" "12345671 Иванов\r\n", TextEncoding::Utf8, LineEnd::CrLf, true, false},
      {"BOM alone is UTF-8", "\xEF\xBB\xBF", TextEncoding::Utf8, LineEnd::CrLf, true, false},
      {"UTF-8 broken further on", "Иванов \xC0\x80\n", TextEncoding::Cp866, LineEnd::Lf, false, false},
      {"BOM bytes in a CP866 file", "\xEF\xBB\xBF\x80\n", TextEncoding::Cp866, LineEnd::Lf, false, false},
  };
  for (const FormCase& c : cases) {
    TextForm f = detectTextForm(c.bytes);
    EXPECT_EQ(f.encoding, c.encoding) << c.what;
    EXPECT_EQ(f.lineEnd, c.lineEnd) << c.what;
    EXPECT_EQ(f.bom, c.bom) << c.what;
    EXPECT_EQ(f.asciiOnly, c.asciiOnly) << c.what;
  }
}

TEST(TextForm, StrictUtf8) {
  // The refused rows sit on the limits of the encoding: C0 AF and E0 80 AF would both decode to
  // 2F, ED A0 80 to U+D800 and F4 90 80 80 to U+110000.
  const std::pair<const char*, bool> cases[] = {
      {"plain", true},
      {"\xD0\x98", true},                  // И
      {"\xE2\x94\x80", true},              // ─
      {"\xF0\x9F\x93\x9E", true},          // a telephone sign, four bytes
      {"\xD0", false},                     // cut short
      {"\xE2\x94", false},
      {"\xC0\xAF", false},                 // overlong '/'
      {"\xE0\x80\xAF", false},             // overlong '/'
      {"\xED\xA0\x80", false},             // a surrogate
      {"\xF4\x90\x80\x80", false},         // above U+10FFFF
      {"\x80", false},                     // a lone continuation byte
      {"\xFF", false},
      {"\xD0\x41", false},                 // continuation missing
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(isValidUtf8(text), valid) << text;
}

TEST(TextForm, UnmappedCharactersAreCounted) {
  // Starting from -1 shows that a count of 0 is really written.
  int unmapped = -1;
  EXPECT_EQ(utf8ToCp866("Иван", &unmapped), CP866("Иван"));
  EXPECT_EQ(unmapped, 0);
  // A character without a CP866 form becomes one question mark, however many bytes it took: three
  // each here.
  EXPECT_EQ(utf8ToCp866("Ivan \xE2\x82\xAC \xE4\xB8\xAD", &unmapped), "Ivan ? ?");  // € and 中
  EXPECT_EQ(unmapped, 2);
}

TEST(TextForm, LineEndBytes) {
  EXPECT_EQ(lineEndBytes(LineEnd::CrLf), "\r\n");
  EXPECT_EQ(lineEndBytes(LineEnd::Lf), "\n");
  EXPECT_EQ(lineEndBytes(LineEnd::Cr), "\r");
}

}  // namespace
