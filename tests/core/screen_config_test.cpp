// The screening's keys as the configuration reader takes them: the words of each, the one
// DTMF key, the ranges, what an error says, and the line a key was given on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/config.h"
#include "platform/platform.h"
#include "support/config_text.h"

using namespace kestrun;

namespace {

// Gives configuration text to the reader and checks what comes back for the call-screening keys:
// the settings, or the status, line and wording of a refusal. The same result object serves after
// reading too, since it knows the line of a key and lets a later check turn a good result into a
// refused one.
ConfigResult readText(const std::string& text) { return readConfigText(text); }

// Empty text leaves the built-in defaults: callers pass on to the mode, and only a blocked one or
// a failed challenge is refused.
TEST(ScreenConfig, DefaultsLeaveEveryCallerAsDescribed) {
  const Settings s = readText("").settings;
  EXPECT_EQ(s.ScreenKnown, ScreenAction::Mode);
  EXPECT_EQ(s.ScreenUnknown, ScreenAction::Mode);
  EXPECT_EQ(s.ScreenNoNumber, ScreenAction::Mode);
  EXPECT_EQ(s.ScreenBlocked, ScreenAction::Refuse);
  EXPECT_EQ(s.ChallengeFail, ScreenAction::Refuse);
  EXPECT_EQ(s.ChallengeTime, 6);
  EXPECT_EQ(s.ChallengeDigit, '5');
  EXPECT_EQ(s.ChallengeRemember, 0);
  EXPECT_TRUE(s.ChallengeFile.empty());
  EXPECT_TRUE(s.QuietHours.empty());
}

TEST(ScreenConfig, ValuesAndErrors) {
  struct Case {
    std::string text;
    ConfigStatus status;
    std::string detail;  // of a refused value ("" for a good one)
  };
  // BadLine is a fault in the form of the line, such as a missing value or a second word, while
  // BadValue is a well-formed line whose value is not accepted. Words match in either case, as
  // CHALLENGE and Message show. ChallengeFail takes fewer words than the Screen keys, so "ring" is
  // good for ScreenKnown but not for it.
  const Case cases[] = {
      {"ScreenKnown ring\n", ConfigStatus::Read, ""},
      {"ScreenUnknown CHALLENGE\n", ConfigStatus::Read, ""},
      {"ScreenNoNumber Message\n", ConfigStatus::Read, ""},
      {"ScreenBlocked mode\n", ConfigStatus::Read, ""},
      {"ScreenUnknown refuse\n", ConfigStatus::Read, ""},
      {"ScreenUnknown ask\n", ConfigStatus::BadValue,
       "ScreenUnknown: \"ask\" is not mode, ring, message, challenge or refuse"},
      {"ScreenBlocked\n", ConfigStatus::BadLine, "ScreenBlocked: no value (the key, a blank, then its value)"},
      {"ChallengeFail message\n", ConfigStatus::Read, ""},
      {"ChallengeFail ring\n", ConfigStatus::BadValue, "ChallengeFail: \"ring\" is not refuse or message"},
      {"ChallengeDigit #\n", ConfigStatus::Read, ""},
      {"ChallengeDigit 55\n", ConfigStatus::BadValue, "ChallengeDigit: \"55\" is not one key of 0-9, *, #, A-D"},
      {"ChallengeDigit e\n", ConfigStatus::BadValue, "ChallengeDigit: \"e\" is not one key of 0-9, *, #, A-D"},
      {"ChallengeTime 0\n", ConfigStatus::BadValue, "ChallengeTime: 0 is out of range (1..32767)"},
      {"ChallengeRemember -1\n", ConfigStatus::BadValue, "ChallengeRemember: -1 is out of range (0..32767)"},
      {"ChallengeRemember 30\n", ConfigStatus::Read, ""},
      {"ScreenUnknown challenge ring\n", ConfigStatus::BadLine,
       "ScreenUnknown: \"ring\" follows the value (a comment starts with ';')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ConfigResult r = readText(c.text);
    EXPECT_EQ(r.status, c.status);
    if (c.status != ConfigStatus::Read) {
      EXPECT_EQ(r.detail, c.detail);
      EXPECT_EQ(r.line, 1);
    }
  }
  // Each value here differs from its default, so a key that was accepted but not stored would fail
  // below. The lower-case d also shows the digit being stored in upper case.
  const Settings s = readText("ScreenKnown ring\nScreenUnknown challenge\nScreenNoNumber message\nScreenBlocked mode\n"
                              "ChallengeFail message\nChallengeDigit d\nChallengeTime 9\nChallengeRemember 30\n"
                              "ChallengeFile /usr/share/kestrun/challenge.wav\nQuietHours 1.23:00-5.07:00\n")
                         .settings;
  EXPECT_EQ(s.ScreenKnown, ScreenAction::Ring);
  EXPECT_EQ(s.ScreenUnknown, ScreenAction::Challenge);
  EXPECT_EQ(s.ScreenNoNumber, ScreenAction::Message);
  EXPECT_EQ(s.ScreenBlocked, ScreenAction::Mode);
  EXPECT_EQ(s.ChallengeFail, ScreenAction::Message);
  EXPECT_EQ(s.ChallengeDigit, 'D');  // as the modem reports it
  EXPECT_EQ(s.ChallengeTime, 9);
  EXPECT_EQ(s.ChallengeRemember, 30);
  EXPECT_EQ(s.ChallengeFile, "/usr/share/kestrun/challenge.wav");
  EXPECT_EQ(s.QuietHours, "1.23:00-5.07:00");
}

TEST(ScreenConfig, AValueFoundWrongLaterIsToldWithTheLineOfItsKey) {
  // The reader takes both windows although hour 25 or 26 does not exist: what QuietHours means is
  // judged after reading, so the status is still Read.
  ConfigResult r = readText("; quiet at night\nRings 2\nquiethours 25:00-07:00\nMode 9\nQuietHours 26:00-07:00\n");
  ASSERT_EQ(r.status, ConfigStatus::Read);
  EXPECT_EQ(configKeyLine(r, "QuietHours"), 5);  // the last one given counts
  EXPECT_EQ(configKeyLine(r, "Rings"), 2);
  // Lines count from 1, which leaves 0 to mean that the text does not give the key.
  EXPECT_EQ(configKeyLine(r, "DialListFile"), 0);
  // The caller names only the key; the line is found from it, so the message below carries 5, the
  // later of the two QuietHours lines.
  rejectConfigValue(&r, "QuietHours", "QuietHours: no window");
  EXPECT_EQ(r.status, ConfigStatus::BadValue);
  EXPECT_EQ(configExitCode(r.status), 4);
  EXPECT_EQ(configErrorDetail(r), r.fileName + ":5: QuietHours: no window");
}

}  // namespace
