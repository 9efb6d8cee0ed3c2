// The end of the program on a configuration it cannot use or a memory shortage: the message,
// the log closed, the port given back, the modem reset for a shortage, and the exit code.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/startup.h"
#include "core/config.h"
#include "core/console.h"
#include "core/screen.h"
#include "core/text.h"
#include "modem/link.h"
#include "support/fake_platform.h"
#include "support/run_sim.h"
#include "support/program_state.h"

using namespace kestrun;

namespace {

struct ExitCalled {
  int code;
};

[[noreturn]] void throwExit(int code) { throw ExitCalled{code}; }

std::string consoleLines;

void captureLine(const ScreenCell* row) {
  std::string text;
  for (int c = 0; c < kScreenCols; ++c) text += static_cast<char>(row[c].ch);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  consoleLines += kestrun::cp866ToUtf8(text) + "\n";
}

// fatalError's exit code and console lines.
int endWith(int code, const char* name, int line) {
  consoleLines.clear();
  setLineEndHook(captureLine);
  setExitHandler(throwExit);
  int exitCode = 0;
  try {
    fatalError(code, name, line);
  } catch (const ExitCalled& e) {
    exitCode = e.code;
  }
  setExitHandler(nullptr);
  setLineEndHook(nullptr);
  return exitCode;
}

TEST(FatalError, ConfigurationMessages) {
  fake::install();
  config = Settings{};
  screenReset();
  gotoXY(1, 25);
  struct Case {
    int code;
    const char* name;
    int line;
    const char* message;
  } cases[] = {
      {1, "/nonexistent/dir/KESTRUN.CFG", 0, "! Невозможно открыть файл /nonexistent/dir/KESTRUN.CFG\n"},
      {2, nullptr, 2, "! Ошибка в строке 2 конфигурационного файла.\n"},
      {4, nullptr, 17, "! Недопустимый аргумент в строке 17 конфигурационного файла.\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(endWith(c.code, c.name, c.line), c.code);
    EXPECT_EQ(consoleLines, c.message);
  }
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
    config = Settings{};
    screenReset();
    gotoXY(1, 25);
    std::string path = ::testing::TempDir() + "kestrun-fatal.log";
    std::remove(path.c_str());
    config.LogFile = path.c_str();
    writeLogHeader(config.LogFile);
    ASSERT_TRUE(logIsOpen());
    if (c.portOpen) testprogram::link().open();
    setExitLink(&testprogram::link());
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
    setExitLink(nullptr);
    EXPECT_EQ(code, c.code);
    EXPECT_FALSE(logIsOpen());
    EXPECT_FALSE(testprogram::link().isOpen());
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
