// The event loop on the scripted platform: the key of the lists, the ring beeps, the wait
// for a key or the busy tone, the ring emulation's rhythm and endings, and the waiting
// loop's rings, keys and countdown, with calls answered without caller identification.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "aon/decoder.h"
#include "aon/request.h"
#include "calls/caller.h"
#include "calls/eventloop.h"
#include "calls/status.h"
#include "core/config.h"
#include "core/console.h"
#include "core/screen.h"
#include "core/text.h"
#include "lists/diallist.h"
#include "lists/phonelist.h"
#include "modem/link.h"
#include "support/program_state.h"
#include "support/run_sim.h"
#include "support/temp_log.h"
#include "test_platform.h"

using namespace kestrun;

namespace {

using kestrun::cp866ToUtf8;

std::string consoleOut;  // finished console lines, UTF-8

void captureLine(const ScreenCell* row) {
  std::string text;
  for (int c = 0; c < kScreenCols; ++c) text += static_cast<char>(row[c].ch);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  consoleOut += cp866ToUtf8(text) + "\n";
}

struct Fixture : ::testing::Test {
  std::unique_ptr<testlog::TempLog> log;
  void SetUp() override {
    TearDown();
    calltest::install();
    testprogram::resetProgram();
    config.Mode = 9;
    config.Sounds = 19;
    config.CallCircle = 0;  // no autodial list
    consoleOut.clear();
    setLineEndHook(captureLine);
    log = std::make_unique<testlog::TempLog>();
    testprogram::link().open();
    testprogram::link().flush();
  }
  void TearDown() override {
    testprogram::link().close();
    setLineEndHook(nullptr);
    log.reset();
  }
  std::string logText() { return log->text(); }
  // The waiting loop with the Mode bits of the configuration, as start-up hands them over.
  CallLists lists{};
  CallSession session{};
  LoopEnd runLoop() {
    static CallerIdParts* parts = new CallerIdParts();
    session.mode = config.Mode;
    session.autodial = config.CallCircle != 0;
    session.lists = &lists;
    session.callerId = parts;
    return runEventLoop(testprogram::link(), &session, nullptr);
  }
  // Bytes the modem sends at a time in ms.
  void modemAt(uint64_t ms, const std::string& bytes) { fake::state().due.emplace_back(ms * 1000, bytes); }
  std::string sent() { return fake::state().all(); }
  uint64_t nowMs() { return fake::state().nowUs / 1000; }
  std::string bottomRow() { return screenRowText(25); }
};

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(CallerKey, TheDigitsAndTheCategory) {
  struct Case {
    const char* digits;
    char category;
    std::string key;
  };
  const Case cases[] = {
      {"1234567", '1', "12345671"},
      {"12?456?", '?', "12?456??"},
      {"0000000", '0', "00000000"},
  };
  for (const Case& c : cases) {
    CallerNumber n{};
    n.found = true;
    std::memcpy(n.digits, c.digits, 7);
    n.category = c.category;
    CallerKey k = callerKeyFrom(n);
    EXPECT_EQ(std::string(k.data(), 8), c.key) << c.digits;
  }
}

TEST_F(Fixture, BeepRingAlternates440And880For50ms) {
  beepRing(2);
  EXPECT_EQ(calltest::extra().speaker, "0:on 440\n50:on 880\n100:on 440\n150:on 880\n200:off\n");
}

TEST_F(Fixture, WaitKeyOrBusy) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, std::string>> modem;
    std::vector<std::pair<uint64_t, int>> keys;
    RingWait result;
    uint64_t endMs;       // when it returned (within 60 ms)
    bool busyShown;
  };
  const std::vector<Case> cases = {
      {"nothing: the time runs out", {}, {}, RingWait::TimeUp, 3022, false},  // 55 ticks
      {"busy report", {{1000, "\x10" "b"}}, {}, RingWait::Busy, 1000, true},
      {"busy report split across reads", {{1000, "\x10"}, {1010, "b"}}, {}, RingWait::Busy, 1010, true},
      {"'b' without DLE", {{1000, "xb"}}, {}, RingWait::TimeUp, 3022, false},
      {"DLE, another byte, then 'b'", {{1000, "\x10" "ab"}}, {}, RingWait::TimeUp, 3022, false},
      {"a doubled DLE (a data byte 0x10), then 'b'", {{1000, "\x10\x10" "b"}}, {}, RingWait::TimeUp, 3022,
       false},
      {"other shielded codes", {{1000, "\x10" "q\x10s"}}, {}, RingWait::TimeUp, 3022, false},
      {"the given key", {}, {{700, 27}}, RingWait::Key, 700, false},
      {"other keys are ignored", {}, {{700, 'x'}, {800, 0}, {800, kScanF1}}, RingWait::TimeUp, 3022, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (auto& [ms, b] : c.modem) modemAt(ms, b);
    for (auto& [ms, k] : c.keys) fake::state().timedKeys.emplace_back(ms * 1000, k);
    consoleText("x");
    EXPECT_EQ(waitKeyOrBusy(testprogram::link(), ticksToUs(55), kKeyEsc), c.result);
    EXPECT_NEAR(static_cast<double>(nowMs()), static_cast<double>(c.endMs), 60.0);
    EXPECT_EQ(bottomRow() == "x     BUSY", c.busyShown) << bottomRow();
    EXPECT_EQ(logText() == "     BUSY", c.busyShown);
    TearDown();
  }
}

TEST_F(Fixture, WaitKeyOrBusyEnterTakesTheCallToTheSpeakerphone) {
  consoleText("* line");
  calltest::keyAt(500, kKeyEnter);
  calltest::keyAt(2000, kKeyEsc);  // leaves the speakerphone
  EXPECT_EQ(waitKeyOrBusy(testprogram::link(), ticksToUs(55), kKeyEsc), RingWait::Speakerphone);
  EXPECT_GE(nowMs(), 2000u);
  EXPECT_EQ(consoleOut, "* line\n");  // the blank line finished the open line
  EXPECT_EQ(logText(), "\r\n09:03:07 * SpeakerPhone mode");
  EXPECT_EQ(sent(), "AT#VLS=6A\rAT#VLS=0\r");
}

TEST_F(Fixture, RingEmulationRhythmUntilItsTime) {
  config.RingbackTime = 10;
  config.Sounds = 2;
  emulateRingSignal(testprogram::link());
  // 15 ticks of tone and 55 of silence: commands at 0, 3.85 s and 7.69 s, then the time is up.
  const std::string command = "AT#VTS=[425,425,8]\r";
  EXPECT_EQ(countOf(sent(), command), 3u);
  EXPECT_EQ(sent(), command + command + command);
  EXPECT_NEAR(static_cast<double>(nowMs()), 11538.0, 80.0);
  const std::string& sp = calltest::extra().speaker;
  EXPECT_EQ(countOf(sp, "on 425"), 3u);
  EXPECT_EQ(countOf(sp, "off"), 3u);
  EXPECT_EQ(sp.substr(0, sp.find('\n')), "0:on 425");
  EXPECT_EQ(logText(), "09:03:07 * Эмуляция сигнала \"вызов\"\r\n");
}

TEST_F(Fixture, RingEmulationEndings) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, int>> keys;
    std::vector<std::pair<uint64_t, std::string>> modem;
    int sounds;
    uint64_t endMinMs, endMaxMs;
    std::string logTail;
    size_t tones;
  };
  const std::vector<Case> cases = {
      // ESC during the tone: speaker off, 730 ms, end
      {"ESC in the tone", {{400, 27}}, {}, 2, 1130, 1200, "\"вызов\"\r\n", 1},
      {"ESC in the silence", {{2000, 27}}, {}, 2, 2000, 2060, "\"вызов\"\r\n", 1},
      {"busy report", {}, {{5000, "\x10" "b"}}, 2, 5000, 5060, "\"вызов\"     BUSY\r\n", 2},
      {"other keys change nothing", {{500, 'x'}, {4500, 'q'}}, {}, 2, 11500, 11620, "\"вызов\"\r\n",
       3},
      {"without Sounds 2 the PC speaker stays silent", {}, {}, 0, 11500, 11620, "\"вызов\"\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    config.RingbackTime = 10;
    config.Sounds = static_cast<int16_t>(c.sounds);
    for (auto& [ms, k] : c.keys) fake::state().timedKeys.emplace_back(ms * 1000, k);
    for (auto& [ms, b] : c.modem) modemAt(ms, b);
    emulateRingSignal(testprogram::link());
    EXPECT_GE(nowMs(), c.endMinMs);
    EXPECT_LE(nowMs(), c.endMaxMs);
    std::string log = logText();
    EXPECT_EQ(log.substr(log.size() - c.logTail.size()), c.logTail) << log;
    EXPECT_EQ(countOf(calltest::extra().speaker, "on 425"), c.tones);
    if (c.sounds == 0) {
      EXPECT_EQ(countOf(calltest::extra().speaker, "on "), 0u);
    }
    TearDown();
  }
}

TEST_F(Fixture, RingEmulationEnterHandsTheCallToTheSpeakerphone) {
  config.RingbackTime = 10;
  calltest::keyAt(1000, kKeyEnter);
  calltest::keyAt(3000, kKeyEsc);  // ends the speakerphone
  emulateRingSignal(testprogram::link());
  EXPECT_GE(nowMs(), 3000u);
  EXPECT_LT(nowMs(), 3400u);  // 250 ms after leaving the speakerphone
  EXPECT_EQ(sent(), "AT#VTS=[425,425,8]\rAT#VLS=6A\rAT#VLS=0\r");
}

// The waiting loop.

const std::string kRing = "\r\nRING\r\n";

TEST_F(Fixture, AnswersOnTheConfiguredRingWithoutCallerId) {
  config.Rings = 3;
  config.Mode = 0;
  // Someone in the phone list: without caller identification there is no lookup.
  lists.phones.count = 1;
  lists.phones.entries[0].number = {'?', '?', '?', '?', '?', '?', '?', '?'};
  std::snprintf(lists.phones.entries[0].name, sizeof lists.phones.entries[0].name, "Old");
  modemAt(1000, kRing);
  modemAt(5000, kRing);
  modemAt(9000, kRing);
  EXPECT_EQ(runLoop(), LoopEnd::SetUpAgain);
  std::string log = logText();
  EXPECT_EQ(countOf(log, "* Обнаружен входящий звонок\r\n"), 1u);
  EXPECT_NE(log.find("         RING 1 of 3\r\n"), std::string::npos);
  EXPECT_NE(log.find("         RING 2 of 3\r\n"), std::string::npos);
  EXPECT_NE(log.find("         RING 3 of 3\r\n"), std::string::npos);
  EXPECT_EQ(countOf(log, "Звонит"), 0u);
  // The answer command after the third ring, then the hang-up 80 ms later.
  EXPECT_EQ(sent(), "ATQ1A\rATH0\r");
  const auto& w = fake::state().written;
  EXPECT_GE(w.front().atUs, 9000000u);
  EXPECT_GE(w.back().atUs - w.front().atUs, 130000u);  // 50 + 80 ms
  // Beeps after rings 1 and 2 (Sounds 16), none after the answering one.
  EXPECT_EQ(countOf(calltest::extra().speaker, "on 440"), 10u);
}

TEST_F(Fixture, RingsSevenSecondsApartStartANewCall) {
  config.Rings = 3;
  config.Sounds = 0;
  modemAt(1000, kRing);
  modemAt(8000, kRing);
  modemAt(12000, kRing);  // 4 s after the last: counts on
  calltest::keyAt(14000, kKeyEsc);
  EXPECT_EQ(runLoop(), LoopEnd::Quit);
  std::string log = logText();
  EXPECT_EQ(countOf(log, "* Обнаружен входящий звонок\r\n"), 2u);
  EXPECT_EQ(countOf(log, "RING 1 of 3"), 2u);
  EXPECT_EQ(countOf(log, "RING 2 of 3"), 1u);
  EXPECT_EQ(sent(), "");
}

TEST_F(Fixture, RingsZeroNeverAnswersButTheAKeyDoes) {
  config.Rings = 0;
  config.Mode = 0;
  modemAt(1000, kRing);
  modemAt(3000, "\r\nxxRINGyy\r\n");  // RING inside a longer word counts too
  calltest::keyAt(4000, 'A');
  EXPECT_EQ(runLoop(), LoopEnd::SetUpAgain);
  std::string log = logText();
  EXPECT_EQ(countOf(log, "* Обнаружен входящий звонок"), 1u);
  size_t r1 = log.find("RING 1 of 0"), r2 = log.find("RING 2 of 0"), r0 = log.find("RING 0 of 0");
  ASSERT_NE(r1, std::string::npos);
  ASSERT_NE(r2, std::string::npos);
  ASSERT_NE(r0, std::string::npos);
  EXPECT_LT(r1, r2);
  EXPECT_LT(r2, r0);
  EXPECT_EQ(sent(), "ATQ1A\rATH0\r");
  EXPECT_GE(fake::state().written.front().atUs, 4000000u);
}

TEST_F(Fixture, TheAKeyWithRingsOneAnnouncesTheCall) {
  config.Rings = 1;
  config.Mode = 0;
  calltest::keyAt(500, 'a');
  EXPECT_EQ(runLoop(), LoopEnd::SetUpAgain);
  std::string log = logText();
  EXPECT_NE(log.find("* Обнаружен входящий звонок\r\n"), std::string::npos);
  EXPECT_NE(log.find("         RING 1 of 1\r\n"), std::string::npos);
}

TEST_F(Fixture, FunctionKeysToggleTheModeBits) {
  struct Case {
    std::vector<int> scans;
    int mode;
  };
  const Case cases[] = {
      {{kScanF1}, 9 ^ 8}, {{kScanF2}, 9 ^ 4}, {{kScanF3}, 9 ^ 2}, {{kScanF4}, 9 ^ 1},
      {{kScanF4, kScanF4}, 9}, {{kScanF1, kScanF2, kScanF3, kScanF4}, 6},
      {{kScanUp, 0x3F}, 9},  // other extended keys do nothing
  };
  for (const Case& c : cases) {
    SetUp();
    uint64_t t = 100;
    for (int scan : c.scans) calltest::keyAt(t += 100, 0x100 + scan);
    calltest::keyAt(t + 100, kKeyEsc);
    drawStatusLine(&testprogram::status(), config.Mode);  // as start-up does before the loop
    EXPECT_EQ(runLoop(), LoopEnd::Quit);
    EXPECT_EQ(session.mode, c.mode) << c.scans.size();
    // The status line was redrawn with the new indicators.
    std::string row = screenRowText(1);
    EXPECT_EQ(row.find("АОН") != std::string::npos, (c.mode & 1) != 0) << row;
    EXPECT_EQ(row.find("СВ") != std::string::npos, (c.mode & 8) != 0) << row;
    TearDown();
  }
}

// What the bottom row shows when a key arrives (before the loop erases it).
std::vector<std::string> rowsAtKeys;

TEST_F(Fixture, WaitingTextAndCountdownRestartedByAnyKeyOrLine) {
  static PlatformBackend spy = *calltest::backend();
  spy.keyWaiting = [] {
    bool waiting = calltest::backend()->keyWaiting();
    // The first look at each key, before the loop erases the row.
    if (waiting && screenRowText(25).find("Ожидание") != std::string::npos)
      rowsAtKeys.push_back(screenRowText(25));
    return waiting;
  };
  platform = &spy;
  rowsAtKeys.clear();
  config.CallCircle = 30;
  calltest::keyAt(2500, 'x');             // a key without meaning restarts the countdown
  modemAt(6000, "\r\nOK\r\n");            // so does a modem line
  calltest::keyAt(7500, kKeyEsc);
  EXPECT_EQ(runLoop(), LoopEnd::Quit);
  ASSERT_GE(rowsAtKeys.size(), 2u);
  // At 2.5 s: 2 whole seconds gone; at 7.5 s: 1.5 s after the line.
  EXPECT_NE(rowsAtKeys.front().find("Ожидание звонка или события"), std::string::npos);
  EXPECT_EQ(rowsAtKeys.front().substr(rowsAtKeys.front().find("28")), "28 сек.");
  EXPECT_EQ(rowsAtKeys.back().substr(rowsAtKeys.back().find("29")), "29 сек.");
  // Column 1 holds the spinner, the text starts in column 10 and the countdown in 41.
  const std::string& row = rowsAtKeys.back();
  EXPECT_NE(std::string("/-\\|").find(row[0]), std::string::npos) << row;
  EXPECT_EQ(row.substr(1, 8), "        ");
  // Afterwards the waiting text and the countdown are erased.
  EXPECT_EQ(bottomRow().find("Ожидание"), std::string::npos);
  EXPECT_EQ(bottomRow().find("сек."), std::string::npos);
}

// Each countdown value with the time it first appeared on the bottom row.
std::vector<std::pair<uint64_t, std::string>> countdownShown;

TEST_F(Fixture, CountdownShowsEachSecondOnTimeAndStartsAgainAfterAnAutodialStep) {
  static PlatformBackend spy = *calltest::backend();
  // Looked at whenever a pass found nothing to do, right after what it printed.
  spy.waitEvent = [](uint64_t deadlineUs, unsigned wakeOn) {
    std::string row = screenRowText(25);
    size_t at = row.find("сек.");
    if (at != std::string::npos && at >= 3) {
      std::string value = row.substr(at - 3, 2);
      if (countdownShown.empty() || countdownShown.back().second != value)
        countdownShown.emplace_back(fake::state().nowUs, value);
    }
    return calltest::backend()->waitEvent(deadlineUs, wakeOn);
  };
  platform = &spy;
  countdownShown.clear();
  config.CallCircle = 5;
  calltest::keyAt(9000, kKeyEsc);
  EXPECT_EQ(runLoop(), LoopEnd::Quit);
  // A second is 18 ticks; at 0 the autodial step runs (nothing to dial) and the count
  // starts again from 5 at once.
  const double second = 18 / 18.2, step = 5 * second;
  const std::vector<std::pair<double, std::string>> expected = {
      {0, "05"},  {second, "04"}, {2 * second, "03"}, {3 * second, "02"},
      {4 * second, "01"}, {step, "00"}, {step, "05"}, {step + second, "04"},
      {step + 2 * second, "03"}, {step + 3 * second, "02"}};
  ASSERT_GE(countdownShown.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(countdownShown[i].second, expected[i].second);
    EXPECT_NEAR(countdownShown[i].first / 1e6, expected[i].first, 0.015);
  }
}

TEST_F(Fixture, TheAutodialCallLineStandsWhereTheWaitingTextWas) {
  DialEntry& entry = lists.dial.entries[0];
  ASSERT_EQ(parseDialTime("00:00-23:59", &entry), 1);
  std::strcpy(entry.phone, "1");
  std::strcpy(entry.name, "A");
  lists.dial.count = 1;
  config.CallCircle = 2;  // the step at 36 ticks, 1.98 s
  modemAt(3000, "\r\nBUSY\r\n");
  calltest::keyAt(4000, kKeyEsc);
  EXPECT_EQ(runLoop(), LoopEnd::Quit);
  std::vector<std::string> out = simrun::lines(consoleOut);
  EXPECT_NE(std::find(out.begin(), out.end(), "09:03:08 * Вызов A (1)  BUSY (1 сек.)"), out.end()) << consoleOut;
}

TEST_F(Fixture, NoCountdownWithoutCallCircle) {
  static PlatformBackend spy = *calltest::backend();
  spy.keyWaiting = [] {
    bool waiting = calltest::backend()->keyWaiting();
    // The first look at each key, before the loop erases the row.
    if (waiting && screenRowText(25).find("Ожидание") != std::string::npos)
      rowsAtKeys.push_back(screenRowText(25));
    return waiting;
  };
  platform = &spy;
  rowsAtKeys.clear();
  config.CallCircle = 0;
  calltest::keyAt(2500, 'L');  // only redraws the status line
  calltest::keyAt(3000, kKeyEsc);
  EXPECT_EQ(runLoop(), LoopEnd::Quit);
  ASSERT_FALSE(rowsAtKeys.empty());
  for (const std::string& r : rowsAtKeys) EXPECT_EQ(r.find("сек."), std::string::npos) << r;
}

TEST_F(Fixture, StopRequestEndsTheWaitLikeEsc) {
  fake::state().stop = true;
  EXPECT_EQ(runLoop(), LoopEnd::Quit);
  EXPECT_EQ(sent(), "");
}

TEST_F(Fixture, SpeakerphoneKeyHangsUpAfterwards) {
  calltest::keyAt(500, 's');
  calltest::keyAt(1500, kKeyEsc);  // leaves the speakerphone
  EXPECT_EQ(runLoop(), LoopEnd::SetUpAgain);
  EXPECT_EQ(sent(), "AT#VLS=6A\rAT#VLS=0\rATH0\r");
  // The speakerphone's 250 ms, then 75 ms, then the hang-up.
  EXPECT_GE(fake::state().written.back().atUs, 1825000u);
  EXPECT_EQ(logText(), "09:03:07 * SpeakerPhone mode\r\n");
}

TEST_F(Fixture, PendingKeysAreDiscardedAtTheStart) {
  calltest::keyAt(0, 'A');
  calltest::keyAt(0, 's');
  calltest::keyAt(1000, kKeyEsc);
  config.Rings = 1;
  EXPECT_EQ(runLoop(), LoopEnd::Quit);
  EXPECT_EQ(sent(), "");
}

}  // namespace
