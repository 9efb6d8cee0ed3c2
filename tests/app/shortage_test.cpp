// A codec state that cannot be made in the middle of a call (the greeting's, the recording's,
// a mailbox message's, an autodial call's): the shortage travels up to the app, which ends
// the program with code 3 and its message, the modem left echoing and on hook, as it did
// when the shortage was met. Nothing after the shortage runs.
#include <dlfcn.h>
#include <gsm.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/startup.h"
#include "platform/simulated.h"
#include "core/screen.h"
#include "platform/platform.h"
#include "support/run_sim.h"

using namespace kestrun;

namespace {

std::string console;  // the console lines of the run so far

// The Nth call of gsm_create by Kestrun fails (0: none), as when memory is short; what the
// console showed at each call (its lines and the row being written), to find the step's.
int failAt = 0;
std::vector<std::string> shownAtCreate;

// The simulated modem runs in this process and makes codec states of its own, inside the
// backend's calls: those are not counted and never fail.
const PlatformBackend* simTable = nullptr;
int inLine = 0;
struct InLine {
  InLine() { ++inLine; }
  ~InLine() { --inLine; }
};
PlatformBackend guarded(const PlatformBackend* sim) {
  simTable = sim;
  PlatformBackend t = *sim;
  t.delayMs = [](int ms) { InLine in; simTable->delayMs(ms); };
  t.waitEvent = [](uint64_t deadline, unsigned wakeOn) { InLine in; return simTable->waitEvent(deadline, wakeOn); };
  t.keyWaiting = [] { InLine in; return simTable->keyWaiting(); };
  t.readKey = [] { InLine in; return simTable->readKey(); };
  t.serialWrite = [](const uint8_t* bytes, size_t count) { InLine in; simTable->serialWrite(bytes, count); };
  t.serialSetDtr = [](bool raised) { InLine in; simTable->serialSetDtr(raised); };
  t.serialCollect = [] { InLine in; return simTable->serialCollect(); };
  return t;
}

}  // namespace

// Takes libgsm's place in this program; the real one makes the states that do not fail.
extern "C" gsm gsm_create() {
  using Create = gsm (*)();
  static Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "gsm_create"));
  if (inLine > 0) return real();
  shownAtCreate.push_back(console + screenRowText(screen.cursorRow));
  if (failAt > 0 && static_cast<int>(shownAtCreate.size()) == failAt) return nullptr;
  return real();
}

namespace {

struct ExitCalled {
  int code;
};
[[noreturn]] void throwExit(int code) { throw ExitCalled{code}; }

void captureLine(const ScreenCell* row) { console += cellsToUtf8(row, kScreenCols, true) + "\n"; }

struct Outcome {
  int exitCode = -1;
  std::vector<std::string> shownAtCreate;
  std::string console, log, transcript;
};

// One run on the simulated line in this process, the Nth call of gsm_create failing.
Outcome run(const std::string& config, const std::string& scenario, int failing) {
  Outcome out;
  char tmpl[] = "/tmp/kestrun-shortage-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  simrun::writeFile(dir + "/KESTRUN.CFG", simrun::dosText("LogFile kestrun.log\n" + config));
  simrun::writeFile(dir + "/call.scn", scenario);
  simrun::writeFile(dir + "/hello.gsm", std::string(50 * 33, '\0'));
  simrun::writeFile(dir + "/dial.lst", "hello.gsm 3456789 P.02:00 Petr\n");
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd) || chdir(dir.c_str()) != 0) return out;
  if (std::system("mkdir msgs") != 0) return out;
  // A message in the mailbox, for the owner's visit.
  simrun::writeFile("msgs/07311400.GSM", std::string(50 * 33, '\0'));
  std::string error;
  const PlatformBackend* sim = simBackend("call.scn", &error);
  EXPECT_NE(sim, nullptr) << error;
  static PlatformBackend table;
  if (sim) {
    table = guarded(sim);
    platform = &table;
    console.clear();
    setLineEndHook(captureLine);
    setExitHandler(throwExit);
    simSetOutputDir(".");
    CommandLine line;
    line.configNamed = true;
    line.config = "KESTRUN.CFG";
    shownAtCreate.clear();
    failAt = failing;
    try {
      out.exitCode = runKestrun(line);
    } catch (const ExitCalled& e) {
      out.exitCode = e.code;
    }
    failAt = 0;
    out.shownAtCreate = shownAtCreate;
    presentScreen();
    simFinish();
    setExitHandler(nullptr);
    setLineEndHook(nullptr);
    out.console = console;
    out.log = simrun::readFile("kestrun.log");
    out.transcript = simrun::readFile("transcript.txt");
  }
  if (chdir(cwd) != 0) ADD_FAILURE() << "cannot return to " << cwd;
  std::system(("rm -rf '" + dir + "'").c_str());
  return out;
}

const char* const kCall =
    "start 2026-07-31 14:25:00\nend 40\ncall 2\n  rings 3\n  number 1234567 1\n"
    "  audio 0 end tone 1000 1000 -12\n  hangup 30\n";

TEST(MemoryShortage, ACodecStateThatCannotBeMadeEndsTheProgramWithCode3) {
  struct Case {
    const char* what;
    std::string config;
    std::string scenario;
    const char* lastStep;  // the console line of the step that met the shortage
  } cases[] = {
      {"the greeting", "Rings 1\nMode 3\nAnswerFile hello.gsm\nCallCircle 0\n", kCall,
       "* Проигрывание файла hello.gsm"},
      {"the recording", "Rings 1\nMode 5\nVoiceInbound msgs\nVoiceMaxTime 3\nCallCircle 0\n", kCall,
       "* Запись голосовых данных ("},
      {"a message of the mailbox", "Rings 1\nMode 4\nVoiceInbound msgs\nVoiceMaxTime 10\nCallCircle 0\nDTMFPassword 12\n",
       std::string(kCall) + "  dtmf 2 12\n", "* Проигрывание сообщений"},
      {"an autodial call's file", "Mode 9\nDialListFile dial.lst\nCallCircle 1000\n",
       "start 2026-07-31 11:00:00\nend 30\nkey 1 SPACE\ndial 3456789 2 VCON\n  hangup 20\n", "* Вызов "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The step's state is the first one made once its line is on the console (the app's
    // own, one for each pass of the waiting loop, come before).
    Outcome good = run(c.config, c.scenario, 0);
    ASSERT_EQ(good.exitCode, 0) << good.console;
    int step = 0;
    for (size_t i = 0; i < good.shownAtCreate.size() && !step; ++i)
      if (good.shownAtCreate[i].find(c.lastStep) != std::string::npos) step = static_cast<int>(i) + 1;
    ASSERT_GT(step, 1) << good.console;
    Outcome bad = run(c.config, c.scenario, step);
    EXPECT_EQ(bad.exitCode, 3) << bad.console;
    EXPECT_NE(bad.console.find(c.lastStep), std::string::npos) << bad.console;
    // The message is the program's last line, in the log too: nothing of the call after the
    // step ran, and the port was given back.
    const std::string tail = bad.console.substr(bad.console.rfind(c.lastStep));
    const size_t message = tail.find("! Не хватает памяти\n");
    ASSERT_NE(message, std::string::npos) << bad.console;
    EXPECT_EQ(tail.find_first_not_of('\n', message + std::string("! Не хватает памяти\n").size()), std::string::npos)
        << bad.console;
    const std::string logTail = kestrun::utf8ToCp866("! Не хватает памяти") + "\r\n";
    ASSERT_GE(bad.log.size(), logTail.size());
    EXPECT_EQ(bad.log.substr(bad.log.size() - logTail.size()), logTail);
    EXPECT_EQ(bad.transcript.substr(bad.transcript.rfind('\n', bad.transcript.size() - 2) + 1).substr(9), "DTR dropped\n");
  }
}

}  // namespace
