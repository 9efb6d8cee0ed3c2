// Whole calls on the simulated line with caller identification on: each request method,
// the number shown, logged and used (call record, phone list), a repeated digit, a reply
// that never comes, a modem that does not close its voice data or stops mid-frame, UseDTR,
// Digits, and the capture file (once per run, GSM and WAV) read back by aondecode. The same
// with the robust reading (AONDecoder 2): each method, its Debug trace, a call the described
// reading gets wrong through the codec, nothing to read, and aondecode --robust.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/modems.h"
#include "support/processes.h"
#include "support/run_sim.h"

using namespace kestrun;

namespace {

const std::string kCallerLine = "         Caller: ";

std::string oneCall(const std::string& callLines, const std::string& globals = "") {
  return globals + "end 30\nkey 25 ESC\ncall 2\n" + callLines + "  hangup 12\n";
}

std::string configWith(const std::string& extra) {
  return "Mode 1\nRings 1\nAONShortLog calls.txt\n" + extra;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The whole call with each modem of the table: 123-45-67/1 reads right with each of them.
class AonEveryModem : public ::testing::TestWithParam<modems::Modem> {};

TEST_P(AonEveryModem, EachRequestMethodGetsTheNumber) {
  for (int method = 1; method <= 3; ++method) {
    const dialects::Dialect& d = dialects::current();
    const std::string request = d.requestHeard[method - 1];  // as the exchange heard it
    simrun::Run run;
    run.scenario = oneCall("  number 1234567 1\n");
    run.config = configWith("RequestMethod " + std::to_string(method) + "\n");
    simrun::Result r = simrun::run(modems::with(run, GetParam()));
    ASSERT_EQ(r.exitCode, 0) << method << r.err;
    EXPECT_NE(r.out.find("\n" + kCallerLine + "123-45-67 ID: 1\n"), std::string::npos)
        << method << "\n" << r.out;
    EXPECT_NE(r.log.find("\r\n" + kCallerLine + "123-45-67 ID: 1\r\n"), std::string::npos) << method;
    EXPECT_NE(r.transcript.find("500 Hz request " + request), std::string::npos)
        << method << "\n" << r.transcript;
    EXPECT_NE(r.transcript.find(std::string(" command ") + d.requestCommand[method - 1] + "\n"), std::string::npos)
        << method << "\n" << r.transcript;
    // The number read is what the call record shows.
    EXPECT_NE(r.file("calls.txt").find("Caller: 123-45-67 ID: 1\r\n"), std::string::npos) << method;
  }
}

TEST(AonScenario, NumberFindsThePhoneListEntry) {
  simrun::Run run;
  run.scenario = oneCall("  number 1234567 1\n");
  run.config = configWith("RequestMethod 1\nPhoneListFile phones.lst\n");
  run.files = {{"phones.lst", "12345671 Иван Петрович\n"}};
  simrun::Result r = simrun::run(run);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("# Звонит Иван Петрович"), std::string::npos) << r.out;
  EXPECT_NE(r.file("calls.txt").find("Caller: 123-45-67 ID: 1"), std::string::npos);
}

TEST(AonScenario, RepeatedDigitAndCategory) {
  struct Case {
    const char* number;  // digits and category as the scenario gives them
    const char* shown;
  };
  const Case cases[] = {
      {"1234456 7", "123-44-56 ID: 7"},
      {"5555555 5", "555-55-55 ID: 5"},
      {"9876540 0", "987-65-40 ID: 0"},
  };
  for (const Case& c : cases) {
    simrun::Run run;
    run.scenario = oneCall(std::string("  number ") + c.number + "\n");
    run.config = configWith("RequestMethod 2\n");
    simrun::Result r = simrun::run(run);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(kCallerLine + c.shown + "\n"), std::string::npos) << c.number << "\n" << r.out;
  }
}

TEST(AonScenario, ReplyThatNeverComes) {
  simrun::Run run;
  run.scenario = oneCall("  aon none\n  audio 0 end noise -45\n");
  run.config = configWith("RequestMethod 1\n");
  simrun::Result r = simrun::run(run);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\n" + kCallerLine + "---------\n"), std::string::npos) << r.out;
  EXPECT_NE(r.log.find(kCallerLine + "---------\r\n"), std::string::npos);
  EXPECT_NE(r.file("calls.txt").find("Caller: --------- ID: -\r\n"), std::string::npos);
}

TEST(AonScenario, ModemNotClosingItsVoiceDataEndsTheCall) {
  simrun::Run run;
  run.scenario = oneCall("  number 1234567 1\n", "vrx no-close\n");
  // The ring emulation would follow; a hung-up modem skips it.
  run.config = configWith("RequestMethod 1\nMode 9\nRingbackTime 5\n");
  simrun::Result r = simrun::run(run);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(kCallerLine + "123-45-67 ID: 1\n"), std::string::npos) << r.out;
  EXPECT_EQ(count(r.log, "! Модем бросил трубку\r\n"), 1) << r.log;
  EXPECT_EQ(r.transcript.find("AT#VTS=[425,425,8]"), std::string::npos) << r.transcript;
  // The call record is still written.
  EXPECT_NE(r.file("calls.txt").find("Caller: 123-45-67 ID: 1"), std::string::npos);
}

TEST(AonScenario, ModemStoppingMidFrameDoesNotHangTheReception) {
  simrun::Run run;
  run.scenario = oneCall("  number 1234567 1\n", "vrx cut 1.0\n");
  run.config = configWith("RequestMethod 1\n");
  simrun::Result r = simrun::run(run);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // One second of reply is enough for the number; the call then goes on normally.
  EXPECT_NE(r.out.find(kCallerLine + "123-45-67 ID: 1\n"), std::string::npos) << r.out;
  EXPECT_EQ(count(r.log, "! Модем бросил трубку"), 0);
}

TEST(AonScenario, UseDtrEndsTheReceptionByDtr) {
  simrun::Run run;
  run.scenario = oneCall("  number 7654321 2\n");
  run.config = configWith("RequestMethod 3\nUseDTR YES\n");
  simrun::Result r = simrun::run(run);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(kCallerLine + "765-43-21 ID: 2\n"), std::string::npos) << r.out;
  size_t reception = r.transcript.find("voice reception starts");
  ASSERT_NE(reception, std::string::npos);
  size_t drop = r.transcript.find("DTR dropped", reception);
  size_t raise = r.transcript.find("DTR raised", drop);
  EXPECT_NE(drop, std::string::npos);
  EXPECT_NE(raise, std::string::npos);
}

// A call of 123-45-67 ID: 1 with Debug YES, read by AONDecoder decoder: the lines the console
// shows between the RING line and the Caller line, checked to stand in the log as well (with
// CR LF, before the Caller line); empty when they are not there.
std::vector<std::string> debugLinesOfACall(int decoder) {
  simrun::Run run;
  run.scenario = oneCall("  number 1234567 1\n");
  run.config = configWith("RequestMethod 1\nDebug YES\nAONDecoder " + std::to_string(decoder) + "\n");
  simrun::Result r = simrun::run(run);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  size_t start = r.out.find("RING 1 of 1\n");
  size_t caller = r.out.find(kCallerLine + "123-45-67 ID: 1\n", start);
  EXPECT_NE(caller, std::string::npos) << r.out;
  if (start == std::string::npos || caller == std::string::npos) return {};
  start += 12;
  std::vector<std::string> block = simrun::lines(r.out.substr(start, caller - start));
  std::string expected;
  for (const std::string& line : block) expected += line + "\r\n";
  expected += kCallerLine + "123-45-67 ID: 1\r\n";
  EXPECT_NE(r.log.find("\r\n" + expected), std::string::npos) << r.log;
  return block;
}

TEST(AonScenario, DebugShowsTheSymbolsOnTheConsoleAndInTheLog) {
  // The reversed symbols, 75 to a line, then the decoded array, then the Caller line.
  std::vector<std::string> block = debugLinesOfACall(1);
  ASSERT_GE(block.size(), 3u);
  std::string symbols;
  for (size_t i = 0; i + 1 < block.size(); ++i) {
    ASSERT_EQ(block[i].substr(0, 3), "   ") << block[i];
    if (i + 2 < block.size()) {
      EXPECT_EQ(block[i].size(), 3u + 75) << block[i];
    }
    symbols += block[i].substr(3);
  }
  EXPECT_EQ(symbols.size() % 2, 0u);  // two symbols a frame, and the four of padding
  EXPECT_GE(symbols.size(), 2u * 70 + 4);
  EXPECT_EQ(symbols.substr(symbols.size() - 4), "????");
  EXPECT_EQ(symbols.find_first_not_of("0123456789_R?"), std::string::npos) << symbols;
  EXPECT_EQ(block.back().substr(0, 11), "   Number: ") << block.back();
  EXPECT_NE(block.back().find("_12345671_"), std::string::npos) << block.back();
}

TEST(AonScenario, DebugWithTheRobustReadingShowsItsTrace) {
  // About 1.44 s of windows, 75 to a line, then the signals, the votes and the verdict.
  std::vector<std::string> block = debugLinesOfACall(2);
  ASSERT_GE(block.size(), 14u);
  EXPECT_EQ(block[0].rfind("   Windows (", 0), 0u) << block[0];
  int windows = std::atoi(block[0].c_str() + 12);
  EXPECT_GE(windows, 4 * 70 - 1);
  EXPECT_LE(windows, 4 * 73 - 1);
  std::string seen;
  size_t i = 1;
  for (; i < block.size() && block[i].rfind("   Signals:", 0) != 0; ++i) {
    EXPECT_LE(block[i].size(), 3u + 75) << block[i];
    seen += block[i].substr(3);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(windows));
  EXPECT_NE(seen.find("11111117777777"), std::string::npos) << seen;
  ASSERT_LT(i, block.size());
  EXPECT_NE(block[i].find(" _"), std::string::npos) << block[i];
  EXPECT_EQ(block.back(), "   Reading: number");
  for (const std::string& line : block) EXPECT_NE(line.rfind("   Number: ", 0), 0u) << "the described reading's line";
}

TEST(AonScenario, DigitsShortenTheShownNumberOnly) {
  simrun::Run run;
  run.scenario = oneCall("  number 1234567 1\n");
  run.config = configWith("RequestMethod 1\nDigits 5\nPhoneListFile phones.lst\n");
  run.files = {{"phones.lst", "12345671 Иван\n"}};
  simrun::Result r = simrun::run(run);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\n" + kCallerLine + "3-45-67 ID: 1\n"), std::string::npos) << r.out;
  // The lists and the call record see the whole number.
  EXPECT_NE(r.out.find("# Звонит Иван"), std::string::npos) << r.out;
  EXPECT_NE(r.file("calls.txt").find("Caller: 123-45-67 ID: 1 "), std::string::npos) << r.file("calls.txt");
}

std::string runTool(const std::string& args) {
  return procs::shellOutput("'" + simrun::binaryDir() + "/aondecode' " + args + " 2>&1; echo rc=$?");
}

TEST(AonScenario, CaptureFileHoldsTheFirstReceptionOfTheRun) {
  for (const char* form : {"GSM", "WAV"}) {
    simrun::Run run;
    // Two identified calls; only the first one's reply is captured.
    run.scenario =
        "end 60\nkey 55 ESC\ncall 2\n  number 1234567 1\n  hangup 12\n"
        "call 25\n  number 7654321 2\n  hangup 12\n";
    run.config = configWith(std::string("RequestMethod 1\nSoundFileFormat ") + form + "\n");
    run.args = {"capture.bin"};
    simrun::Result r = simrun::run(run);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(count(r.out, kCallerLine + "123-45-67 ID: 1"), 1) << r.out;
    EXPECT_EQ(count(r.out, kCallerLine + "765-43-21 ID: 2"), 1) << r.out;
    std::string file = r.file("capture.bin");
    if (std::string(form) == "GSM") {
      // About 1.44 s of frames: one reception, not two.
      EXPECT_EQ(file.size() % 33, 0u);
      EXPECT_GE(file.size(), 70u * 33);
      EXPECT_LE(file.size(), 73u * 33);
      EXPECT_EQ(static_cast<uint8_t>(file[0]) >> 4, 0xD);
    } else {
      ASSERT_GE(file.size(), 44u + 60);
      EXPECT_EQ(file.substr(0, 4), "RIFF");
      size_t data = file.size() - 44 - 60;
      EXPECT_EQ(data % 160, 0u);
      EXPECT_GE(data, 70u * 160);
      EXPECT_LE(data, 73u * 160);
    }
    // The offline decoder reads the capture as kestrun did.
    std::string tool = runTool("'" + r.dir + "/capture.bin'");
    EXPECT_NE(tool.find("\n" + kCallerLine + "123-45-67 ID: 1\n"), std::string::npos) << tool;
    EXPECT_NE(tool.find("number: 123-45-67\ncategory: 1\n"), std::string::npos) << tool;
  }
}

TEST(AonScenario, OfflineDecoderReportsWhatItCannotRead) {
  char dir[] = "/tmp/aondecode-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string base = dir;
  simrun::writeFile(base + "/empty.gsm", "");
  std::string wav = std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16);
  wav += std::string("\x10\x00\x00\x00\x01\x00\x01\x00\x22\x56\x00\x00\x44\xAC\x00\x00\x02\x00\x10\x00", 20);
  wav += "data" + std::string(4, '\0');
  simrun::writeFile(base + "/rate.wav", wav);
  std::string out = runTool("'" + base + "/empty.gsm'");
  EXPECT_NE(out.find(kCallerLine + "---------"), std::string::npos) << out;
  EXPECT_NE(out.find("rc=1"), std::string::npos) << out;
  out = runTool("'" + base + "/missing.gsm'");
  EXPECT_NE(out.find("cannot open"), std::string::npos) << out;
  EXPECT_NE(out.find("rc=2"), std::string::npos) << out;
  out = runTool("'" + base + "/rate.wav'");
  EXPECT_NE(out.find("not 8000 Hz"), std::string::npos) << out;
  EXPECT_NE(out.find("rc=2"), std::string::npos) << out;
  std::system(("rm -rf '" + base + "'").c_str());
}

// ---- The robust reading (AONDecoder 2) --------------------------------------------------

TEST_P(AonEveryModem, RobustReadingShowsTheNumberByEachRequestMethod) {
  struct Case {
    int method;
    const char* number;  // digits and category as the scenario gives them
    const char* shown;
    const char* name;  // the phone list's entry for it
  };
  const Case cases[] = {
      {1, "1234567 1", "123-45-67 ID: 1", "Иван Петрович"},
      {2, "1234567 1", "123-45-67 ID: 1", "Иван Петрович"},
      {3, "1234567 1", "123-45-67 ID: 1", "Иван Петрович"},
      {1, "9876540 0", "987-65-40 ID: 0", "Касса"},
      {2, "1234456 7", "123-44-56 ID: 7", "Склад"},   // a repeat signal
      {3, "5555555 5", "555-55-55 ID: 5", "Охрана"},  // repeats all along
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.method) + " " + c.number);
    simrun::Run run;
    run.scenario = oneCall(std::string("  number ") + c.number + "\n");
    run.config = configWith("AONDecoder 2\nRequestMethod " + std::to_string(c.method) + "\nPhoneListFile phones.lst\n");
    run.files = {{"phones.lst",
                  "123-45-67/1 Иван Петрович\n987-65-40/0 Касса\n123-44-56/7 Склад\n555-55-55/5 Охрана\n"}};
    simrun::Result r = simrun::run(modems::with(run, GetParam()));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\n" + kCallerLine + c.shown + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.log.find("\r\n" + kCallerLine + c.shown + "\r\n"), std::string::npos) << r.log;
    EXPECT_NE(r.out.find(std::string("# Звонит ") + c.name + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.file("calls.txt").find(std::string("Caller: ") + c.shown + " "), std::string::npos)
        << r.file("calls.txt");
  }
}

// With the exchange's first signal 101 ms after the request, this caller's reply comes out
// of the codec so that the described reading lines the packets up one signal off and shows
// 384-32-83 ID: 3 (request methods 1 and 2; the simulated line is deterministic).
const char* const kMisreadCall = "  number 8432833 7\n  aon delay 0.1010\n";
const std::string kMisreadWrong = "384-32-83 ID: 3";
const std::string kMisreadRight = "843-28-33 ID: 7";

TEST(AonScenario, ACallTheDescribedReadingGetsWrongIsReadRightAndRefusedByItsNumber) {
  for (int decoder : {1, 2}) {
    SCOPED_TRACE(decoder);
    simrun::Run run;
    run.scenario = oneCall(kMisreadCall);
    run.config = configWith("AONDecoder " + std::to_string(decoder) + "\nRequestMethod 1\nBlackListFile black.lst\n");
    run.files = {{"black.lst", "843-28-33/7\n"}};
    simrun::Result r = simrun::run(run);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const bool robust = decoder == 2;
    // Should the described reading ever read it right, this call no longer shows its fault.
    const std::string shown = robust ? kMisreadRight : kMisreadWrong;
    EXPECT_NE(r.out.find("\n" + kCallerLine + shown + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("# Номер содержится в \"черном\" списке\n") != std::string::npos, robust) << r.out;
    EXPECT_NE(r.file("calls.txt").find("Caller: " + shown + "\r\n"), std::string::npos) << r.file("calls.txt");
  }
}

TEST(AonScenario, NothingToReadGivesNoNumberWithEitherReading) {
  const char* const sounds[] = {
      "silence",
      "noise -20",
      "tone 1100",       // a single tone
      "tone 1100 1700",  // the start signal, held
      "tone 1300 1500",  // the digit 0, held
      "tone 700 900 -10",
  };
  for (const char* audio : sounds)
    for (int decoder : {1, 2}) {
      SCOPED_TRACE(std::string(audio) + ", AONDecoder " + std::to_string(decoder));
      simrun::Run run;
      run.scenario = oneCall(std::string("  aon none\n  audio 0 end ") + audio + "\n");
      run.config = configWith("AONDecoder " + std::to_string(decoder) + "\nRequestMethod 1\nBlackListFile black.lst\n");
      run.files = {{"black.lst", "?\?\?-?\?-?\?/?\n"}};  // every number
      simrun::Result r = simrun::run(run);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_NE(r.out.find("\n" + kCallerLine + "---------\n"), std::string::npos) << r.out;
      EXPECT_NE(r.file("calls.txt").find("Caller: --------- ID: -\r\n"), std::string::npos);
      EXPECT_EQ(r.out.find("черном"), std::string::npos) << "no number, no lookup";
    }
}

TEST(AonScenario, OfflineRobustReadingOfTheCaptureIsKestrunsOwn) {
  for (const char* form : {"GSM", "WAV"}) {
    SCOPED_TRACE(form);
    simrun::Run run;
    run.scenario = oneCall(kMisreadCall);
    run.config = configWith(std::string("AONDecoder 2\nRequestMethod 1\nDebug YES\nSoundFileFormat ") + form + "\n");
    run.args = {"capture.bin"};
    simrun::Result r = simrun::run(run);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string capture = "'" + r.dir + "/capture.bin'";

    std::string robust = runTool("--robust " + capture);
    EXPECT_EQ(robust.rfind("frames: ", 0), 0u) << robust;
    EXPECT_NE(robust.find("\n   Reading: number\n" + kCallerLine + kMisreadRight + "\n"), std::string::npos)
        << robust;
    EXPECT_NE(robust.find("\nnumber: 843-28-33\ncategory: 7\nrc=0\n"), std::string::npos) << robust;
    size_t from = robust.find("   Windows ("), to = robust.find("number: ");
    ASSERT_NE(from, std::string::npos) << robust;
    if (std::string(form) == "GSM") {
      // The frames decode as they did live: the trace is the one the log shows.
      std::string trace;
      for (const std::string& line : simrun::lines(robust.substr(from, to - from))) trace += line + "\r\n";
      EXPECT_NE(r.log.find(trace), std::string::npos) << robust << r.log;
    }
    EXPECT_EQ(runTool("-r -q " + capture), kCallerLine + kMisreadRight + "\nrc=0\n");
    // Without the flag, the described reading, as before.
    std::string described = runTool(capture);
    EXPECT_NE(described.find("\nreversed, as decoded:\n"), std::string::npos) << described;
    EXPECT_NE(described.find(kCallerLine + kMisreadWrong + "\n"), std::string::npos) << described;
    EXPECT_EQ(described.find("Windows ("), std::string::npos) << described;
    std::system(("rm -rf '" + r.dir + "'").c_str());
  }
}

TEST(AonScenario, OfflineRobustReadingOfNoNumberAndOfTooLongAFile) {
  simrun::Run run;
  run.scenario = oneCall("  aon none\n  audio 0 end noise -30\n");
  run.config = configWith("AONDecoder 2\nRequestMethod 1\n");
  run.args = {"noise.gsm"};
  simrun::Result r = simrun::run(run);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string out = runTool("--robust '" + r.dir + "/noise.gsm'");
  EXPECT_NE(out.find("   Reading: no packet framed by start signals\n" + kCallerLine + "---------\nnumber: none\nrc=1\n"),
            std::string::npos)
      << out;
  // More than the detector's 1024 windows (5.12 s): read as far as they go, and said so.
  const std::string noise = r.file("noise.gsm");
  simrun::writeFile(r.dir + "/long.gsm", noise + noise + noise + noise);
  out = runTool("-r '" + r.dir + "/long.gsm'");
  EXPECT_NE(out.find("\nnote: only the first 1024 windows (5.12 s) are kept, as in kestrun\n   Windows (1024,"),
            std::string::npos)
      << out;
  // A file that cannot be read among others still gives status 2.
  out = runTool("--robust -q '" + r.dir + "/noise.gsm' /nonexistent.gsm");
  EXPECT_NE(out.find(kCallerLine + "---------\n"), std::string::npos) << out;
  EXPECT_NE(out.find("cannot open"), std::string::npos) << out;
  EXPECT_NE(out.find("rc=2"), std::string::npos) << out;
  std::system(("rm -rf '" + r.dir + "'").c_str());
}

KESTRUN_EVERY_MODEM(AonEveryModem);

}  // namespace
