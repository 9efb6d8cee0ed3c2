// The V.253 modem's answers as Kestrun reads them: the format list of AT+VSM=? and the
// choice made from it, the caller-ID report line, the lists of test commands, the country
// and the class the modem is in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modem/dialect.h"

using namespace kestrun;

namespace {

// Builds one line of a format list with the number, name and rates put in as written. line("131",
// "ULAW", 8) gives 131,"ULAW",8,0,(8000),(0),(0) and a line end, and a caller that passes rates
// must bring the brackets along.
std::string line(const char* number, const char* name, int bits, const char* rates = "(8000)") {
  return std::string(number) + ",\"" + name + "\"," + std::to_string(bits) + ",0," + rates + ",(0),(0)\r\n";
}

// Each row hands a whole answer and a line speed to chooseAudioFormat. Together the rows fix the
// order of preference: 16-bit linear where the line is fast enough, then mu-law, unsigned 8-bit,
// and signed 8-bit or A-law after it, with 16-bit on a slow line when nothing else is listed.
TEST(AudioFormatChoice, BestFormatOfTheListForTheLine) {
  // This one list serves two rows, so the speed alone makes the difference: 131 at 115200, 133 at
  // 460800.
  const std::string conexant = "\r\n" + line("128", "8-BIT LINEAR", 8) + line("129", "ADPCM", 4) +
                               line("130", "UNSIGNED PCM", 8) + line("131", "ULAW", 8) + line("132", "ALAW", 8) +
                               line("133", "LINEAR", 16) + "\r\nOK\r\n";
  struct Case {
    const char* name;
    std::string answer;
    // Samples at 8000 Hz need 8000 bytes a second in 8 bits, about 80000 bit/s with start and stop
    // bits, which 115200 carries. In 16 bits they need about 160000, which it does not.
    int32_t baud;
    bool found;
    // Where two lines offer the same format the earlier one is expected: of 1 and 130, both
    // UNSIGNED PCM, the row wants 1.
    int number;
    // Name and bits must agree, so ULAW or UNSIGNED PCM with 16 bits is not found. Without a name
    // the code itself decides: 4 is mu-law, 5 is A-law, 140 is nothing. The row for code 5 leaves
    // out the name field altogether, so the bits come second there.
    AudioEncoding encoding;
    // A block is 160 samples, 20 ms at 8000 Hz: 160 bytes in 8 bits, 320 in 16.
    int blockBytes;
  } cases[] = {
      {"mu-law on a 115200 line", conexant, 115200, true, 131, AudioEncoding::Ulaw, 160},
      {"16-bit where the line carries it", conexant, 460800, true, 133, AudioEncoding::S16, 320},
      {"16-bit when it is all there is", line("133", "LINEAR", 16), 115200, true, 133, AudioEncoding::S16, 320},
      {"8-bit linear before A-law", line("132", "ALAW", 8) + line("1", "UNSIGNED PCM", 8), 115200, true, 1,
       AudioEncoding::U8, 160},
      {"signed 8-bit", line("0", "SIGNED PCM", 8), 115200, true, 0, AudioEncoding::S8, 160},
      {"A-law alone", line("132", "ALAW", 8), 115200, true, 132, AudioEncoding::Alaw, 160},
      {"names in any case, +VSM: prefix", "+VSM: 4,\"g.711u\",8,0,(8000),(0),(0)\r\n", 115200, true, 4,
       AudioEncoding::Ulaw, 160},
      {"8000 inside a list of rates", line("131", "ULAW", 8, "(7200,8000,11025)"), 115200, true, 131,
       AudioEncoding::Ulaw, 160},
      {"8000 inside a range", line("131", "ULAW", 8, "(4800-9600)"), 115200, true, 131, AudioEncoding::Ulaw, 160},
      {"no 8000 Hz", line("131", "ULAW", 8, "(7200,11025)"), 115200, false, 0, AudioEncoding::Gsm, 33},
      {"ADPCM only", line("129", "ADPCM", 4), 115200, false, 0, AudioEncoding::Gsm, 33},
      {"an unknown name", line("140", "CELP", 8), 115200, false, 0, AudioEncoding::Gsm, 33},
      {"mu-law of 16 bits is no mu-law", line("131", "ULAW", 16), 115200, false, 0, AudioEncoding::Gsm, 33},
      {"a line cut short", "131,\"ULAW\",8", 115200, false, 0, AudioEncoding::Gsm, 33},
      // The spellings of the two families.
      {"Conexant: bare rates, unsigned PCM", "\r\n1,\"UNSIGNED PCM\",8,0,8000,0,0\r\n129,\"IMA ADPCM\",4,0,8000,0,0\r\n"
       "130,\"UNSIGNED PCM\",8,0,8000,0,0\r\n140,\"2 Bit ADPCM\",2,0,8000,0,0\r\nOK\r\n",
       115200, true, 1, AudioEncoding::U8, 160},
      {"USR: 8-bit linear is unsigned", line("128", "8-BIT LINEAR", 8) + line("133", "G.729", 1), 115200, true, 128,
       AudioEncoding::U8, 160},
      {"USR: mu-law over 8-bit linear", line("128", "8-BIT LINEAR", 8, "(7200,8000,11025)") +
       line("129", "16-BIT LINEAR", 16, "(7200,8000,11025)") + line("131", "8-BIT ULAW", 8, "(7200,8000,11025)"),
       115200, true, 131, AudioEncoding::Ulaw, 160},
      {"unsigned before signed", line("0", "SIGNED PCM", 8) + line("2", "unsigned pcm", 8), 115200, true, 2,
       AudioEncoding::U8, 160},
      {"a range in brackets", line("4", "ULAW", 8, "(7200-11025)"), 115200, true, 4, AudioEncoding::Ulaw, 160},
      {"+VSM: prefix with a bare rate", "+VSM: 1,\"UNSIGNED PCM\",8,0,8000,0,0\r\n", 115200, true, 1,
       AudioEncoding::U8, 160},
      {"the recommendation's codes without names", "0,,8,0,8000,0,0\r\n4,\"\",8,0,(8000),(0),(0)\r\n", 115200,
       true, 4, AudioEncoding::Ulaw, 160},
      {"code 5 without a name is A-law", "5,8,0,(8000),(0),(0)\r\n", 115200, true, 5, AudioEncoding::Alaw, 160},
      {"a code without a name that is not the recommendation's", "140,,8,0,8000,0,0\r\n", 115200, false, 0,
       AudioEncoding::Gsm, 33},
      {"16-bit unsigned is unreadable", line("7", "UNSIGNED PCM", 16), 460800, false, 0, AudioEncoding::Gsm, 33},
      {"nothing but OK", "\r\nOK\r\n", 115200, false, 0, AudioEncoding::Gsm, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FormatChoice got = chooseAudioFormat(c.answer, c.baud);
    EXPECT_EQ(got.found, c.found);
    // A row that expects no format ends here; its number, encoding and block size are not
    // compared.
    if (!c.found) continue;
    EXPECT_EQ(got.format.number, c.number);
    EXPECT_EQ(got.format.encoding, c.encoding);
    EXPECT_EQ(got.format.blockBytes, c.blockBytes);
  }
}

// Why a list gives what it gives, and VoiceFormat's code taken as written.
TEST(AudioFormatChoice, TheReadingSaysWhy) {
  // Codes 1 and 130 are the same format, with an unreadable one between them. The automatic choice
  // is 1, so a result of 130 can only come from the wanted code.
  const std::string conexant =
      "1,\"UNSIGNED PCM\",8,0,8000,0,0\r\n129,\"IMA ADPCM\",4,0,8000,0,0\r\n130,\"UNSIGNED PCM\",8,0,8000,0,0\r\nOK\r\n";
  FormatReading r = readFormatList(conexant, 115200);
  ASSERT_EQ(r.verdict, FormatVerdict::Chosen);
  // Fatal on a mismatch, because offered[1] is read below. The unreadable 129 and the second
  // UNSIGNED PCM both count, the OK line does not.
  ASSERT_EQ(r.offered.size(), 3u);
  EXPECT_EQ(r.offered[1].code, 129);
  EXPECT_EQ(r.offered[1].name, "IMA ADPCM");
  EXPECT_EQ(r.offered[1].encoding, AudioEncoding::Gsm);  // unreadable
  // The rate is judged apart from the encoding: a format Kestrun cannot read is still noted as
  // offered at 8000 Hz.
  EXPECT_TRUE(r.offered[1].at8000);
  EXPECT_EQ(r.why, "1 \"UNSIGNED PCM\": 8-bit unsigned linear, the best at 8000 Hz for this line");

  struct Case {
    const char* name;
    std::string answer;
    // The code VoiceFormat asks for; -1 leaves the choice to the list.
    int wanted;
    // Two verdicts cover two causes each. NotOffered stands for a code that is missing and for one
    // that is listed but unreadable; No8000 also stands for a list at 8000 Hz in which nothing is
    // readable.
    FormatVerdict verdict;
    int code;
  } cases[] = {
      {"VoiceFormat names a listed code", conexant, 130, FormatVerdict::Chosen, 130},
      {"VoiceFormat names an unreadable code", conexant, 129, FormatVerdict::NotOffered, 0},
      {"VoiceFormat names a code not listed", conexant, 131, FormatVerdict::NotOffered, 0},
      {"nothing but other lines", "\r\nOK\r\n", -1, FormatVerdict::NothingUnderstood, 0},
      {"formats, none at 8000 Hz", line("131", "ULAW", 8, "(11025)"), -1, FormatVerdict::No8000, 0},
      {"formats, none readable", line("129", "ADPCM", 4), -1, FormatVerdict::No8000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FormatReading got = readFormatList(c.answer, 115200, c.wanted);
    EXPECT_EQ(got.verdict, c.verdict) << got.why;
    // The reason has to be filled in for every verdict, success included.
    EXPECT_FALSE(got.why.empty());
    if (c.verdict == FormatVerdict::Chosen) {
      EXPECT_EQ(got.chosen.number, c.code);
    }
  }
}

// The rows fix the order of the search: label 7 first, even when +VSP is there, then a label whose
// letters include T, M and S, then +VSP, and at last two empty commands for a modem with no
// speakerphone.
TEST(Speakerphone, TheModemsOwnWay) {
  // No label here joins all three letters: ST lacks M, MT lacks S and MSH lacks T. Adding 21 "TMS"
  // completes the set, and the order of the letters does not matter.
  const std::string conexant =
      "0,\"\",00000000,00000000,00000000\r\n1,\"T\",00000000,00000000,00000000\r\n"
      "5,\"ST\",00000000,00000000,00000000\r\n8,\"M\",00000000,00000000,00000000\r\n"
      "9,\"MT\",00000000,00000000,00000000\r\n14,\"MSH\",00000000,00000000,00000000\r\nOK\r\n";
  struct Case {
    const char* name;
    std::string answer;
    bool vsp;
    const char* on;
    // The way off follows the way on: label 0 for any +VLS label, AT+VSP=0 for +VSP.
    const char* off;
  } cases[] = {
      {"7 listed bare", "0,1,4,5,7\r\nOK\r\n", false, "AT+VLS=7", "AT+VLS=0"},
      {"7 inside a range", "(0-7)\r\n", false, "AT+VLS=7", "AT+VLS=0"},
      {"7 before +VSP", "0,1,7\r\n", true, "AT+VLS=7", "AT+VLS=0"},
      {"a label that joins microphone, speaker and line", conexant + "21,\"TMS\",0,0,0\r\n", false, "AT+VLS=21",
       "AT+VLS=0"},
      {"Conexant: no such label, +VSP", conexant, true, "AT+VSP=1", "AT+VSP=0"},
      {"none at all", conexant, false, "", ""},
      {"no answer to +VLS=?, +VSP", "", true, "AT+VSP=1", "AT+VSP=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpeakerphoneChoice got = chooseSpeakerphone(c.answer, c.vsp);
    EXPECT_EQ(got.on, c.on);
    EXPECT_EQ(got.off, c.off);
  }
  EXPECT_TRUE(labelListed(conexant, 14));
  // Labels listed one by one make no range: 5 and 8 are there, 7 is not.
  EXPECT_FALSE(labelListed(conexant, 7));
}

// An 8 in the AT#CLS list decides for Usr, even if AT+FCLASS lists 8 too. Otherwise an 8 in the
// AT+FCLASS list means V253, and Auto comes back when neither answer settles it.
TEST(DialectDetection, FromTheClassLists) {
  struct Case {
    const char* name;
    // Class 8 may be written out or lie inside a range, as in (0-10), but 8.0 does not count as 8.
    const char* fclass;  // AT+FCLASS=?
    const char* cls;     // AT#CLS=?
    ModemKind kind;
  } cases[] = {
      {"Sportster", "0,1,2.0\r\nOK\r\n", "0,1,2,8\r\nOK\r\n", ModemKind::Usr},
      {"a Sportster that lists +FCLASS=8 too", "0,1,2.0,8\r\n", "0,1,2,8\r\n", ModemKind::Usr},
      {"Conexant", "0,1,1.0,8\r\nOK\r\n", "", ModemKind::V253},
      {"USR 56K USB", "\r\n0,1,1.0,2,2.0,8\r\n\r\nOK\r\n", "", ModemKind::V253},
      {"bracketed with a prefix", "+FCLASS: (0-2,8)\r\n", "", ModemKind::V253},
      {"a range over 8", "(0-10)\r\n", "", ModemKind::V253},
      {"8.0 is no voice class", "0,1,8.0\r\n", "", ModemKind::Auto},
      {"a data and fax modem", "0,1,2\r\n", "", ModemKind::Auto},
      {"nothing answered", "", "", ModemKind::Auto},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dialectFromAnswers(c.fclass, c.cls), c.kind);
  }
}

// Three outcomes are told apart: digits give true and the number, P or O gives false and an empty
// string, and any other line gives false and leaves the buffer alone. The digits end at the first
// blank, so "12 34" gives "12".
TEST(CallerIdReport, TheNumberOfAnNmbrLine) {
  struct Case {
    const char* line;
    bool found;
    // A null pointer here means that the buffer must keep its earlier text.
    const char* number;
  } cases[] = {
      {"NMBR = 4951234567\r", true, "4951234567"},
      {"NMBR=1234567", true, "1234567"},
      {"\nNMBR = 12 34", true, "12"},
      {"NMBR = P\r", false, ""},
      {"NMBR = O\r", false, ""},
      {"NAME = IVANOV\r", false, nullptr},
      {"DATE = 1224\r", false, nullptr},
      {"NMBR 4951234567", false, nullptr},
      {"RING\r", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Filled anew for each row, so that an untouched buffer can be told from an emptied one.
    char out[21] = "unchanged";
    EXPECT_EQ(callerIdReport(c.line, out, sizeof out), c.found);
    EXPECT_STREQ(out, c.number ? c.number : "unchanged");
  }
  // Five bytes hold four digits and the closing zero. The result is still true, so the caller is
  // not told of the cut.
  char small[5];
  EXPECT_TRUE(callerIdReport("NMBR = 4951234567", small, sizeof small));
  EXPECT_STREQ(small, "4951");  // cut to the room given
}

// The lines of a report as both families space them, into one record.
TEST(CallerIdReport, TheWholeReport) {
  struct Case {
    const char* name;
    std::vector<const char*> lines;
    // Digits only: the plus of +74951234567 is dropped.
    const char* number;
    // The letter sent in place of a number, or 0. A number that comes later clears it: after O and
    // then 123 it is 0 again.
    char absent;
    // Blanks inside a name are kept, and a long name is cut to its first 50 characters.
    const char* callerName;
    const char* date;
    const char* time;
  } cases[] = {
      {"Conexant spacing", {"DATE = 0731\r", "TIME = 1610\r", "NMBR = 4951234567\r", "NAME = IVANOV PETR\r"},
       "4951234567", 0, "IVANOV PETR", "0731", "1610"},
      {"USR spacing", {"DATE=0731", "TIME=1610", "NMBR=+74951234567", "NAME=IVANOV"}, "74951234567", 0, "IVANOV",
       "0731", "1610"},
      {"withheld", {"NMBR = P\r"}, "", 'P', "", "", ""},
      {"unavailable, then a number (a later report)", {"NMBR = O", "NMBR = 123"}, "123", 0, "", "", ""},
      {"other lines are no report", {"RING\r", "MESG = 060342\r", "OK\r"}, "", 0, "", "", ""},
      {"a name longer than kept", {"NAME = 0123456789012345678901234567890123456789012345678901234567"}, "", 0,
       "01234567890123456789012345678901234567890123456789", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts empty for each row, so a field whose line never came must read as an empty string.
    CallerReport r{};
    for (const char* line : c.lines) takeCallerIdLine(line, &r);
    EXPECT_STREQ(r.number, c.number);
    EXPECT_EQ(r.absent, c.absent);
    EXPECT_STREQ(r.name, c.callerName);
    EXPECT_STREQ(r.date, c.date);
    EXPECT_STREQ(r.time, c.time);
  }
  CallerReport r{};
  EXPECT_TRUE(takeCallerIdLine("NMBR = P", &r));
  EXPECT_FALSE(takeCallerIdLine("MESG = 1", &r));
  // A withheld number is still a report, although the number field stays empty; only the untouched
  // record below counts as not heard.
  EXPECT_TRUE(reportHeard(r));
  EXPECT_FALSE(reportHeard(CallerReport{}));
}

// The country of AT+GCI? and the list of AT+GCI=?, as modems print them, with the echo of the
// command and the result word around them.
TEST(ModemCountry, TheCodeAndTheListAsModemsPrintThem) {
  struct Case {
    const char* name;
    const char* answer;
    // The first code of the answer, so for a list it is the first one listed, and empty when there
    // is none.
    std::string current;             // countryOf
    // Codes come out as two capital hex digits: b4 becomes B4 and 9 becomes 09. Words and longer
    // numbers such as RUSSIA and 123 are passed over, as is the echoed command.
    std::vector<std::string> codes;  // countriesListed
  } cases[] = {
      {"the query", "\r\n+GCI: B5\r\n\r\nOK\r\n", "B5", {"B5"}},
      {"echoed, in small letters", "AT+GCI?\r\r\n+gci: b8\r\nOK\r\n", "B8", {"B8"}},
      {"the list in brackets", "+GCI: (00,B4,B5,B8)\r\nOK\r\n", "00", {"00", "B4", "B5", "B8"}},
      {"a bare list with blanks", "AT+GCI=?\r\n(00, b4 ,B5)\r\nOK\r\n", "00", {"00", "B4", "B5"}},
      {"a code of one digit", "+GCI: (0,9,B5)\r\n", "00", {"00", "09", "B5"}},
      {"what is no code", "+GCI: (RUSSIA,B8,123)\r\nERROR\r\n", "B8", {"B8"}},
      {"nothing", "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(countryOf(c.answer), c.current);
    EXPECT_EQ(countriesListed(c.answer), c.codes);
  }
  // Sixty and more countries in one line, as the Conexant class lists them.
  std::string many = "+GCI: (";
  // Writes 0 to 69 as two hex digits each, with a comma before all but the first; 69 is 4 * 16 +
  // 5, hence the "45" expected last. The std::string(1, ...) makes the sum a string, since adding
  // plain characters to a literal would move a pointer.
  for (int k = 0; k < 70; ++k) many += (k ? "," : "") + std::string(1, "0123456789ABCDEF"[k / 16]) +
                                       "0123456789ABCDEF"[k % 16];
  EXPECT_EQ(countriesListed(many + ")\r\nOK\r\n").size(), 70u);
  EXPECT_EQ(countriesListed(many + ")\r\n").back(), "45");
}

// The value is looked for in the list itself, whether bare, bracketed, a range, prefixed or after
// an echo: (0-2) holds 1, (0) does not, and ERROR holds nothing.
TEST(ModemAnswers, TestListsAndTheClassInUse) {
  EXPECT_TRUE(valueListed("(0-2)\r\nOK\r\n", 1));
  EXPECT_TRUE(valueListed("+VCID: (0,1)\r\n", 1));
  EXPECT_TRUE(valueListed("AT+VCID=?\r\r\n0,1\r\nOK\r\n", 1));
  EXPECT_FALSE(valueListed("(0)\r\nOK\r\n", 1));
  EXPECT_FALSE(valueListed("ERROR\r\n", 1));
  EXPECT_TRUE(labelListed("+VLS: 0,1,4,5,7\r\n", 7));

  struct Case {
    const char* answer;
    // The class is compared as text, which keeps 1.0 apart from 1; an answer without a class gives
    // an empty string.
    const char* cls;
  } cases[] = {
      {"0\r\nOK\r\n", "0"},        {"AT+FCLASS?\r\r\n8\r\nOK\r\n", "8"},
      {"+FCLASS: 1.0\r\nOK\r\n", "1.0"}, {"\r\nOK\r\n", ""},
      {"ERROR\r\n", ""},           {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(classOf(c.answer), c.cls) << c.answer;
}

}  // namespace
