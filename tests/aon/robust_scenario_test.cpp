// Whole calls on the simulated line read with AONDecoder 2: every request method, the trace
// with Debug, a reception the described reading gets wrong through the codec (read right and
// refused by the black list), nothing to read with either reading, and aondecode --robust on
// the capture file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/processes.h"
#include "support/run_sim.h"

namespace {

const std::string kCallerLine = "         Caller: ";

std::string oneCall(const std::string& callLines) {
  return "end 30\nkey 25 ESC\ncall 2\n" + callLines + "  hangup 12\n";
}

std::string configWith(int decoder, const std::string& extra) {
  return "Mode 1\nRings 1\nAONShortLog calls.txt\nAONDecoder " + std::to_string(decoder) + "\n" + extra;
}

std::string aondecode(const std::string& args) {
  return procs::shellOutput("timeout 20 '" + simrun::binaryDir() + "/aondecode' " + args + " 2>&1; echo rc=$?");
}

// With the exchange's first signal 101 ms after the request, this caller's reply comes out
// of the codec so that the described reading lines the packets up one signal off and shows
// 384-32-83 ID: 3 (methods 1 and 2; the simulated line is deterministic).
const char* const kMisreadCall = "  number 8432833 7\n  aon delay 0.1010\n";
const char* const kMisreadWrong = "384-32-83 ID: 3";
const char* const kMisreadRight = "843-28-33 ID: 7";

TEST(RobustScenario, EachRequestMethodShowsTheNumber) {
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
      {2, "1234456 7", "123-44-56 ID: 7", "Склад"},  // a repeat signal
      {3, "5555555 5", "555-55-55 ID: 5", "Охрана"},  // repeats all along
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.method) + " " + c.number);
    simrun::Run run;
    run.scenario = oneCall(std::string("  number ") + c.number + "\n");
    run.config = configWith(2, "RequestMethod " + std::to_string(c.method) + "\nPhoneListFile phones.lst\n");
    run.files = {{"phones.lst",
                  "123-45-67/1 Иван Петрович\n987-65-40/0 Касса\n123-44-56/7 Склад\n555-55-55/5 Охрана\n"}};
    simrun::Result r = simrun::run(run);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\n" + kCallerLine + c.shown + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.log.find("\r\n" + kCallerLine + c.shown + "\r\n"), std::string::npos) << r.log;
    EXPECT_NE(r.out.find(std::string("# Звонит ") + c.name + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.file("calls.txt").find(std::string("Caller: ") + c.shown + " "), std::string::npos)
        << r.file("calls.txt");
    EXPECT_NE(r.transcript.find("500 Hz request"), std::string::npos) << r.transcript;
  }
}

TEST(RobustScenario, DebugShowsTheTraceBeforeTheCallerLine) {
  simrun::Run run;
  run.scenario = oneCall("  number 1234567 1\n");
  run.config = configWith(2, "RequestMethod 1\nDebug YES\n");
  simrun::Result r = simrun::run(run);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  size_t start = r.out.find("RING 1 of 1\n");
  ASSERT_NE(start, std::string::npos) << r.out;
  start += 12;
  size_t caller = r.out.find(kCallerLine + "123-45-67 ID: 1\n", start);
  ASSERT_NE(caller, std::string::npos) << r.out;
  std::vector<std::string> block = simrun::lines(r.out.substr(start, caller - start));
  ASSERT_GE(block.size(), 14u) << r.out;
  // About 1.44 s of windows, 75 to a line, then the signals, the votes and the verdict.
  EXPECT_EQ(block[0].rfind("   Windows (", 0), 0u) << block[0];
  int windows = std::atoi(block[0].c_str() + 12);
  EXPECT_GE(windows, 4 * 70 - 1);
  EXPECT_LE(windows, 4 * 73 - 1);
  std::string seen;
  size_t i = 1;
  for (; i < block.size() && block[i].rfind("   Signals:", 0) != 0; ++i) seen += block[i].substr(3);
  EXPECT_EQ(seen.size(), static_cast<size_t>(windows));
  EXPECT_NE(seen.find("11111117777777"), std::string::npos) << seen;
  ASSERT_LT(i, block.size());
  EXPECT_NE(block[i].find(" _"), std::string::npos) << block[i];
  EXPECT_EQ(block.back(), "   Reading: number");
  EXPECT_EQ(r.out.find("   Number: "), std::string::npos) << "not the described reading's working";
  // The same lines in the log, with CR LF.
  std::string expected;
  for (const std::string& line : block) expected += line + "\r\n";
  expected += kCallerLine + "123-45-67 ID: 1\r\n";
  EXPECT_NE(r.log.find("\r\n" + expected), std::string::npos) << r.log;
}

std::vector<std::string> journalCalls(const std::string& db) {
  std::vector<std::string> out;
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_exec(
        h, "SELECT number, category, blacklisted, ended FROM calls ORDER BY id",
        [](void* v, int n, char** values, char**) {
          std::string row;
          for (int k = 0; k < n; ++k) row += std::string(k ? "|" : "") + (values[k] ? values[k] : "NULL");
          static_cast<std::vector<std::string>*>(v)->push_back(row);
          return 0;
        },
        &out, nullptr);
  }
  sqlite3_close(h);
  return out;
}

TEST(RobustScenario, ACallTheDescribedReadingGetsWrongIsReadRightAndRefused) {
  for (int decoder : {1, 2}) {
    SCOPED_TRACE(decoder);
    simrun::Run run;
    run.scenario = oneCall(kMisreadCall);
    run.config = configWith(decoder, "RequestMethod 1\nBlackListFile black.lst\nJournal calls.db\n");
    run.files = {{"black.lst", "843-28-33/7\n"}};
    simrun::Result r = simrun::run(run);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const bool robust = decoder == 2;
    const std::string shown = robust ? kMisreadRight : kMisreadWrong;
    // Should the described reading ever read it right, this call no longer shows the fault.
    EXPECT_NE(r.out.find("\n" + kCallerLine + shown + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("# Номер содержится в \"черном\" списке") != std::string::npos, robust) << r.out;
    EXPECT_NE(r.file("calls.txt").find("Caller: " + shown + "\r\n"), std::string::npos) << r.file("calls.txt");
    std::vector<std::string> calls = journalCalls(r.dir + "/calls.db");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], robust ? "843-28-33|7|1|refused" : "384-32-83|3|0|done");
  }
}

TEST(RobustScenario, NothingToReadGivesNoNumberWithEitherReading) {
  const char* const lines[] = {
      "silence",
      "noise -20",
      "tone 1100",       // a single tone
      "tone 1100 1700",  // the start signal, held
      "tone 1300 1500",  // the digit 0, held
      "tone 700 900 -10",
  };
  for (const char* audio : lines)
    for (int decoder : {1, 2}) {
      SCOPED_TRACE(std::string(audio) + ", AONDecoder " + std::to_string(decoder));
      simrun::Run run;
      run.scenario = oneCall(std::string("  aon none\n  audio 0 end ") + audio + "\n");
      run.config = configWith(decoder, "RequestMethod 1\nBlackListFile black.lst\n");
      run.files = {{"black.lst", "?\?\?-?\?-?\?/?\n"}};  // every number
      simrun::Result r = simrun::run(run);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_NE(r.out.find("\n" + kCallerLine + "---------\n"), std::string::npos) << r.out;
      EXPECT_NE(r.file("calls.txt").find("Caller: --------- ID: -\r\n"), std::string::npos);
      EXPECT_EQ(r.out.find("черном"), std::string::npos) << "no number, no lookup";
    }
}

TEST(RobustScenario, AondecodeRobustReadsTheCaptureAsKestrunDid) {
  for (const char* form : {"GSM", "WAV"}) {
    SCOPED_TRACE(form);
    simrun::Run run;
    run.scenario = oneCall(kMisreadCall);
    run.config = configWith(2, std::string("RequestMethod 1\nDebug YES\nSoundFileFormat ") + form + "\n");
    run.args = {"capture.bin"};
    simrun::Result r = simrun::run(run);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string capture = "'" + r.dir + "/capture.bin'";

    std::string robust = aondecode("--robust " + capture);
    EXPECT_EQ(robust.rfind("frames: ", 0), 0u) << robust;
    EXPECT_NE(robust.find("\n   Windows ("), std::string::npos) << robust;
    EXPECT_NE(robust.find("\n   Reading: number\n" + kCallerLine + kMisreadRight + "\n"), std::string::npos)
        << robust;
    EXPECT_NE(robust.find("\nnumber: 843-28-33\ncategory: 7\nrc=0\n"), std::string::npos) << robust;
    if (std::string(form) == "GSM") {
      // The frames decode as they did live: the trace is the one the log shows.
      size_t from = robust.find("   Windows ("), to = robust.find("number: ");
      std::string trace;
      for (const std::string& line : simrun::lines(robust.substr(from, to - from))) trace += line + "\r\n";
      EXPECT_NE(r.log.find(trace), std::string::npos) << robust << r.log;
    }
    EXPECT_EQ(aondecode("-r -q " + capture), kCallerLine + kMisreadRight + "\nrc=0\n");
    // Without the flag, the described reading, as before.
    std::string described = aondecode(capture);
    EXPECT_NE(described.find("\nreversed, as decoded:\n"), std::string::npos) << described;
    EXPECT_NE(described.find(kCallerLine + kMisreadWrong + "\n"), std::string::npos) << described;
    EXPECT_EQ(described.find("Windows ("), std::string::npos) << described;
    std::filesystem::remove_all(r.dir);
  }
}

TEST(RobustScenario, AondecodeRobustOnWhatHoldsNoNumberOrTooMuch) {
  simrun::Run run;
  run.scenario = oneCall("  aon none\n  audio 0 end noise -30\n");
  run.config = configWith(2, "RequestMethod 1\n");
  run.args = {"noise.gsm"};
  simrun::Result r = simrun::run(run);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string out = aondecode("--robust '" + r.dir + "/noise.gsm'");
  EXPECT_NE(out.find("   Reading: no packet framed by start signals\n" + kCallerLine + "---------\nnumber: none\nrc=1\n"),
            std::string::npos)
      << out;
  // A file longer than the detector's 1024 windows (5.12 s) is read as far as they go.
  const std::string noise = r.file("noise.gsm");
  std::string longer;
  for (int k = 0; k < 4; ++k) longer += noise;
  simrun::writeFile(r.dir + "/long.gsm", longer);
  out = aondecode("-r '" + r.dir + "/long.gsm'");
  EXPECT_NE(out.find("\nnote: only the first 1024 windows (5.12 s) are kept, as in kestrun\n   Windows (1024,"),
            std::string::npos)
      << out;
  // Several files, one without a number: the status says so.
  out = aondecode("--robust -q '" + r.dir + "/noise.gsm' /nonexistent.gsm");
  EXPECT_NE(out.find("cannot open"), std::string::npos) << out;
  EXPECT_NE(out.find("rc=2"), std::string::npos) << out;
  std::filesystem::remove_all(r.dir);
}

}  // namespace
