// The number decoder: the vote over four windows, then whole symbol strings (clean,
// repeats, unknown and wrong signals, jitter, partial receptions, nothing) through
// decodeCallerNumber; the Caller line by Digits and the identity; and the showing of a
// reading once: the lines on the console and in the log, the highlight, the speaker.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "aon/decoder.h"
#include "aon/request.h"
#include "calls/caller.h"
#include "aon_support.h"
#include "support/temp_log.h"

using namespace kestrun;

namespace {

// Signals in time order, `per` windows each.
std::string windows(const std::string& signals, int per = 4) {
  std::string out;
  for (char s : signals) out.append(per, s);
  return out;
}

struct Decoded {
  std::string text;      // the Debug lines and the Caller line, as shown
  std::string callerId;  // the identity, "" when none
};

SymbolString symbolsOf(const std::string& symbols) {
  SymbolString s{};
  EXPECT_LE(symbols.size() + 5, sizeof s.text);
  std::memset(s.text, 'x', sizeof s.text);
  std::memcpy(s.text, symbols.data(), symbols.size());
  s.count = static_cast<int>(symbols.size());
  s.text[s.count] = 0;
  return s;
}

Decoded decode(const std::string& symbols, int digits = 7, bool debug = false) {
  CallerNumber n = decodeCallerNumber(symbolsOf(symbols), debug);
  char line[48], id[kCallerIdSize];
  callerLine(n, digits, line, sizeof line);
  callerIdentity(n, id, sizeof id);
  return {std::string(debug ? n.debug : "") + line + "\r\n", id};
}

class Decoder : public ::testing::Test {
 protected:
  aontest::Fixture fixture;
};

TEST_F(Decoder, VoteOverFourWindows) {
  struct Case {
    const char* text;
    int p;
    char strict, lenient;
  };
  const Case cases[] = {
      {"1111", 0, '1', '1'},
      {"1112", 0, '1', '1'},
      {"2111", 0, '1', '1'},
      {"1221", 0, '2', '2'},   // the middle pair decides
      {"1122", 0, '?', '1'},   // two and two: lenient takes the earlier in the alphabet
      {"2211", 0, '?', '1'},
      {"R_R_", 0, '?', '_'},   // '_' comes before 'R' in the alphabet
      {"1234", 0, '?', '?'},
      {"1?2?", 0, '?', '?'},
      {"??2?", 0, '?', '?'},   // three '?' win
      {"1123", 0, '?', '1'},
      // Positions outside the string hold no symbol.
      {"11", -2, '?', '1'},    // positions -2, -1 count nothing: '1' twice, p+1 outside
      {"1", -1, '?', '?'},     // p+1 = 0 is '1', p+2 is outside and equals nothing
      {"55", 1, '?', '?'},
      {"555", 0, '5', '5'},
      {"555", 1, '?', '5'},    // p+2 outside: no middle pair, '5' twice
      {"xx11", 0, '?', '1'},   // foreign bytes are no symbols
  };
  for (const Case& c : cases) {
    int n = static_cast<int>(std::strlen(c.text));
    EXPECT_EQ(voteSymbol(c.text, n, c.p, VoteMode::Strict), c.strict) << c.text << " at " << c.p;
    EXPECT_EQ(voteSymbol(c.text, n, c.p, VoteMode::Lenient), c.lenient) << c.text << " at " << c.p;
  }
}

TEST_F(Decoder, SymbolStringsToNumbers) {
  struct Case {
    const char* what;
    std::string symbols;
    const char* shown;     // after "Caller: "
    const char* callerId;  // "" when none
  };
  const std::string clean = windows("_17654321_17654321_17654321");
  std::string wrongDigit = clean, lostDigit = clean;
  wrongDigit.replace(4 * 9 + 4 * 4, 4, "9999");  // digit 5 of the middle packet heard as 9
  lostDigit.replace(4 * 9 + 4 * 4, 4, "????");
  std::mt19937 rng(3);
  std::string jittered;
  for (char s : std::string("_17654321_17654321_17654321_17654321"))
    jittered.append(3 + rng() % 3, s);  // 30 to 50 ms a signal
  const Case cases[] = {
      {"three clean packets", clean, "123-45-67 ID: 1", "123-45-67:1"},
      {"four packets, cut mid-signal", windows("_17654321_17654321_17654321_17654321").substr(7),
       "123-45-67 ID: 1", "123-45-67:1"},
      {"starting and ending mid-packet", windows("_17654321_17654321_17654321").substr(16, 80),
       "123-45-67 ID: 1", "123-45-67:1"},
      {"a repeated digit", windows("_765R4321_765R4321_765R4321"), "123-44-56 ID: 7",
       "123-44-56:7"},
      {"a category equal to the last digit", windows("_R7654321_R7654321_R7654321"),
       "123-45-67 ID: 7", "123-45-67:7"},
      {"an 'R' as the first digit", windows("_1765432R_1765432R_1765432R"), "?23-45-67 ID: 1",
       "?23-45-67:1"},
      {"a wrong digit corrected from the packets around it", wrongDigit, "123-45-67 ID: 1",
       "123-45-67:1"},
      {"an unheard digit taken from the packet after it", lostDigit, "123-45-67 ID: 1",
       "123-45-67:1"},
      {"signal lengths of 30 to 50 ms", jittered, "123-45-67 ID: 1", "123-45-67:1"},
      {"one packet split by the start", windows("4321_1765"), "123-45-67 ID: 1", "123-45-67:1"},
      {"a short reception: one digit unheard", windows("321_1765"), "123-?5-67 ID: 1",
       "123-?5-67:1"},
      {"four unknown digits: shown with '?'", windows("21_17"), "12?-?" "?-?7 ID: 1",
       "12?-?" "?-?7:1"},
      {"five unknown: no number", windows("1_17"), "---------", ""},
      {"unknown signals between known ones", windows("_1?6?4?2?_1?6?4?2?_1?6?4?2?"),
       "?2?-4?-6? ID: 1", "?2?-4?-6?:1"},
      {"digits but no start signal", windows("17654321176543211765432117654321"), "---------", ""},
      {"nothing received", "", "---------", ""},
      {"silence (the detector's '1')", std::string(144, '1'), "---------", ""},
      {"unknown symbols only", std::string(144, '?'), "---------", ""},
  };
  for (const Case& c : cases) {
    Decoded d = decode(c.symbols);
    EXPECT_EQ(d.text, std::string("         Caller: ") + c.shown + "\r\n") << c.what;
    EXPECT_EQ(d.callerId, c.callerId) << c.what;
  }
}

TEST_F(Decoder, DebugPrintsReversedSymbolsAndTheDecodedArray) {
  std::string symbols = windows("_17654321_17654321_17654321");  // 108 symbols
  std::string reversed(symbols.rbegin(), symbols.rend());
  std::string padded = reversed + "????";
  Decoded d = decode(symbols, 7, true);
  std::string expected = "   " + padded.substr(0, 75) + "\r\n   " + padded.substr(75) + "\r\n" +
                         "   Number: 12345671_12345671_12345671_?\r\n" +
                         "         Caller: 123-45-67 ID: 1\r\n";
  EXPECT_EQ(d.text, expected);
  // Without a start signal the array is empty.
  d = decode("1234", 7, true);
  EXPECT_EQ(d.text, "   4321????\r\n   Number: \r\n         Caller: ---------\r\n");
}

TEST_F(Decoder, DigitsShortenTheLineButNotTheIdentity) {
  const std::string symbols = windows("_17654321_17654321_17654321");
  const char* shown[8] = {nullptr,           "67 ID: 1",      "5-67 ID: 1",       "45-67 ID: 1",
                          "45-67 ID: 1",     "3-45-67 ID: 1", "23-45-67 ID: 1",   "123-45-67 ID: 1"};
  for (int digits = 1; digits <= 7; ++digits) {
    Decoded d = decode(symbols, digits);
    EXPECT_EQ(d.text, std::string("         Caller: ") + shown[digits] + "\r\n") << digits;
    // The lists and the call record read fixed positions of the seven-digit form.
    EXPECT_EQ(d.callerId, "123-45-67:1") << digits;
  }
}

TEST_F(Decoder, NumberIsShownOnceHighlightedAndTheSpeakerClicksOnce) {
  std::string symbols = windows("_17654321_17654321_17654321");
  std::string logged;
  {
    testlog::TempLog log;
    showCallerNumber(decodeCallerNumber(symbolsOf(symbols), true), 7, true, true);
    logged = log.raw();
  }
  // The same lines in the log as on the console, once.
  EXPECT_EQ(logged, decode(symbols, 7, true).text);
  // The line scrolled up to row 24; the number and the category are bright there.
  EXPECT_EQ(screenRowText(24), "         Caller: 123-45-67 ID: 1");
  uint8_t normal = getCell(1, 24).attr;
  for (int col = 1; col <= 40; ++col) {
    bool bright = (col >= 18 && col <= 26) || col == 32;
    EXPECT_EQ(getCell(col, 24).attr, bright ? (normal | 0x08) : normal) << col;
  }
  // The new row the cursor stands on has no highlight.
  for (int col = 18; col <= 32; ++col) EXPECT_EQ(getCell(col, 25).attr, getCell(1, 25).attr);
  ASSERT_EQ(fixture.fake.speaker.size(), 2u);
  EXPECT_EQ(fixture.fake.speaker[0].second, 1880);
  EXPECT_EQ(fixture.fake.speaker[1].second, 0);
  EXPECT_EQ(fixture.fake.speaker[1].first - fixture.fake.speaker[0].first, 10000u);
}

// Receptions recorded from the detector (tone pairs with noise, a 3 dB difference between
// the tones, lengths within 10 %, random start, through the codec), with the decoded array
// and the number. Each one leans on steps of the decoder that clean strings never reach:
// the window shifts and rewrites of both phases, the pending repeat, the retry of D[9],
// the dropped D[17], and the choice of the packet between two starts.
TEST_F(Decoder, RecordedReceptions) {
  struct Case {
    const char* symbols;
    const char* decoded;   // the "Number:" line
    const char* callerId;
  };
  const Case cases[] = {
      {"1444444444_____11116666000099992222000088836666____11116660000999922222000088836666____111166660000999992224000088836666___211166666600099992222",
       "??2906?1_68029061_68029061_68029061_4???", "680-29-06:1"},
      {"5522215555____11117772222277778888555622",
       "?2587271_525?", "525-87-27:1"},
      {"14____6666RRRR5555500041114444455551111_",
       "154105R6_?", "154-10-55:6"},
      {"5511112222RRRR6666RRRR0000____33355555111122226RRR9666RRRR0000____3333355551111222200R06666RRRR000R____333555511112222RRRR666RRRR00009____333555",
       "??????53_0R6R2153_0R602153_0R6R2153_0R6R215?", "006-62-15:3"},
      {"4222299990006666____3333444499994444222299990000R9666____333",
       "???????3_6?0924943_6092?", "609-24-94:3"},
      {"56RRR7777888811111333311118883___55555RR",
       "???????5_813187R?", "813-18-77:5"},
  };
  for (const Case& c : cases) {
    Decoded d = decode(c.symbols, 7, true);
    size_t at = d.text.find("   Number: ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(d.text.substr(at + 11, d.text.find("\r\n", at) - at - 11), c.decoded) << c.symbols;
    EXPECT_EQ(d.callerId, c.callerId) << c.symbols;
  }
}

TEST_F(Decoder, LongestStringWithItsWorkingShown) {
  // A full string of start signals and digits: its padding and both Debug lines fit.
  std::string symbols;
  while (symbols.size() < static_cast<size_t>(kMaxSymbols)) symbols += windows("_17654321");
  symbols.resize(kMaxSymbols);
  Decoded d = decode(symbols, 7, true);
  EXPECT_EQ(d.callerId, "123-45-67:1");
  EXPECT_NE(d.text.find("????\r\n   Number: "), std::string::npos) << d.text;
}

}  // namespace
