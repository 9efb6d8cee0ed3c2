// The voice modems as their families answer: what each preset says to the questions a
// modem check asks (identity, classes, formats, line labels, caller ID, country), what the
// V.253 families refuse, and their voice modes (the ends of reception and transmission,
// unsigned 8-bit audio, OK after a dial, caller-ID spacing, no silence reports on Conexant).
#include <algorithm>
#include <numeric>

#include <gtest/gtest.h>

#include "line_fixture.h"
#include "voice/pcm.h"

namespace {

using simtest::Line;
using simtest::us;

// A line with the modem of the preset, echo off.
std::unique_ptr<Line> modemLine(const std::string& preset, const std::string& scenario = "") {
  // The preset's line comes first, so a "modem ..." setting in the scenario text changes one
  // answer of that preset. In the other order the preset line would bring its own answer back.
  auto line = std::make_unique<Line>("modem " + preset + "\n" + scenario);
  line->command("ATE0");
  // Throws away what has been collected so far, the answer to ATE0 included, so that a test's
  // first take() holds just what its own commands and calls produce.
  line->take();
  return line;
}

// Information text as the modem frames it, then OK.
std::string lines(const std::vector<std::string>& text) {
  // The information text opens with one CR LF, each line closes with its own, and the result code
  // has a separate frame: lines({"0"}) is "\r\n0\r\n\r\nOK\r\n". An empty string in the list gives
  // an empty line, which the Sportster's ATI4 settings page needs.
  std::string s = "\r\n";
  for (const std::string& l : text) s += l + "\r\n";
  return s + "\r\nOK\r\n";
}
// Six characters long. The busy-number dial test relies on that when it cuts the first six off the
// answer to reach the reports behind it.
const char kOk[] = "\r\nOK\r\n";
const char kError[] = "\r\nERROR\r\n";

struct Case {
  const char* name;
  // A case that resets the modem here sends ATE0 after ATZ or AT&F, so that echo is off whatever
  // the reset restored; an echoed command would stand in front of the expected answer.
  std::vector<std::string> before;  // sent first, answers not checked
  std::string send;
  std::string expect;
};

void expectAnswers(const std::string& preset, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Each case has a line of its own. Some settings outlive ATZ, the country for one, so a shared
    // modem would carry them from case to case and make the order of the table matter.
    auto line = modemLine(preset);
    for (const std::string& b : c.before) line->command(b);
    // The answer is compared whole, framing included, after half a second of simulated time. A
    // refused command in `before` shows up just through its effect on this answer.
    EXPECT_EQ(line->command(c.send, 0.5), c.expect) << preset << ": " << c.name;
  }
}

// Compared as one string, so the order (ascending hex), the capitals and the brackets count. C2 is
// absent, which is why the Conexant case AT+GCI=C2 expects ERROR, while B5 and B8, used all
// through these tests, are present.
const char kConexantCountries[] =
    "+GCI: (00,07,09,0A,0F,16,1B,20,25,26,27,2D,2E,31,36,3C,3D,42,46,50,51,52,53,54,57,58,59,61,62,64,69,6C,73,"
    "77,7B,7E,82,84,89,8A,8B,8E,98,9C,9F,A0,A1,A5,A6,A9,AD,AE,B3,B4,B5,B7,B8,C1,F9,FA,FB,FC,FD,FE)";
// Each code here is also in the Conexant list, which has more, so a modem that printed the other
// family's list would fail the comparison.
const char kUsrCountries[] =
    "+GCI: (00,09,0A,0F,16,20,25,26,2E,31,3C,3D,50,53,54,57,58,59,61,69,6C,73,7B,82,89,8A,8B,9C,9F,A0,A5,A6,AD,AE,"
    "B4,B5,B8,FE)";

// ---- what each modem says it is and can do ----

TEST(ModemFamilies, TheSportstersKnowTheirOwnCommandsAndRefuseV253Ones) {
  // One table serves both presets. An answer in which they differ cannot go into it and needs a
  // case outside this loop.
  for (const char* preset : {"sportster", "real-sportster"}) {
    // Voice mode is entered by AT#CLS=8, and AT+FCLASS=8 is refused. The format and label queries
    // are sent inside class 8, so that their ERROR shows the command itself is refused and not
    // that the modem was in the wrong class.
    expectAnswers(preset, {
        {"product code", {}, "ATI0", lines({"5601"})},
        {"product", {}, "ATI3", lines({"LINESIM VOICE MODEM"})},
        {"settings", {"ATQ0V1&D2"}, "ATI4", lines({"LINESIM VOICE MODEM Settings...", "", "   E0  Q0  V1  &D2  &I0"})},
        {"voice classes", {}, "AT#CLS=?", lines({"0,1,2,8"})},
        {"fax classes only", {}, "AT+FCLASS=?", lines({"0,1,2.0"})},
        {"no voice class 8 by +FCLASS", {}, "AT+FCLASS=8", kError},
        {"a fax class by +FCLASS", {"AT+FCLASS=2.0"}, "AT+FCLASS?", lines({"2.0"})},
        {"no format list", {"AT#CLS=8"}, "AT+VSM=?", kError},
        {"no label list", {"AT#CLS=8"}, "AT+VLS=?", kError},
        {"no +VCID", {}, "AT+VCID=?", kError},
        {"no country", {}, "AT+GCI?", kError},
        {"no country list", {}, "AT+GCI=?", kError},
        {"no country setting", {}, "AT+GCI=B8", kError},
        {"no +GMI", {}, "AT+GMI", kError},
    });
  }
}

TEST(ModemFamilies, OurOwnV253ModemAnswersAsBefore) {
  // The reverse of the Sportsters: class 8 is reached by +FCLASS and the # commands are refused.
  // +VRA still reads 0 after being set to 20, in keeping with the dial tests, where this modem
  // says VCON at the moment of the answer and no ringback timer plays a part.
  expectAnswers("v253", {
      {"product code", {}, "ATI0", lines({"5601"})},
      {"product", {}, "ATI3", lines({"LINESIM VOICE MODEM"})},
      {"product again", {}, "ATI4", lines({"LINESIM VOICE MODEM"})},
      {"no # commands", {}, "AT#CLS=?", kError},
      {"classes", {}, "AT+FCLASS=?", lines({"0,1,8"})},
      {"labels, bare", {}, "AT+VLS=?", lines({"0,1,4,5,7"})},
      {"formatted caller ID only", {}, "AT+VCID=?", lines({"(0-1)"})},
      {"country", {}, "AT+GCI?", lines({"+GCI: B5"})},
      {"countries", {}, "AT+GCI=?", lines({"+GCI: (00,B4,B5,B8)"})},
      {"ringback timers taken, not kept", {"AT+VRA=20"}, "AT+VRA?", lines({"0"})},
  });
}

TEST(ModemFamilies, ConexantAnswersAsItsReferencesPrint) {
  // The loop adds the same three zero fields to each number and device pair, so 1,"T" becomes
  // 1,"T",00000000,00000000,00000000. The list has 11 but no 7, which is what the two +VLS cases
  // further down check.
  std::vector<std::string> labels;
  for (const char* l : {"0,\"\"", "1,\"T\"", "2,\"H\"", "3,\"HT\"", "4,\"S\"", "5,\"ST\"", "8,\"M\"", "9,\"MT\"",
                        "11,\"MHT\"", "14,\"MSH\"", "18,\"SH\"", "19,\"SHT\""})
    labels.push_back(std::string(l) + ",00000000,00000000,00000000");
  // Cases about a value in voice mode send AT+FCLASS=8 first. AT+VSP=1 is refused outside that
  // mode, so without the class change an ERROR could come from the mode and say nothing about the
  // value. Reset cases set a value, send ATZ and read back: caller ID and the ringback timers
  // return to 0 and 50, the country does not change.
  expectAnswers("conexant", {
      {"56000", {}, "ATI0", lines({"56000"})},
      {"the chip, not a product", {}, "ATI3", lines({"CX93001-EIS_V0.2002-V92"})},
      {"ATI4 is OK alone", {}, "ATI4", kOk},
      {"no ATI9", {}, "ATI9", kError},
      {"no # commands", {}, "AT#CLS=?", kError},
      {"classes", {}, "AT+FCLASS=?", lines({"0,1,1.0,8"})},
      {"fax class 1.0", {"AT+FCLASS=1.0"}, "AT+FCLASS?", lines({"1.0"})},
      {"formats with a bare rate", {}, "AT+VSM=?",
       lines({"1,\"UNSIGNED PCM\",8,0,8000,0,0", "129,\"IMA ADPCM\",4,0,8000,0,0", "130,\"UNSIGNED PCM\",8,0,8000,0,0",
              "140,\"2 Bit ADPCM\",2,0,8000,0,0", "141,\"4 Bit ADPCM\",4,0,8000,0,0"})},
      {"format after a reset", {"AT+FCLASS=8"}, "AT+VSM?", lines({"1,8000,0,0"})},
      {"wants all four fields", {"AT+FCLASS=8"}, "AT+VSM=1,8000", kError},
      {"all four fields", {"AT+FCLASS=8"}, "AT+VSM=130,8000,0,0", kOk},
      {"chosen", {"AT+FCLASS=8", "AT+VSM=130,8000,0,0"}, "AT+VSM?", lines({"130,8000,0,0"})},
      {"no mu-law", {"AT+FCLASS=8"}, "AT+VSM=4,8000,0,0", kError},
      {"no mu-law by USR's number either", {"AT+FCLASS=8"}, "AT+VSM=131,8000,0,0", kError},
      {"silence settings out of their range", {"AT+FCLASS=8"}, "AT+VSM=1,8000,1,0", kError},
      {"labels with their devices", {}, "AT+VLS=?", lines(labels)},
      {"no 7", {"AT+FCLASS=8"}, "AT+VLS=7", kError},
      {"a label of its own", {"AT+FCLASS=8"}, "AT+VLS=11", kOk},
      {"speakerphone command", {}, "AT+VSP=?", lines({"(0,1)"})},
      {"speakerphone only in voice mode", {}, "AT+VSP=1", kError},
      {"silence detection taken", {"AT+FCLASS=8"}, "AT+VSD=128,50", kOk},
      {"caller ID, formatted or raw", {}, "AT+VCID=?", lines({"(0-2)"})},
      {"caller ID forgotten at a reset", {"AT+VCID=1", "ATZ", "ATE0"}, "AT+VCID?", lines({"0"})},
      {"ringback gone timer", {}, "AT+VRA?", lines({"50"})},
      {"ringback never timer", {"AT+VRN=0"}, "AT+VRN?", lines({"0"})},
      {"ringback timers reset", {"AT+VRA=20", "ATZ", "ATE0"}, "AT+VRA?", lines({"50"})},
      {"timer range", {}, "AT+VRN=256", kError},
      {"factory country", {}, "AT+GCI?", lines({"+GCI: B5"})},
      {"countries", {}, "AT+GCI=?", lines({kConexantCountries})},
      {"Russia", {"AT+GCI=B8"}, "AT+GCI?", lines({"+GCI: B8"})},
      {"the country stays across ATZ", {"AT+GCI=B8", "ATZ", "ATE0"}, "AT+GCI?", lines({"+GCI: B8"})},
      {"and across AT&F", {"AT+GCI=B8", "AT&F", "ATE0"}, "AT+GCI?", lines({"+GCI: B8"})},
      {"a country it does not have", {}, "AT+GCI=C2", kError},
      {"not a country", {}, "AT+GCI=B", kError},
      {"maker", {}, "AT+GMI", lines({"LINESIM"})},
      {"model", {}, "AT+GMM", lines({"CX93010-CLASS V.92 USB MODEM"})},
      {"capabilities", {}, "AT+GCAP", lines({"+GCAP: +FCLASS,+MS,+ES,+DS"})},
  });
}

TEST(ModemFamilies, UsrUsbAnswersAsItsFamilyDoes) {
  // The lists promise more than can be selected: format 133 and the rate 11025 are printed by
  // AT+VSM=?, yet choosing either gives ERROR. Unlike the Conexant, this family takes +VSM with
  // two fields or four and keeps +VCID across ATZ. In AT+VIT=0;+VGS=128 one refused command makes
  // the whole line answer ERROR.
  expectAnswers("usr-usb", {
      {"product code", {}, "ATI0", lines({"5601"})},
      {"product", {}, "ATI3", lines({"LINESIM USB 56K FAXMODEM (USR5637 CLASS) REV 1.2"})},
      {"product again", {}, "ATI4", lines({"LINESIM USB 56K FAXMODEM (USR5637 CLASS)"})},
      {"no # commands", {}, "AT#CLS=?", kError},
      {"classes", {}, "AT+FCLASS=?", lines({"0,1,1.0,2,2.0,8"})},
      {"formats with three rates", {}, "AT+VSM=?",
       lines({"128,\"8-BIT LINEAR\",8,0,(7200,8000,11025),(0),(0)",
              "129,\"16-BIT LINEAR\",16,0,(7200,8000,11025),(0),(0)",
              "130,\"8-BIT ALAW\",8,0,(7200,8000,11025),(0),(0)", "131,\"8-BIT ULAW\",8,0,(7200,8000,11025),(0),(0)",
              "132,\"IMA ADPCM\",4,0,(7200,8000,11025),(0),(0)", "133,\"G.729\",1,0,(7200,8000,11025),(0),(0)"})},
      {"16-bit after a reset", {"AT+FCLASS=8"}, "AT+VSM?", lines({"129,8000,0,0"})},
      {"the short form", {"AT+FCLASS=8"}, "AT+VSM=128,8000", kOk},
      {"the long form", {"AT+FCLASS=8"}, "AT+VSM=131,8000,0,0", kOk},
      {"listed, no codec here", {"AT+FCLASS=8"}, "AT+VSM=133,8000", kError},
      {"8000 Hz only here", {"AT+FCLASS=8"}, "AT+VSM=129,11025", kError},
      {"labels, bare", {}, "AT+VLS=?", lines({"0,1,4,5,7"})},
      {"the speakerphone label", {"AT+FCLASS=8"}, "AT+VLS=7", kOk},
      {"no speakerphone command", {"AT+FCLASS=8"}, "AT+VSP=1", kError},
      {"no microphone gain", {"AT+FCLASS=8"}, "AT+VGM=128", kError},
      {"nor in a line of several", {"AT+FCLASS=8"}, "AT+VIT=0;+VGS=128", kError},
      {"caller ID, formatted or raw", {}, "AT+VCID=?", lines({"(0-2)"})},
      {"caller ID kept at a reset", {"AT+VCID=1", "ATZ", "ATE0"}, "AT+VCID?", lines({"1"})},
      {"factory country", {}, "AT+GCI?", lines({"+GCI: B5"})},
      {"countries", {}, "AT+GCI=?", lines({kUsrCountries})},
      {"the country stays across ATZ", {"AT+GCI=B8", "ATZ", "ATE0"}, "AT+GCI?", lines({"+GCI: B8"})},
      {"model", {}, "AT+GMM", lines({"USB 56K FAXMODEM (USR5637 CLASS)"})},
  });
}

// Settings of a scenario change one answer of a preset; a preset line brings its own back.
TEST(ModemFamilies, ScenarioSettingsChangeOneAnswer) {
  struct {
    const char* modem;
    const char* send;
    // A std::string, because lines() returns a temporary; a const char* into it would point at
    // freed memory once the table is built.
    std::string expect;
  } cases[] = {
      {"modem conexant\nmodem vsm-rates (7200-11025)\nmodem vsm-prefix on\n", "AT+VSM=?",
       lines({"+VSM: 1,\"UNSIGNED PCM\",8,0,(7200-11025),(0),(0)", "+VSM: 129,\"IMA ADPCM\",4,0,(7200-11025),(0),(0)",
              "+VSM: 130,\"UNSIGNED PCM\",8,0,(7200-11025),(0),(0)", "+VSM: 140,\"2 Bit ADPCM\",2,0,(7200-11025),(0),(0)",
              "+VSM: 141,\"4 Bit ADPCM\",4,0,(7200-11025),(0),(0)"})},
      {"modem conexant\nmodem vsm-full off\n", "AT+VSM=1,8000", kOk},
      {"modem usr-usb\nmodem vsm-full on\n", "AT+VSM=128,8000", kError},
      {"modem conexant\nmodem vls 0\nmodem vls 1 T\nmodem vls 6 MST\n", "AT+VLS=?",
       lines({"0,\"\",00000000,00000000,00000000", "1,\"T\",00000000,00000000,00000000",
              "6,\"MST\",00000000,00000000,00000000"})},
      {"modem conexant\nmodem vsp off\n", "AT+VSP=1", kOk},  // taken, not acted on
      {"modem conexant\nmodem gci B8\n", "AT+GCI?", lines({"+GCI: B8"})},
      {"modem conexant\nmodem gci-list 00,B4,B5\n", "AT+GCI=?", lines({"+GCI: (00,B4,B5)"})},
      {"modem conexant\nmodem gci-list 00,B4,B5\n", "AT+GCI=B8", kError},
      {"modem usr-usb\nmodem gci none\n", "AT+GCI?", kError},
      {"modem usr-usb\nmodem gci-list 00,B4,B5\nmodem conexant\n", "AT+GCI=B8", kOk},
  };
  for (const auto& c : cases) {
    // The line is built straight from the row's text, as the order of the preset and the settings
    // is part of what is tested. In the last row the conexant line comes after a short gci-list,
    // so the full Conexant list is back and B8 is accepted.
    Line line(c.modem);
    line.command("ATE0");
    // Sent for each row, because the rows that choose a format or switch the speakerphone need
    // voice mode; the queries answer there as well.
    line.command("AT+FCLASS=8");
    EXPECT_EQ(line.command(c.send), c.expect) << c.modem;
  }
  // With gci-kept off, ATZ takes the country from B8 back to the factory B5. The same commands
  // without that setting leave B8 in place, as the usr-usb table above expects.
  Line forgets("modem usr-usb\nmodem gci-kept off\n");
  forgets.command("ATE0");
  forgets.command("AT+GCI=B8");
  forgets.command("ATZ");
  forgets.command("ATE0");
  EXPECT_EQ(forgets.command("AT+GCI?"), lines({"+GCI: B5"}));
}

TEST(ModemFamilies, BadFamilySettingsAreRefusedWithTheirLine) {
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"modem vsm-rates 8000Hz\n",
       "line 1: modem vsm-rates takes the rates as the list prints them, e.g. 8000, (8000), (7200,8000,11025) or (7200-11025)"},
      {"modem vsm-prefix yes\n", "line 1: modem vsm-prefix takes on or off"},
      {"modem vls 7 MSX\n",
       "line 1: modem vls takes LABEL [DEVICES] (LABEL 0 to 255; DEVICES of T line, M microphone, S speaker, H handset)"},
      {"modem stop-dle double\n", "line 1: modem stop-dle takes single or triple"},
      {"modem dial-answer CONNECT\n", "line 1: modem dial-answer takes VCON or OK"},
      {"modem no-dial-tone NO TONE\n", "line 1: modem no-dial-tone takes NO DIAL TONE or NO DIALTONE"},
      {"modem gci B88\n", "line 1: modem gci takes a country code (two hex digits, e.g. B5) or none"},
      {"modem gci-list 00,B4,\n", "line 1: modem gci-list takes country codes separated by commas, e.g. 00,B4,B5"},
      {"dial * 1 ANSWERS\n", "line 1: unknown call-progress word ANSWERS"},
      {"call 1\n  loop-break\n", "line 2: loop-break needs TIME"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(linesim::LineSim::fromText(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  // An empty scenario with the family name as third argument shows that the name alone is enough
  // to make a modem, with no "modem" line in the text.
  for (const char* preset : {"conexant", "usr-usb"}) {
    EXPECT_TRUE(linesim::LineSim::knownPreset(preset));
    std::string error;
    EXPECT_TRUE(linesim::LineSim::fromText("", &error, preset)) << error;
  }
}

// Every scenario of the repository runs on the families too (kestrun --sim-modem takes the
// same names).
TEST(ModemFamilies, EveryScenarioLoadsWithEachFamily) {
  // The names are written out, not read from the folder, so a new scenario has to be added here to
  // be covered. load() just reads the scenario; no simulated time is run.
  for (const char* name : {"autodial", "blacklisted", "by-hand", "callerid", "mailbox", "message"})
    for (const char* preset : {"conexant", "usr-usb"}) {
      std::string error;
      std::string path = std::string(KESTRUN_SOURCE_DIR) + "/scenarios/" + name + ".scn";
      EXPECT_TRUE(linesim::LineSim::load(path, &error, preset)) << name << " " << preset << ": " << error;
    }
}

// ---- voice modes ----

// A family modem in voice mode with a call up on the line, its format selected.
std::unique_ptr<Line> callUp(const std::string& modem, const std::string& format, const std::string& call) {
  // `modem` must end in a newline, and `call` holds indented lines that belong to the call just
  // above them. The call rings at 0.5 s, so after the run of one second below it is there to be
  // picked up by AT+VLS=1.
  auto line = std::make_unique<Line>(modem + "call 0.5\n" + call);
  line->command("ATE0");
  line->command("AT+FCLASS=8");
  line->command(format);
  line->run(1.0);
  // Drops RING and the earlier answers; without this the comparison of the next answer with a bare
  // OK would fail.
  line->take();
  EXPECT_EQ(line->command("AT+VLS=1"), kOk);
  return line;
}

// Each family's unsigned 8-bit format, as it wants it selected.
const char* u8Format(const std::string& modem) {
  // The text may carry further settings after the preset's line, hence a search and not a
  // comparison. The Conexant form has all four fields because that family refuses the short one.
  return modem.find("usr-usb") != std::string::npos ? "AT+VSM=128,8000" : "AT+VSM=1,8000,0,0";
}

// Bytes as a message shows them.
std::string shown(const std::string& s) {
  std::string out;
  // "\x10\x10!" comes out as "DLE DLE ! ". Just DLE is spelled out; another control character,
  // such as ETX, goes through as it is.
  for (unsigned char c : s) out += c == 0x10 ? std::string("DLE ") : std::string(1, static_cast<char>(c)) + " ";
  return out;
}

TEST(FamilyVoice, EightBitLinearIsUnsignedSoASilentLineIs0x80) {
  for (const char* modem : {"modem conexant\n", "modem usr-usb\n"}) {
    auto line = callUp(modem, u8Format(modem), "  audio 0 end silence\n");
    EXPECT_EQ(line->command("AT+VRX", 0.01), "\r\nCONNECT\r\n");
    line->run(0.5);
    simtest::Unshielded u = simtest::unshield(line->take());
    // One byte a sample at 8000 Hz makes 3200 bytes 0.4 s, which leaves a tenth of a second's
    // slack in the run of 0.5 s. The size must be checked first, since all_of is true for an empty
    // reception.
    ASSERT_GE(u.data.size(), 20u * 160u) << modem;
    EXPECT_TRUE(std::all_of(u.data.begin(), u.data.end(), [](uint8_t b) { return b == 0x80; })) << modem;
  }
}

// How a reception ends: DLE ! on a modem that takes a single DLE; on one that needs three,
// DLE ! is ignored and DLE DLE DLE ! ends it (also on the first kind); a DTR drop always.
TEST(FamilyVoice, ReceptionEndsOnTheStopSequenceTheModemTakes) {
  struct {
    const char* modem;
    std::string stop;
    bool ends;
  } cases[] = {
      {"modem conexant\n", "\x10!", true},
      {"modem usr-usb\n", "\x10!", true},
      {"modem conexant\n", "\x10\x10\x10!", true},
      {"modem conexant\nmodem stop-dle triple\n", "\x10!", false},
      {"modem conexant\nmodem stop-dle triple\n", "\x10\x10\x10!", true},
      {"modem conexant\nmodem stop-dle triple\n", "\x10\x10!", false},  // a data DLE and !
  };
  for (const auto& c : cases) {
    auto line = callUp(c.modem, u8Format(c.modem), "  audio 0 end tone 700 0 -20\n");
    line->command("AT+VRX", 0.01);
    line->run(0.2);
    line->take();
    line->send(c.stop);
    line->run(0.1);
    std::string got = line->take();
    // The modem's own end of a reception, DLE ETX and then OK. It has to be the very last thing
    // received, so audio that went on after the stop would fail the test too.
    const std::string end("\x10\x03\r\nOK\r\n");
    if (c.ends) {
      ASSERT_GE(got.size(), end.size()) << c.modem << shown(c.stop);
      EXPECT_EQ(got.substr(got.size() - end.size()), end) << c.modem;
      EXPECT_EQ(line->command("AT"), kOk);
    } else {
      // In 0.1 s about 800 bytes arrive if the reception goes on. 640 are asked for, far more than
      // would be left over if it had stopped.
      EXPECT_GE(got.size(), 4u * 160u) << c.modem << shown(c.stop) << ": the audio goes on";
      EXPECT_EQ(got.find("OK"), std::string::npos) << c.modem;
      // The transcript notes an ignored stop just for the single DLE. In DLE DLE ! the pair is a
      // shielded data byte and the ! is plain data, so there is no stop to ignore and no note.
      bool single = c.stop == "\x10!";
      EXPECT_EQ(line->sim->transcript().find("DLE ! ignored: this modem stops on DLE DLE DLE ! only") != std::string::npos,
                single);
    }
  }
}

TEST(FamilyVoice, ADtrDropAlwaysGetsOutOfAVoiceMode) {
  for (const char* modem : {"modem conexant\n", "modem usr-usb\n", "modem conexant\nmodem stop-dle triple\n"}) {
    for (const char* start : {"AT+VRX", "AT+VTX"}) {
      for (const char* dtr : {"AT&D0", "AT&D2"}) {
        // A fresh call for each of the twelve combinations, because with &D2 the drop also hangs
        // up and would leave no call for the next one.
        auto line = callUp(modem, u8Format(modem), "");
        line->command(dtr);
        line->command(start, 0.01);
        line->run(0.2);
        line->take();
        line->sim->setDtr(false, line->now);
        line->run(0.2);
        std::string after = line->take();
        // 320 bytes are 40 ms of audio, room for what was already on its way. A reception that
        // went on through the 0.2 s would bring about 1600.
        EXPECT_LE(after.size(), 2u * 160u) << modem << start << dtr << ": no more audio";
        // Unlike a stop sequence, the drop ends a reception without DLE ETX, so a reader must not
        // wait for one.
        EXPECT_EQ(after.find("\x10\x03"), std::string::npos);
        line->sim->setDtr(true, line->now);
        EXPECT_EQ(line->command("AT"), kOk) << modem << start << dtr << ": back to commands";
        // Both settings leave the voice mode but differ for the line: with &D2 the transcript
        // shows the modem on-hook, with &D0 just the end of the mode. The std::string makes this a
        // comparison of text and not of pointers.
        EXPECT_NE(line->sim->transcript().find(std::string(dtr) == "AT&D2" ? "on-hook" : "DTR drop ends the voice mode"),
                  std::string::npos)
            << modem << start << dtr;
      }
    }
  }
}

// 20 ms of u8 samples of a tone, shielded.
std::vector<uint8_t> u8Chunk(int k) {
  int16_t x[160];
  // The phase runs on from chunk to chunk through k * 160 + i, so chunks sent one after another
  // join into one tone without a click.
  for (int i = 0; i < 160; ++i) x[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * (k * 160 + i) / 8000.0));
  kestrun::PcmEncoder enc;
  enc.encoding = kestrun::PcmEncoding::U8;
  std::vector<uint8_t> raw, out;
  kestrun::encodePcm(&enc, x, 160, &raw);
  for (uint8_t b : raw) {
    // A sample equal to DLE is sent twice, or the modem would take it and the next byte for a
    // command. A chunk can therefore be longer than 160 bytes.
    if (b == 0x10) out.push_back(0x10);
    out.push_back(b);
  }
  return out;
}

// A transmission: DLE ETX plays what is buffered and answers OK; DLE CAN DLE ETX throws
// it away and answers at once; a modem that needs three DLEs ignores a single DLE ETX.
TEST(FamilyVoice, TransmissionEndsWithOkAfterItsStop) {
  struct {
    const char* modem;
    std::string stop;
    double okAfter;  // seconds after the stop; < 0: no OK
  } cases[] = {
      {"modem conexant\n", "\x10\x03", 0.5},
      {"modem usr-usb\n", "\x10\x03", 0.5},
      {"modem conexant\n", "\x10\x18\x10\x03", 0},
      {"modem conexant\nmodem stop-dle triple\n", "\x10\x03", -1},
      {"modem conexant\nmodem stop-dle triple\n", "\x10\x10\x10\x03", 0.5},
  };
  for (const auto& c : cases) {
    auto line = callUp(c.modem, u8Format(c.modem), "");
    EXPECT_EQ(line->command("AT+VTX", 0.01), "\r\nCONNECT\r\n");
    std::vector<uint8_t> half;
    // 25 chunks of 20 ms are the half second that okAfter refers to. They are sent at once, so the
    // stop arrives with the audio still buffered: DLE ETX lets it play, with OK after 0.5 s, while
    // DLE CAN DLE ETX drops it and OK comes after 0.
    for (int k = 0; k < 25; ++k) {
      std::vector<uint8_t> b = u8Chunk(k);
      half.insert(half.end(), b.begin(), b.end());
    }
    line->send(half);  // half a second, faster than it plays
    line->send(c.stop);
    linesim::Micros stopped = line->now;
    line->run(1.0);
    std::string got = line->take();
    if (c.okAfter < 0) {
      EXPECT_EQ(got.find("OK"), std::string::npos) << c.modem;
      EXPECT_NE(line->sim->transcript().find("DLE ETX ignored"), std::string::npos);
      continue;
    }
    // OK and nothing else: the end of a transmission has no DLE ETX from the modem. This also
    // means that the search below finds one 'O' after the stop.
    ASSERT_EQ(got, kOk) << c.modem << shown(c.stop);
    linesim::Micros okAt = 0;
    // `timed` pairs each byte with the time it came, in microseconds, which the comparison below
    // turns into seconds.
    for (auto& [t, b] : line->timed)
      if (t >= stopped && b == 'O') okAt = t;
    EXPECT_NEAR(static_cast<double>(okAt - stopped) / 1e6, c.okAfter, 0.03) << c.modem << shown(c.stop);
  }
}

// The line's reports: Conexant sends no silence reports, the others do; dial tone (DLE d)
// and a loop-current break (DLE l) come on every V.253 modem, on the Sportster only d.
TEST(FamilyVoice, LineReportsByFamily) {
  // The events are spaced so that the codes come back in this order: s, q, d, l and the digit 5.
  // The last, at 1.3, lies well within the two seconds run after the answer.
  const char* call = "  silence 0.5\n  quiet 0.7\n  dial-tone 0.9\n  loop-break 1.1\n  dtmf 1.3 5\n";
  struct {
    const char* preset;
    const char* codes;
  } cases[] = {{"conexant", "dl5"}, {"usr-usb", "sqdl5"}, {"v253", "sqdl5"}, {"sportster", "sqd5"}};
  for (const auto& c : cases) {
    auto line = std::make_unique<Line>(std::string("modem ") + c.preset + "\ncall 0.5\n" + call);
    line->command("ATE0");
    bool sportster = std::string(c.preset) == "sportster";
    line->command(sportster ? "AT#CLS=8" : "AT+FCLASS=8");
    line->run(1.0);
    // Q1 turns result codes off in the same line that answers the call, so no OK or connect
    // message mixes with the reports.
    line->command(sportster ? "ATQ1A" : "ATQ1+VLS=1");
    line->run(2.0);
    EXPECT_EQ(simtest::unshield(line->take()).codes, c.codes) << c.preset;
    const std::string& t = line->sim->transcript();
    // The note has to be there on the Conexant and absent elsewhere, so a missing s is shown to be
    // the family's rule and not an event that failed to happen.
    EXPECT_EQ(t.find("silence not reported: this modem sends no silence reports") != std::string::npos,
              std::string(c.preset) == "conexant")
        << c.preset;
  }
}

// ---- caller ID ----

TEST(FamilyCallerId, EachFamilySpacesItsLinesAndGivesTheWholeNumber) {
  // The clock starts at 09:05:00 and the calls come at 1, 20 and 40 s, all in the same minute, so
  // each report says 0308 and 0905. The second and third call carry a letter in place of the
  // number and no name.
  const char* calls =
      "start 2026-03-08 09:05:00\n"
      "call 1\n  ring-interval 4\n  rings 2\n  cid 84951234567 IVANOV I I\n"
      "call 20\n  ring-interval 4\n  rings 2\n  cid P\n"
      "call 40\n  ring-interval 4\n  rings 2\n  cid O\n";
  struct {
    const char* preset;
    const char* eq;
  } cases[] = {{"conexant", " = "}, {"usr-usb", "="}, {"v253", " = "}};
  for (const auto& c : cases) {
    auto line = modemLine(c.preset, calls);
    line->command("AT+FCLASS=8;+VCID=1");
    line->run(60);
    std::string eq = c.eq;
    // The whole minute of output is compared, which also fixes the place of the report: once a
    // call, between its first and second RING, and with no NAME line when the call has no name.
    EXPECT_EQ(line->take(),
              "\r\nRING\r\n"
              "\r\nDATE" + eq + "0308\r\nTIME" + eq + "0905\r\nNMBR" + eq + "84951234567\r\nNAME" + eq + "IVANOV I I\r\n"
              "\r\nRING\r\n"
              "\r\nRING\r\n\r\nDATE" + eq + "0308\r\nTIME" + eq + "0905\r\nNMBR" + eq + "P\r\n\r\nRING\r\n"
              "\r\nRING\r\n\r\nDATE" + eq + "0308\r\nTIME" + eq + "0905\r\nNMBR" + eq + "O\r\n\r\nRING\r\n")
        << c.preset;
  }
}

// +VCID=2: the message as the line carries it, in hex: date and time, number, name, and
// the checksum that makes the sum of its bytes 0.
TEST(FamilyCallerId, RawReportIsThePacketInHex) {
  auto line = modemLine("conexant", "start 2026-03-08 09:05:00\ncall 1\n  rings 2\n  cid 4951234567 IVANOV\n");
  line->command("AT+FCLASS=8;+VCID=2");
  line->run(8);
  std::string got = line->take();
  size_t from = got.find("\r\nRING\r\n\r\n");
  ASSERT_NE(from, std::string::npos) << got;
  // Skips the ten characters searched for, RING in its frame and the CR LF that opens the report;
  // the hex then runs to the next CR LF.
  from += 10;
  std::string hex = got.substr(from, got.find("\r\n", from) - from);
  // The last two digits, the checksum, are left out here and tested by the sum below. The length
  // 1E is 30: the three fields take 10, 12 and 8 bytes, each counted with its type and length
  // byte.
  EXPECT_EQ(hex.substr(0, hex.size() - 2),
            "801E"                                  // the message and its length
            "0108" "3033303830393035"               // 03080905
            "020A" "34393531323334353637"           // 4951234567
            "0706" "4956414E4F56");                 // IVANOV
  // Without the checksum the bytes add up to 1594, so it has to be C6 (198) to reach 1792, which
  // is 7 times 256.
  int sum = 0;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) sum += std::stoi(hex.substr(i, 2), nullptr, 16);
  EXPECT_EQ(sum % 256, 0) << hex;
}

// ---- dialling ----

// The time of the first byte of `word` after `from`, in seconds from `from`; -1 if none.
double wordAfter(const Line& line, linesim::Micros from, const std::string& word) {
  std::string s;
  // Grows in step with `s`, one time for each character, so the position of the word in the text
  // is also the index of its time. Bytes before `from` go into neither, so an earlier OK cannot be
  // found.
  std::vector<linesim::Micros> at;
  for (auto& [t, b] : line.timed)
    if (t >= from) s += static_cast<char>(b), at.push_back(t);
  size_t p = s.find(word);
  return p == std::string::npos ? -1 : static_cast<double>(at[p] - from) / 1e6;
}

// OK, not VCON, once the far end has answered, as +VRA and +VRN time it: ringback from 2 s,
// a second on, four off. The Conexant says NO DIALTONE, the USR NO DIAL TONE.
TEST(FamilyDial, OkAfterTheFarEndAnswersTimedByTheRingbackTimers) {
  struct {
    const char* name;
    const char* preset;
    const char* dialLine;
    std::vector<std::string> timers;
    const char* word;
    // +VRA counts tenths of a second from the end of the last ringback, +VRN seconds from the
    // dial. Ringback is at 2 to 3 s and 7 to 8 s. Answered at 6, the last ring ended at 3 and the
    // default 50 gives 8; answered at 7.5, the second ring is cut there and gives 12.5. With
    // +VRA=30 the pause of 4 s is too long, so OK comes at 6, before the answer at 12.
    double at;        // seconds after the dial
    double answers;   // when the transcript has the called party answer (-1: never)
  } cases[] = {
      {"answered in the first pause", "conexant", "dial * 6 VCON", {}, "OK", 3 + 5, 6},
      {"answered during a ring", "usr-usb", "dial * 7.5 ANSWER", {}, "OK", 7.5 + 5, 7.5},
      {"+VRN=0: at once", "conexant", "dial * 6 VCON", {"AT+VRN=0"}, "OK", 0, 6},
      {"+VRA shorter than a pause", "conexant", "dial * 12 VCON", {"AT+VRA=30"}, "OK", 3 + 3, 12},
      {"answered before any ringback", "conexant", "dial * 1 VCON", {"AT+VRN=4"}, "OK", 4, 1},
      {"busy", "usr-usb", "dial * 3 BUSY", {}, "BUSY", 3, -1},
      {"no answer", "conexant", "dial * 30 NO ANSWER", {}, "NO ANSWER", 30, -1},
      {"no dial tone, Conexant", "conexant", "dial * 2 NO DIAL TONE", {}, "NO DIALTONE", 2, -1},
      {"no dial tone, USR", "usr-usb", "dial * 2 NO DIALTONE", {}, "NO DIAL TONE", 2, -1},
      {"our own modem says VCON", "v253", "dial * 6 VCON", {}, "VCON", 6, 6},
      {"and NO DIAL TONE", "v253", "dial * 2 NO DIALTONE", {}, "NO DIAL TONE", 2, -1},
      {"set by hand", "conexant", "dial * 6 VCON", {}, "VCON", 6, 6},
  };
  for (const auto& c : cases) {
    std::string setting = std::string(c.name) == "set by hand" ? "modem dial-answer VCON\n" : "";
    // The setting has to stand before the dial line, and the hang-up at 40 belongs to that dial.
    // It lies beyond the latest word expected, at 30 s.
    auto line = modemLine(c.preset, setting + c.dialLine + "\n  hangup 40\n");
    line->command("AT+FCLASS=8");
    for (const std::string& t : c.timers) line->command(t);
    line->take();
    linesim::Micros dialled = line->now;
    // Sent without waiting for an answer, so that the run below is exactly one second longer than
    // the expected time and take() holds the one word.
    line->send("ATDT2345678\r");
    line->run(c.at + 1);
    EXPECT_EQ(line->take(), std::string("\r\n") + c.word + "\r\n") << c.name;
    EXPECT_NEAR(wordAfter(*line, dialled, c.word), c.at, 0.01) << c.name;
    const std::string& t = line->sim->transcript();
    size_t answered = t.find("the called party answers");
    // The answer may come after the OK: with +VRN=0 the word is there at 0 and the far end answers
    // at 6, so at this point the transcript must not have it yet.
    EXPECT_EQ(answered != std::string::npos, c.answers >= 0 && c.answers <= c.at + 1) << c.name;
    if (c.answers > c.at + 1) {
      // One second past the word has been run already, so this ends one second after the answer.
      // `t` is a reference to the transcript, so it shows the new lines.
      line->run(c.answers - c.at);
      EXPECT_NE(t.find("the called party answers"), std::string::npos) << c.name;
    }
    if (c.answers >= 0) {
      // Takes the time from the first eight characters of the transcript line. On the very first
      // line rfind gives npos, and adding 1 wraps it to 0, the start of the text.
      double at = std::stod(t.substr(t.rfind('\n', t.find("the called party answers")) + 1, 8));
      // The later of the two counts: answered at 6 with OK at 8, the far end is connected at 8;
      // with OK at 6 and the answer at 12, at 12.
      EXPECT_NEAR(at - static_cast<double>(dialled) / 1e6, std::max(c.answers, c.at), 0.01)
          << c.name << ": the far end is heard from then";
    }
  }
}

// A modem that said OK before the far end answered hears ringback until it does, or the
// busy tone and its reports when the number is busy.
TEST(FamilyDial, AfterAnEarlyOkTheLineRingsBackOrIsBusy) {
  auto ringing = modemLine("conexant", "dial * 12 VCON\n  audio 0 end tone 1000 0 -10\n");
  ringing->command("AT+FCLASS=8;+VRN=0;+VSM=1,8000,0,0");
  EXPECT_EQ(ringing->command("ATDT2345678"), kOk);
  ringing->command("AT+VRX", 0.01);
  ringing->run(14);
  std::vector<int16_t> audio;
  kestrun::PcmDecoder dec;
  for (uint8_t b : simtest::unshield(ringing->take()).data) {
    // One byte can decode to as many as two samples, as with a 4-bit format; the return value says
    // how many were written, and just those are added.
    int16_t s[2];
    audio.insert(audio.end(), s, s + kestrun::decodePcmByte(&dec, b, s));
  }
  ASSERT_GE(audio.size(), 13u * 8000u);
  // Half a second taken from 2.1 s, inside the ring that lasts from 2 to 3 s. The 0.1 s kept from
  // the edge allows for the short time between the dial and the start of the reception. The second
  // from 4 s, used next, lies inside the pause.
  EXPECT_GT(simtest::toneLevel(audio.data() + 2 * 8000 + 800, 4000, 425), 1000) << "ringback at 2 s";
  EXPECT_LT(simtest::toneLevel(audio.data() + 4 * 8000, 8000, 425), 100) << "its pause";
  EXPECT_LT(simtest::toneLevel(audio.data() + 4 * 8000, 8000, 1000), 100) << "the far end has not answered";
  EXPECT_GT(simtest::toneLevel(audio.data() + 12 * 8000 + 800, 4000, 1000), 5000) << "answered at 12 s";

  auto busy = modemLine("usr-usb", "dial * 3 BUSY\n");
  // +VRN=1 brings OK one second after the dial, before the number turns out busy at 3 s, so the
  // modem reports the busy tone by DLE b and not by the word BUSY.
  busy->command("AT+FCLASS=8;+VRN=1");
  busy->take();
  busy->send("ATDT2345678\r");
  busy->run(5.5);
  std::string got = busy->take();
  EXPECT_EQ(got.substr(0, 6), kOk);
  // The run ends at 5.5 s, so the reports at 3, 4 and 5 s make three.
  EXPECT_EQ(simtest::unshield(got.substr(6)).codes, "bbb") << "from 3 s, every second";
  EXPECT_NE(busy->sim->transcript().find("the called number is busy"), std::string::npos);
}

// ---- speakerphone ----

TEST(FamilySpeakerphone, ConexantByVspUsrByLabel7) {
  struct {
    const char* preset;
    const char* on;
    const char* off;
  } cases[] = {{"conexant", "AT+VSP=1", "AT+VSP=0"}, {"usr-usb", "AT+VLS=7", "AT+VLS=1"}};
  for (const auto& c : cases) {
    auto line = modemLine(c.preset, "call 0.5\n");
    line->command("AT+FCLASS=8");
    line->run(1.0);
    line->take();
    // The call is still ringing here. Turning the speakerphone on also answers it, by +VSP=1 on
    // one family and by label 7 on the other.
    EXPECT_EQ(line->command(c.on), kOk) << c.preset;
    EXPECT_EQ(line->command(c.off), kOk) << c.preset;
    EXPECT_EQ(line->command("ATH"), kOk) << c.preset;
    const std::string& t = line->sim->transcript();
    size_t answered = t.find("call 1: answered"), on = t.find("speakerphone on"), off = t.find("speakerphone off"),
           hook = t.find("call 1: on-hook");
    ASSERT_NE(answered, std::string::npos) << c.preset << ": the speakerphone takes the ringing call";
    ASSERT_NE(on, std::string::npos) << c.preset;
    ASSERT_NE(off, std::string::npos) << c.preset;
    // The transcript is written in the order of events, so comparing positions compares times.
    EXPECT_LT(on, off);
    EXPECT_LT(off, hook) << c.preset << ": off, and the line still up";
  }
  // Hanging up with the speakerphone on turns it off.
  auto line = modemLine("conexant", "call 0.5\n");
  line->command("AT+FCLASS=8");
  line->run(1.0);
  // The line is picked up first and the speakerphone turned on second; +VLS=0 then hangs up
  // without a +VSP=0.
  line->command("AT+VLS=1;+VSP=1");
  line->command("AT+VLS=0");
  EXPECT_NE(line->sim->transcript().find("speakerphone off"), std::string::npos);
  // Asks the modem as well, since the transcript shows what happened on the line and not what a
  // program would read back.
  EXPECT_EQ(line->command("AT+VSP?"), lines({"0"}));
}

// ---- the person at linesim's keyboard ----

// noaon and cid hold for the next call rung by hand; the number for every call after.
TEST(ByHand, NoaonAndCidHoldForTheNextCallOnly) {
  auto line = modemLine("usr-usb");
  line->command("AT+FCLASS=8;+VCID=1");
  std::string reply;
  EXPECT_EQ(line->sim->control("noaon", line->now, &reply), 0);
  EXPECT_EQ(reply, "the exchange does not answer the next call's request");
  // 0 means that the command was taken. noaon and cid are used up by the first ring below, while
  // the number set next holds for both rings.
  EXPECT_EQ(line->sim->control("cid 84951234567 PETROV", line->now, &reply), 0);
  EXPECT_EQ(line->sim->control("number 7654321 2", line->now, &reply), 0);
  for (int call = 1; call <= 2; ++call) {
    line->take();
    EXPECT_EQ(line->sim->control("ring", line->now, &reply), 0);
    EXPECT_EQ(reply, "ringing: 765-43-21:2") << call;
    // Long enough for the first RING and the caller ID after it. The number must be in the report
    // of the first call and not in that of the second.
    line->run(6);
    std::string rings = line->take();
    EXPECT_EQ(rings.find("NMBR=84951234567") != std::string::npos, call == 1) << call << ": " << rings;
    line->command("AT+VLS=1;+VTS=[500,500,20]", 0.5);
    // Hangs up, so that the next "ring" is a new call and not part of this one.
    line->command("ATH");
  }
  // The refusal and the reply are each searched for once, so their order in the transcript shows
  // which of the two calls had which.
  const std::string& t = line->sim->transcript();
  size_t refused = t.find("no exchange reply (scenario)"), replied = t.find("exchange reply 765-43-21:2");
  ASSERT_NE(refused, std::string::npos) << t;
  ASSERT_NE(replied, std::string::npos) << t;
  EXPECT_LT(refused, replied) << "the first call unanswered, the second answered";
}

}  // namespace
