// Dialling on the scripted platform: the call progress words and their order, the
// countdown, the time-out and ESC (DTR dropped), the autodial step's choice, turns and
// marks, and manual dialling's editing of the number on the top row.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dial_platform.h"
#include "lists/dialing.h"
#include "lists/diallist.h"
#include "lists/dialmenu.h"
#include "modem/link.h"

using namespace kestrun;

namespace {

using dialtest::keyAt;
using dialtest::modemAt;

std::string written() { return fake::state().all(); }

// The DTR changes as (ms, raised).
std::vector<std::pair<uint64_t, bool>> dtrChanges() {
  std::vector<std::pair<uint64_t, bool>> out;
  for (auto [us, raised] : fake::state().dtr) out.emplace_back(us / 1000, raised);
  return out;
}

std::string lastLine() { return screenRowText(kScreenRows - 1); }

struct ProgressCase {
  const char* name;
  std::vector<std::pair<uint64_t, std::string>> modem;  // (ms, bytes)
  int dialTime;
  DialResult result;
  const char* ending;  // the end of the log line
};

TEST(DialNumber, ResultWordsAndTheirSeconds) {
  const std::string junk(300, 'x');
  const ProgressCase cases[] = {
      {"busy", {{3000, "\r\nBUSY\r\n"}}, 60, DialResult::Busy, "BUSY (3 сек.)"},
      {"answered", {{5500, "\r\nVCON\r\n"}}, 60, DialResult::Vcon, "VCON (5 сек.)"},
      {"no dial tone", {{1000, "\r\nNO DIAL TONE\r\n"}}, 60, DialResult::NoDialTone, "NO DIAL TONE (1 сек.)"},
      {"no carrier", {{2000, "\r\nNO CARRIER\r\n"}}, 60, DialResult::NoCarrier, "NO CARRIER (2 сек.)"},
      {"no answer", {{45000, "\r\nNO ANSWER\r\n"}}, 60, DialResult::NoAnswer, "NO ANSWER (45 сек.)"},
      // The words are looked for in a fixed order, whatever order they came in.
      {"order", {{1000, "BUSY VCON\r"}}, 60, DialResult::Vcon, "VCON (1 сек.)"},
      // Other lines are collected; only a line end makes the search look.
      {"other lines", {{1000, "\r\nRINGING\r\n"}, {3000, "VCON"}, {4000, "\r"}}, 60, DialResult::Vcon, "VCON (4 сек.)"},
      // A reply filling the buffer without a word: the rest is dropped, not stored past it.
      {"junk", {{1000, junk}, {2000, "\r\nBUSY\r\n"}}, 4, DialResult::NoAnswer, "NO ANSWER (4 сек.)"},
      {"junk then word", {{1000, junk.substr(0, 150)}, {2000, "\r\nBUSY\r\n"}}, 60, DialResult::Busy, "BUSY (2 сек.)"},
  };
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(c.name);
    dialtest::Session session;
    config.DialTime = static_cast<int16_t>(c.dialTime);
    for (const auto& [ms, bytes] : c.modem) modemAt(ms, bytes);
    logMessage("%s", CP866("* Вызов Иван (2345678)  "));
    EXPECT_EQ(dialNumber(testprogram::link(), "ATX3DP,2345678"), c.result);
    EXPECT_EQ(written().substr(0, 15), "ATX3DP,2345678\r");
    std::string log = session.logText();
    EXPECT_EQ(log.substr(log.size() - std::strlen(c.ending) - 2), std::string(c.ending) + "\r\n") << log;
    // The log line holds the announcement and the result only.
    EXPECT_EQ(log.find("сек.   "), std::string::npos) << log;
  }
}

TEST(DialNumber, TheCountdownIsErasedBeforeAWordButStaysBeforeATimeOut) {
  {
    dialtest::Session session;
    modemAt(3000, "\r\nBUSY\r\n");
    logMessage("%s", CP866("* Вызов A (1)  "));
    dialNumber(testprogram::link(), "ATDP1");
    EXPECT_EQ(lastLine(), "09:00:00 * Вызов A (1)  BUSY (3 сек.)");
  }
  {
    dialtest::Session session;
    config.DialTime = 3;
    logMessage("%s", CP866("* Вызов A (1)  "));
    EXPECT_EQ(dialNumber(testprogram::link(), "ATDP1"), DialResult::NoAnswer);
    EXPECT_EQ(lastLine(), "09:00:00 * Вызов A (1)    00 сек.   NO ANSWER (3 сек.)");
  }
}

TEST(DialNumber, TheCountdownShowsTheSecondsLeftAfterTheLogLine) {
  dialtest::Session session;
  static std::vector<std::string> rows;
  rows.clear();
  static PlatformBackend spy = *dialtest::backend();
  spy.waitEvent = [](uint64_t deadlineUs, unsigned wakeOn) {
    if (rows.empty() || rows.back() != screenRowText(kScreenRows)) rows.push_back(screenRowText(kScreenRows));
    return dialtest::backend()->waitEvent(deadlineUs, wakeOn);
  };
  platform = &spy;
  config.DialTime = 3;
  modemAt(2500, "\r\nBUSY\r\n");
  logMessage("%s", CP866("+ Набор номера 1               "));
  dialNumber(testprogram::link(), "ATDP1");
  const std::vector<std::string> expected = {
      "09:00:00 + Набор номера 1                 03 сек.",
      "09:00:00 + Набор номера 1                 02 сек.",
  };
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[0], expected[0]);
  EXPECT_EQ(rows[1], expected[1]);
  EXPECT_EQ(rows[2], "09:00:00 + Набор номера 1                 01 сек.");
}

// Once the reply buffer is full without a word it is searched on every pass, and each
// search first erases the countdown; the wait still sleeps until the next second.
TEST(DialNumber, AFullReplyWithoutAWordKeepsTheCountdownErased) {
  dialtest::Session session;
  static std::vector<std::pair<uint64_t, std::string>> rows;  // (ms, bottom row) at each wait
  rows.clear();
  static PlatformBackend spy = *dialtest::backend();
  spy.waitEvent = [](uint64_t deadlineUs, unsigned wakeOn) {
    rows.emplace_back(fake::state().nowUs / 1000, screenRowText(kScreenRows));
    return dialtest::backend()->waitEvent(deadlineUs, wakeOn);
  };
  platform = &spy;
  config.DialTime = 4;
  modemAt(500, std::string(300, 'x'));
  logMessage("* X ");
  EXPECT_EQ(dialNumber(testprogram::link(), "ATDP1"), DialResult::NoAnswer);
  EXPECT_EQ(lastLine(), "09:00:00 * X   00 сек.   NO ANSWER (4 сек.)");
  size_t before = 0, after = 0;
  for (const auto& [ms, text] : rows) {
    if (ms < 500) {
      EXPECT_EQ(text, "09:00:00 * X   04 сек.") << ms;
      ++before;
    } else {
      EXPECT_EQ(text, "09:00:00 * X") << ms;
      ++after;
    }
  }
  EXPECT_GT(before, 0u);
  EXPECT_GT(after, 0u);
  EXPECT_LT(after, 60u);  // about one wait a second, not a spin
}

TEST(DialNumber, TimeOutAndEscapePutTheModemOnHookByDtr) {
  struct {
    const char* name;
    int dialTime;
    int escAtMs;  // -1: none
    DialResult result;
    const char* ending;
    uint64_t dropMs, holdMs;
  } cases[] = {
      {"time out", 3, -1, DialResult::NoAnswer, "NO ANSWER (3 сек.)\r\n", 2967, 200},
      {"no time at all", 0, -1, DialResult::NoAnswer, "NO ANSWER (0 сек.)\r\n", 0, 200},
      {"escape", 60, 2500, DialResult::NoCarrier, "NO CARRIER (2 сек.)\r\n", 2500, 250},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialtest::Session session;
    config.DialTime = static_cast<int16_t>(c.dialTime);
    if (c.escAtMs >= 0) keyAt(static_cast<uint64_t>(c.escAtMs), kKeyEsc);
    logMessage("* X ");
    uint64_t before = fake::state().nowUs;
    EXPECT_EQ(dialNumber(testprogram::link(), "ATDP1"), c.result);
    std::string log = session.logText();
    EXPECT_EQ(log.substr(log.size() - std::strlen(c.ending)), c.ending);
    auto dtr = dtrChanges();
    ASSERT_EQ(dtr.size(), 3u);  // raised at the open, dropped, raised
    EXPECT_FALSE(dtr[1].second);
    EXPECT_TRUE(dtr[2].second);
    EXPECT_NEAR(static_cast<double>(dtr[1].first), static_cast<double>(c.dropMs), 2.0);
    EXPECT_EQ(dtr[2].first - dtr[1].first, c.holdMs);
    // After the result a second pause of the same length.
    EXPECT_EQ(fake::state().nowUs / 1000 - dtr[2].first, c.holdMs);
    EXPECT_EQ(written(), "ATDP1\r");
    (void)before;
  }
}

TEST(DialNumber, AnotherKeyGoesToTheModem) {
  dialtest::Session session;
  keyAt(1500, 'x');
  modemAt(1600, "\r\nNO CARRIER\r\n");  // a modem abandons the call on any byte
  logMessage("* X ");
  EXPECT_EQ(dialNumber(testprogram::link(), "ATDP1"), DialResult::NoCarrier);
  EXPECT_EQ(written(), "ATDP1\rx");
}

// Entries built in place, as the loader would keep them.
DialList list{};
DialEntry* entries = list.entries;
void setList(std::initializer_list<std::tuple<const char*, const char*, const char*, uint8_t>> rows) {
  int i = 0;
  for (auto [phone, name, time, marks] : rows) {
    ASSERT_EQ(parseDialTime(time, &entries[i]), 1);
    std::strcpy(entries[i].file, "/nonexistent/promo.wav");
    std::strcpy(entries[i].phone, phone);
    std::strcpy(entries[i].name, kestrun::utf8ToCp866(name).c_str());
    entries[i].flags |= marks;
    ++i;
  }
  list.count = i;
}

// What dialling keeps from one dial to the next, as the app keeps it for the run.
DialState dial{};

// The autodial step as the waiting loop takes it.
DialEnd autodialStep() {
  int index = nextAutodialEntry(dial, &list);
  return index < 0 ? DialEnd::LineKept : dialAutodialEntry(testprogram::link(), &dial, &list, index);
}

struct ListReset {
  ~ListReset() {
    list.count = 0;
    dial.autodialCursor = 0;
  }
};

TEST(AutodialStep, NothingEligibleDialsNothing) {
  dialtest::Session session;
  ListReset reset;
  EXPECT_EQ(autodialStep(), DialEnd::LineKept);  // an empty list
  setList({{"111", "A", "10:00-11:00", 0}, {"222", "B", "08:00-18:00", kDialHeld}});
  dial.autodialCursor = 1;
  EXPECT_EQ(autodialStep(), DialEnd::LineKept);
  EXPECT_EQ(written(), "");
  EXPECT_EQ(dial.autodialCursor, 1);
  EXPECT_EQ(session.logText(), "");
}

TEST(AutodialStep, EligibleEntriesTakeTurnsFromTheCursor) {
  dialtest::Session session;
  ListReset reset;
  config.DialTime = 5;
  // A is held, B and C are due; the search from the cursor wraps round.
  setList({{"111", "A", "08:00-18:00", kDialHeld}, {"222", "B", "08:00-18:00", 0},
           {"333", "C", "08:00-18:00", 0}});
  dial.autodialCursor = 2;
  std::vector<std::string> dialled;
  for (int step = 0; step < 3; ++step) {
    fake::state().written.clear();
    modemAt(fake::state().nowUs / 1000 + 1000, "\r\nBUSY\r\n");
    EXPECT_EQ(autodialStep(), DialEnd::LineKept);  // busy: no hang-up, the modem is not set up again
    dialled.push_back(written());
  }
  EXPECT_EQ(dialled, (std::vector<std::string>{"ATX3DP,333\r", "ATX3DP,222\r", "ATX3DP,333\r"}));
  EXPECT_EQ(dial.autodialCursor, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(entries[i].flags & (kDialHeld | kDialImmediate), i == 0 ? kDialHeld : 0);
}

TEST(AutodialStep, WhatEachResultDoes) {
  struct {
    const char* word;
    int dialMs;
    int vconIgnore;
    DialEnd end;
    bool hangUp;
    bool counted;
    bool notCountedMessage;
  } cases[] = {
      {"VCON", 2000, 25, DialEnd::HungUp, true, true, false},
      {"VCON", 3000, 2, DialEnd::HungUp, true, false, true},   // too late to count
      {"VCON", 500, 0, DialEnd::HungUp, true, false, true},    // with 0 no answer ever counts
      {"NO CARRIER", 2000, 25, DialEnd::HungUp, true, false, false},
      {"NO ANSWER", 2000, 25, DialEnd::HungUp, true, false, false},
      {"BUSY", 2000, 25, DialEnd::LineKept, false, false, false},
      {"NO DIAL TONE", 2000, 25, DialEnd::LineKept, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.word << " after " << c.dialMs << " ms, VCONIgnoreTime " << c.vconIgnore);
    dialtest::Session session;
    ListReset reset;
    config.VCONIgnoreTime = static_cast<int16_t>(c.vconIgnore);
    setList({{"2345678", "Иван", "08:00-18:00", 0}});
    modemAt(static_cast<uint64_t>(c.dialMs), std::string("\r\n") + c.word + "\r\n");
    EXPECT_EQ(autodialStep(), c.end);
    std::string log = session.logText();
    EXPECT_NE(log.find("* Вызов Иван (2345678)  " + std::string(c.word) + " ("), std::string::npos) << log;
    EXPECT_EQ(written().find("ATH0\r") != std::string::npos, c.hangUp) << written();
    // The file is played (here: it cannot be opened, which also counts as delivered).
    EXPECT_EQ(log.find("Невозможно открыть файл /nonexistent/promo.wav") != std::string::npos, c.counted) << log;
    EXPECT_EQ((entries[0].flags & kDialHeld) != 0, c.counted);
    EXPECT_EQ(log.find("* Попытка дозвона не защитывается\r\n") != std::string::npos, c.notCountedMessage) << log;
    EXPECT_EQ(dial.autodialCursor, 0);
  }
}

// The time from the modem's result word to "ATH0" and from "ATH0" to the end of the call.
TEST(Dialling, TheHangUpIsPaced) {
  struct {
    const char* name;
    bool manual;
    const char* word;
    int before, after;  // ms
  } cases[] = {
      {"autodial, no carrier", false, "NO CARRIER", 100, 100},
      {"autodial, no answer", false, "NO ANSWER", 100, 100},
      {"manual, busy", true, "BUSY", 50, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialtest::Session session;
    ListReset reset;
    setList({{"1", "A", "08:00-18:00", 0}});
    std::strcpy(dial.manualNumber, "1");
    if (c.manual) keyAt(100, kKeyEnter);
    modemAt(2000, std::string("\r\n") + c.word + "\r\n");
    EXPECT_EQ(c.manual ? manualDial(testprogram::link(), &dial) : autodialStep(), DialEnd::HungUp);
    const uint64_t endMs = fake::state().nowUs / 1000;
    // The command's bytes may go out one write at a time: from its first to its CR.
    const auto& w = fake::state().written;
    std::string tail;
    size_t first = w.size();
    while (first > 0 && tail.size() < 5) tail = w[--first].bytes + tail;
    ASSERT_EQ(tail, "ATH0\r");
    EXPECT_NEAR(static_cast<double>(w[first].atUs / 1000), 2000.0 + c.before, 2.0);
    EXPECT_NEAR(static_cast<double>(endMs - w.back().atUs / 1000), c.after, 2.0);
  }
}

TEST(AutodialStep, ACountedCallUsesUpTheImmediateMark) {
  struct {
    const char* time;
    bool held;  // after the counted call
  } cases[] = {
      {"08:00-18:00", true},   // active and immediate: held now
      {"20:00-21:00", false},  // immediate outside its window: not held, the schedule goes on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    dialtest::Session session;
    ListReset reset;
    setList({{"1", "A", c.time, kDialImmediate}});
    modemAt(1000, "\r\nVCON\r\n");
    EXPECT_EQ(autodialStep(), DialEnd::HungUp);
    EXPECT_EQ(entries[0].flags & kDialImmediate, 0);
    EXPECT_EQ((entries[0].flags & kDialHeld) != 0, c.held);
  }
}

// The period starts again when the playback ends, with the date: after midnight on the new day.
TEST(AutodialStep, ACountedPeriodStartsAgainWhenThePlaybackEnds) {
  struct {
    int hour, minute, second;  // the dial, on Wednesday 2027-01-13; VCON 40 s later
    int endHour, endMinute, endDayOfMonth;
  } cases[] = {
      {14, 9, 30, 14, 10, 13},  // due again at 14:40
      {23, 59, 30, 0, 0, 14},   // due again at 00:30 on Thursday
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hour);
    dialtest::Session session;
    ListReset reset;
    dialtest::setClock(3, c.hour, c.minute, c.second);
    config.VCONIgnoreTime = 60;
    setList({{"1", "Shop", "P.00:30", 0}});
    modemAt(40000, "\r\nVCON\r\n");
    EXPECT_EQ(autodialStep(), DialEnd::HungUp);
    EXPECT_EQ(entries[0].end.hour, c.endHour);
    EXPECT_EQ(entries[0].end.minute, c.endMinute);
    EXPECT_EQ(entries[0].endDay, daysSince1970(2027, 1, c.endDayOfMonth));
    EXPECT_EQ(entries[0].flags & (kDialHeld | kDialActive), kDialHeld);
  }
}

struct Typed {
  DialEnd end;
  std::string written;
  std::string log;
};

// Presses the keys 100 ms apart from 100 ms on, with the modem's reply at replyMs.
Typed typeNumber(const std::vector<int>& keys, const std::string& reply = "\r\nBUSY\r\n", uint64_t replyMs = 0) {
  dialtest::Session session;
  uint64_t at = 100;
  for (int k : keys) keyAt(at += 100, k);
  if (!reply.empty()) modemAt(replyMs ? replyMs : at + 2000, reply);
  Typed t;
  t.end = manualDial(testprogram::link(), &dial);
  t.written = written();
  t.log = session.logText();
  return t;
}

std::vector<int> keysOf(const std::string& text) {
  std::vector<int> out(text.begin(), text.end());
  return out;
}

TEST(ManualDial, TypedNumberIsDialledAndHungUp) {
  std::strcpy(dial.manualNumber, "");
  std::vector<int> keys = keysOf("8,123-45#");  // '-' is not a dial character
  keys.push_back(kKeyEnter);
  Typed t = typeNumber(keys);
  EXPECT_EQ(t.end, DialEnd::HungUp);
  EXPECT_STREQ(dial.manualNumber, "8,12345#");
  EXPECT_EQ(t.written, "ATX3DP,8,12345#\rATH0\r");
  EXPECT_NE(t.log.find("+ Набор номера 8,12345#        BUSY (2 сек.)\r\n"), std::string::npos) << t.log;
}

TEST(ManualDial, AnEmptyNumberSendsThePrefixAlone) {
  std::strcpy(dial.manualNumber, "");
  Typed t = typeNumber({kKeyEnter});
  EXPECT_EQ(t.end, DialEnd::HungUp);
  EXPECT_EQ(t.written, "ATX3DP,\rATH0\r");
}

TEST(ManualDial, EditingTheNumberOnTheTopRow) {
  struct {
    const char* name;
    const char* before;
    std::vector<int> keys;
    const char* after;
  } cases[] = {
      {"offered again", "12", {}, "12"},
      {"kept and edited", "12", {kKeyBackspace, '9'}, "19"},
      {"backspace on empty", "", {kKeyBackspace, kKeyBackspace, '5'}, "5"},
      {"other keys ignored", "", {'1', 'x', ' ', 'T', 'w', '@', '!', '*', kKeyTab}, "1Tw@!*"},
      // Arrows and other extended keys type nothing (Down's scan code is a 'P').
      {"extended keys", "", {'1', 0, kScanDown, 0, 0x52, '2'}, "12"},
      {"shorter than before", "98765", {kKeyBackspace, kKeyBackspace, kKeyBackspace}, "98"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::strcpy(dial.manualNumber, c.before);
    std::vector<int> keys = c.keys;
    keys.push_back(kKeyEsc);
    dialtest::Session session;
    // The status line is there; the number takes its first 58 cells, the rest stays.
    for (int col = 1; col <= kScreenCols; ++col) putCell(col, 1, 'S', 0x4F);
    uint64_t at = 100;
    for (int k : keys) keyAt(at += 100, k);
    EXPECT_EQ(manualDial(testprogram::link(), &dial), DialEnd::LineKept);
    EXPECT_STREQ(dial.manualNumber, c.after);
    std::string top = screenRowText(1);
    EXPECT_EQ(top, std::string(c.after) + std::string(58 - std::strlen(c.after), ' ') + std::string(22, 'S'));
    // The number offered again is printed in the console's colours; elsewhere the status
    // line's colours stay, also under typed keys.
    for (int col = 1; col <= kScreenCols; ++col) {
      uint8_t attr = col <= static_cast<int>(std::strlen(c.before)) ? screen.textAttr : 0x4F;
      EXPECT_EQ(getCell(col, 1).attr, attr) << col;
    }
    EXPECT_EQ(written(), "");
  }
}

TEST(ManualDial, TheNumberHoldsTwentyNineCharacters) {
  std::strcpy(dial.manualNumber, "");
  std::vector<int> keys = keysOf(std::string(30, '7') + "8");
  keys.push_back(kKeyEnter);
  Typed t = typeNumber(keys);
  EXPECT_EQ(std::string(dial.manualNumber), std::string(29, '7'));
}

TEST(ManualDial, EscapeLeavesWithTheNumberKept) {
  dialtest::Session session;
  std::strcpy(dial.manualNumber, "");
  gotoXY(20, kScreenRows);
  keyAt(100, '4');
  keyAt(200, '5');
  keyAt(300, kKeyEsc);
  EXPECT_EQ(manualDial(testprogram::link(), &dial), DialEnd::LineKept);
  EXPECT_STREQ(dial.manualNumber, "45");
  EXPECT_EQ(written(), "");
  EXPECT_EQ(whereX(), 20);
  EXPECT_EQ(whereY(), kScreenRows);
  EXPECT_EQ(session.logText(), "");
}

TEST(ManualDial, AnAnsweredCallGoesToTheSpeakerphone) {
  std::strcpy(dial.manualNumber, "");
  // 1 and Enter, the called party answers at 1.5 s, ESC ends the speakerphone at 5 s.
  dialtest::Session session;
  keyAt(100, '1');
  keyAt(200, kKeyEnter);
  modemAt(1500, "\r\nVCON\r\n");
  keyAt(5000, kKeyEsc);
  EXPECT_EQ(manualDial(testprogram::link(), &dial), DialEnd::HungUp);
  std::string w = written();
  size_t dial = w.find("ATX3DP,1\r"), speaker = w.find("AT#VLS=6A\r"), off = w.find("AT#VLS=0\r"),
         hangUp = w.find("ATH0\r");
  ASSERT_NE(dial, std::string::npos) << w;
  ASSERT_NE(speaker, std::string::npos) << w;
  ASSERT_NE(off, std::string::npos) << w;
  ASSERT_NE(hangUp, std::string::npos) << w;
  EXPECT_LT(dial, speaker);
  EXPECT_LT(off, hangUp);
  std::string log = session.logText();
  EXPECT_NE(log.find("VCON (1 сек.)\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("* SpeakerPhone mode"), std::string::npos) << log;
}

}  // namespace
