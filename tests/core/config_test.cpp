// The configuration reader: every rule of the key file as a table of file texts and the
// fields they give or the bad line found.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <unistd.h>
#include <string>

#include "core/config.h"
#include "platform/platform.h"
#include "support/config_text.h"

using namespace kestrun;

namespace {

// Hands the text straight to the reader, so no file is written to disk for these cases. The result
// still carries a fileName, and the tests of error messages build their expected text from it
// instead of assuming a name.
ConfigResult readText(const std::string& text) { return readConfigText(text); }

// One row of the table. A row that expects an error gives a line and no check; a row that expects
// Read gives 0 as the line and a check of the settings.
struct Case {
  const char* name;
  std::string text;
  ConfigStatus status;
  int line;                                // of a bad line
  // Left out in rows that expect an error. It is also tested for null before the call, so a good
  // row without it would check the status alone.
  std::function<bool(const Settings&)> check = nullptr;   // fields for a good file
};

// Has to be longer than the 39 characters that Init1 keeps, or the row that uses it would pass
// without any cut taking place.
const std::string kLong45 = "AT012345678901234567890123456789012345678901";  // 45 characters

// Rows that expect a value equal to its default first set another one, as in "Debug YES\r\nDebug
// NO\r\n", so that a reader ignoring the second line would fail. The numbers next to a type's
// limit catch silent wrapping: cut to 16 bits 65536 becomes 0 and 65537 becomes 1, a valid port,
// and cut to 32 bits 4294967297 becomes 1, a valid Baud. Those rows therefore expect BadValue.
std::vector<Case> cases() {
  return {
      {"empty file keeps the defaults", "", ConfigStatus::Read, 0,
       [](const Settings& config) {
         // Mode starts at -1, a value the reader refuses in a file since it allows 0..32767, so an
         // unset Mode can be told from one that was given. strcmp returns 0 for equal texts, hence
         // the negations.
         return config.ComPort == 1 && config.Baud == 115200 && config.Mode == -1 &&
                config.Sounds == -1 && !std::strcmp(config.Init1.c_str(), "ATZ") &&
                !std::strcmp(config.Init2.c_str(), "ATE0Q0") && !std::strcmp(config.Answer[3].c_str(), "ATQ1H1#VTX") &&
                config.RequestMethod == 3 && config.FullGSMFrame == 1 && config.WarnSignal == 1 &&
                config.CallCircle == 60 && config.SoundFileFormat == SoundFormat::Gsm && config.ModemType == ModemKind::Usr &&
                config.AONDecoder == 1 && config.BusyReports == 1;
       }},
      {"comments, empty lines and blanks before a comment", "; one\r\n\r\n  \t; two\r\n", ConfigStatus::Read, 0,
       [](const Settings& config) { return config.ComPort == 1; }},
      {"a line of blanks only", "ComPort 2\r\n   \r\n", ConfigStatus::BadLine, 2},
      {"key in lower case", "comport 2\r\n", ConfigStatus::Read, 0, [](const Settings& config) { return config.ComPort == 2; }},
      {"ComPort 5", "ComPort 5\r\n", ConfigStatus::BadValue, 1},
      {"ComPort 0", ";\r\nComPort 0\r\n", ConfigStatus::BadValue, 2},
      {"ComPort 65537 does not fit 16 bits", "ComPort 65537\r\n", ConfigStatus::BadValue, 1},
      {"key followed directly by CR LF", "Rings\r\n", ConfigStatus::BadLine, 1},
      {"key, a blank and no value: a number without digits", "Rings 3\r\nRings \r\n", ConfigStatus::BadValue, 2},
      {"key, a blank and no value: an empty string", "LogFile x\r\nLogFile \r\n", ConfigStatus::Read, 0,
       [](const Settings& config) { return config.LogFile[0] == 0; }},
      {"value, blanks and a comment", "Baud 57600  \t ; fast\r\n", ConfigStatus::Read, 0,
       [](const Settings& config) { return config.Baud == 57600; }},
      {"a second word after the value", "Baud 57600 fast\r\n", ConfigStatus::BadLine, 1},
      {"key joined to its value", "Rings=3\r\n", ConfigStatus::BadLine, 1},
      {"a tab between key and value", "Rings\t3\r\n", ConfigStatus::Read, 0, [](const Settings& config) { return config.Rings == 3; }},
      {"a comment right after the value", "Rings 3;three\r\n", ConfigStatus::Read, 0, [](const Settings& config) { return config.Rings == 3; }},
      {"a number beyond 16 bits", "Mode 40000\r\n", ConfigStatus::BadValue, 1},
      {"65536 is not 0", "Mode 65536\r\n", ConfigStatus::BadValue, 1},
      {"-32768 fits, and is out of range", "Mode -32768\r\n", ConfigStatus::BadValue, 1},
      {"32767 fits", "VoiceMaxTime 32767\r\n", ConfigStatus::Read, 0, [](const Settings& config) { return config.VoiceMaxTime == 32767; }},
      {"unknown key", "Ring 3\r\n", ConfigStatus::BadLine, 1},
      {"Baud keeps 32 bits", "Baud 230400\r\n", ConfigStatus::Read, 0, [](const Settings& config) { return config.Baud == 230400; }},
      {"Baud beyond 32 bits", "Baud 4294967297\r\n", ConfigStatus::BadValue, 1},
      {"Baud 0", "Baud 0\r\n", ConfigStatus::BadValue, 1},
      {"sound format in lower case", "SoundFileFormat wav\r\n", ConfigStatus::Read, 0,
       [](const Settings& config) { return config.SoundFileFormat == SoundFormat::Wav; }},
      {"sound format GSM", "SoundFileFormat WAV\r\nSoundFileFormat gsm\r\n", ConfigStatus::Read, 0,
       [](const Settings& config) { return config.SoundFileFormat == SoundFormat::Gsm; }},
      {"sound format of another word", "SoundFileFormat MP3\r\n", ConfigStatus::BadValue, 1},
      {"modem type V253, any case", "ModemType v253\r\n", ConfigStatus::Read, 0,
       [](const Settings& config) { return config.ModemType == ModemKind::V253; }},
      {"modem type back to USR", "ModemType V253\r\nModemType usr\r\n", ConfigStatus::Read, 0,
       [](const Settings& config) { return config.ModemType == ModemKind::Usr; }},
      {"modem type AUTO", "ModemType auto\r\n", ConfigStatus::Read, 0,
       [](const Settings& config) { return config.ModemType == ModemKind::Auto; }},
      {"the V.253 keys", "VoiceFormat 128\r\nSpeakerPhone AT+VLS=6\r\nSilenceTime 0\r\nSilenceLevel 50\r\n"
       "StopSequence triple\r\nCallerIdWait 0\r\n", ConfigStatus::Read, 0,
       [](const Settings& config) {
         // The word TRIPLE is stored as the number 3, whatever its case. The two zeros differ from
         // the defaults of 5, which shows that 0 is taken as a real value and not as "unset". The
         // '=' in AT+VLS=6 belongs to the value; only one joined to the key makes a bad line.
         return config.VoiceFormat == 128 && config.SpeakerPhone == "AT+VLS=6" && config.SilenceTime == 0 &&
                config.SilenceLevel == 50 && config.StopSequence == 3 && config.CallerIdWait == 0;
       }},
      {"the V.253 keys' defaults", "", ConfigStatus::Read, 0,
       [](const Settings& config) {
         // VoiceFormat -1 lies outside the 0..255 a file may give, so it marks a format nobody
         // chose. The other numbers are ones a file could also set.
         return config.VoiceFormat == -1 && config.SpeakerPhone.empty() && config.SilenceTime == 5 &&
                config.SilenceLevel == 45 && config.StopSequence == 1 && config.CallerIdWait == 5;
       }},
      {"no country by default", "", ConfigStatus::Read, 0, [](const Settings& config) { return config.ModemCountry.empty(); }},
      {"a country in capitals", "ModemCountry B8\r\n", ConfigStatus::Read, 0,
       [](const Settings& config) { return config.ModemCountry == "B8"; }},
      {"a country in small letters is kept in capitals", "ModemCountry b8\r\n", ConfigStatus::Read, 0,
       [](const Settings& config) { return config.ModemCountry == "B8"; }},
      {"a country of digits", "ModemCountry 07 ; a comment\r\n", ConfigStatus::Read, 0,
       [](const Settings& config) { return config.ModemCountry == "07"; }},
      {"an empty country leaves the modem's again", "ModemCountry B8\r\nModemCountry ;none\r\n", ConfigStatus::Read, 0,
       [](const Settings& config) { return config.ModemCountry.empty(); }},
      {"a country of one digit", "ModemCountry 7\r\n", ConfigStatus::BadValue, 1},
      {"a country of three digits", "ModemCountry B85\r\n", ConfigStatus::BadValue, 1},
      {"a country that is no hex", "ModemCountry RU\r\n", ConfigStatus::BadValue, 1},
      {"a country without a value", "ModemCountry\r\n", ConfigStatus::BadLine, 1},
      {"modem type of another word", "ModemType Hayes\r\n", ConfigStatus::BadValue, 1},
      {"modem type as a number", "ModemType 1\r\n", ConfigStatus::BadValue, 1},
      {"YES flags", "Debug yes\r\nUseDTR YeS\r\n", ConfigStatus::Read, 0,
       [](const Settings& config) { return config.Debug == 1 && config.UseDTR == 1 && config.WarnSignal == 1; }},
      {"WarnSignal NO clears it", "WarnSignal no\r\n", ConfigStatus::Read, 0, [](const Settings& config) { return config.WarnSignal == 0; }},
      {"WarnSignal without a value clears it", "WarnSignal \r\n", ConfigStatus::Read, 0,
       [](const Settings& config) { return config.WarnSignal == 0; }},
      {"a YES flag of another word is left", "Debug YES\r\nDebug maybe\r\n", ConfigStatus::Read, 0,
       [](const Settings& config) { return config.Debug == 1; }},
      {"Debug NO clears it again", "Debug YES\r\nDebug NO\r\n", ConfigStatus::Read, 0, [](const Settings& config) { return config.Debug == 0; }},
      {"FullGSMFrame No", "FullGSMFrame no\r\n", ConfigStatus::Read, 0, [](const Settings& config) { return config.FullGSMFrame == 0; }},
      {"FullGSMFrame of another word", "FullGSMFrame off\r\n", ConfigStatus::Read, 0,
       [](const Settings& config) { return config.FullGSMFrame == 1; }},
      {"IRQ 6", "IRQ 6\r\n", ConfigStatus::BadValue, 1},
      {"IRQ 1", "IRQ 1\r\n", ConfigStatus::BadValue, 1},
      {"IRQ 7", "IRQ 7\r\n", ConfigStatus::Read, 0, [](const Settings& config) { return config.IRQ == 7; }},
      {"Requests 0", "Requests 0\r\n", ConfigStatus::BadValue, 1},
      {"Requests 4", "Requests 4\r\n", ConfigStatus::BadValue, 1},
      {"RequestLen 6", "RequestLen 6\r\n", ConfigStatus::BadValue, 1},
      {"Digits 8", "Digits 8\r\n", ConfigStatus::BadValue, 1},
      {"AONDecoder 2", "AONDecoder 2\r\n", ConfigStatus::Read, 0, [](const Settings& config) { return config.AONDecoder == 2; }},
      {"AONDecoder 0", "AONDecoder 0\r\n", ConfigStatus::BadValue, 1},
      {"BusyReports 2", "BusyReports 2\r\n", ConfigStatus::Read, 0, [](const Settings& config) { return config.BusyReports == 2; }},
      {"BusyReports 0", "BusyReports 0\r\n", ConfigStatus::BadValue, 1},
      {"AONDecoder 3", "AONDecoder 1\r\nAONDecoder 3\r\n", ConfigStatus::BadValue, 2},
      {"RingbackTime -5", "RingbackTime -5\r\n", ConfigStatus::Read, 0, [](const Settings& config) { return config.RingbackTime == -5; }},
      {"RingbackTime 0", "RingbackTime 0\r\n", ConfigStatus::BadValue, 1},
      {"a negative Rings", "Rings -1\r\n", ConfigStatus::BadValue, 1},
      {"a number with a sign and trailing letters", "Rings +3x\r\n", ConfigStatus::Read, 0,
       [](const Settings& config) { return config.Rings == 3; }},
      {"a number without digits", "CallCircle abc\r\n", ConfigStatus::BadValue, 1},
      {"a sign alone", "CallCircle -\r\n", ConfigStatus::BadValue, 1},
      {"Rings up to 255", "Rings 255\r\n", ConfigStatus::Read, 0, [](const Settings& config) { return config.Rings == 255; }},
      {"Rings 256", "Rings 256\r\n", ConfigStatus::BadValue, 1},
      {"a long string value is cut", "Init1 " + kLong45 + "\r\n", ConfigStatus::Read, 0,
       [](const Settings& config) { return std::string(config.Init1) == kLong45.substr(0, 39); }},
      {"DTMFPassword holds 10 characters", "DTMFPassword 123456789012\r\n", ConfigStatus::Read, 0,
       [](const Settings& config) { return std::string(config.DTMFPassword) == "1234567890"; }},
      {"answer commands form one array", "Answer ATA\r\nAnswerAON2 ATX\r\n", ConfigStatus::Read, 0,
       [](const Settings& config) {
         // Slot 1 must still hold its default ATQ1A: each of the two keys writes its own slot, 0
         // and 2, and leaves the neighbour between them as it was.
         return !std::strcmp(config.Answer[0].c_str(), "ATA") && !std::strcmp(config.Answer[1].c_str(), "ATQ1A") &&
                !std::strcmp(config.Answer[2].c_str(), "ATX");
       }},
      {"a key given twice is applied twice", "Rings 2\r\nRings 5\r\n", ConfigStatus::Read, 0,
       [](const Settings& config) { return config.Rings == 5; }},
      {"a comment of 300 characters is one comment", ";" + std::string(299, 'x') + "\r\nRings 2\r\n",
       ConfigStatus::Read, 0, [](const Settings& config) { return config.Rings == 2; }},
      {"a comment of 300 characters after a value", "Rings 2 ;" + std::string(299, 'x') + "\r\nMode 3\r\n",
       ConfigStatus::Read, 0, [](const Settings& config) { return config.Rings == 2 && config.Mode == 3; }},
      {"the line number of a bad line after a long comment", ";" + std::string(600, 'x') + "\nRings x\n",
       ConfigStatus::BadValue, 2},
      {"the device path key", "PortDevice /dev/ttyUSB0\r\n", ConfigStatus::Read, 0,
       [](const Settings& config) { return std::string(config.PortDevice) == "/dev/ttyUSB0"; }},
      {"a last line without its line end", "Rings 3", ConfigStatus::Read, 0, [](const Settings& config) { return config.Rings == 3; }},
      {"Charset UTF-8", "charset utf-8\r\n", ConfigStatus::Read, 0, [](const Settings& config) { return config.Charset == Charset::Utf8; }},
      {"Charset CP866, the default", "Charset UTF-8\r\nCharset cp866\r\n", ConfigStatus::Read, 0,
       [](const Settings& config) { return config.Charset == Charset::Cp866; }},
      {"Charset of another name", "Charset KOI8-R\r\n", ConfigStatus::BadValue, 1},
  };
}

// Runs each row through the reader on its own. The checks are EXPECTs, so one failing row does not
// hide the results of those after it.
TEST(Config, FileRules) {
  // The vector that cases() returns is kept alive by the range loop until it ends, so the
  // reference c stays valid throughout.
  for (const Case& c : cases()) {
    // Adds the row's name to the failures reported in this pass; without it the shared lines below
    // would not tell which text failed.
    SCOPED_TRACE(c.name);
    ConfigResult out = readText(c.text);
    EXPECT_EQ(out.status, c.status);
    // After an error only the line number is compared. The settings of a failed read are left
    // unchecked, so this table promises nothing about fields set before the bad line.
    if (c.status != ConfigStatus::Read) {
      EXPECT_EQ(out.line, c.line);
    } else if (c.check) {
      // The check gives one bool for the whole row, so a failure names the row but not the field.
      // Split a row if its fields need to be told apart.
      EXPECT_TRUE(c.check(out.settings));
    }
  }
}

// The same settings however the file ends its lines, marks its encoding or trails blanks.
TEST(Config, LineEndsMarksAndTrailingBlanks) {
  // Hides the outer Case inside this test. No status or check is needed here, because every row
  // must give the same three settings.
  struct Case {
    const char* what;
    std::string text;
  };
  // The files differ only in form. A lone CR has to end a line as well as LF or CR LF do. The
  // three bytes of the byte-order mark stand directly before the first key, so if they were kept,
  // LogFile would not be recognised. That row also ends without a line end.
  const Case cases[] = {
      {"CR LF", "LogFile k.log\r\nRings 2\r\nDebug YES\r\n"},
      {"LF", "LogFile k.log\nRings 2\nDebug YES\n"},
      {"CR", "LogFile k.log\rRings 2\rDebug YES\r"},
      {"byte-order mark", "\xEF\xBB\xBFLogFile k.log\nRings 2\nDebug YES"},
      {"trailing blanks", "LogFile k.log \t\nRings 2  \nDebug YES \n"},
      {"UTF-8 comments", "; Настройки\nLogFile k.log ; журнал\nRings 2\nDebug YES\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigResult out = readText(c.text);
    // Refers into out, which lives until the end of this pass, so nothing is copied.
    const Settings& config = out.settings;
    // Prints the reader's own reason when a row that should be read is refused.
    EXPECT_EQ(out.status, ConfigStatus::Read) << out.detail;
    // The exact comparison also shows that the blank and tab after the name, and the comment in
    // the last row, are not taken into the value.
    EXPECT_EQ(config.LogFile, "k.log");
    EXPECT_EQ(config.Rings, 2);
    EXPECT_EQ(config.Debug, 1);
  }
  // A path is used as the file writes it, UTF-8 or CP866: it names the file as it is spelt.
  ConfigResult utf8 = readText("VoiceInbound /srv/Сообщения\nLogFile журнал.log\n");
  const Settings& config = utf8.settings;
  EXPECT_EQ(utf8.status, ConfigStatus::Read);
  // No Charset key is given, and still the bytes come back as they were written. Converting them
  // would name a different file on disk.
  EXPECT_EQ(std::string(config.VoiceInbound), "/srv/Сообщения");
  EXPECT_EQ(std::string(config.LogFile), "журнал.log");
}

// Each error says where it is, which key, what was wrong and what is allowed.
TEST(Config, ErrorsSayWhatWasWrongAndWhatIsAllowed) {
  // Local to this test. It holds the whole message after the position, so a change in wording has
  // to be made here too.
  struct Case {
    std::string text;
    ConfigStatus status;
    std::string detail;  // after "FILE:LINE: "
  };
  // The key is reported in its own spelling: "rings 300" gives "Rings: 300 is out of range".
  // Numbers out of range stand bare, while a text that is no number is quoted. A key with a blank
  // but nothing after it is a BadValue with "" as the value; the same key without the blank is a
  // BadLine.
  const Case cases[] = {
      {"Mode 9\nLogFile x\nRings abc\n", ConfigStatus::BadValue, R"(Rings: "abc" is not a number (0..255))"},
      {"rings 300\n", ConfigStatus::BadValue, "Rings: 300 is out of range (0..255)"},
      {"Rings \n", ConfigStatus::BadValue, R"(Rings: "" is not a number (0..255))"},
      {"ComPort 5\n", ConfigStatus::BadValue, "ComPort: 5 is out of range (1..4)"},
      {"Mode 65536\n", ConfigStatus::BadValue, "Mode: 65536 is out of range (0..32767)"},
      {"IRQ 6\n", ConfigStatus::BadValue, "IRQ: 6 is out of range (0, 2, 3, 4, 5 or 7)"},
      {"Baud 0\n", ConfigStatus::BadValue, "Baud: 0 is out of range (a number other than 0)"},
      {"Baud fast\n", ConfigStatus::BadValue, R"(Baud: "fast" is not a number (a number other than 0))"},
      {"SoundFileFormat mp3\n", ConfigStatus::BadValue, R"(SoundFileFormat: "mp3" is not WAV or GSM)"},
      {"Charset latin1\n", ConfigStatus::BadValue, R"(Charset: "latin1" is not CP866 or UTF-8)"},
      {"ModemType hayes\n", ConfigStatus::BadValue, R"(ModemType: "hayes" is not USR, V253 or AUTO)"},
      {"StopSequence double\n", ConfigStatus::BadValue, R"(StopSequence: "double" is not SINGLE or TRIPLE)"},
      {"VoiceFormat 256\n", ConfigStatus::BadValue, "VoiceFormat: 256 is out of range (0..255)"},
      {"ModemCountry Russia\n", ConfigStatus::BadValue,
       R"(ModemCountry: "Russia" is not a country code (two hex digits, B8 for Russia))"},
      {"SilenceLevel 0\n", ConfigStatus::BadValue, "SilenceLevel: 0 is out of range (1..90)"},
      {"CallerIdWait -1\n", ConfigStatus::BadValue, "CallerIdWait: -1 is out of range (0..32767)"},
      {"Ring 3\n", ConfigStatus::BadLine, R"("Ring" is no key of the configuration (see kestrun.cfg(5)))"},
      {"Rings=3\n", ConfigStatus::BadLine, R"("Rings=3": a key and its value are parted by blanks, not '=')"},
      {"Rings\n", ConfigStatus::BadLine, "Rings: no value (the key, a blank, then its value)"},
      {"Baud 57600 fast  ; x\n", ConfigStatus::BadLine,
       R"(Baud: "fast" follows the value (a comment starts with ';'))"},
      {"  \t\n", ConfigStatus::BadLine, "only blanks on the line (empty it, or make it a ';' comment)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ConfigResult out = readText(c.text);
    EXPECT_EQ(out.status, c.status);
    std::string detail = configErrorDetail(out);
    // Built from the result's own name and line, so this checks that the message agrees with the
    // result, here "3: " for the first row. Whether the line number itself is right is tested by
    // the table of FileRules.
    std::string where = out.fileName + ":" + std::to_string(out.line) + ": ";
    EXPECT_EQ(detail, where + c.detail);
  }
  // A good read has no error to describe, so the text is empty, without even a file name or
  // position.
  EXPECT_EQ(configErrorDetail(readText("Rings 2\n")), "");
}

// What each range of numbers allows, as its errors say it: one key of each range, out of
// range and not a number.
TEST(Config, EveryRangeSaysWhatItAllows) {
  // Takes one key for each kind of range. Other keys that share a range are expected to word it
  // alike, so they are not repeated.
  struct Case {
    const char* key;
    const char* outOfRange;  // a value the range refuses
    const char* allowed;     // what the message says is allowed
  };
  // Where a range has two ends, the refused value lies just outside one of them, such as 256 for
  // 0..255 or 21 for 7..20, so a limit that moved by one would show. For IRQ it is 1, a gap inside
  // the list.
  const Case cases[] = {
      {"RingbackTime", "0", "a number other than 0"},
      {"Mode", "-1", "0..32767"},
      {"VoiceMaxTime", "0", "1..32767"},
      {"ComPort", "0", "1..4"},
      {"Rings", "256", "0..255"},
      {"Requests", "4", "1..3"},
      {"Digits", "8", "1..7"},
      {"IRQ", "1", "0, 2, 3, 4, 5 or 7"},
      {"RequestMethod", "0", "1..3"},
      {"RequestLen", "21", "7..20"},
      {"AONDecoder", "3", "1..2"},
      {"Baud", "0", "a number other than 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // The text is a single line, which is why the expected message has a fixed ":1: " in it.
    ConfigResult bad = readText(std::string(c.key) + " " + c.outOfRange + "\n");
    EXPECT_EQ(bad.status, ConfigStatus::BadValue);
    EXPECT_EQ(configErrorDetail(bad),
              bad.fileName + ":1: " + c.key + ": " + c.outOfRange + " is out of range (" + c.allowed + ")");
    // The same key with a text that has no digits. It must be refused as not being a number, yet
    // name the same allowed range as the message above.
    ConfigResult word = readText(std::string(c.key) + " x\n");
    EXPECT_EQ(configErrorDetail(word), word.fileName + ":1: " + c.key + ": \"x\" is not a number (" + c.allowed + ")");
  }
}

// Paths of any length are used whole, and the configuration beside the program is never
// looked for in the current folder instead.
TEST(Config, LongPathsAndTheFolderOfTheProgram) {
  // A writable array, because mkdtemp replaces the six X characters in place.
  char tmpl[] = "/tmp/kestrun-cfgpath-XXXXXX";
  std::string base = mkdtemp(tmpl);
  // Grows by 201 characters a step, a slash and a folder name of 200. The 27 characters of the
  // base become 1233 after six steps, well past a buffer of 1024, while each name stays below the
  // usual limit of 255 for one folder.
  std::string deep = base;
  while (deep.size() < 1100) deep += "/" + std::string(200, 'd');
  // ASSERT and not EXPECT, since the rest of the test has no meaning without the folder.
  ASSERT_EQ(std::system(("mkdir -p '" + deep + "'").c_str()), 0);
  FILE* f = std::fopen((deep + "/KESTRUN.CFG").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("Rings 7\n", f);
  // Closing writes out the buffered text; before that the reader could find the file empty.
  std::fclose(f);
  // Set before readConfig in each test that goes through a real path. The tests that only read
  // text do without it.
  platform = quietBackend();
  // With false the path is that of the configuration file itself and is used as given.
  ConfigResult named = readConfig((deep + "/KESTRUN.CFG").c_str(), false);
  EXPECT_EQ(named.status, ConfigStatus::Read) << named.detail;
  EXPECT_EQ(named.settings.Rings, 7);
  // With true the path is that of the program, and its last part is replaced by KESTRUN.CFG. No
  // file named kestrun exists in the folder, so the program itself need not be there.
  ConfigResult beside = readConfig((deep + "/kestrun").c_str(), true);
  EXPECT_EQ(beside.status, ConfigStatus::Read) << beside.detail;
  EXPECT_EQ(beside.fileName, deep + "/KESTRUN.CFG");
  EXPECT_EQ(beside.settings.Rings, 7);

  // Without the program's own path there is no folder beside it: a KESTRUN.CFG in the
  // current folder is not taken for it.
  char cwd[4096];
  // Remembered before the change below, because the current folder belongs to the whole process
  // and later tests would inherit the new one.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(deep.c_str()), 0);
  // The current folder now does hold a KESTRUN.CFG with Rings 7. If it were picked up by mistake,
  // the status would be Read and Rings would be 7.
  ConfigResult unknown = readConfig("", true);
  // Goes back before the results are looked at and before the folder is removed. As an EXPECT it
  // lets the test run on to its cleanup even if it fails.
  EXPECT_EQ(chdir(cwd), 0);
  EXPECT_EQ(unknown.status, ConfigStatus::NotFound);
  // 0 is the default, so nothing of the file in the current folder got into the settings.
  EXPECT_EQ(unknown.settings.Rings, 0);
  EXPECT_EQ(configErrorDetail(unknown),
            "KESTRUN.CFG: the program's folder is unknown; name the file with -c FILE");
  // Removes the whole chain of folders from its top, the one mkdtemp made.
  std::system(("rm -rf '" + base + "'").c_str());
}

TEST(Config, MissingFileNamesThePathTried) {
  platform = quietBackend();
  // Neither folder exists, so opening fails. The result must still name the full path that was
  // tried, for the user to see where the file was expected.
  ConfigResult out = readConfig("/nonexistent/dir/kestrun", true);
  EXPECT_EQ(out.status, ConfigStatus::NotFound);
  EXPECT_EQ(out.fileName, "/nonexistent/dir/KESTRUN.CFG");
  // No line number here, as no line was read. The reason is the system's own text for a missing
  // file.
  EXPECT_EQ(configErrorDetail(out), "/nonexistent/dir/KESTRUN.CFG: No such file or directory");
}

TEST(Config, KeyEqualsFoldsOnlyAsciiLetters) {
  EXPECT_EQ(keyEquals("ComPort", "COMPORT"), 1);
  // A key that is only the beginning of the other is no match; both must end at the same place.
  EXPECT_EQ(keyEquals("ComPort", "ComPor"), 0);
  EXPECT_EQ(keyEquals("Com[ort", "Com{ort"), 0);  // '[' and '{' differ by 0x20 but are not letters
  // These two bytes also differ by 0x20 and are the capital and small form of one letter in CP866,
  // so folding by that bit alone would wrongly join them.
  EXPECT_EQ(keyEquals("\x80", "\xA0"), 0);         // nor are Cyrillic letters folded
}

// Tests the number reader by itself, below the ranges of the keys. It reports what it found and
// leaves it to the caller to refuse it.
TEST(Config, ParseNumber) {
  struct Case {
    const char* text;
    // digits says that at least one digit was read, and fits32 that the value lies within a signed
    // 32-bit number. They are independent: "" and "-" have no digits but do fit, with the value 0,
    // so a caller has to look at digits before it uses the value.
    bool digits, fits32;
    int64_t value;
  };
  // Leading blanks are skipped and reading stops at the first character that is no digit, so "
  // -12ab" gives -12. The limits are tried from both sides: -2147483648 is the lowest that fits,
  // and 2147483648 is one more than the highest.
  const Case cases[] = {
      {"  -12ab", true, true, -12}, {"+7", true, true, 7},   {"", false, true, 0},
      {"-", false, true, 0},        {"65537", true, true, 65537}, {"2147483648", true, false, 2147483648},
      {"-2147483648", true, true, -2147483648LL}, {"99999999999999999999999", true, false, 0},
  };
  for (const Case& c : cases) {
    ParsedNumber n = parseNumber(c.text);
    EXPECT_EQ(n.digits, c.digits) << c.text;
    EXPECT_EQ(n.fits32, c.fits32) << c.text;
    // The value is compared only when it fits. For the others the number in the table is not
    // checked, so the 0 beside the row of 23 nines is no promise about what is returned.
    if (c.fits32) {
      EXPECT_EQ(n.value, c.value) << c.text;
    }
  }
}

}  // namespace
