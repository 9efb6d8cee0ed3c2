// The configuration reader: every rule of the key file as a table of file texts and the
// fields or the exit code and message they give.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "../support/fake_platform.h"
#include "core/config.h"
#include "core/console.h"
#include "core/screen.h"
#include "core/text.h"
#include "modem/serial.h"
#include "support/run_sim.h"

namespace {

struct ExitCalled {
  int code;
};

std::string consoleLines;

void captureLine(const ScreenCell* row) {
  std::string text;
  for (int c = 0; c < kScreenCols; ++c) text += static_cast<char>(row[c].ch);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  consoleLines += kestrun::cp866ToUtf8(text) + "\n";
}

[[noreturn]] void throwExit(int code) { throw ExitCalled{code}; }

struct Outcome {
  int exitCode = 0;  // 0: read without error
  std::string console;
};

// Writes the text as a file and reads it as the configuration.
Outcome readText(const std::string& text) {
  char path[] = "/tmp/kestrun-cfg-XXXXXX";
  int fd = mkstemp(path);
  FILE* f = fdopen(fd, "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  resetConfig();
  screenReset();
  gotoXY(1, 25);
  consoleLines.clear();
  setLineEndHook(captureLine);
  setExitHandler(throwExit);
  Outcome out;
  try {
    readConfig(path, false);
  } catch (const ExitCalled& e) {
    out.exitCode = e.code;
  }
  setExitHandler(nullptr);
  setLineEndHook(nullptr);
  out.console = consoleLines;
  std::remove(path);
  return out;
}

struct Case {
  const char* name;
  std::string text;
  int exitCode;
  std::string message;                     // console line for an error
  std::function<bool()> check = nullptr;   // fields for a good file
};

const std::string kLong45 = "AT012345678901234567890123456789012345678901";  // 45 characters

std::vector<Case> cases() {
  return {
      {"empty file keeps the defaults", "", 0, "",
       [] {
         return config.ComPort == 1 && config.Baud == 115200 && config.Mode == -1 &&
                config.Sounds == -1 && !std::strcmp(config.Init1, "ATZ") &&
                !std::strcmp(config.Init2, "ATE0Q0") && !std::strcmp(config.Answer[3], "ATQ1H1#VTX") &&
                config.RequestMethod == 3 && config.FullGSMFrame == 1 && config.WarnSignal == 1 &&
                config.CallCircle == 60 && config.SoundFileFormat == kSoundGsm;
       }},
      {"comments, empty lines and blanks before a comment", "; one\r\n\r\n  \t; two\r\n", 0, "",
       [] { return config.ComPort == 1; }},
      {"a line of blanks only", "ComPort 2\r\n   \r\n", 2,
       "! Ошибка в строке 2 конфигурационного файла."},
      {"key in lower case", "comport 2\r\n", 0, "", [] { return config.ComPort == 2; }},
      {"ComPort 5", "ComPort 5\r\n", 4, "! Недопустимый аргумент в строке 1 конфигурационного файла."},
      {"ComPort 0", ";\r\nComPort 0\r\n", 4,
       "! Недопустимый аргумент в строке 2 конфигурационного файла."},
      {"ComPort 65537 keeps the low 16 bits", "ComPort 65537\r\n", 0, "",
       [] { return config.ComPort == 1; }},
      {"key followed directly by CR LF", "Rings\r\n", 2, "! Ошибка в строке 1 конфигурационного файла."},
      {"key, a blank and no value", "Rings 3\r\nRings \r\n", 0, "", [] { return config.Rings == 0; }},
      {"value, blanks and a comment", "Baud 57600  \t ; fast\r\n", 0, "",
       [] { return config.Baud == 57600; }},
      {"a second word after the value", "Baud 57600 fast\r\n", 2,
       "! Ошибка в строке 1 конфигурационного файла."},
      {"key joined to its value", "Rings=3\r\n", 2, "! Ошибка в строке 1 конфигурационного файла."},
      {"a tab between key and value", "Rings\t3\r\n", 0, "", [] { return config.Rings == 3; }},
      {"a comment right after the value", "Rings 3;three\r\n", 0, "", [] { return config.Rings == 3; }},
      {"range tested on the stored 16 bits", "Mode 40000\r\n", 4,
       "! Недопустимый аргумент в строке 1 конфигурационного файла."},
      {"65545 is stored as 9", "Mode 65545\r\n", 0, "", [] { return config.Mode == 9; }},
      {"unknown key", "Ring 3\r\n", 2, "! Ошибка в строке 1 конфигурационного файла."},
      {"Baud keeps 32 bits", "Baud 230400\r\n", 0, "", [] { return config.Baud == 230400; }},
      {"Baud 0", "Baud 0\r\n", 4, "! Недопустимый аргумент в строке 1 конфигурационного файла."},
      {"sound format in lower case", "SoundFileFormat wav\r\n", 0, "",
       [] { return config.SoundFileFormat == kSoundWav; }},
      {"sound format GSM", "SoundFileFormat WAV\r\nSoundFileFormat gsm\r\n", 0, "",
       [] { return config.SoundFileFormat == kSoundGsm; }},
      {"sound format of another word", "SoundFileFormat MP3\r\n", 4,
       "! Недопустимый аргумент в строке 1 конфигурационного файла."},
      {"YES flags", "Debug yes\r\nUseDTR YeS\r\nWarnSignal NO\r\n", 0, "",
       [] { return config.Debug == 1 && config.UseDTR == 1 && config.WarnSignal == 1; }},
      {"Debug NO leaves it clear", "Debug NO\r\n", 0, "", [] { return config.Debug == 0; }},
      {"FullGSMFrame No", "FullGSMFrame no\r\n", 0, "", [] { return config.FullGSMFrame == 0; }},
      {"FullGSMFrame of another word", "FullGSMFrame off\r\n", 0, "",
       [] { return config.FullGSMFrame == 1; }},
      {"IRQ 6", "IRQ 6\r\n", 4, "! Недопустимый аргумент в строке 1 конфигурационного файла."},
      {"IRQ 1", "IRQ 1\r\n", 4, "! Недопустимый аргумент в строке 1 конфигурационного файла."},
      {"IRQ 7", "IRQ 7\r\n", 0, "", [] { return config.IRQ == 7; }},
      {"Requests 0", "Requests 0\r\n", 4, "! Недопустимый аргумент в строке 1 конфигурационного файла."},
      {"Requests 4", "Requests 4\r\n", 4, "! Недопустимый аргумент в строке 1 конфигурационного файла."},
      {"RequestLen 6", "RequestLen 6\r\n", 4,
       "! Недопустимый аргумент в строке 1 конфигурационного файла."},
      {"Digits 8", "Digits 8\r\n", 4, "! Недопустимый аргумент в строке 1 конфигурационного файла."},
      {"RingbackTime -5", "RingbackTime -5\r\n", 0, "", [] { return config.RingbackTime == -5; }},
      {"RingbackTime 0", "RingbackTime 0\r\n", 4,
       "! Недопустимый аргумент в строке 1 конфигурационного файла."},
      {"a negative Rings", "Rings -1\r\n", 4, "! Недопустимый аргумент в строке 1 конфигурационного файла."},
      {"a number with a sign and trailing letters", "Rings +3x\r\n", 0, "",
       [] { return config.Rings == 3; }},
      {"digits missing give 0", "CallCircle abc\r\n", 0, "", [] { return config.CallCircle == 0; }},
      {"a long string value is cut", "Init1 " + kLong45 + "\r\n", 0, "",
       [] { return std::string(config.Init1) == kLong45.substr(0, 39); }},
      {"DTMFPassword holds 10 characters", "DTMFPassword 123456789012\r\n", 0, "",
       [] { return std::string(config.DTMFPassword) == "1234567890"; }},
      {"answer commands form one array", "Answer ATA\r\nAnswerAON2 ATX\r\n", 0, "",
       [] {
         return !std::strcmp(config.Answer[0], "ATA") && !std::strcmp(config.Answer[1], "ATQ1A") &&
                !std::strcmp(config.Answer[2], "ATX");
       }},
      {"a key given twice is applied twice", "Rings 2\r\nRings 5\r\n", 0, "",
       [] { return config.Rings == 5; }},
      {"LF-only line keeps the LF in a string", "LogFile x.log\n", 0, "",
       [] { return std::string(config.LogFile) == "x.log\n"; }},
      {"LF-only line: a YES flag is not set", "Debug YES\n", 0, "", [] { return config.Debug == 0; }},
      {"LF-only line: a number still reads", "Rings 4\n", 0, "", [] { return config.Rings == 4; }},
      {"LF-only empty line is an unknown key", "Rings 4\n\n", 2,
       "! Ошибка в строке 2 конфигурационного файла."},
      {"a line of 300 characters is read as two", ";" + std::string(299, 'x') + "\r\n", 2,
       "! Ошибка в строке 2 конфигурационного файла."},
      {"the device path key", "PortDevice /dev/ttyUSB0\r\n", 0, "",
       [] { return std::string(config.PortDevice) == "/dev/ttyUSB0"; }},
      {"a last line without its line end", "Rings 3", 0, "", [] { return config.Rings == 3; }},
  };
}

TEST(Config, FileRules) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Outcome out = readText(c.text);
    EXPECT_EQ(out.exitCode, c.exitCode);
    if (c.exitCode) {
      EXPECT_EQ(out.console, c.message + "\n");
    } else if (c.check) {
      EXPECT_TRUE(c.check());
    }
  }
}

TEST(Config, MissingFileNamesThePathTried) {
  resetConfig();
  screenReset();
  gotoXY(1, 25);
  consoleLines.clear();
  setLineEndHook(captureLine);
  setExitHandler(throwExit);
  int code = 0;
  try {
    readConfig("/nonexistent/dir/kestrun", true);
  } catch (const ExitCalled& e) {
    code = e.code;
  }
  setExitHandler(nullptr);
  setLineEndHook(nullptr);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(consoleLines, "! Невозможно открыть файл /nonexistent/dir/KESTRUN.CFG\n");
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

// fatalError with the log and the port open, as a memory shortage after start-up finds them:
// the message and its line end reach both streams, the log is closed, and only code 3 leaves
// the modem echoing and on hook before the port is given back.
TEST(FatalError, ClosesTheLogAndThePortAndResetsTheModemOnlyForMemory) {
  struct Case {
    int code;
    bool portOpen;
    std::string logTail;  // what follows the log's start-up header
    std::string wire;     // what the modem received
    uint64_t elapsedMs;
  } cases[] = {
      {3, true, "09:03:07 " + std::string(CP866("! Не хватает памяти")) + "\r\n", "ATE1Q0H0\r", 500},
      {3, false, "09:03:07 " + std::string(CP866("! Не хватает памяти")) + "\r\n", "", 0},
      {2, true, "\r\n", "", 0},
      {4, true, "\r\n", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    fake::State& s = fake::install();  // the clock reads 5 Jan 2027, 09:03:07
    resetConfig();
    screenReset();
    gotoXY(1, 25);
    std::string path = ::testing::TempDir() + "kestrun-fatal.log";
    std::remove(path.c_str());
    std::snprintf(config.LogFile, sizeof config.LogFile, "%s", path.c_str());
    writeLogHeader();
    ASSERT_EQ(logOpen, 1);
    if (c.portOpen) openPort(0, 0, 115200);
    s.written.clear();
    uint64_t t0 = s.nowUs;
    setExitHandler(throwExit);
    int code = 0;
    try {
      fatalError(c.code, nullptr, 7);
    } catch (const ExitCalled& e) {
      code = e.code;
    }
    setExitHandler(nullptr);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(logOpen, 0);
    EXPECT_FALSE(serialPort.open);
    std::string log = simrun::readFile(path);
    std::string header = "\r\n" + std::string(8, '\xC4') + "[05 Jan 2027, 09:03:07]" +
                         std::string(43, '\xC4') + "\r\n";
    EXPECT_EQ(log, header + c.logTail);
    EXPECT_EQ(s.all(), c.wire);
    EXPECT_EQ((s.nowUs - t0) / 1000, c.elapsedMs);
    if (!s.written.empty()) {
      EXPECT_EQ(s.written.front().atUs - t0, 300000u) << "300 ms before the command";
    }
    if (c.code == 3) {
      EXPECT_EQ(screenRowText(24), "09:03:07 ! Не хватает памяти");
    }
    std::remove(path.c_str());
  }
}

}  // namespace
