// Screening on the simulated line, whole calls through kestrun --sim: every kind of caller
// with every action, the challenge passed and failed (a wrong key, silence, a hang-up), the
// robocall that only talks, quiet hours across midnight, callers remembered from the journal,
// and a QuietHours that is no window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "support/dialects.h"
#include "support/modems.h"
#include "support/run_sim.h"

using namespace kestrun;

namespace {

std::string source(const std::string& name) { return simrun::readFile(std::string(KESTRUN_SOURCE_DIR) + "/" + name); }

const char* const kPhones = "123-45-67/?   Иванов Пётр\n";
const char* const kBlack = "555-55-55/?\n";

// Every feature of Mode on, so that what an action leaves out shows.
const std::string kConfig =
    "Rings 2\n"
    "Mode 15\n"
    "AnswerFile greeting.wav\n"
    "VoiceMaxTime 4\n"
    "RingbackTime 6\n"
    "PhoneListFile phones.lst\n"
    "BlackListFile black.lst\n"
    "ChallengeFile challenge.wav\n"
    "Journal journal.db\n";

simrun::Result screenRun(const std::string& scenario, const std::string& config,
                         const modems::Modem& modem = modems::kModems[0]) {
  simrun::Run r;
  r.scenario = scenario.find("start ") == std::string::npos ? "start 2026-07-31 14:25:00\n" + scenario : scenario;
  r.config = kConfig + config;
  r.files = {{"phones.lst", kPhones}, {"black.lst", kBlack}};
  // The package's own sounds: the sample greeting and the sample challenge.
  r.rawFiles = {{"greeting.wav", source("demo/greeting.wav")}, {"challenge.wav", source("demo/challenge.wav")}};
  return simrun::run(modems::with(r, modem));
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// The journal's calls of the run, oldest first: "ended screen" each.
std::vector<std::string> journalCalls(const simrun::Result& r) {
  Journal j;
  std::vector<std::string> out;
  if (journalOpenReader(&j, (r.dir + "/journal.db").c_str()) != JournalResult::Written) return out;
  std::vector<CallRow> rows;
  journalListCalls(&j, CallQuery{}, &rows);
  journalClose(&j);
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) out.push_back(it->ended + " " + it->screen);
  return out;
}

// What the modem was made to do after the caller's number was asked for, read from the
// simulator's transcript and Kestrun's log.
struct Done {
  bool challenge, greeting, recording, ringSignal;
};
Done doneIn(const simrun::Result& r) {
  return Done{has(r.log, "* Проверка: ожидание клавиши 5"), has(r.log, "* Проигрывание файла greeting.wav"),
              countOf(r.transcript, dialects::cmd("command AT#VRX")) == 2,  // the number's reception, then the message
              has(r.transcript, dialects::cmd("command AT#VTS=[425,425,8]"))};
}

struct KindCase {
  const char* kind;     // the key's kind, as the verdict word names it
  const char* key;      // its Screen key
  const char* caller;   // the call's lines
  bool describedRefuse; // its default is refuse (the black list)
};
const KindCase kKinds[] = {
    {"known", "ScreenKnown", "  number 1234567 1\n", false},
    {"unknown", "ScreenUnknown", "  number 7654321 1\n", false},
    {"nonumber", "ScreenNoNumber", "  aon none\n", false},
    {"blocked", "ScreenBlocked", "  number 5555555 3\n", true},
};

struct ActionCase {
  const char* action;
  Done done;             // for a caller who keys 5 when challenged
  const char* verdict;   // what the verdict line says after the kind ("" : the described call, no line)
  const char* ended;
};
const ActionCase kActions[] = {
    {"mode", {false, true, true, true}, "по режиму", "done"},
    {"ring", {false, false, false, true}, "вызов оператора", "done"},
    {"message", {false, true, true, false}, "сообщение", "done"},
    {"challenge", {true, true, true, true}, "проверка", "done"},
    {"refuse", {false, false, false, false}, "отбой", "refused"},
};

const char* kindText(const std::string& kind) {
  if (kind == "known") return "Известный номер";
  if (kind == "unknown") return "Неизвестный номер";
  if (kind == "nonumber") return "Номер не определен";
  return "Номер в \"черном\" списке";
}

class KindsAndActions : public ::testing::TestWithParam<std::tuple<KindCase, ActionCase>> {};

TEST_P(KindsAndActions, WhatTheCallerGets) {
  const auto& [kind, action] = GetParam();
  simrun::Result r = screenRun(std::string("end 40\ncall 2\n") + kind.caller +
                                   "  audio 3 end noise -40\n"  // after the number's reception: silence there

                                   "  dtmf 4.5 5\n",  // keyed while the challenge is heard (when there is one)
                               std::string(kind.key) + " " + action.action + "\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Done done = doneIn(r);
  EXPECT_EQ(done.challenge, action.done.challenge) << r.log;
  EXPECT_EQ(done.greeting, action.done.greeting) << r.log;
  EXPECT_EQ(done.recording, action.done.recording) << r.transcript;
  EXPECT_EQ(done.ringSignal, action.done.ringSignal) << r.transcript;
  EXPECT_EQ(has(r.log, "# Проверка пройдена\r\n"), action.done.challenge) << r.log;
  // The verdict line is there unless the caller is handled as described.
  const bool described = std::string(action.action) == (kind.describedRefuse ? "refuse" : "mode");
  const std::string verdict = std::string("# ") + kindText(kind.kind) + ": " + action.verdict + "\r\n";
  EXPECT_EQ(has(r.log, verdict), !described) << verdict << "\n" << r.log;
  EXPECT_EQ(has(r.log, "# Номер содержится в \"черном\" списке\r\n"), std::string(kind.kind) == "blocked");
  const std::string word = std::string(kind.kind) + ":" + action.action +
                           (std::string(action.action) == "challenge" ? ":passed" : "");
  EXPECT_EQ(journalCalls(r), std::vector<std::string>{std::string(action.ended) + " " + word});
}

std::string kindsAndActionsName(const ::testing::TestParamInfo<std::tuple<KindCase, ActionCase>>& info) {
  std::string name = std::string(std::get<0>(info.param).kind) + "_" + std::get<1>(info.param).action;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Screen, KindsAndActions,
                         ::testing::Combine(::testing::ValuesIn(kKinds), ::testing::ValuesIn(kActions)),
                         kindsAndActionsName);

// The challenge's ways to end, for an unknown caller (ChallengeTime 6 after a 3.3 s sound).
class ChallengeEveryModem : public ::testing::TestWithParam<modems::Modem> {};

TEST_P(ChallengeEveryModem, PassedFailedByAWrongKeySilenceOrAHangUp) {
  struct Case {
    const char* name;
    std::string far;      // the caller's lines
    std::string config;
    const char* heard;    // the end of the challenge's line
    bool passed;
    bool message;         // a message was recorded after all
    const char* journal;
  };
  const std::vector<Case> cases = {
      {"the key while the sound still plays", "  dtmf 3.5 5\n", "", "  DTMF 5", true, true,
       "done unknown:challenge:passed"},
      {"the key after the sound", "  dtmf 9 5\n", "", "  DTMF 5", true, true, "done unknown:challenge:passed"},
      {"a wrong key", "  dtmf 4 3\n", "", "  DTMF 3", false, false, "refused unknown:challenge:failed"},
      {"the first key decides", "  dtmf 4 35\n", "", "  DTMF 3", false, false, "refused unknown:challenge:failed"},
      {"no key", "", "", "  НЕТ ОТВЕТА", false, false, "refused unknown:challenge:failed"},
      {"a hang-up", "  hangup 4\n", "", "  BUSY", false, false, "hung-up unknown:challenge:failed"},
      {"a hang-up leaves nobody to record", "  hangup 4\n", "ChallengeFail message\n", "  BUSY", false, false,
       "hung-up unknown:challenge:failed"},
      {"a wrong key with ChallengeFail message", "  dtmf 4 9\n", "ChallengeFail message\n", "  DTMF 9", false, true,
       "done unknown:challenge:failed"},
      {"another key named", "  dtmf 4 #\n", "ChallengeDigit #\n", "  DTMF #", true, true,
       "done unknown:challenge:passed"},
  };
  const modems::Modem& modem = GetParam();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    simrun::Result r = screenRun("end 50\ncall 2\n  number 7654321 1\n  audio 0 end noise -40\n" + c.far,
                                 "ScreenUnknown challenge\n" + c.config, modem);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const char digit = c.config.find("ChallengeDigit #") != std::string::npos ? '#' : '5';
    const std::string opened = std::string("* Проверка: ожидание клавиши ") + digit + "     CONNECT";
    EXPECT_TRUE(has(r.log, opened + c.heard + "\r\n")) << r.log;
    EXPECT_EQ(has(r.log, "# Проверка пройдена\r\n"), c.passed) << r.log;
    EXPECT_EQ(has(r.log, "# Проверка не пройдена\r\n"), !c.passed) << r.log;
    EXPECT_EQ(has(r.log, "* Запись голосовых данных"), c.message) << r.log;
    // Only a caller who passed is rung through to the operator.
    EXPECT_EQ(has(r.transcript, dialects::cmd("command AT#VTS=[425,425,8]")), c.passed) << r.transcript;
    EXPECT_EQ(journalCalls(r), std::vector<std::string>{c.journal});
  }
}

TEST_P(ChallengeEveryModem, SilenceIsWaitedForChallengeTimeAfterTheSound) {
  simrun::Result r = screenRun("end 50\ncall 2\n  number 7654321 1\n  audio 0 end noise -40\n",
                               "ScreenUnknown challenge\nChallengeTime 4\n", GetParam());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // One transmission of the sound (3.35 s, 168 frames) and 4 s of silence (200 frames).
  const std::string ends = "voice transmission ends: ";
  std::vector<int> frames;
  for (size_t at = r.transcript.find(ends); at != std::string::npos; at = r.transcript.find(ends, at + 1))
    frames.push_back(std::atoi(r.transcript.c_str() + at + ends.size()));
  ASSERT_GE(frames.size(), 1u) << r.transcript;
  EXPECT_NEAR(frames.back(), 168 + 200, 2) << r.transcript;
  EXPECT_TRUE(has(r.log, "  НЕТ ОТВЕТА\r\n")) << r.log;
}

KESTRUN_EVERY_MODEM(ChallengeEveryModem);

TEST(ChallengeScenario, TheOperatorCanEndItOrTakeTheCall) {
  simrun::Result esc = screenRun("end 40\nkey 11 ESC\ncall 2\n  number 7654321 1\n", "ScreenUnknown challenge\n");
  ASSERT_EQ(esc.exitCode, 0) << esc.err;
  EXPECT_TRUE(has(esc.log, "CONNECT  ПРЕРВАНО\r\n")) << esc.log;
  EXPECT_FALSE(has(esc.log, "# Проверка")) << esc.log;
  EXPECT_EQ(journalCalls(esc), std::vector<std::string>{"interrupted unknown:challenge"});
  simrun::Result enter = screenRun("end 40\nkey 11 ENTER\nkey 15 ESC\ncall 2\n  number 7654321 1\n",
                                   "ScreenUnknown challenge\n");
  ASSERT_EQ(enter.exitCode, 0) << enter.err;
  EXPECT_TRUE(has(enter.log, "* SpeakerPhone mode")) << enter.log;
  EXPECT_TRUE(has(enter.transcript, dialects::cmd("command AT#VLS=6A"))) << enter.transcript;
  EXPECT_EQ(journalCalls(enter), std::vector<std::string>{"speakerphone unknown:challenge"});
}

// A robocall: the caller only plays speech (the sample's own voice, over and over) and never
// keys. It never reaches the operator; with ChallengeFail message what it said is kept.
TEST(ChallengeScenario, ARobocallNeverRingsTheOperator) {
  std::string robot = "end 160\ncall 2\n  repeat 60\n  number 7654321 1\n";
  for (int t = 0; t < 20; t += 4) robot += "  audio " + std::to_string(t) + " end file challenge.wav\n";
  for (const char* fail : {"refuse", "message"}) {
    SCOPED_TRACE(fail);
    simrun::Run run;
    run.scenario = "start 2026-07-31 14:25:00\n" + robot;
    run.config = kConfig + "ScreenUnknown challenge\nChallengeFail " + fail + "\nVoiceInbound .\n";
    run.files = {{"phones.lst", kPhones}, {"black.lst", kBlack}};
    run.rawFiles = {{"greeting.wav", source("demo/greeting.wav")}, {"challenge.wav", source("demo/challenge.wav")}};
    simrun::Result r = simrun::run(modems::with(run, modems::kModems[0]));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(countOf(r.log, "# Проверка не пройдена\r\n"), 3u) << r.log;  // at 2, 62 and 122 s
    EXPECT_EQ(countOf(r.transcript, dialects::cmd("command AT#VTS=[425,425,8]")), 0u) << r.transcript;
    EXPECT_EQ(countOf(r.log, "Эмуляция"), 0u);
    const bool keep = std::string(fail) == "message";
    EXPECT_EQ(countOf(r.log, "* Запись голосовых данных"), keep ? 3u : 0u) << r.log;
    const std::vector<std::string> calls = journalCalls(r);
    ASSERT_EQ(calls.size(), 3u);
    for (const std::string& c : calls) EXPECT_EQ(c, std::string(keep ? "done" : "refused") + " unknown:challenge:failed");
    if (keep) {
      // The messages hold the robot's speech: 4 s each, not silence.
      std::string gsm = r.file("07311425.GSM");
      EXPECT_NEAR(static_cast<double>(gsm.size()), 4.0 * 50 * 33, 3 * 33) << r.log;
      Journal j;
      ASSERT_EQ(journalOpenReader(&j, (r.dir + "/journal.db").c_str()), JournalResult::Written);
      std::vector<CallRow> rows;
      CallQuery withMessage;
      withMessage.withMessage = true;
      withMessage.screen = "failed";
      ASSERT_EQ(journalListCalls(&j, withMessage, &rows), JournalResult::Written);
      EXPECT_EQ(rows.size(), 3u);
      journalClose(&j);
    }
  }
}

// Quiet hours 23:00-07:00 across midnight, Mode 9 (the number and the ring signal): strangers
// get a message instead of the ring, known callers still ring, and the morning rings again.
TEST(QuietHoursScenario, StrangersGetAMessageAcrossMidnightKnownCallersStillRing) {
  struct Case {
    const char* start;
    const char* caller;
    bool quiet;  // the stranger's ring signal is kept off
    const char* journal;
  };
  const Case cases[] = {
      {"2026-07-31 22:59:00", "  number 7654321 1\n", false, "done unknown:mode"},
      {"2026-07-31 23:30:00", "  number 7654321 1\n", true, "done unknown:mode:quiet"},
      {"2026-07-31 23:59:50", "  number 7654321 1\n", true, "done unknown:mode:quiet"},  // after midnight
      {"2026-08-01 06:58:00", "  aon none\n", true, "done nonumber:mode:quiet"},
      {"2026-08-01 06:58:00", "  number 1234567 1\n", false, "done known:mode"},          // known: still rings
      {"2026-08-01 07:00:58", "  number 7654321 1\n", false, "done unknown:mode"},  // answered at 07:01:05: day
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + c.caller);
    simrun::Result r = screenRun(std::string("start ") + c.start + "\nend 40\ncall 2\n" + c.caller,
                                 "Mode 9\nQuietHours 23:00-07:00\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(has(r.transcript, dialects::cmd("command AT#VTS=[425,425,8]")), !c.quiet) << r.transcript;
    EXPECT_EQ(has(r.log, "* Запись голосовых данных"), c.quiet) << r.log;
    EXPECT_EQ(has(r.log, "* Проигрывание файла greeting.wav"), c.quiet) << r.log;
    EXPECT_EQ(has(r.log, ": сообщение (тихие часы)\r\n"), c.quiet) << r.log;
    EXPECT_EQ(journalCalls(r), std::vector<std::string>{c.journal});
  }
}

TEST(QuietHoursScenario, AValueThatIsNoWindowStopsTheStart) {
  simrun::Result r = screenRun("end 5\n", "QuietHours 23:00-7\n");
  EXPECT_EQ(r.exitCode, 4);
  const int line = 11 + dialects::current().configLines;  // the LogFile line, kConfig's 9, then this one
  EXPECT_TRUE(has(r.out, "! Недопустимый аргумент в строке " + std::to_string(line) + " конфигурационного файла."))
      << r.out;
  EXPECT_TRUE(has(r.err, "KESTRUN.CFG:" + std::to_string(line) +
                             ": QuietHours: \"23:00-7\" is not a time window (H:M-H:M, or d.H:M-e.H:M with weekdays 1 "
                             "Monday .. 7 Sunday)"))
      << r.err;
}

// A caller who passed is remembered for ChallengeRemember days from the journal: the next call
// rings through without a challenge; without the memory (or the journal) it is asked again.
TEST(ChallengeScenario, APassedCallerIsRemembered) {
  struct Case {
    const char* name;
    std::string config;
    std::vector<std::string> journal;  // empty: no journal
    size_t challenges;
  };
  const Case cases[] = {
      {"remembered", "ChallengeRemember 30\n",
       {"done unknown:challenge:passed", "done unknown:challenge:remembered", "refused unknown:challenge:failed"}, 2},
      {"not remembered", "",
       {"done unknown:challenge:passed", "refused unknown:challenge:failed", "refused unknown:challenge:failed"}, 3},
      {"no journal to remember by", "ChallengeRemember 30\nJournal \n", {}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first call keys 5; the second, from the same number, and the third, from another,
    // key nothing.
    simrun::Result r = screenRun("end 120\n"
                                 "call 2\n  number 7654321 1\n  dtmf 4 5\n"
                                 "call 62\n  number 7654321 1\n"
                                 "call 92\n  number 7777777 1\n",
                                 "ScreenUnknown challenge\nMode 9\n" + c.config);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(countOf(r.log, "* Проверка: ожидание клавиши 5"), c.challenges) << r.log;
    const bool remembered = c.challenges == 2;
    EXPECT_EQ(countOf(r.log, "# Неизвестный номер: проверка пройдена ранее\r\n"), remembered ? 1u : 0u) << r.log;
    // A remembered caller rings through as a caller who passed.
    EXPECT_EQ(countOf(r.log, "Эмуляция"), remembered ? 2u : 1u) << r.log;
    EXPECT_EQ(journalCalls(r), c.journal);
  }
}

}  // namespace
