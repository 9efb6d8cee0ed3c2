// Writes that fail (a full disk) in the middle of a call, through the platform's file
// services: a whole identified call with a message and the ring signal runs once as it
// should and once with a write failing, and everything but what that write held is as it
// was: the log, the console, the call record, the message, and what the modem was told.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "app/startup.h"
#include "core/screen.h"
#include "platform/platform.h"
#include "support/run_sim.h"

namespace {

const PlatformBackend* simTable = nullptr;
std::map<int, std::string> openFiles;  // handle -> path, of the files open now
std::string failName;                  // writes to the file of this name fail...
std::string failText;                  // ...those holding this text (all when empty)
int failed = 0;

bool endsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

PlatformBackend failingTable() {
  PlatformBackend t = *simTable;
  t.fileOpen = [](const char* path, FileMode mode, std::string* reason) {
    int file = simTable->fileOpen(path, mode, reason);
    if (file >= 0) openFiles[file] = path;
    return file;
  };
  t.fileClose = [](int file) {
    openFiles.erase(file);
    simTable->fileClose(file);
  };
  t.fileWrite = [](int file, const void* bytes, size_t size, std::string* reason) {
    std::string text(static_cast<const char*>(bytes), size);
    if (!failName.empty() && endsWith(openFiles[file], failName) &&
        (failText.empty() || text.find(failText) != std::string::npos)) {
      ++failed;
      if (reason) *reason = std::strerror(ENOSPC);
      return false;
    }
    return simTable->fileWrite(file, bytes, size, reason);
  };
  return t;
}

struct Outcome {
  int exitCode = -1;
  std::string log, calls, message, transcript, console;
};

std::string console;
void captureLine(const ScreenCell* row) { console += cellsToUtf8(row, kScreenCols, true) + "\n"; }

// One call on the simulated line, in this process, with writes failing as set above.
Outcome runCall() {
  Outcome out;
  char tmpl[] = "/tmp/kestrun-write-failure-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  simrun::writeFile(dir + "/KESTRUN.CFG",
                    simrun::dosText("LogFile kestrun.log\nRings 1\nMode 13\nAONShortLog calls.txt\n"
                                    "VoiceInbound msgs\nVoiceMaxTime 3\nRingbackTime 2\nCallCircle 0\n"));
  simrun::writeFile(dir + "/call.scn",
                    "start 2026-07-31 14:25:00\nend 40\ncall 2\n  rings 3\n  number 1234567 1\n"
                    "  audio 0 end tone 1000 1000 -12\n  hangup 30\n");
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd) || chdir(dir.c_str()) != 0) return out;
  if (std::system("mkdir msgs") != 0) return out;
  std::string error;
  simTable = simBackend("call.scn", &error);
  EXPECT_NE(simTable, nullptr) << error;
  if (!simTable) return out;
  static PlatformBackend spy;
  spy = failingTable();
  platform = &spy;
  openFiles.clear();
  failed = 0;
  console.clear();
  setLineEndHook(captureLine);
  simSetOutputDir(".");
  CommandLine line;
  line.configNamed = true;
  line.config = "KESTRUN.CFG";
  out.exitCode = runKestrun(line);
  presentScreen();
  simFinish();
  setLineEndHook(nullptr);
  out.log = simrun::readFile("kestrun.log");
  out.calls = simrun::readFile("calls.txt");
  out.message = simrun::readFile("msgs/07311425.GSM");
  out.transcript = simrun::readFile("transcript.txt");
  out.console = console;
  if (chdir(cwd) != 0) ADD_FAILURE() << "cannot return to " << cwd;
  std::system(("rm -rf '" + dir + "'").c_str());
  return out;
}

// The text without the first place holding what.
std::string without(const std::string& text, const std::string& what) {
  size_t at = text.find(what);
  return at == std::string::npos ? text : text.substr(0, at) + text.substr(at + what.size());
}

TEST(WriteFailure, NothingElseIsLostAndTheCallGoesOn) {
  failName.clear();
  Outcome good = runCall();
  ASSERT_EQ(good.exitCode, 0);
  // The call as it goes: identified, recorded, the ring signal, on-hook.
  ASSERT_NE(good.calls.find("Caller: 123-45-67 ID: 1\r\n"), std::string::npos) << good.calls;
  ASSERT_GT(good.message.size(), 100u * 33);
  ASSERT_NE(good.transcript.find("command AT#VTS=[425,425,8]"), std::string::npos);
  const std::string callerLine = "         Caller: 123-45-67 ID: 1";

  struct Case {
    const char* what;
    const char* file;  // whose write fails
    const char* text;  // the write holding this text ("" every write)
  } cases[] = {
      {"the call record", "calls.txt", ""},
      {"the log's Caller line", "kestrun.log", "Caller:"},
      {"every line of the log", "kestrun.log", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    failName = c.file;
    failText = c.text;
    Outcome bad = runCall();
    EXPECT_GT(failed, 0);
    EXPECT_EQ(bad.exitCode, 0);
    // The modem was told the same things at the same times: the call went on.
    EXPECT_EQ(bad.transcript, good.transcript);
    EXPECT_EQ(bad.console, good.console);
    EXPECT_EQ(bad.message, good.message);
    if (failName == "calls.txt") {
      EXPECT_EQ(bad.calls, "");
      EXPECT_EQ(bad.log, good.log);
    } else if (failText[0]) {
      EXPECT_EQ(bad.calls, good.calls);
      EXPECT_EQ(bad.log, without(good.log, callerLine));  // its line end went out on its own
      EXPECT_NE(good.log.find(callerLine), std::string::npos);
    } else {
      EXPECT_EQ(bad.calls, good.calls);
      EXPECT_EQ(bad.log, "");
    }
  }
  failName.clear();
}

}  // namespace
