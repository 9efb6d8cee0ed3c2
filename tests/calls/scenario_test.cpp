// Whole calls through kestrun --sim: an identified caller named from the phone list, a
// blacklisted caller, ring counting (Rings 0 and the A key, rings 7 s apart), and the
// three ways the ring emulation ends (busy report, ESC, ENTER).
#include <gtest/gtest.h>

#include "support/dialects.h"

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <gsm.h>

#include "support/modems.h"
#include "support/run_sim.h"

using namespace kestrun;

namespace {

const char* const kPhones =
    "; name by number\n"
    "123-45-67/1   Иванов Пётр\n"
    "765-43-21/?   Бухгалтерия\n";
const char* const kBlack = "555-55-55/?   ; any category\n";

const std::string kConfig =
    "Rings 2\n"
    "Mode 9\n"
    "RingbackTime 10\n"
    "PhoneListFile phones.lst\n"
    "BlackListFile black.lst\n"
    "AONShortLog calls.log\n";

simrun::Result callRun(const std::string& scenario, const std::string& extraConfig = "",
                       const modems::Modem& modem = modems::kModems[0]) {
  simrun::Run r;
  r.scenario = "start 2026-07-31 14:25:00\n" + scenario;
  r.config = kConfig + extraConfig;
  r.files = {{"phones.lst", kPhones}, {"black.lst", kBlack}};
  return simrun::run(modems::with(r, modem));
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Times (s) of the transcript lines that contain what, in order.
std::vector<double> timesOf(const std::string& transcript, const std::string& what) {
  std::vector<double> out;
  for (const std::string& line : simrun::lines(transcript))
    if (line.find(what) != std::string::npos) out.push_back(std::atof(line.c_str()));
  return out;
}

bool hasLine(const std::string& text, const std::string& line) {
  for (const std::string& l : simrun::lines(text))
    if (l == line) return true;
  return false;
}

// The whole calls below run with each modem of the table.
class CallEveryModem : public ::testing::TestWithParam<modems::Modem> {};

TEST_P(CallEveryModem, IdentifiedCallerNamedFromThePhoneList) {
  simrun::Result r = callRun("end 40\n"
                             "call 2\n"
                             "  number 1234567 1\n"
                             "  audio 0 3 noise -40\n",
                             "", GetParam());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Announced, counted, identified, named.
  std::vector<std::string> out = simrun::lines(r.out);
  std::vector<std::string> want = {"* Обнаружен входящий звонок", "         RING 1 of 2",
                                   "         RING 2 of 2", "         Caller: 123-45-67 ID: 1",
                                   "# Звонит Иванов Пётр", "* Эмуляция сигнала \"вызов\""};
  size_t at = 0;
  for (const std::string& line : out)
    if (at < want.size() && line.find(want[at]) != std::string::npos) ++at;
  EXPECT_EQ(at, want.size()) << "missing or out of order: " << (at < want.size() ? want[at] : "")
                             << "\n" << r.out;
  EXPECT_TRUE(std::regex_search(r.log, std::regex("\n14:25:\\d\\d # Звонит Иванов Пётр\r\n"))) << r.log;
  // The call record, with the name.
  std::string record = kestrun::cp866ToUtf8(r.file("calls.log"));
  EXPECT_TRUE(std::regex_match(record, std::regex("31/07/26 14:25:\\d\\d Caller: 123-45-67 ID: 1 "
                                                  "Иванов Пётр\r\n")))
      << record;
  // Answered on the second ring, ring emulation for 10 s, then on-hook.
  std::vector<double> rings = timesOf(r.transcript, "result RING");
  ASSERT_EQ(rings.size(), 2u) << r.transcript;
  std::vector<double> tones = timesOf(r.transcript, dialects::cmd("command AT#VTS=[425,425,8]"));
  ASSERT_EQ(tones.size(), 3u) << r.transcript;
  EXPECT_NEAR(tones[1] - tones[0], 70 / 18.2, 0.05);
  std::vector<double> hangups = timesOf(r.transcript, "command ATH0");
  ASSERT_GE(hangups.size(), 1u);
  EXPECT_GT(hangups[0], tones[0] + 10.0);
  EXPECT_LT(hangups[0], tones[0] + 12.0);
  // Back to the modem set-up after the call, then the end.
  EXPECT_EQ(countOf(r.log, "Дополнительная настройка       OK"), 2u);
}

TEST(CallScenario, CallerNotInThePhoneListHasNoName) {
  simrun::Result r = callRun("end 30\ncall 2\n  number 7654329 4\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(countOf(r.out, "Звонит"), 0u) << r.out;
  std::string record = kestrun::cp866ToUtf8(r.file("calls.log"));
  EXPECT_TRUE(std::regex_match(record, std::regex("31/07/26 14:25:\\d\\d Caller: 765-43-29 ID: 4\r\n")))
      << record;
}

TEST(CallScenario, BlacklistedCallerIsHungUpWithoutGreetingOrRecording) {
  // Every feature on: none of them may run for this caller.
  simrun::Result r = callRun("end 30\ncall 2\n  number 5555555 3\n  audio 0 end noise -40\n",
                             "Mode 15\nAnswerFile greeting.gsm\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.log.find("# Номер содержится в \"черном\" списке\r\n"), std::string::npos) << r.log;
  EXPECT_EQ(countOf(r.log, "Эмуляция"), 0u);
  std::string record = kestrun::cp866ToUtf8(r.file("calls.log"));
  EXPECT_TRUE(std::regex_match(record, std::regex("31/07/26 14:25:\\d\\d Caller: 555-55-55 ID: 3\r\n")))
      << record;
  // One voice transmission (the request tone) and one reception (the number), nothing more.
  EXPECT_EQ(timesOf(r.transcript, "voice transmission starts").size(), 1u) << r.transcript;
  EXPECT_EQ(timesOf(r.transcript, "voice reception starts").size(), 1u) << r.transcript;
  EXPECT_EQ(timesOf(r.transcript, dialects::cmd("AT#VTS=[425")).size(), 0u);
  // The hang-up 80 ms after the reception.
  std::vector<double> received = timesOf(r.transcript, "voice reception ends");
  std::vector<double> hangups = timesOf(r.transcript, "command ATH0");
  ASSERT_EQ(received.size(), 1u);
  ASSERT_GE(hangups.size(), 1u);
  EXPECT_GE(hangups[0] - received[0], 0.080) << r.transcript;
  EXPECT_LT(hangups[0] - received[0], 0.150) << r.transcript;
}

TEST(CallScenario, ListsAreLoadedAfterTheFirstModemStage) {
  simrun::Run run;
  run.scenario = "end 5\n";
  run.config = "PhoneListFile phones.lst\nBlackListFile missing.lst\n";
  run.files = {{"phones.lst", "; phones\n12345 Short number\n1234567? Fine\n"}};
  simrun::Result r = simrun::run(run);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  size_t blackError = r.log.find("! Невозможно открыть \"черный\" список\r\n");
  size_t phoneError = r.log.find("! Ошибка в строке 2 телефонного списка\r\n");
  size_t init = r.log.find("Инициализация модема           OK");
  ASSERT_NE(blackError, std::string::npos) << r.log;
  ASSERT_NE(phoneError, std::string::npos) << r.log;
  EXPECT_LT(blackError, phoneError);  // the black list is loaded first
  EXPECT_LT(phoneError, init);        // both before the stage's report
  EXPECT_EQ(countOf(r.log, "телефонный список"), 0u);
}

TEST(CallScenario, ModemThatDoesNotFinishItsVoiceDataEndsTheCall) {
  simrun::Result r = callRun("end 30\nvrx no-close\ncall 2\n  number 1234567 1\n",
                             "Mode 15\nAnswerFile greeting.gsm\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.log.find("! Модем бросил трубку"), std::string::npos) << r.log;
  // The record is still written; no greeting, recording or ring emulation follows.
  EXPECT_EQ(simrun::lines(kestrun::cp866ToUtf8(r.file("calls.log"))).size(), 1u);
  EXPECT_EQ(countOf(r.log, "Эмуляция"), 0u) << r.log;
  EXPECT_EQ(countOf(r.log, "Проигрывание"), 0u) << r.log;
  EXPECT_EQ(countOf(r.transcript, "voice transmission starts"), 1u) << r.transcript;  // the request
  EXPECT_EQ(countOf(r.transcript, "voice reception starts"), 1u) << r.transcript;
}

TEST(CallScenario, RingsZeroCountsButOnlyTheAKeyAnswers) {
  simrun::Result r = callRun("end 20\nkey 7 a\ncall 2\n  ring-interval 2\n  rings 9\n",
                             "Rings 0\nMode 0\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> want = {"         RING 1 of 0", "         RING 2 of 0",
                                   "         RING 3 of 0", "         RING 0 of 0"};
  std::vector<std::string> got;
  for (const std::string& line : simrun::lines(r.log))
    if (line.find("RING") != std::string::npos) got.push_back(line);
  EXPECT_EQ(got, want) << r.log;
  EXPECT_EQ(countOf(r.log, "* Обнаружен входящий звонок"), 1u);
  // Without caller identification: the plain answer command, after the key, no record.
  std::vector<double> answers = timesOf(r.transcript, dialects::cmd("command ATQ1A"));
  ASSERT_EQ(answers.size(), 1u) << r.transcript;
  EXPECT_GE(answers[0], 7.0);
  EXPECT_LT(answers[0], 7.5);
  EXPECT_EQ(r.file("calls.log"), "");
}

TEST(CallScenario, RingsSevenSecondsApartAreTwoCalls) {
  simrun::Result r = callRun("end 20\ncall 2\n  ring-interval 7\n  rings 2\n", "Rings 3\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(countOf(r.log, "* Обнаружен входящий звонок\r\n"), 2u) << r.log;
  EXPECT_EQ(countOf(r.log, "         RING 1 of 3\r\n"), 2u) << r.log;
  EXPECT_EQ(countOf(r.log, "RING 2 of 3"), 0u);
  EXPECT_EQ(countOf(r.transcript, "answered"), 0u) << r.transcript;
}

// A RING the modem reports while Kestrun sets it up (after an autodial call has hung up, or
// while the first stage is tried again at start-up) is counted: the call's first lines are
// shown and it is answered on its Rings-th ring, by itself or with A between the rings.
TEST(CallScenario, ARingWhileTheModemIsSetUpIsCounted) {
  // The autodial call is answered at 3.0 s and hung up at 3.1 s; the modem is set up again
  // until 3.35 s. The incoming call waits while the line is busy and rings at 3.2 s.
  const std::string afterAutodial = std::string(dialects::current().vconDial) +
      "key 1 SPACE\ndial 2345678 2 VCON\n  hangup 20\ncall 2.2\n  number 7654321 1\n";
  const std::string dialConfig = "DialListFile dial.lst\nCallCircle 1000\n";
  struct {
    const char* name;
    std::string scenario, config;
    double answeredFrom, answeredBy;  // s, after the ring it was answered on
  } cases[] = {
      {"after an autodial call", afterAutodial, dialConfig, 8.2, 8.3},
      {"after an autodial call, A between the rings", afterAutodial + "key 6 a\n", dialConfig, 6.0, 6.1},
      {"at start-up, the first command tried again", "mute 1\ncall 1\n  number 7654321 1\n", "InitTry 2\n",
       6.0, 6.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    simrun::Run run;
    run.scenario = "start 2026-07-31 14:25:00\nend 30\nkey 25 ESC\n" + c.scenario;
    run.config = kConfig + c.config;
    run.files = {{"phones.lst", kPhones}, {"black.lst", kBlack}, {"dial.lst", "x.wav 2345678 P.00:03 Demo\n"}};
    simrun::Result r = simrun::run(run);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(countOf(r.log, "* Обнаружен входящий звонок\r\n"), 1u) << r.log;
    EXPECT_EQ(countOf(r.log, "\r\n         RING 1 of 2\r\n         RING 2 of 2\r\n         Caller: 765-43-21 ID: 1\r\n"),
              1u)
        << r.log;
    std::vector<double> answered = timesOf(r.transcript, ": answered");  // the incoming call
    ASSERT_EQ(answered.size(), 1u) << r.transcript;
    EXPECT_GE(answered[0], c.answeredFrom) << r.transcript;
    EXPECT_LT(answered[0], c.answeredBy) << r.transcript;
  }
}

// What rang while a call was being answered belonged to that call: after it the next call is
// counted from its own first ring.
TEST(CallScenario, ARingHeardDuringACallIsNotCountedAfterIt) {
  // A is pressed at 1.99 s: the call's RING of 2.0 s arrives while the answer command goes
  // out. The blacklisted caller is hung up at once; a second call rings 3 s later.
  simrun::Result r = callRun(
      "end 30\nkey 1.99 a\nkey 25 ESC\ncall 2\n  number 5555555 1\ncall 5\n  number 7654321 1\n",
      "Mode 1\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(countOf(r.log, "# Номер содержится в \"черном\" списке"), 1u) << r.log;
  EXPECT_EQ(countOf(r.log, "* Обнаружен входящий звонок\r\n         RING 1 of 2\r\n         RING 2 of 2\r\n"
                           "         Caller: 765-43-21 ID: 1\r\n"),
            1u)
      << r.log;
  // The second call on its own second ring (10 s), not on its first.
  std::vector<double> answered = timesOf(r.transcript, "call 2: answered");
  ASSERT_EQ(answered.size(), 1u) << r.transcript;
  EXPECT_GE(answered[0], 10.0) << r.transcript;
  EXPECT_LT(answered[0], 10.1) << r.transcript;
}

TEST_P(CallEveryModem, RingEmulationEndings) {
  const modems::Modem& m = GetParam();
  struct Case {
    const char* name;
    std::string scenario;
    std::string emulationLine;  // the log line of the ring emulation
    double hangupFrom, hangupTo;  // s, when ATH0 goes out
  };
  // The call is answered at 7 s; its number is in by 9 s, when the emulation begins.
  const std::vector<Case> cases = {
      {"busy report: the caller hung up", "end 40\ncall 2\n  hangup 5\n",
       "* Эмуляция сигнала \"вызов\"     BUSY", 12.0 + m.busyTakes, 12.3 + m.busyTakes},
      {"ESC: the operator declines", "end 40\nkey 10.5 ESC\ncall 2\n",
       "* Эмуляция сигнала \"вызов\"", 10.5, 11.5},
      {"ENTER: the speakerphone until ESC", "end 40\nkey 10.5 ENTER\nkey 14 ESC\ncall 2\n",
       "* Эмуляция сигнала \"вызов\"", 14.25, 14.45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    simrun::Result r = callRun(c.scenario, "RingbackTime 20\n", m);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    bool found = false;
    for (const std::string& line : simrun::lines(r.log))
      if (line.size() > 9 && line.substr(9) == c.emulationLine) found = true;
    EXPECT_TRUE(found) << r.log;
    std::vector<double> hangups = timesOf(r.transcript, "command ATH0");
    ASSERT_GE(hangups.size(), 2u) << r.transcript;  // the call's and the shutdown's
    EXPECT_GE(hangups[0], c.hangupFrom) << r.transcript;
    EXPECT_LE(hangups[0], c.hangupTo) << r.transcript;
    // ESC or ENTER in the emulation does not end the program: the modem is set up again.
    EXPECT_EQ(countOf(r.log, "Дополнительная настройка       OK"), 2u) << r.log;
    EXPECT_TRUE(hasLine(r.log, "")) << r.log;
  }
}

// BusyReports 2: a single report does not end the ring signal, a true busy repeated every
// 4 s ends it at its second report.
TEST(CallScenario, RingEmulationTakesBusyReportsInARow) {
  struct Case {
    const char* name;
    std::string scenario;
    bool busy;
    double hangupFrom, hangupTo;
  };
  const std::vector<Case> cases = {
      {"true busy from 12 s, every 4 s", "end 40\nmodem busy-repeat 4\ncall 2\n  hangup 5\n", true, 16.0, 16.3},
      {"one false report at 10 s", "end 40\ncall 2\n  busy 3\n", false, 16.5, 17.0},  // two rounds of 3.85 s
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    simrun::Result r = callRun(c.scenario, "RingbackTime 6\nBusyReports 2\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(countOf(r.log, "* Эмуляция сигнала \"вызов\"     BUSY"), c.busy ? 1u : 0u) << r.log;
    std::vector<double> hangups = timesOf(r.transcript, "command ATH0");
    ASSERT_GE(hangups.size(), 2u) << r.transcript;
    EXPECT_GE(hangups[0], c.hangupFrom) << r.transcript;
    EXPECT_LE(hangups[0], c.hangupTo) << r.transcript;
  }
}

// A raw GSM file of seconds of a 440 Hz tone, in the run's folder.
void writeGreeting(const std::string& path, int frames) {
  gsm codec = gsm_create();
  std::string bytes;
  for (int f = 0; f < frames; ++f) {
    gsm_signal block[160];
    for (int i = 0; i < 160; ++i)
      block[i] = static_cast<gsm_signal>(8000 * __builtin_sin(2 * 3.14159265 * 440 * (f * 160 + i) / 8000.0));
    gsm_byte frame[33];
    gsm_encode(codec, block, frame);
    bytes.append(reinterpret_cast<const char*>(frame), 33);
  }
  gsm_destroy(codec);
  simrun::writeFile(path, bytes);
}

TEST_P(CallEveryModem, GreetingThenRingEmulation) {
  struct Case {
    const char* name;
    std::string keys;
    bool whole;                // all 100 frames reached the modem (else fewer)
    bool emulation;            // the ring emulation follows
    bool speakerphone;
  };
  // Answered at 2 s; the 2 s greeting starts about 0.4 s later.
  const std::vector<Case> cases = {
      {"played to its end", "", true, true, false},
      {"ESC stops it, the call goes on", "key 3.4 ESC\n", false, true, false},
      {"ENTER hands the call to the speakerphone", "key 3.4 ENTER\nkey 6 ESC\n", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    simrun::Run run;
    run.scenario = "start 2026-07-31 14:25:00\nend 30\n" + c.keys + "call 2\n  audio 0 end noise -40\n";
    char tmpl[] = "/tmp/kestrun-greeting-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    writeGreeting(dir + "/greeting.gsm", 100);
    // The greeting is given by absolute path: the run's folder is made by run().
    run.config = "Rings 1\nMode 10\nRingbackTime 5\nAnswerFile " + dir + "/greeting.gsm\n";
    simrun::Result r = simrun::run(modems::with(run, GetParam()));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.log.find("* Проигрывание файла " + dir + "/greeting.gsm     CONNECT\r\n"),
              std::string::npos) << r.log;
    const std::string ends = "voice transmission ends: ";
    size_t at = r.transcript.find(ends);
    ASSERT_NE(at, std::string::npos) << r.transcript;
    int frames = std::atoi(r.transcript.c_str() + at + ends.size());
    if (c.whole) EXPECT_EQ(frames, 100);
    else EXPECT_LT(frames, 60);
    EXPECT_EQ(countOf(r.transcript, ends), 1u);
    EXPECT_EQ(countOf(r.log, "Эмуляция") == 1, c.emulation) << r.log;
    EXPECT_EQ(countOf(r.transcript, dialects::cmd("command AT#VLS=6A")) == 1, c.speakerphone) << r.transcript;
  }
}

TEST(CallScenario, MissingGreetingIsReportedAndTheCallGoesOn) {
  simrun::Result r = callRun("end 30\ncall 2\n", "Rings 1\nMode 10\nRingbackTime 5\nAnswerFile nothere.gsm\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.log.find("! Невозможно открыть файл "), std::string::npos) << r.log;
  EXPECT_EQ(countOf(r.transcript, "voice transmission starts"), 0u) << r.transcript;
  EXPECT_EQ(countOf(r.log, "Эмуляция"), 1u) << r.log;
}

KESTRUN_EVERY_MODEM(CallEveryModem);

}  // namespace
