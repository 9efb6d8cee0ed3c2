// The configuration reader: every rule of the key file as a table of file texts and the
// fields they give or the bad line found.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "core/config.h"
#include "platform/platform.h"

namespace {

// Writes the text as a file and reads it as the configuration.
ConfigResult readText(const std::string& text) {
  char path[] = "/tmp/kestrun-cfg-XXXXXX";
  int fd = mkstemp(path);
  FILE* f = fdopen(fd, "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  platform = quietBackend();
  resetConfig();
  ConfigResult result = readConfig(path, false);
  std::remove(path);
  return result;
}

struct Case {
  const char* name;
  std::string text;
  ConfigStatus status;
  int line;                                // of a bad line
  std::function<bool()> check = nullptr;   // fields for a good file
};

const std::string kLong45 = "AT012345678901234567890123456789012345678901";  // 45 characters

std::vector<Case> cases() {
  return {
      {"empty file keeps the defaults", "", ConfigStatus::Read, 0,
       [] {
         return config.ComPort == 1 && config.Baud == 115200 && config.Mode == -1 &&
                config.Sounds == -1 && !std::strcmp(config.Init1, "ATZ") &&
                !std::strcmp(config.Init2, "ATE0Q0") && !std::strcmp(config.Answer[3], "ATQ1H1#VTX") &&
                config.RequestMethod == 3 && config.FullGSMFrame == 1 && config.WarnSignal == 1 &&
                config.CallCircle == 60 && config.SoundFileFormat == kSoundGsm && config.ModemType == kModemUsr;
       }},
      {"comments, empty lines and blanks before a comment", "; one\r\n\r\n  \t; two\r\n", ConfigStatus::Read, 0,
       [] { return config.ComPort == 1; }},
      {"a line of blanks only", "ComPort 2\r\n   \r\n", ConfigStatus::BadLine, 2},
      {"key in lower case", "comport 2\r\n", ConfigStatus::Read, 0, [] { return config.ComPort == 2; }},
      {"ComPort 5", "ComPort 5\r\n", ConfigStatus::BadValue, 1},
      {"ComPort 0", ";\r\nComPort 0\r\n", ConfigStatus::BadValue, 2},
      {"ComPort 65537 keeps the low 16 bits", "ComPort 65537\r\n", ConfigStatus::Read, 0,
       [] { return config.ComPort == 1; }},
      {"key followed directly by CR LF", "Rings\r\n", ConfigStatus::BadLine, 1},
      {"key, a blank and no value", "Rings 3\r\nRings \r\n", ConfigStatus::Read, 0, [] { return config.Rings == 0; }},
      {"value, blanks and a comment", "Baud 57600  \t ; fast\r\n", ConfigStatus::Read, 0,
       [] { return config.Baud == 57600; }},
      {"a second word after the value", "Baud 57600 fast\r\n", ConfigStatus::BadLine, 1},
      {"key joined to its value", "Rings=3\r\n", ConfigStatus::BadLine, 1},
      {"a tab between key and value", "Rings\t3\r\n", ConfigStatus::Read, 0, [] { return config.Rings == 3; }},
      {"a comment right after the value", "Rings 3;three\r\n", ConfigStatus::Read, 0, [] { return config.Rings == 3; }},
      {"range tested on the stored 16 bits", "Mode 40000\r\n", ConfigStatus::BadValue, 1},
      {"65545 is stored as 9", "Mode 65545\r\n", ConfigStatus::Read, 0, [] { return config.Mode == 9; }},
      {"unknown key", "Ring 3\r\n", ConfigStatus::BadLine, 1},
      {"Baud keeps 32 bits", "Baud 230400\r\n", ConfigStatus::Read, 0, [] { return config.Baud == 230400; }},
      {"Baud 0", "Baud 0\r\n", ConfigStatus::BadValue, 1},
      {"sound format in lower case", "SoundFileFormat wav\r\n", ConfigStatus::Read, 0,
       [] { return config.SoundFileFormat == kSoundWav; }},
      {"sound format GSM", "SoundFileFormat WAV\r\nSoundFileFormat gsm\r\n", ConfigStatus::Read, 0,
       [] { return config.SoundFileFormat == kSoundGsm; }},
      {"sound format of another word", "SoundFileFormat MP3\r\n", ConfigStatus::BadValue, 1},
      {"modem type V253, any case", "ModemType v253\r\n", ConfigStatus::Read, 0,
       [] { return config.ModemType == kModemV253; }},
      {"modem type back to USR", "ModemType V253\r\nModemType usr\r\n", ConfigStatus::Read, 0,
       [] { return config.ModemType == kModemUsr; }},
      {"modem type of another word", "ModemType Hayes\r\n", ConfigStatus::BadValue, 1},
      {"modem type as a number", "ModemType 1\r\n", ConfigStatus::BadValue, 1},
      {"YES flags", "Debug yes\r\nUseDTR YeS\r\nWarnSignal NO\r\n", ConfigStatus::Read, 0,
       [] { return config.Debug == 1 && config.UseDTR == 1 && config.WarnSignal == 1; }},
      {"Debug NO leaves it clear", "Debug NO\r\n", ConfigStatus::Read, 0, [] { return config.Debug == 0; }},
      {"FullGSMFrame No", "FullGSMFrame no\r\n", ConfigStatus::Read, 0, [] { return config.FullGSMFrame == 0; }},
      {"FullGSMFrame of another word", "FullGSMFrame off\r\n", ConfigStatus::Read, 0,
       [] { return config.FullGSMFrame == 1; }},
      {"IRQ 6", "IRQ 6\r\n", ConfigStatus::BadValue, 1},
      {"IRQ 1", "IRQ 1\r\n", ConfigStatus::BadValue, 1},
      {"IRQ 7", "IRQ 7\r\n", ConfigStatus::Read, 0, [] { return config.IRQ == 7; }},
      {"Requests 0", "Requests 0\r\n", ConfigStatus::BadValue, 1},
      {"Requests 4", "Requests 4\r\n", ConfigStatus::BadValue, 1},
      {"RequestLen 6", "RequestLen 6\r\n", ConfigStatus::BadValue, 1},
      {"Digits 8", "Digits 8\r\n", ConfigStatus::BadValue, 1},
      {"RingbackTime -5", "RingbackTime -5\r\n", ConfigStatus::Read, 0, [] { return config.RingbackTime == -5; }},
      {"RingbackTime 0", "RingbackTime 0\r\n", ConfigStatus::BadValue, 1},
      {"a negative Rings", "Rings -1\r\n", ConfigStatus::BadValue, 1},
      {"a number with a sign and trailing letters", "Rings +3x\r\n", ConfigStatus::Read, 0,
       [] { return config.Rings == 3; }},
      {"digits missing give 0", "CallCircle abc\r\n", ConfigStatus::Read, 0, [] { return config.CallCircle == 0; }},
      {"a long string value is cut", "Init1 " + kLong45 + "\r\n", ConfigStatus::Read, 0,
       [] { return std::string(config.Init1) == kLong45.substr(0, 39); }},
      {"DTMFPassword holds 10 characters", "DTMFPassword 123456789012\r\n", ConfigStatus::Read, 0,
       [] { return std::string(config.DTMFPassword) == "1234567890"; }},
      {"answer commands form one array", "Answer ATA\r\nAnswerAON2 ATX\r\n", ConfigStatus::Read, 0,
       [] {
         return !std::strcmp(config.Answer[0], "ATA") && !std::strcmp(config.Answer[1], "ATQ1A") &&
                !std::strcmp(config.Answer[2], "ATX");
       }},
      {"a key given twice is applied twice", "Rings 2\r\nRings 5\r\n", ConfigStatus::Read, 0,
       [] { return config.Rings == 5; }},
      {"LF-only line keeps the LF in a string", "LogFile x.log\n", ConfigStatus::Read, 0,
       [] { return std::string(config.LogFile) == "x.log\n"; }},
      {"LF-only line: a YES flag is not set", "Debug YES\n", ConfigStatus::Read, 0, [] { return config.Debug == 0; }},
      {"LF-only line: a number still reads", "Rings 4\n", ConfigStatus::Read, 0, [] { return config.Rings == 4; }},
      {"LF-only empty line is an unknown key", "Rings 4\n\n", ConfigStatus::BadLine, 2},
      {"a line of 300 characters is read as two", ";" + std::string(299, 'x') + "\r\n", ConfigStatus::BadLine, 2},
      {"the device path key", "PortDevice /dev/ttyUSB0\r\n", ConfigStatus::Read, 0,
       [] { return std::string(config.PortDevice) == "/dev/ttyUSB0"; }},
      {"a last line without its line end", "Rings 3", ConfigStatus::Read, 0, [] { return config.Rings == 3; }},
  };
}

TEST(Config, FileRules) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    ConfigResult out = readText(c.text);
    EXPECT_EQ(out.status, c.status);
    if (c.status != ConfigStatus::Read) {
      EXPECT_EQ(out.line, c.line);
    } else if (c.check) {
      EXPECT_TRUE(c.check());
    }
  }
}

TEST(Config, MissingFileNamesThePathTried) {
  platform = quietBackend();
  resetConfig();
  ConfigResult out = readConfig("/nonexistent/dir/kestrun", true);
  EXPECT_EQ(out.status, ConfigStatus::NotFound);
  EXPECT_STREQ(out.fileName, "/nonexistent/dir/KESTRUN.CFG");
}

TEST(Config, KeyEqualsFoldsOnlyAsciiLetters) {
  EXPECT_EQ(keyEquals("ComPort", "COMPORT"), 1);
  EXPECT_EQ(keyEquals("ComPort", "ComPor"), 0);
  EXPECT_EQ(keyEquals("Com[ort", "Com{ort"), 0);  // '[' and '{' differ by 0x20 but are not letters
  EXPECT_EQ(keyEquals("\x80", "\xA0"), 0);         // nor are Cyrillic letters folded
}

TEST(Config, ParseNumber) {
  EXPECT_EQ(parseNumber("  -12ab"), -12);
  EXPECT_EQ(parseNumber("+7"), 7);
  EXPECT_EQ(parseNumber(""), 0);
  EXPECT_EQ(parseNumber("-"), 0);
  EXPECT_EQ(parseNumber("65537"), 65537);
  EXPECT_EQ(static_cast<int16_t>(parseNumber("40000")), -25536);
}

}  // namespace
