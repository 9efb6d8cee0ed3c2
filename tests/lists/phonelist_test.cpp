// The black list and the phone list: the line rules as tables of file texts with the
// entries and error lines they give, the 254-character pieces, the 100-entry limit, and
// the '?' matching of the lookups.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/screen.h"
#include "core/text.h"
#include "lists/phonelist.h"
#include "support/fake_platform.h"
#include "support/temp_log.h"

using namespace kestrun;

namespace {

using kestrun::cp866ToUtf8;
using kestrun::utf8ToCp866;

// rc starts at -1, a value no test here expects, so a result that was never filled in cannot pass
// for the 0 of a file that was read or the 1 of one that could not be opened.
struct Loaded {
  int rc = -1;
  std::vector<int> errorLines;  // line numbers of the error messages, in order
  std::string log;              // the log as UTF-8
};

// mkstemp creates the file and replaces the X's in the array, which is why the template is a
// writable local. Only the name is needed: the descriptor is closed at once, and loadBytes reopens
// the path for writing and removes it at the end.
std::string tempPath() {
  char path[] = "/tmp/kestrun-list-XXXXXX";
  int fd = mkstemp(path);
  close(fd);
  return path;
}

// The lists the loaders fill, as the app keeps them.
BlackList black{};
// Both lists are shared by all the tests below and keep their entries from one test to the next,
// so a test has to load its own text before it looks anything up.
PhoneList phones{};
// These wrappers bind the shared list, which gives both loaders the one signature that loadBytes
// and loadText take as a plain function pointer.
int loadBlack(const char* path) { return loadBlackList(path, &black); }
int loadPhones(const char* path) { return loadPhoneList(path, &phones); }

// Writes the bytes as they are and loads them with load; the messages are taken from the log.
Loaded loadBytes(const std::string& bytes, int (*load)(const char*)) {
  // The platform and the screen are set up before the load, because the loaders write their
  // messages while they read.
  fake::install();
  screenReset();
  gotoXY(1, 25);
  std::string path = tempPath();
  // Binary mode keeps CR, LF and the encoding marks exactly as the case spells them.
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  Loaded out;
  {
    // The log lives only in this block, so its text has to be copied into out before the block
    // ends.
    testlog::TempLog log;
    out.rc = load(path.c_str());
    out.log = log.text();
  }
  std::remove(path.c_str());
  // Each error line is found by this text, and atoi reads the digits right after it, stopping at
  // the blank that follows: "Ошибка в строке 21 ..." gives 21. The offset is marker.size() in
  // bytes, which fits because marker and log are both UTF-8. The message about characters CP866
  // lacks has other wording, so it does not count as an error line.
  const std::string marker = "Ошибка в строке ";
  for (size_t p = out.log.find(marker); p != std::string::npos; p = out.log.find(marker, p + 1))
    out.errorLines.push_back(std::atoi(out.log.c_str() + p + marker.size()));
  return out;
}

// The text (UTF-8 turned into CP866, line ends as given), loaded with load.
Loaded loadText(const std::string& utf8, int (*load)(const char*)) { return loadBytes(utf8ToCp866(utf8), load); }

// Built from data and size, so the pattern needs no terminating zero.
std::string pattern(const NumberPattern& p) { return std::string(p.data(), p.size()); }

std::vector<std::string> blackPatterns() {
  std::vector<std::string> v;
  for (int i = 0; i < black.count; ++i) v.push_back(pattern(black.patterns[i]));
  return v;
}

struct PhoneRow {
  std::string number;
  std::string name;  // UTF-8
  // The vectors of rows are compared whole by EXPECT_EQ, which needs this operator; order and
  // count are therefore checked along with the texts.
  bool operator==(const PhoneRow&) const = default;
};

std::vector<PhoneRow> phoneRows() {
  std::vector<PhoneRow> v;
  for (int i = 0; i < phones.count; ++i)
    v.push_back({pattern(phones.entries[i].number), cp866ToUtf8(phones.entries[i].name)});
  return v;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PhoneRow; a failed comparison then shows the number and the name instead of raw bytes.
void PrintTo(const PhoneRow& r, std::ostream* os) { *os << r.number << " '" << r.name << "'"; }

// n counts copies, not bytes: a Cyrillic letter takes two bytes here in UTF-8 but one after
// loadText has turned it into CP866.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct BlackCase {
  const char* name;
  std::string text;
  std::vector<std::string> patterns;
  std::vector<int> errorLines;
};

TEST(BlackList, LineRules) {
  const std::vector<BlackCase> cases = {
      {"empty file", "", {}, {}},
      {"blank and comment lines only", "   \r\n\t\r\n; a comment\r\n  \t; indented comment\r\n\r\n",
       {}, {}},
      {"eight digits", "12345678\r\n", {"12345678"}, {}},
      {"seven digits and '?' with blanks and a comment", "123-45-67?   ; any category\r\n",
       {"1234567?"}, {}},
      {"separators are skipped", "123-45-67/8\r\n(123)45-67?\r\n+7 \r\n",
       {"12345678", "1234567?"}, {3}},
      {"leading blanks, tab after the number", " \t 87654321\t\r\n", {"87654321"}, {}},
      {"last line without a line end", "11111111\r\n22222222", {"11111111", "22222222"}, {}},
      {"too few digits", "1234567\r\n", {}, {1}},
      {"a digit after the eighth", "123456789\r\n", {}, {1}},
      {"a character after the eighth", "123-45-67?x\r\n", {}, {1}},
      {"a word after the number", "12345678 word\r\n", {}, {1}},
      {"comment right after the number", "12345678;x\r\n", {"12345678"}, {}},
      {"bad lines do not stop the loading; numbers count blank and comment lines",
       "\r\n; list\r\n1234567\r\n12345678\r\n\r\n12345678 x\r\n99999999\r\n",
       {"12345678", "99999999"}, {3, 6}},
      {"Unix line ends read as well", "12345678\n1234567\n22222222\n", {"12345678", "22222222"},
       {2}},
  };
  for (const BlackCase& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded r = loadText(c.text, loadBlack);
    // Bad lines leave the result at 0; only a file that cannot be opened changes it.
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(blackPatterns(), c.patterns);
    EXPECT_EQ(r.errorLines, c.errorLines);
  }
}

TEST(BlackList, ErrorMessageText) {
  Loaded r = loadText("\r\n123\r\n", loadBlack);
  // The whole log is compared, so this also shows that the blank first line is counted but gives
  // no message of its own.
  EXPECT_EQ(r.log, "09:03:07 ! Ошибка в строке 2 \"черного\" списка\r\n");
}

TEST(BlackList, MissingFileIsOneAndEmptiesTheTable) {
  // One entry is loaded first, so the zero count at the end comes from the failed load and not
  // from a table that was empty already.
  loadText("12345678\r\n", loadBlack);
  ASSERT_EQ(black.count, 1);
  EXPECT_EQ(loadBlack("/nonexistent/kestrun/black.lst"), 1);
  EXPECT_EQ(black.count, 0);
}

// A physical line is read in pieces of 254 characters, each parsed and numbered as a line.
TEST(BlackList, LongLinesAreReadInPiecesOf254) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> patterns;
    std::vector<int> errorLines;
  };
  const std::vector<Case> cases = {
      {"254 blanks, then a number in the second piece",
       repeat(" ", 254) + "12345678\r\n1\r\n", {"12345678"}, {3}},
      {"a number with 246 blanks fills the first piece; the rest is a bad line of its own",
       "12345678" + repeat(" ", 246) + "x\r\n", {"12345678"}, {2}},
      {"253 characters and CR end the first piece; the LF left over is no error",
       "12345678" + repeat(" ", 245) + "\r\n1\r\n", {"12345678"}, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded r = loadText(c.text, loadBlack);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(blackPatterns(), c.patterns);
    EXPECT_EQ(r.errorLines, c.errorLines);
  }
}

TEST(BlackList, StopsSilentlyAtOneHundredEntries) {
  std::string text;
  for (int i = 0; i < 150; ++i) {
    if (i == 20) text += "bad\r\n";   // line 21: reported
    if (i == 120) text += "bad\r\n";  // after the 100th entry: not read
    char line[16];
    std::snprintf(line, sizeof line, "%08d\r\n", i);
    text += line;
  }
  Loaded r = loadText(text, loadBlack);
  EXPECT_EQ(r.rc, 0);
  ASSERT_EQ(black.count, 100);
  EXPECT_EQ(pattern(black.patterns[0]), "00000000");
  EXPECT_EQ(pattern(black.patterns[99]), "00000099");
  EXPECT_EQ(r.errorLines, std::vector<int>{21});
}

struct PhoneCase {
  const char* name;
  std::string text;
  std::vector<PhoneRow> rows;
  std::vector<int> errorLines;
};

TEST(PhoneList, LineRules) {
  const std::string name60 = repeat("Щ", 30) + repeat("n", 30);
  const std::string name55 = repeat("Щ", 30) + repeat("n", 25);
  const std::vector<PhoneCase> cases = {
      {"empty file", "", {}, {}},
      {"comments only", "; phones\r\n  ;\r\n", {}, {}},
      {"number and name", "123-45-67:1 Иван Петров\r\n", {{"12345671", "Иван Петров"}}, {}},
      {"tabs become spaces, blanks before ';' stay", "1234567?\tИван\tПетров  ; friend\r\n",
       {{"1234567?", "Иван Петров  "}}, {}},
      {"blanks at the end of the line go, inner blanks stay", "87654321   Dr.  Who \t \r\n",
       {{"87654321", "Dr.  Who"}}, {}},
      {"name to the end of the file", "11111111 Last", {{"11111111", "Last"}}, {}},
      {"a name of 60 characters keeps its first 55", "22222222 " + name60 + "\r\n",
       {{"22222222", name55}}, {}},
      {"no name after the number",
       "12345678\r\n12345678   \r\n12345678 ;name\r\n12345678;name\r\n12345678",
       {}, {1, 2, 3, 4, 5}},
      {"a name and an invalid number are not stored",
       "1234567 Short\r\n123456789 Long\r\n123-45-67?x Tail\r\n12345678 Kept\r\n",
       {{"12345678", "Kept"}}, {1, 2, 3}},
      {"numbers count blank and comment lines", "\r\n;c\r\n\r\n1 x\r\n", {}, {4}},
      // A NUL would cut the name silently, an escape sequence would reach the log raw and
      // the terminal that shows it: such a line is refused (after its comment it is no matter).
      {"control characters in a name refuse its line",
       std::string("11111111 Cut") + '\0' + "Here\r\n22222222 \x1B[2JClear\r\n33333333 Bell\x07\r\n" +
           "44444444 Kept ; \x1B[0m\r\n",
       {{"44444444", "Kept "}}, {1, 2, 3}},
  };
  for (const PhoneCase& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded r = loadText(c.text, loadPhones);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(phoneRows(), c.rows);
    EXPECT_EQ(r.errorLines, c.errorLines);
  }
}

TEST(PhoneList, ErrorMessageTextAndMissingFile) {
  Loaded r = loadText("12345678\r\n", loadPhones);
  EXPECT_EQ(r.log, "09:03:07 ! Ошибка в строке 1 телефонного списка\r\n");
  EXPECT_EQ(loadPhones("/nonexistent/kestrun/phones.lst"), 1);
  EXPECT_EQ(phones.count, 0);
}

TEST(PhoneList, StopsAtOneHundredEntriesAndNamesStayTerminated) {
  std::string text;
  for (int i = 0; i < 150; ++i) {
    char line[128];
    // Eight digits, a blank, 70 letters, CR, LF and the zero take 82 bytes, so the buffer holds
    // the line uncut.
    std::snprintf(line, sizeof line, "%08d %s\r\n", i, repeat("x", 70).c_str());
    text += line;
  }
  Loaded r = loadText(text, loadPhones);
  EXPECT_EQ(r.rc, 0);
  ASSERT_EQ(phones.count, 100);
  EXPECT_EQ(pattern(phones.entries[99].number), "00000099");
  // The name is read up to its zero, so a missing terminator would show as a length other than 55.
  for (int i = 0; i < phones.count; ++i)
    ASSERT_EQ(std::string(phones.entries[i].name), repeat("x", 55));
}

// Both lists read the same from CP866 with CR LF and from UTF-8 with LF or CR, a mark or
// not; a character CP866 lacks becomes '?' in a name (said once, with its line) and never a
// wildcard in a number.
TEST(PhoneList, LineEndsAndEncodings) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<PhoneRow> rows;
    std::vector<int> errorLines;
    int unmappedLine;  // the line said to have characters CP866 lacks; 0 none
  };
  const std::vector<Case> cases = {
      {"CP866, CR LF", utf8ToCp866("; Телефоны\r\n123-45-67/1 Иван Петров\r\n"),
       {{"12345671", "Иван Петров"}}, {}, 0},
      {"UTF-8, LF", "; Телефоны\n123-45-67/1 Иван Петров\n", {{"12345671", "Иван Петров"}}, {}, 0},
      {"UTF-8, CR", "; Телефоны\r123-45-67/1 Иван Петров\r765-43-21/? Офис", 
       {{"12345671", "Иван Петров"}, {"7654321?", "Офис"}}, {}, 0},
      {"UTF-8 with a mark, CR LF", "\xEF\xBB\xBF" "123-45-67/1 Иван\r\n", {{"12345671", "Иван"}}, {}, 0},
      {"trailing blanks at the end of a UTF-8 line", "123-45-67/1 Иван  \t\n", {{"12345671", "Иван"}}, {}, 0},
      {"an empty LF line is no error", "\n\n123-45-67/1 Иван\n", {{"12345671", "Иван"}}, {}, 0},
      {"characters CP866 lacks, said once", "; 😀 in a comment\n123-45-67/1 Иван 😀\n765-43-21/2 Ω\n",
       {{"12345671", "Иван ?"}, {"76543212", "?"}}, {}, 2},
      {"no wildcard from a character CP866 lacks", "123-45-6😀/1 Иван\n", {}, {1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded r = loadBytes(c.bytes, loadPhones);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(phoneRows(), c.rows);
    EXPECT_EQ(r.errorLines, c.errorLines);
    // The text leaves out the line number so that a repeat for another line would be found too;
    // the number is checked separately below.
    const std::string told = "телефонного списка знаки вне CP866 заменены на \"?\"\r\n";
    size_t at = r.log.find(told);
    if (c.unmappedLine == 0) {
      EXPECT_EQ(at, std::string::npos) << r.log;
    } else {
      EXPECT_NE(r.log.find("! В строке " + std::to_string(c.unmappedLine) + " " + told), std::string::npos) << r.log;
      EXPECT_EQ(r.log.find(told, at + 1), std::string::npos) << "said once: " << r.log;
    }
  }
}

TEST(BlackList, LineEndsAndEncodings) {
  const std::vector<std::string> both = {"5555555?", "1234567?"};
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<int> errorLines;
  };
  const std::vector<Case> cases = {
      {"CP866, CR LF", utf8ToCp866("; Чёрный список\r\n555-55-55/?\r\n123-45-67?\r\n"), {}},
      {"UTF-8, LF", "; Чёрный список\n555-55-55/?\n123-45-67?\n", {}},
      {"UTF-8, CR, no end on the last line", "; Чёрный список\r555-55-55/?\r123-45-67?", {}},
      {"a mark and trailing blanks", "\xEF\xBB\xBF; Чёрный\n555-55-55/?  \t\n123-45-67? \n", {}},
      {"a character CP866 lacks is no wildcard", "; Чёрный\n555-55-55/?\n123-45-6😀?\n123-45-67?\n", {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded r = loadBytes(c.bytes, loadBlack);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(blackPatterns(), both);
    EXPECT_EQ(r.errorLines, c.errorLines);
  }
}

// What is no file of text is a list that cannot be opened, as a missing one is, and the
// loading never waits for it.
TEST(PhoneList, FoldersPipesAndDevicesCannotBeOpened) {
  char tmpl[] = "/tmp/kestrun-listkind-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  // Nobody writes to this pipe, so a plain blocking open for reading would wait forever. The other
  // paths fail differently: a folder has no text to read, and /dev/zero never ends.
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  fake::install();
  for (const std::string& path : {dir, dir + "/fifo", std::string("/dev/zero"), dir + "/missing"}) {
    SCOPED_TRACE(path);
    // Both counts are set to 1 by hand, so the zeros below must come from the loaders.
    phones.count = 1;
    black.count = 1;
    std::string reason;
    EXPECT_EQ(loadPhoneList(path.c_str(), &phones, &reason), 1);
    EXPECT_EQ(phones.count, 0);
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(loadBlackList(path.c_str(), &black), 1);
    EXPECT_EQ(black.count, 0);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

// Copies exactly eight characters, so k must have at least eight; the key carries no terminating
// zero.
CallerKey key(const char* k) {
  CallerKey out;
  for (int i = 0; i < 8; ++i) out[i] = k[i];
  return out;
}

TEST(Lookup, QuestionMarkMatching) {
  loadText("1234567?\r\n7654321?\r\n76543?12\r\n", loadBlack);
  struct Case {
    const char* key;
    int blacklisted;
  };
  // Matching goes position by position. "76543912" differs from "7654321?" at the sixth digit but
  // fits "76543?12", where '?' takes the 9. "7654?913" fails because its '?' meets the digit 3 in
  // both patterns that begin with 7654.
  const Case cases[] = {
      {"12345671", 1}, {"12345679", 1},  // '?' in the pattern matches any category
      {"1234567?", 1},                   // and a '?' of the key
      {"12345681", 0},                   // a digit that differs
      {"123?5671", 0},                   // '?' in the key needs '?' in the pattern
      {"76543?12", 1},                   // there it has one
      {"76543912", 1}, {"76543219", 1},  // via the third and the second entries
      {"7654?913", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(isBlacklisted(black, key(c.key)), c.blacklisted) << c.key;
}

TEST(Lookup, FirstMatchingPhoneEntryInFileOrder) {
  loadText("1234567? Anyone at home\r\n12345671 Mother\r\n9999999? Office\r\n", loadPhones);
  // Entries 0 and 1 both fit this key; the wildcard entry wins because it comes first, although
  // the second is an exact match.
  EXPECT_EQ(findPhoneEntry(phones, key("12345671")), 0);
  EXPECT_EQ(findPhoneEntry(phones, key("99999990")), 2);
  // The seventh digit is 0 where the pattern has 9; the '?' covers the eighth position only.
  EXPECT_EQ(findPhoneEntry(phones, key("99999909")), -1);
  EXPECT_EQ(findPhoneEntry(phones, key("123456?1")), -1);
}

// Entries written as the whole number a V.253 modem reports (10 digits, 11 after +7, 7 or 8)
// match that report, never a seven-digit key; a pattern entry still matches the key.
TEST(Lookup, WholeNumbersMatchTheReport) {
  Loaded r = loadText("+7(495)123-45-67\r\n84957654321\r\n8127777777\r\n+44 2071234567\r\n+4412345678\r\n"
                      "123456789012\r\n1234567?\r\n",
                      loadBlack);
  EXPECT_EQ(r.errorLines, (std::vector<int>{4, 5, 6}));  // another country's, or too many digits
  struct Case {
    const char* key;
    const char* reported;
    int blacklisted;
  } cases[] = {
      {"00000000", "4951234567", 1},  {"00000000", "74951234567", 1}, {"00000000", "84957654321", 1},
      {"00000000", "8127777777", 1},  {"00000000", "4951234568", 0},  {"00000000", "", 0},
      {"00000000", "1234567", 0},     // a short report is no whole number
      {"95123456", "", 0},            // a key never matches a whole number's entry
      {"12345671", "4957654320", 1},  // the pattern matches the key
  };
  for (const Case& c : cases)
    EXPECT_EQ(isBlacklisted(black, key(c.key), c.reported), c.blacklisted) << c.key << " " << c.reported;

  loadText("12345671 Mother\r\n+7 4951234567 Not a whole number\r\n4951234567 Ivanov\r\n", loadPhones);
  EXPECT_EQ(findPhoneEntry(phones, key("00000000"), "74951234567"), 1);
  EXPECT_STREQ(phones.entries[1].whole.data(), "4951234567");
  EXPECT_EQ(findPhoneEntry(phones, key("12345671"), "4951234567"), 0);  // file order
  EXPECT_EQ(findPhoneEntry(phones, key("12345672"), "4950000000"), -1);
}

TEST(Lookup, EmptyListsFindNothing) {
  // These loads clear what earlier tests left in the shared lists; without them the lookups would
  // run against old entries.
  loadText("; nothing\r\n", loadBlack);
  loadText("", loadPhones);
  EXPECT_EQ(isBlacklisted(black, key("12345671")), 0);
  EXPECT_EQ(findPhoneEntry(phones, key("12345671")), -1);
  EXPECT_EQ(isBlacklisted(black, key("????????")), 0);
}

}  // namespace
