// Whole calls on the simulated line with caller identification on: each request method,
// the number shown, logged and used (call record, phone list), a repeated digit, a reply
// that never comes, a modem that does not close its voice data or stops mid-frame, UseDTR,
// Digits, and the capture file (once per run, GSM and WAV) read back by aondecode.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/processes.h"
#include "support/run_sim.h"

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

TEST(AonScenario, EachRequestMethodGetsTheNumber) {
  struct Case {
    int method;
    const char* request;  // how the simulated exchange heard the request
  };
  const Case cases[] = {{1, "(tone command)"}, {2, "(answer command)"}, {3, "(voice frames)"}};
  for (const Case& c : cases) {
    simrun::Run run;
    run.scenario = oneCall("  number 1234567 1\n");
    run.config = configWith("RequestMethod " + std::to_string(c.method) + "\n");
    simrun::Result r = simrun::run(run);
    ASSERT_EQ(r.exitCode, 0) << c.method << r.err;
    EXPECT_NE(r.out.find("\n" + kCallerLine + "123-45-67 ID: 1\n"), std::string::npos)
        << c.method << "\n" << r.out;
    EXPECT_NE(r.log.find("\r\n" + kCallerLine + "123-45-67 ID: 1\r\n"), std::string::npos) << c.method;
    EXPECT_NE(r.transcript.find(std::string("500 Hz request ") + c.request), std::string::npos)
        << c.method << "\n" << r.transcript;
    // The number read is what the call record shows.
    EXPECT_NE(r.file("calls.txt").find("Caller: 123-45-67 ID: 1\r\n"), std::string::npos) << c.method;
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

TEST(AonScenario, DebugShowsTheSymbolsOnTheConsoleAndInTheLog) {
  simrun::Run run;
  run.scenario = oneCall("  number 1234567 1\n");
  run.config = configWith("RequestMethod 1\nDebug YES\n");
  simrun::Result r = simrun::run(run);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The reversed symbols, 75 to a line, then the decoded array, then the Caller line.
  size_t start = r.out.find("RING 1 of 1\n");
  ASSERT_NE(start, std::string::npos) << r.out;
  start += 12;
  size_t caller = r.out.find(kCallerLine + "123-45-67 ID: 1\n", start);
  ASSERT_NE(caller, std::string::npos) << r.out;
  std::vector<std::string> block = simrun::lines(r.out.substr(start, caller - start));
  ASSERT_GE(block.size(), 3u) << r.out;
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
  // The log decodes a copy of the same reception: the same lines, with CR LF.
  std::string expected;
  for (const std::string& line : block) expected += line + "\r\n";
  expected += kCallerLine + "123-45-67 ID: 1\r\n";
  EXPECT_NE(r.log.find("\r\n" + expected), std::string::npos) << r.log;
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

}  // namespace
