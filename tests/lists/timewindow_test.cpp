// The time window of QuietHours: the autodial list's window forms and nothing else, and the
// moments a window holds, across midnight and on its weekdays.
#include <gtest/gtest.h>

#include "lists/diallist.h"

using namespace kestrun;

namespace {

// 2027-01-04 is a Monday; weekday 0 is Sunday as the platform counts.
DateTime on(int day, int hour, int minute) {
  return DateTime{2027, 1, day, hour, minute, 30, (day - 3) % 7};  // the 3rd was a Sunday
}

TEST(TimeWindow, OnlyTheWindowFormsAreWindows) {
  struct Case {
    const char* text;
    int valid;
  };
  const Case cases[] = {
      {"23:00-07:00", 1}, {"9:5-12:00", 1}, {"1.08:00-5.18:00", 1}, {"23:30", 1}, {"6.10:00", 1},
      {"P.01:00", 0},     // a period is no window
      {"p.00:30", 0},     {"", 0}, {"24:00-07:00", 0}, {"23:00-", 0}, {"1.23:00-07:00", 0}, {"23:00-07:00x", 0},
  };
  for (const Case& c : cases) {
    TimeWindow w{};
    EXPECT_EQ(parseTimeWindow(c.text, &w), c.valid) << c.text;
  }
}

TEST(TimeWindow, HoldsAcrossMidnightAndOnItsWeekdays) {
  struct Case {
    const char* window;
    DateTime at;
    bool holds;
  };
  const Case cases[] = {
      {"23:00-07:00", on(4, 22, 59), false},
      {"23:00-07:00", on(4, 23, 0), true},   // both ends belong to it
      {"23:00-07:00", on(5, 3, 0), true},
      {"23:00-07:00", on(5, 7, 0), true},
      {"23:00-07:00", on(5, 7, 1), false},
      {"23:00-07:00", on(5, 12, 0), false},
      {"08:00-18:00", on(5, 12, 0), true},
      {"10:00-10:00", on(5, 10, 0), false},  // equal ends: never
      {"23:30", on(5, 0, 15), true},         // one hour, across midnight
      {"23:30", on(5, 0, 31), false},
      // Friday and Saturday nights: the hours after midnight belong to the day they began on.
      {"5.23:00-6.07:00", on(8, 23, 30), true},   // Friday
      {"5.23:00-6.07:00", on(9, 3, 0), true},     // Saturday morning, Friday's night
      {"5.23:00-6.07:00", on(10, 3, 0), true},    // Sunday morning, Saturday's night
      {"5.23:00-6.07:00", on(10, 23, 30), false}, // Sunday
      {"5.23:00-6.07:00", on(11, 3, 0), false},   // Monday morning, Sunday's night
      {"5.23:00-6.07:00", on(7, 23, 30), false},  // Thursday
  };
  for (const Case& c : cases) {
    TimeWindow w{};
    ASSERT_EQ(parseTimeWindow(c.window, &w), 1) << c.window;
    EXPECT_EQ(windowHolds(w, c.at), c.holds) << c.window << " on the " << c.at.day << " at " << c.at.hour << ":"
                                              << c.at.minute;
  }
}

}  // namespace
