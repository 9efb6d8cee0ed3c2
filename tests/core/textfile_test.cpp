// Text files as the configuration and the lists are read: line ends of every kind, the
// byte-order mark, UTF-8 or CP866, the 254-character pieces of a longer line, and files
// that are no text files at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "core/textfile.h"
#include "platform/platform.h"
#include "support/run_sim.h"

using namespace kestrun;

namespace {

using kestrun::TextEncoding;

// Turns byte strings and real files into text lines and checks the pieces that come out. linesOf
// takes the bytes through the whole chain, from textFileFromBytes to a reader that is started once
// and asked for lines until it returns false. A Line keeps the CP866 text with the number of
// characters that had no CP866 form, and its equality lets whole vectors be compared. The last
// test reads from disk instead, to see which paths are refused.
struct Line {
  std::string cp866;
  int unmapped;
  bool operator==(const Line&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Line. It
// converts to UTF-8 to keep failure messages readable.
void PrintTo(const Line& l, std::ostream* os) { *os << '"' << kestrun::cp866ToUtf8(l.cp866) << "\" " << l.unmapped; }

// A pieceLength of 0 leaves lines whole; encoding is filled in only when the caller passes a
// pointer.
std::vector<Line> linesOf(const std::string& bytes, size_t pieceLength, TextEncoding* encoding = nullptr) {
  TextFile file = textFileFromBytes(bytes);
  if (encoding) *encoding = file.encoding;
  TextLineReader reader;
  startTextLines(&reader, file, pieceLength);
  std::vector<Line> out;
  TextLine line;
  while (nextTextLine(&reader, &line)) out.push_back({line.cp866, line.unmapped});
  return out;
}

TEST(TextLines, LineEndsByteOrderMarkAndEncoding) {
  const std::string ivan = CP866("Иван");
  // In a line, a character CP866 lacks becomes this one byte, not the question mark that
  // utf8ToCp866 puts.
  const std::string sub(1, kNoCp866Form);
  struct Case {
    const char* what;
    std::string bytes;
    TextEncoding encoding;
    std::vector<Line> lines;
  };
  // In the mixed row, CR LF ends "a", the lone LF ends an empty line, the next CR ends "b", the CR
  // after it ends another empty line, and "c" counts without any end.
  const std::vector<Case> cases = {
      {"empty file", "", TextEncoding::Cp866, {}},
      {"CR LF", "a\r\nb\r\n", TextEncoding::Cp866, {{"a", 0}, {"b", 0}}},
      {"LF", "a\nb\n", TextEncoding::Cp866, {{"a", 0}, {"b", 0}}},
      {"CR alone", "a\rb\r", TextEncoding::Cp866, {{"a", 0}, {"b", 0}}},
      {"mixed ends, empty lines kept", "a\r\n\nb\r\rc", TextEncoding::Cp866,
       {{"a", 0}, {"", 0}, {"b", 0}, {"", 0}, {"c", 0}}},
      {"no line end after the last line", "a\r\nlast", TextEncoding::Cp866, {{"a", 0}, {"last", 0}}},
      {"blanks stay for the readers to judge", "a \t\n", TextEncoding::Cp866, {{"a \t", 0}}},
      {"CP866 bytes stay as they are", CP866("Иван\r\n"), TextEncoding::Cp866, {{ivan, 0}}},
      {"UTF-8 becomes CP866", "Иван\n", TextEncoding::Utf8, {{ivan, 0}}},
      {"the byte-order mark is skipped", "\xEF\xBB\xBF" "Иван\r\n", TextEncoding::Utf8, {{ivan, 0}}},
      {"a mark before ASCII text", "\xEF\xBB\xBF" "Rings 2\n", TextEncoding::Utf8, {{"Rings 2", 0}}},
      {"a character CP866 lacks", "Ив😀ан €\n", TextEncoding::Utf8,
       {{CP866("Ив") + sub + CP866("ан ") + sub, 2}}},
      {"invalid UTF-8 is read as CP866", "\xE0\x80\x80\n", TextEncoding::Cp866, {{"\xE0\x80\x80", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextEncoding encoding;
    EXPECT_EQ(linesOf(c.bytes, 0, &encoding), c.lines);
    EXPECT_EQ(encoding, c.encoding);
  }
}

// Pieces of 254 characters count the line end as a reader of 254-byte pieces did: the
// described files keep their line numbers.
TEST(TextLines, PiecesOfALongerLine) {
  auto sizes = [](const std::vector<Line>& lines) {
    std::vector<size_t> out;
    for (const Line& l : lines) out.push_back(l.cp866.size());
    return out;
  };
  const std::string x253(253, 'x'), x254(254, 'x'), x300(300, 'x');
  // 253 letters and the CR fill the piece of 254, so the LF is left over and gives an empty line
  // before "z". The CR takes up room but is not part of the text, hence 253.
  EXPECT_EQ(sizes(linesOf(x253 + "\r\nz\r\n", 254)), (std::vector<size_t>{253, 0, 1}));
  EXPECT_EQ(sizes(linesOf(x254 + "\r\nz\r\n", 254)), (std::vector<size_t>{254, 0, 1}));
  // With LF alone, 253 + 1 fits in one piece and no empty line follows; one letter more, in the
  // next check, pushes the LF into a piece of its own.
  EXPECT_EQ(sizes(linesOf(x253 + "\nz\n", 254)), (std::vector<size_t>{253, 1}));
  EXPECT_EQ(sizes(linesOf(x254 + "\nz\n", 254)), (std::vector<size_t>{254, 0, 1}));
  EXPECT_EQ(sizes(linesOf(x300 + "\r\n", 254)), (std::vector<size_t>{254, 46}));
  EXPECT_EQ(sizes(linesOf(x300, 254)), (std::vector<size_t>{254, 46}));
  EXPECT_EQ(sizes(linesOf(x300 + "\r\n", 0)), (std::vector<size_t>{300}));
  // UTF-8 counts characters, not bytes: 254 Cyrillic letters are one piece.
  std::string ya;
  // Each letter takes two bytes in UTF-8, so this is 508 bytes but still 254 characters.
  for (int i = 0; i < 254; ++i) ya += "я";
  EXPECT_EQ(sizes(linesOf(ya + "\nz\n", 254)), (std::vector<size_t>{254, 0, 1}));
}

// A temporary directory, removed with its contents by the destructor, so an ASSERT that leaves the
// test early cleans up too. mkdtemp writes the final name into its argument, which is why the
// template is a local array.
struct Dir {
  std::string path;
  Dir() {
    char tmpl[] = "/tmp/kestrun-textfile-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~Dir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

TEST(ReadTextFile, WhatIsNoTextFileIsRefusedWithoutWaiting) {
  Dir dir;
  simrun::writeFile(dir.path + "/list", "12345678\n");
  // Asserted, because without the pipe its row below would only test a missing path.
  ASSERT_EQ(mkfifo((dir.path + "/fifo").c_str(), 0600), 0);
  // One byte over the limit.
  simrun::writeFile(dir.path + "/big", std::string(kTextFileMaxBytes + 1, ';'));
  struct Case {
    std::string path;
    bool read;
    const char* reason;
  };
  // The reason stays empty on success. For a missing file it is the system's own error text, while
  // the other refusals have wording of their own.
  const Case cases[] = {
      {dir.path + "/list", true, ""},
      {dir.path + "/missing", false, "No such file or directory"},
      {dir.path, false, "not a regular file"},
      {dir.path + "/fifo", false, "not a regular file"},  // would wait for a writer for ever
      {"/dev/zero", false, "not a regular file"},          // would never end
      {dir.path + "/big", false, "larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    TextFile file;
    std::string reason;
    EXPECT_EQ(readTextFile(c.path.c_str(), &file, &reason), c.read) << c.path;
    EXPECT_EQ(reason, c.reason) << c.path;
  }
}

}  // namespace
