// Writes that fail (a full disk, an I/O error) in the middle of a call, through the
// platform's file services: a whole identified call with a capture, a message and the ring
// signal runs once as it should and once with writes failing. A failed write of the call
// record, the capture or the message is reported once; everything else is as it was: the
// log, the console, what the files took, and what the modem was told.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "app/startup.h"
#include "core/screen.h"
#include "platform/simulated.h"
#include "platform/platform.h"
#include "support/failing_files.h"
#include "support/run_sim.h"

using namespace kestrun;

namespace {

struct Outcome {
  int exitCode = -1;
  std::string log, calls, message, capture, transcript, console;
};

std::string console;
void captureLine(const ScreenCell* row) { console += cellsToUtf8(row, kScreenCols, true) + "\n"; }

const char* messageName(bool wav) { return wav ? "msgs/07311425.WAV" : "msgs/07311425.GSM"; }

// One call on the simulated line, in this process, with writes failing by rules (whose
// name is set; the rest start afresh).
Outcome runCall(const failing::Rules& rules, bool wav = false) {
  Outcome out;
  char tmpl[] = "/tmp/kestrun-write-failure-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  simrun::writeFile(dir + "/KESTRUN.CFG",
                    simrun::dosText(std::string("LogFile kestrun.log\nRings 1\nMode 13\nAONShortLog calls.txt\n"
                                                "VoiceInbound msgs\nVoiceMaxTime 3\nRingbackTime 2\nCallCircle 0\n") +
                                    (wav ? "SoundFileFormat WAV\n" : "")));
  simrun::writeFile(dir + "/call.scn",
                    "start 2026-07-31 14:25:00\nend 40\ncall 2\n  rings 3\n  number 1234567 1\n"
                    "  audio 0 end tone 1000 1000 -12\n  hangup 30\n");
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd) || chdir(dir.c_str()) != 0) return out;
  if (std::system("mkdir msgs") != 0) return out;
  std::string error;
  const PlatformBackend* sim = simBackend("call.scn", &error);
  EXPECT_NE(sim, nullptr) << error;
  if (!sim) return out;
  static PlatformBackend spy;
  spy = failing::wrap(sim);
  failing::rules() = rules;
  platform = &spy;
  console.clear();
  setLineEndHook(captureLine);
  simSetOutputDir(".");
  CommandLine line;
  line.configNamed = true;
  line.config = "KESTRUN.CFG";
  line.captures = {"capture.raw"};
  out.exitCode = runKestrun(line);
  presentScreen();
  simFinish();
  setLineEndHook(nullptr);
  out.log = simrun::readFile("kestrun.log");
  out.calls = simrun::readFile("calls.txt");
  out.message = simrun::readFile(messageName(wav));
  out.capture = simrun::readFile("capture.raw");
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

// The whole line of the console or the log that holds what ("" when none).
std::string lineWith(const std::string& text, const std::string& what) {
  size_t at = text.find(what);
  if (at == std::string::npos) return "";
  size_t start = text.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  size_t end = text.find('\n', at);
  return text.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

uint32_t le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

const char* const kReport = "! Ошибка записи в файл ";

TEST(WriteFailure, NothingElseIsLostAndTheCallGoesOn) {
  Outcome good = runCall({});
  ASSERT_EQ(good.exitCode, 0);
  // The call as it goes: identified, recorded, the ring signal, on-hook.
  ASSERT_NE(good.calls.find("Caller: 123-45-67 ID: 1\r\n"), std::string::npos) << good.calls;
  ASSERT_GT(good.message.size(), 100u * 33);
  ASSERT_EQ(good.capture.size() % 33, 0u);
  ASSERT_GT(good.capture.size(), 60u * 33);
  ASSERT_NE(good.transcript.find("command AT#VTS=[425,425,8]"), std::string::npos);
  ASSERT_EQ(good.console.find(kReport), std::string::npos);
  const std::string callerLine = "         Caller: 123-45-67 ID: 1";

  struct Case {
    const char* what;
    failing::Rules rules;
    const char* report;  // the line reported ("" none), without its time
  } cases[] = {
      {"the call record", failing::failOn("calls.txt", 1), "! Ошибка записи в файл calls.txt: Input/output error"},
      {"the call record on a full disk", failing::failOn("calls.txt", 0, 10),
       "! Ошибка записи в файл calls.txt: No space left on device"},
      {"the capture file", failing::failOn("capture.raw", 1), "! Ошибка записи в файл capture.raw: Input/output error"},
      {"the log's Caller line", failing::failOn("kestrun.log", 0, -1, "Caller:"),
       "! Ошибка записи в файл kestrun.log: No space left on device"},
      {"every line of the log", failing::failOn("kestrun.log", -1),
       "! Ошибка записи в файл kestrun.log: Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    Outcome bad = runCall(c.rules);
    const std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_EQ(bad.exitCode, 0);
    // The modem was told the same things at the same times: the call went on.
    EXPECT_EQ(bad.transcript, good.transcript);
    EXPECT_EQ(bad.message, good.message);
    const std::string name = c.rules.name;
    // A disk that fills up takes what fits of the record (as write(2) does), no more.
    EXPECT_EQ(bad.calls, name != "calls.txt" ? good.calls : good.calls.substr(0, c.rules.room < 0 ? 0 : c.rules.room));
    EXPECT_EQ(bad.capture, name == "capture.raw" ? "" : good.capture);
    if (name == "kestrun.log") {
      // Said once on the console (the log cannot take it), at a line's end.
      std::string line = lineWith(bad.console, c.report);
      ASSERT_NE(line, "") << bad.console;
      EXPECT_EQ(line.substr(8), std::string(" ") + c.report + "\n");
      EXPECT_EQ(without(bad.console, line), good.console);
      EXPECT_EQ(without(bad.console, line).find(kReport), std::string::npos);
      EXPECT_EQ(stderrText, std::string("kestrun: ") + (c.report + 2) + "\n");
      if (c.rules.text == "Caller:") {
        EXPECT_EQ(bad.log, without(good.log, callerLine));  // its line end went out on its own
        EXPECT_NE(good.log.find(callerLine), std::string::npos);
      } else {
        EXPECT_EQ(bad.log, "");
      }
    } else {
      // Reported once, on the console and in the log, and nothing else changed.
      std::string line = lineWith(bad.console, c.report);
      ASSERT_NE(line, "") << bad.console;
      EXPECT_EQ(line.substr(8), std::string(" ") + c.report + "\n");
      EXPECT_EQ(without(bad.console, line), good.console);
      const std::string report = kestrun::utf8ToCp866(c.report);
      std::string logLine = lineWith(bad.log, report);
      ASSERT_NE(logLine, "");
      EXPECT_EQ(logLine.substr(8), " " + report + "\r\n");
      EXPECT_EQ(without(bad.log, logLine), good.log);
    }
  }
}

// Frames the modem sent in the last voice reception of a transcript (the message's).
int lastReceptionFrames(const std::string& transcript) {
  size_t at = transcript.rfind("voice reception ends: ");
  return at == std::string::npos ? -1 : std::atoi(transcript.c_str() + at + 22);
}

TEST(WriteFailure, AMessageTheFileRefusesEndsItsRecordingAndTheCallGoesOn) {
  struct Case {
    const char* what;
    bool wav;
    failing::Rules rules;
    const char* report;
  } cases[] = {
      {"GSM, the disk fills up in the middle", false, failing::failOn("07311425.GSM", 0, 2000),
       "! Ошибка записи в файл msgs/07311425.GSM: No space left on device"},
      {"GSM, the first write fails", false, failing::failOn("07311425.GSM", 1),
       "! Ошибка записи в файл msgs/07311425.GSM: Input/output error"},
      {"WAV, a full disk from the start", true, failing::failOn("07311425.WAV", 0, 0),
       "! Ошибка записи в файл msgs/07311425.WAV: No space left on device"},
      {"WAV, the disk fills up in the middle", true, failing::failOn("07311425.WAV", 0, 5000),
       "! Ошибка записи в файл msgs/07311425.WAV: No space left on device"},
      {"WAV, the header's own write fails", true, failing::failOn("07311425.WAV", 1),
       "! Ошибка записи в файл msgs/07311425.WAV: Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome good = runCall({}, c.wav);
    Outcome bad = runCall(c.rules, c.wav);
    ASSERT_EQ(bad.exitCode, 0);
    // The recording's line is ended, the failure has a line of its own, once.
    const std::string report = kestrun::utf8ToCp866(c.report);
    const std::string recordingLine = std::string("* Запись голосовых данных (") + (c.wav ? "07311425.WAV" : "07311425.GSM") + ")\n";
    ASSERT_NE(bad.console.find(recordingLine), std::string::npos) << bad.console;
    EXPECT_EQ(lineWith(bad.console, c.report).substr(8), std::string(" ") + c.report + "\n") << bad.console;
    EXPECT_EQ(bad.console.find(recordingLine) + recordingLine.size(), bad.console.find(c.report) - 9) << "the next line";
    EXPECT_EQ(lineWith(bad.log, report).substr(8), " " + report + "\r\n");
    EXPECT_EQ(without(bad.console, c.report).find(c.report), std::string::npos) << "reported once";
    // It ended the recording: the modem stopped sending sooner.
    EXPECT_LT(lastReceptionFrames(bad.transcript), lastReceptionFrames(good.transcript));
    // The call went on as after the time limit: the ring signal, then on-hook.
    EXPECT_NE(bad.console.find("* Эмуляция сигнала \"вызов\""), std::string::npos) << bad.console;
    EXPECT_NE(bad.transcript.find("command AT#VTS=[425,425,8]"), std::string::npos);
    EXPECT_EQ(bad.calls, good.calls);
    // What the file took is kept as it was written.
    if (!c.wav) {
      EXPECT_EQ(bad.message, good.message.substr(0, c.rules.room > 0 ? c.rules.room : 0));
      continue;
    }
    if (c.rules.room > 0) {
      // The sizes in the header count what the disk took: data to the end of the file.
      ASSERT_EQ(bad.message.size(), static_cast<size_t>(c.rules.room));
      EXPECT_EQ(le32(bad.message, 40), bad.message.size() - 44);
      EXPECT_EQ(le32(bad.message, 4), bad.message.size() - 8);
      EXPECT_EQ(bad.message.substr(8, 32), good.message.substr(8, 32));  // the format as always
      EXPECT_EQ(bad.message.substr(44), good.message.substr(44, bad.message.size() - 44));
    } else {
      EXPECT_EQ(bad.message, "") << "nothing got in";
    }
  }
}

}  // namespace
