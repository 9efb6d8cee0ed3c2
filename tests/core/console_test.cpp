// The log file's start-up header, time-stamped lines, raw completions and the quiet console.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "../support/fake_platform.h"
#include "core/config.h"
#include "core/console.h"
#include "core/screen.h"
#include "core/text.h"

using namespace kestrun;

namespace {

// Checks the log through both of its outputs, the raw bytes of the file and the text left on the
// emulated screen. The fixture sets a fixed clock, a fresh screen and a file of the test's own, so
// whole contents can be compared byte for byte. A test that compares the file calls closeLog
// before reading it back, and the binary mode here keeps CR LF and CP866 bytes as written.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class Log : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::install();  // the clock reads 5 Jan 2027, 09:03:07
    config = Settings{};
    screenReset();
    // The cursor starts on the bottom row, so a finished line scrolls up to row 24 and an
    // unfinished one stays on row 25.
    gotoXY(1, 25);
    setConsoleQuiet(false);
    path = ::testing::TempDir() + "kestrun-log-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
    // The header is appended to an existing file, so a leftover from an earlier run would spoil
    // the comparison.
    std::remove(path.c_str());
    config.LogFile = path;
  }
  void TearDown() override {
    closeLog();
    std::remove(path.c_str());
  }
  std::string path;
  Settings config;
};

// The rule is 8 + 23 + 43 = 74 columns wide; 0xC4 is the CP866 horizontal line.
const std::string kHeader = "\r\n" + std::string(8, '\xC4') + "[05 Jan 2027, 09:03:07]" +
                            std::string(43, '\xC4') + "\r\n";

TEST_F(Log, HeaderOfEachRunIsAppended) {
  writeLogHeader(config.LogFile);
  ASSERT_TRUE(logIsOpen());
  logMessage("%s", CP866("Выход из программы с кодом     0\r\n"));
  closeLog();
  writeLogHeader(config.LogFile);
  closeLog();
  std::string line = "09:03:07 " + std::string(CP866("Выход из программы с кодом     0\r\n"));
  EXPECT_EQ(slurp(path), kHeader + line + kHeader);
  // The dump is UTF-8, so the rule's 0xC4 is looked for as the three bytes of U+2500.
  EXPECT_EQ(screenDump().find("\xE2\x94\x80"), std::string::npos) << "the header is not shown";
}

TEST_F(Log, NoLogFileNameMeansNoFileAndConsoleOnly) {
  config.LogFile.clear();
  writeLogHeader(config.LogFile);
  EXPECT_FALSE(logIsOpen());
  logMessage("hello %d\r\n", 5);
  EXPECT_NE(screenDump().find("09:03:07 hello 5"), std::string::npos);
}

TEST_F(Log, UnopenableLogIsSilent) {
  config.LogFile = "/nonexistent-dir/x.log";
  writeLogHeader(config.LogFile);
  EXPECT_FALSE(logIsOpen());
  EXPECT_EQ(screenRowText(25), "");
}

TEST_F(Log, QuietConsoleWritesTheLogOnly) {
  writeLogHeader(config.LogFile);
  setConsoleQuiet(true);
  logMessage("%s", "quiet\r\n");
  setConsoleQuiet(false);
  logMessage("%s", "loud\r\n");
  closeLog();
  EXPECT_EQ(slurp(path), kHeader + "09:03:07 quiet\r\n09:03:07 loud\r\n");
  std::string shown = screenDump();
  EXPECT_EQ(shown.find("quiet"), std::string::npos);
  EXPECT_NE(shown.find("09:03:07 loud"), std::string::npos);
}

TEST_F(Log, OpenLineCompletedByItsWord) {
  writeLogHeader(config.LogFile);
  const char* label = CP866("Дополнительная настройка       ");
  logMessage("%s", label);
  completeLine("OK");
  closeLog();
  EXPECT_EQ(slurp(path), kHeader + "09:03:07 " + label + "OK\r\n");
  // The CR LF after the word moves the line from row 25 to 24; the word itself gets no second time
  // stamp.
  EXPECT_EQ(screenRowText(24), "09:03:07 Дополнительная настройка       OK");
}

TEST_F(Log, LongMessagesAreNotCut) {
  writeLogHeader(config.LogFile);
  std::string longPath(200, 'p');
  logMessage("! %s\r\n", longPath.c_str());
  closeLog();
  EXPECT_EQ(slurp(path), kHeader + "09:03:07 ! " + longPath + "\r\n");
}

}  // namespace
