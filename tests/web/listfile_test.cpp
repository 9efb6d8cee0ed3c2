// List files as the web page reads and writes them: Kestrun's view of the entries, the
// file's own form kept on a rewrite, and what the line checks refuse.
#include <gtest/gtest.h>

#include "core/text.h"
#include "web/listfile.h"

using namespace kestrun;

using kestrun::LineEnd;
using kestrun::TextEncoding;
using kestrun::TextForm;

namespace {

TEST(ListFile, ReadAsKestrunLoadsIt) {
  std::string bytes = std::string("; list\r\n\r\n123-45-67/1\t") + CP866("Иванов") + "  ; x\r\nbad\r\n7654321? " +
                      CP866("Бух") + "\r\n";
  ListDocument doc = readListDocument(ListType::Phone, bytes);
  EXPECT_EQ(doc.form.encoding, TextEncoding::Cp866);
  EXPECT_EQ(doc.form.lineEnd, LineEnd::CrLf);
  EXPECT_EQ(doc.text, "; list\n\n123-45-67/1\tИванов  ; x\nbad\n7654321? Бух\n");
  ASSERT_EQ(doc.entries.size(), 2u);
  EXPECT_EQ(doc.entries[0].line, 3);
  EXPECT_EQ(doc.entries[0].number, "123-45-67/1");
  EXPECT_EQ(doc.entries[0].pattern, "12345671");
  EXPECT_EQ(doc.entries[0].name, "Иванов  ");  // blanks before the comment belong to the name
  EXPECT_EQ(doc.entries[1].line, 5);
  ASSERT_EQ(doc.problems.size(), 1u);
  EXPECT_EQ(doc.problems[0].line, 4);
  EXPECT_EQ(doc.version, listVersion(bytes));
  EXPECT_NE(doc.version, listVersion(bytes + " "));

  // Past 100 entries Kestrun stops reading: the lines after are said to be unread (blank and
  // comment lines need no word).
  std::string many;
  for (int i = 0; i < 120; ++i) many += "1234567" + std::to_string(i % 10) + "\n";
  many += "; a comment\nbad\n";
  ListDocument full = readListDocument(ListType::Black, many);
  EXPECT_EQ(full.entries.size(), 100u);
  ASSERT_EQ(full.problems.size(), 21u);
  EXPECT_EQ(full.problems[0].line, 101);
  EXPECT_EQ(full.problems[20].line, 122);
  EXPECT_NE(full.problems[20].message.find("past the 100th entry"), std::string::npos);
  // An entry that an earlier one already matches is marked: it is never the one that counts.
  ListDocument twice = readListDocument(ListType::Phone, "123-45-67/? A\n123-45-67/1 B\n7654321? C\n");
  EXPECT_EQ(twice.entries[1].coveredBy, 1);
  EXPECT_EQ(twice.entries[2].coveredBy, 0);
}

TEST(ListFile, WrittenInTheFilesOwnForm) {
  struct Case {
    const char* what;
    TextForm form;
    std::string text;
    std::string bytes;
  } cases[] = {
      {"CP866, CR LF", {TextEncoding::Cp866, LineEnd::CrLf, false, false}, "123-45-67/1 Иван\n; c\n",
       std::string("123-45-67/1 ") + CP866("Иван") + "\r\n; c\r\n"},
      {"UTF-8, LF, BOM", {TextEncoding::Utf8, LineEnd::Lf, true, false}, "123-45-67/1 Иван\n",
       "\xEF\xBB\xBF" "123-45-67/1 Иван\n"},
      {"a BOM sent is not doubled", {TextEncoding::Utf8, LineEnd::Lf, true, false}, "\xEF\xBB\xBF" "1234567? x\n",
       "\xEF\xBB\xBF" "1234567? x\n"},
      {"CR LF sent", {TextEncoding::Cp866, LineEnd::Lf, false, true}, "1234567? a\r\n\r\n", "1234567? a\n\n"},
      {"no final line end", {TextEncoding::Cp866, LineEnd::CrLf, false, true}, "1234567? a", "1234567? a\r\n"},
      {"empty", {TextEncoding::Cp866, LineEnd::CrLf, false, true}, "", ""},
  };
  for (const Case& c : cases) {
    std::string bytes;
    ListProblem p;
    ASSERT_TRUE(buildListFile(ListType::Phone, c.text, c.form, nullptr, &bytes, &p)) << c.what << ": " << p.message;
    EXPECT_EQ(bytes, c.bytes) << c.what;
  }
  // Read and written again, a file comes out as it was.
  std::string file = "\xEF\xBB\xBF; Телефоны\n123-45-67/1 Иван\n\n7654321? Пётр ; отдел\n";
  ListDocument doc = readListDocument(ListType::Phone, file);
  std::string again;
  ListProblem p;
  ASSERT_TRUE(buildListFile(ListType::Phone, doc.text, doc.form, &doc, &again, &p));
  EXPECT_EQ(again, file);
}

TEST(ListFile, LimitsOfALine) {
  TextForm utf8{TextEncoding::Utf8, LineEnd::Lf, false, false};
  TextForm cp866{TextEncoding::Cp866, LineEnd::CrLf, false, false};
  std::string bytes;
  ListProblem p;
  // 254 bytes is a line Kestrun reads whole; in UTF-8 a Cyrillic name takes two bytes a letter.
  std::string name120(120, 'x');
  std::string cyr130;
  for (int i = 0; i < 130; ++i) cyr130 += "ж";
  EXPECT_TRUE(buildListFile(ListType::Phone, "1234567? " + name120 + "\n", cp866, nullptr, &bytes, &p));
  EXPECT_TRUE(buildListFile(ListType::Phone, "1234567? " + cyr130 + "\n", cp866, nullptr, &bytes, &p));
  EXPECT_FALSE(buildListFile(ListType::Phone, "1234567? " + cyr130 + "\n", utf8, nullptr, &bytes, &p));
  EXPECT_EQ(p.line, 1);
  EXPECT_TRUE(bytes.empty());
  // A phone-list line needs a name; a black-list line takes none.
  EXPECT_FALSE(buildListFile(ListType::Phone, "; a\n1234567?\n", cp866, nullptr, &bytes, &p));
  EXPECT_EQ(p.line, 2);
  EXPECT_TRUE(buildListFile(ListType::Black, "1234567?\n", cp866, nullptr, &bytes, &p));
  EXPECT_FALSE(buildListFile(ListType::Black, "1234567? Ivan\n", cp866, nullptr, &bytes, &p));
}

}  // namespace
