// Screening's decisions as tables: the kind of a caller from the lists, the steps each action
// gives a call, the verdict line and word, quiet hours for strangers only, and the status
// line's mark of quiet hours.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "calls/screen.h"
#include "calls/status.h"
#include "core/screen.h"
#include "core/text.h"
#include "lists/phonelist.h"
#include "support/program_state.h"
#include "test_platform.h"

using namespace kestrun;

namespace {

// Copies exactly seven characters and adds no terminator; code that prints digits has to give the
// length 7, as the failure message below does.
CallerNumber number(const char* digits, char category) {
  CallerNumber n{};
  n.found = true;
  std::memcpy(n.digits, digits, 7);
  n.category = category;
  return n;
}

// Seven digit places and then the category, with '?' standing for anything in its place: 5555555?
// takes that number with any category, 12345671 only with category '1'. The argument must have at
// least eight characters.
NumberPattern pattern(const char* eight) {
  NumberPattern p{};
  std::memcpy(p.data(), eight, 8);
  return p;
}

TEST(Screening, TheKindOfACaller) {
  BlackList black{};
  black.patterns[0] = pattern("5555555?");
  black.patterns[1] = pattern("12345671");  // in both lists: the black list wins
  black.count = 2;
  PhoneList phones{};
  std::strcpy(phones.entries[0].name, "Ivanov");
  phones.entries[0].number = pattern("1234567?");
  phones.count = 1;
  struct Case {
    CallerNumber n;
    CallerKind kind;
  };
  // 1234567 with category '2' fails on the last place of the black pattern 12345671 and is then
  // found by 1234567? in the phone list, so it is Known; with category '1' both lists match and
  // Blocked comes out.
  const Case cases[] = {
      {CallerNumber{}, CallerKind::NoNumber},
      {number("1234567", '2'), CallerKind::Known},
      {number("1234567", '1'), CallerKind::Blocked},
      {number("5555555", '9'), CallerKind::Blocked},
      {number("7654321", '1'), CallerKind::Unknown},
      {number("123456?", '2'), CallerKind::Unknown},  // a digit not read matches no digit of a pattern
  };
  for (const Case& c : cases)
    EXPECT_EQ(callerKind(c.n, "", black, phones), c.kind) << std::string(c.n.digits, 7) << ":" << c.n.category;
}

TEST(Screening, StepsOfEachAction) {
  Settings s;
  s.AnswerFile = "greeting.wav";
  struct Case {
    ScreenAction action;
    int mode;
    bool quiet;
    bool greeting, recording, ring;
  };
  // Bit 8 of the mode gives the ring and the bits in 6 the greeting and the recording, so 15 gives
  // all three and 9 the ring alone. Quiet hours turn a ring that is due into greeting and
  // recording, which is why 9 changes while 1, with no ring to replace, still gets no steps.
  // Message has no ring due, so quiet hours leave it alone.
  const Case cases[] = {
      {ScreenAction::Mode, 9, false, false, false, true},
      {ScreenAction::Mode, 15, false, true, true, true},
      {ScreenAction::Mode, 6, false, true, true, false},
      {ScreenAction::Mode, 9, true, true, true, false},   // quiet: a message instead of the ring
      {ScreenAction::Mode, 7, true, true, true, false},   // nothing rang: Mode as it is
      {ScreenAction::Mode, 1, true, false, false, false},
      {ScreenAction::Ring, 15, false, false, false, true},
      {ScreenAction::Ring, 0, false, false, false, true},  // whatever Mode says
      {ScreenAction::Ring, 9, true, true, true, false},
      {ScreenAction::Message, 9, false, true, true, false},
      {ScreenAction::Message, 1, true, true, true, false},
      {ScreenAction::Refuse, 15, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.action) << " mode " << c.mode << " quiet " << c.quiet);
    CallSteps st = callSteps(s, c.action, c.mode, c.quiet);
    EXPECT_EQ(st.greeting, c.greeting);
    EXPECT_EQ(st.recording, c.recording);
    EXPECT_EQ(st.ringSignal, c.ring);
  }
  // Mode plays AnswerFile as described, even an empty one; a screening's message has no
  // greeting without one.
  s.AnswerFile.clear();
  EXPECT_TRUE(callSteps(s, ScreenAction::Mode, 15, false).greeting);
  EXPECT_FALSE(callSteps(s, ScreenAction::Message, 15, false).greeting);
  EXPECT_TRUE(callSteps(s, ScreenAction::Message, 15, false).recording);
}

TEST(Screening, VerdictLinesAndWords) {
  using A = ScreenAction;
  using K = CallerKind;
  using O = ChallengeOutcome;
  struct Case {
    Screening sc;
    int mode;
    // True in these rows for a Known or Unknown caller handled by Mode and for a Blocked one
    // refused. Quiet hours spoil it only when they replace a ring: Unknown by Mode in quiet hours
    // is described with mode 7 and not with mode 9.
    bool described;
    const char* line;  // UTF-8
    // Kind and action joined by colons, then the outcome unless it is None, then quiet. The word
    // is made without the mode, so it says quiet for mode 7 too, where the line does not mention
    // quiet hours.
    const char* word;
  };
  const Case cases[] = {
      {{K::Known, A::Mode, false, O::None}, 9, true, "# Известный номер: по режиму", "known:mode"},
      {{K::Blocked, A::Refuse, false, O::None}, 9, true, "# Номер в \"черном\" списке: отбой", "blocked:refuse"},
      {{K::Unknown, A::Mode, true, O::None}, 7, true, "# Неизвестный номер: по режиму", "unknown:mode:quiet"},
      {{K::Unknown, A::Mode, true, O::None}, 9, false, "# Неизвестный номер: сообщение (тихие часы)",
       "unknown:mode:quiet"},
      {{K::NoNumber, A::Ring, false, O::None}, 9, false, "# Номер не определен: вызов оператора", "nonumber:ring"},
      {{K::NoNumber, A::Ring, true, O::None}, 9, false, "# Номер не определен: сообщение (тихие часы)",
       "nonumber:ring:quiet"},
      {{K::Known, A::Message, false, O::None}, 9, false, "# Известный номер: сообщение", "known:message"},
      {{K::Unknown, A::Challenge, false, O::None}, 9, false, "# Неизвестный номер: проверка", "unknown:challenge"},
      {{K::Unknown, A::Challenge, false, O::Passed}, 9, false, "# Неизвестный номер: проверка",
       "unknown:challenge:passed"},
      {{K::Unknown, A::Challenge, true, O::Failed}, 9, false, "# Неизвестный номер: проверка (тихие часы)",
       "unknown:challenge:failed:quiet"},
      {{K::Unknown, A::Challenge, false, O::Remembered}, 9, false, "# Неизвестный номер: проверка пройдена ранее",
       "unknown:challenge:remembered"},
      {{K::Unknown, A::Refuse, false, O::None}, 9, false, "# Неизвестный номер: отбой", "unknown:refuse"},
      {{K::Blocked, A::Mode, false, O::None}, 9, false, "# Номер в \"черном\" списке: по режиму", "blocked:mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(screenedAsDescribed(c.sc, c.mode), c.described);
    char line[160], word[kScreenWordSize];
    verdictLine(c.sc, c.mode, line, sizeof line);
    EXPECT_EQ(cp866ToUtf8(line), c.line);
    screenWord(c.sc, word, sizeof word);
    EXPECT_STREQ(word, c.word);
  }
  for (const char* w : {"known", "unknown", "nonumber", "blocked", "mode", "ring", "message", "challenge", "refuse",
                        "passed", "failed", "remembered", "quiet"})
    EXPECT_TRUE(isScreenWord(w)) << w;
  // A joined word is refused, and so are an empty one, another letter case and a trailing space;
  // "none" is no part because an outcome of None is left out of the word.
  for (const char* w : {"", "Unknown", "unknown:passed", "none", "quiet "}) EXPECT_FALSE(isScreenWord(w)) << w;
}

TEST(Screening, QuietHoursAreForStrangersOnly) {
  Settings s;
  // The window runs over midnight: its start is later than its end, and 02:30 lies inside it while
  // 12:00 does not.
  s.QuietHours = "23:00-07:00";
  const DateTime night{2027, 1, 5, 2, 30, 0, 2}, day{2027, 1, 5, 12, 0, 0, 2};
  EXPECT_TRUE(quietHoursHold(s, night));
  EXPECT_FALSE(quietHoursHold(s, day));
  EXPECT_TRUE(screenCaller(s, CallerKind::Unknown, night).quiet);
  EXPECT_TRUE(screenCaller(s, CallerKind::NoNumber, night).quiet);
  EXPECT_FALSE(screenCaller(s, CallerKind::Known, night).quiet);
  EXPECT_FALSE(screenCaller(s, CallerKind::Blocked, night).quiet);
  EXPECT_FALSE(screenCaller(s, CallerKind::Unknown, day).quiet);
  s.QuietHours.clear();
  // An empty QuietHours means no window at all, so the same caller at the same hour is no longer
  // marked quiet.
  EXPECT_FALSE(screenCaller(s, CallerKind::Unknown, night).quiet);
}

// Row 1's columns 79-80 as UTF-8.
std::string quietMark() {
  std::string s;
  for (int c = 79; c <= 80; ++c) s += static_cast<char>(getCell(c, 1).ch);
  return cp866ToUtf8(s);
}

TEST(Screening, TheStatusLineMarksQuietHoursWhileTheyHold) {
  calltest::install();  // 09:03:07 at time 0
  testprogram::resetProgram();
  StatusLine status;
  drawStatusLine(&status, 9);
  EXPECT_EQ(quietMark(), "  ");  // no QuietHours: the described line
  // Takes in the present 09:03:07. The end minute belongs to the window: 09:04:08 is still inside,
  // 09:05:09 is not.
  ASSERT_EQ(parseTimeWindow("08:00-09:04", &status.quiet), 1);
  status.quietHours = true;
  drawStatusLine(&status, 9);
  EXPECT_EQ(quietMark(), "ТЧ");
  EXPECT_EQ(getCell(79, 1).attr, kStatusAttr);
  fake::advance(61 * 1000000ull);  // 09:04:08: the window's last minute
  updateStatusClock(&status, 0);
  EXPECT_EQ(quietMark(), "ТЧ");
  fake::advance(61 * 1000000ull);  // 09:05:09: over, the clock's next turn takes the mark away
  // The 0 forces nothing; the mark goes because the clock's second has changed since the last
  // call, and that redraw looks at the window again.
  updateStatusClock(&status, 0);
  EXPECT_EQ(quietMark(), "  ");
}

}  // namespace
