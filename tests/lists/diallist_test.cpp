// The autodial list: the line split and the time field forms as tables, the schedule
// evaluated at chosen days and times, and the loader's messages, 254-character pieces and
// 20-entry limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dial_platform.h"
#include "lists/diallist.h"

using namespace kestrun;

namespace {

using kestrun::utf8ToCp866;

struct SplitCase {
  const char* line;
  int rc;
  const char* file;
  const char* phone;
  const char* time;
  const char* name;
};

TEST(SplitDialLine, FieldsAndLineKinds) {
  const std::string longPath(70, 'f');
  const SplitCase cases[] = {
      {"", 0, "", "", "", ""},
      {"\r\n", 0, "", "", "", ""},
      {"   \t ; only a comment\r\n", 0, "", "", "", ""},
      {"a.wav 2345678 08:00-18:00\r\n", 1, "a.wav", "2345678", "08:00-18:00", ""},
      {"a.wav\t2345678  08:00  Ivan ; comment\r\n", 1, "a.wav", "2345678", "08:00", "Ivan"},
      {"a.wav 2345678 08:00;comment\r\n", 1, "a.wav", "2345678", "08:00", ""},
      {"a.wav 2345678 08:00 Ivan;comment\r\n", 1, "a.wav", "2345678", "08:00", "Ivan"},
      {"a.wav 2345678 08:00 \"Ivan\tPetrov\"  \r\n", 1, "a.wav", "2345678", "08:00", "Ivan Petrov"},
      {"a.wav 2345678 08:00 \"\"\r\n", 1, "a.wav", "2345678", "08:00", ""},
      {"a.wav 2345678 08:00 Ivan\n", 1, "a.wav", "2345678", "08:00", "Ivan"},  // Unix line end
      {"a.wav 2345678 08:00 Ivan", 1, "a.wav", "2345678", "08:00", "Ivan"},    // no line end
      // Fields cut to their lengths without a message.
      {"a.wav 123456789012345678 0123456789ABCDEFGH 1234567890123456789012345678901234\r\n", 1,
       "a.wav", "12345678901234", "0123456789ABCDE", "123456789012345678901234567890"},
      // Too few fields.
      {"a.wav\r\n", -1, nullptr, nullptr, nullptr, nullptr},
      {"a.wav   ; comment\r\n", -1, nullptr, nullptr, nullptr, nullptr},
      {"a.wav 2345678\r\n", -1, nullptr, nullptr, nullptr, nullptr},
      {"a.wav 2345678 ;08:00\r\n", -1, nullptr, nullptr, nullptr, nullptr},
      // A quote that is not closed, an unquoted name of two words, text after a quoted name.
      {"a.wav 2345678 08:00 \"Ivan Petrov\r\n", -1, nullptr, nullptr, nullptr, nullptr},
      {"a.wav 2345678 08:00 Ivan Petrov\r\n", -1, nullptr, nullptr, nullptr, nullptr},
      {"a.wav 2345678 08:00 \"Ivan\"x\r\n", -1, nullptr, nullptr, nullptr, nullptr},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.line);
    char file[kDialFileLength + 1] = "x", phone[kDialPhoneLength + 1] = "x";
    char time[kDialTimeLength + 1] = "x", name[kDialNameLength + 1] = "x";
    EXPECT_EQ(splitDialLine(c.line, file, phone, time, name), c.rc);
    if (!c.file) continue;
    EXPECT_STREQ(file, c.file);
    EXPECT_STREQ(phone, c.phone);
    EXPECT_STREQ(time, c.time);
    EXPECT_STREQ(name, c.name);
  }
  char file[kDialFileLength + 1], phone[kDialPhoneLength + 1], time[kDialTimeLength + 1],
      name[kDialNameLength + 1];
  std::string line = longPath + " 1 2:00\r\n";
  EXPECT_EQ(splitDialLine(line.c_str(), file, phone, time, name), 1);
  EXPECT_EQ(std::string(file), std::string(59, 'f'));
}

struct TimeCase {
  const char* text;
  int valid;
  uint8_t flags;
  uint8_t days;
  int startHour, startMinute, endHour, endMinute;
};

TEST(ParseDialTime, WindowAndPeriodForms) {
  const TimeCase cases[] = {
      {"08:00-18:00", 1, kDialWindowed, 0x00, 8, 0, 18, 0},
      {"1.08:00-5.18:00", 1, kDialWindowed, 0x15, 8, 0, 18, 0},
      {"5.20:00-1.08:00", 1, kDialWindowed, 0x51, 20, 0, 8, 0},
      {"08:00-5.18:00", 1, kDialWindowed, 0x05, 8, 0, 18, 0},
      {"0.10:00", 1, kDialWindowed, 0x77, 10, 0, 11, 0},  // 0 is Sunday, stored as 7
      {"7.10:00", 1, kDialWindowed, 0x77, 10, 0, 11, 0},
      {"23:30", 1, kDialWindowed, 0x00, 23, 30, 0, 30},
      {"10:00-10:00", 1, kDialWindowed, 0x00, 10, 0, 10, 0},
      {"10:00-12:5", 1, kDialWindowed, 0x00, 10, 0, 12, 5},
      {"9:5-12:00", 1, kDialWindowed, 0x00, 9, 5, 12, 0},
      {"0:0-3.23:59", 1, kDialWindowed, 0x03, 0, 0, 23, 59},
      {"P.00:30", 1, kDialPeriodic, 0, 0, 30, -1, -1},
      {"p.2:5", 1, kDialPeriodic, 0, 2, 5, -1, -1},
      // Invalid fields.
      {"1.08:00-18:00", 0, 0, 0, 0, 0, 0, 0},  // a first weekday needs a last one
      {"24:00-25:00", 0, 0, 0, 0, 0, 0, 0},
      {"10:60", 0, 0, 0, 0, 0, 0, 0},
      {"10:00-", 0, 0, 0, 0, 0, 0, 0},
      {"123:00", 0, 0, 0, 0, 0, 0, 0},
      {"10:000", 0, 0, 0, 0, 0, 0, 0},
      {"8.10:00", 0, 0, 0, 0, 0, 0, 0},        // no such weekday
      {"1.", 0, 0, 0, 0, 0, 0, 0},
      {"10", 0, 0, 0, 0, 0, 0, 0},
      {"10:", 0, 0, 0, 0, 0, 0, 0},
      {"10:00-1.", 0, 0, 0, 0, 0, 0, 0},
      {"10:00-11", 0, 0, 0, 0, 0, 0, 0},
      {"10:00x", 0, 0, 0, 0, 0, 0, 0},
      {"10:00-11:00x", 0, 0, 0, 0, 0, 0, 0},
      {"10:1.00", 0, 0, 0, 0, 0, 0, 0},        // a weekday digit in another place
      {"", 0, 0, 0, 0, 0, 0, 0},
      {"P.00:30-01:00", 0, 0, 0, 0, 0, 0, 0},  // nothing may follow a period
      {"P.1:5-", 0, 0, 0, 0, 0, 0, 0},
      {"P.", 0, 0, 0, 0, 0, 0, 0},             // incomplete periods are refused
      {"P.12", 0, 0, 0, 0, 0, 0, 0},
      {"P.12:", 0, 0, 0, 0, 0, 0, 0},
      {"P.24:00", 0, 0, 0, 0, 0, 0, 0},
  };
  dialtest::Session session;
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.text);
    DialEntry e;
    std::memset(&e, 0x5A, sizeof e);
    ASSERT_EQ(parseDialTime(c.text, &e), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(e.flags, c.flags);
    EXPECT_EQ(e.start.hour, c.startHour);
    EXPECT_EQ(e.start.minute, c.startMinute);
    EXPECT_EQ(e.file[0], 0);  // the entry is cleared first
    if (c.flags == kDialWindowed) {
      EXPECT_EQ(e.days, c.days);
      EXPECT_EQ(e.end.hour, c.endHour);
      EXPECT_EQ(e.end.minute, c.endMinute);
    }
  }
}

TEST(ParseDialTime, APeriodIsDueAtLoading) {
  dialtest::Session session;
  struct {
    int hour, minute;
    const char* text;
    int endHour, endMinute;
  } cases[] = {
      {14, 10, "P.00:30", 13, 40},
      {14, 10, "P.00:15", 13, 55},  // minutes borrow an hour
      {9, 3, "P.15:00", 18, 3},     // hours wrap below midnight
      {0, 0, "P.00:01", 23, 59},
      {12, 0, "P.00:00", 12, 0},
  };
  const long today = daysSince1970(2027, 1, 13);  // the Wednesday of setClock(3, ...)
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    dialtest::setClock(3, c.hour, c.minute);
    DialList one{};
    one.count = 1;
    DialEntry& e = one.entries[0];
    ASSERT_EQ(parseDialTime(c.text, &e), 1);
    EXPECT_EQ(e.end.hour, c.endHour);
    EXPECT_EQ(e.end.minute, c.endMinute);
    // A period reaching back over midnight puts the last call on the day before.
    EXPECT_EQ(e.endDay, c.endHour * 60 + c.endMinute > c.hour * 60 + c.minute ? today - 1 : today);
    // Due at once, also when that lies on the day before.
    evaluateSchedule(&one);
    EXPECT_TRUE(e.flags & kDialActive);
  }
}

// One entry from a time field, alone in the list.
DialList list{};
DialEntry& single = list.entries[0];
void listOf(const char* time, uint8_t extraFlags = 0) {
  ASSERT_EQ(parseDialTime(time, &single), 1) << time;
  single.flags |= extraFlags;
  list.count = 1;
}

TEST(EvaluateSchedule, WindowsOnTheirDaysAndTimes) {
  enum { Sun = 0, Mon, Tue, Wed, Thu, Fri, Sat };
  struct {
    const char* time;
    int weekday, hour, minute, second;
    bool active;
  } cases[] = {
      {"08:00-18:00", Wed, 7, 59, 59, false},
      {"08:00-18:00", Wed, 8, 0, 0, true},
      {"08:00-18:00", Sun, 18, 0, 59, true},  // both ends included, seconds ignored
      {"08:00-18:00", Wed, 18, 1, 0, false},
      {"1.08:00-5.18:00", Mon, 8, 0, 0, true},
      {"1.08:00-5.18:00", Fri, 18, 0, 0, true},
      {"1.08:00-5.18:00", Sat, 12, 0, 0, false},
      {"1.08:00-5.18:00", Sun, 12, 0, 0, false},
      {"1.08:00-5.18:00", Wed, 7, 0, 0, false},
      {"5.20:00-1.08:00", Sat, 23, 0, 0, true},  // weekdays wrap, the window crosses midnight
      {"5.20:00-1.08:00", Mon, 7, 0, 0, true},
      {"5.20:00-1.08:00", Sun, 3, 0, 0, true},
      {"5.20:00-1.08:00", Tue, 7, 0, 0, true},   // the night from Monday, the last day
      {"5.20:00-1.08:00", Sat, 12, 0, 0, false},
      {"0.10:00", Sun, 10, 30, 0, true},
      {"7.10:00", Sun, 11, 0, 0, true},
      {"7.10:00", Mon, 10, 30, 0, false},
      {"23:30", Wed, 0, 30, 0, true},
      {"23:30", Wed, 23, 29, 0, false},
      {"10:00-10:00", Wed, 10, 0, 0, false},  // never active
      {"08:00-3.18:00", Mon, 9, 0, 0, true},  // Monday to the last day
      {"08:00-3.18:00", Thu, 9, 0, 0, false},
  };
  dialtest::Session session;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.time << " weekday " << c.weekday << " " << c.hour << ":" << c.minute);
    dialtest::setClock(c.weekday, c.hour, c.minute, c.second);
    listOf(c.time);
    evaluateSchedule(&list);
    EXPECT_EQ((single.flags & kDialActive) != 0, c.active);
    EXPECT_EQ(single.flags & kDialHeld, 0);
  }
}

// The part of a window after midnight belongs to the day on which the window began.
TEST(EvaluateSchedule, AWindowAcrossMidnightKeepsTheDayItBeganOn) {
  enum { Sun = 0, Mon, Tue, Wed, Thu, Fri, Sat };
  struct {
    const char* time;
    int weekday, hour, minute;
    bool active;
  } cases[] = {
      {"5.23:30", Fri, 23, 30, true},   // Friday 23:30 to Saturday 00:30
      {"5.23:30", Sat, 0, 1, true},
      {"5.23:30", Sat, 0, 30, true},
      {"5.23:30", Sat, 0, 31, false},
      {"5.23:30", Fri, 0, 1, false},    // Thursday's night
      {"5.23:30", Sat, 23, 45, false},
      {"5.20:00-1.08:00", Fri, 20, 0, true},
      {"5.20:00-1.08:00", Sat, 7, 0, true},   // Friday's night
      {"5.20:00-1.08:00", Mon, 7, 0, true},   // Sunday's night
      {"5.20:00-1.08:00", Fri, 7, 0, false},  // Thursday's night
      {"5.20:00-1.08:00", Wed, 7, 0, false},
      {"5.20:00-1.08:00", Thu, 23, 0, false},
      {"22:00-2.06:00", Mon, 22, 30, true},   // Monday and Tuesday, from Monday
      {"22:00-2.06:00", Tue, 5, 0, true},
      {"22:00-2.06:00", Wed, 5, 0, true},     // Tuesday's night
      {"22:00-2.06:00", Mon, 5, 0, false},    // Sunday's night
      {"22:00-2.06:00", Thu, 5, 0, false},
      {"7.23:00-7.01:00", Sun, 23, 30, true},
      {"7.23:00-7.01:00", Mon, 0, 59, true},  // Sunday's night: Monday after midnight
      {"7.23:00-7.01:00", Sun, 0, 30, false}, // Saturday's night
      {"23:00-01:00", Sun, 0, 30, true},      // every day
  };
  dialtest::Session session;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.time << " weekday " << c.weekday << " " << c.hour << ":" << c.minute);
    dialtest::setClock(c.weekday, c.hour, c.minute);
    listOf(c.time);
    evaluateSchedule(&list);
    EXPECT_EQ((single.flags & kDialActive) != 0, c.active);
  }
}

TEST(EvaluateSchedule, HeldEndsWithTheWindowItWasHeldIn) {
  dialtest::Session session;
  dialtest::setClock(3, 10, 0);
  listOf("09:00-10:00", kDialHeld);
  evaluateSchedule(&list);
  EXPECT_EQ(single.flags & (kDialActive | kDialHeld), kDialActive | kDialHeld);
  dialtest::setClock(3, 10, 1);
  evaluateSchedule(&list);
  EXPECT_EQ(single.flags & (kDialActive | kDialHeld), 0);
  // Held outside the window (the operator's H) stays until the window has come and gone.
  listOf("09:00-10:00", kDialHeld);
  evaluateSchedule(&list);
  EXPECT_EQ(single.flags & (kDialActive | kDialHeld), kDialHeld);
  // The same for a window that is held on a day outside its range.
  dialtest::setClock(6, 9, 30);
  listOf("1.09:00-5.10:00", kDialHeld);
  evaluateSchedule(&list);
  EXPECT_EQ(single.flags & (kDialActive | kDialHeld), kDialHeld);
}

TEST(EvaluateSchedule, APeriodIsDueItsLengthAfterTheLastCall) {
  dialtest::Session session;
  dialtest::setClock(3, 14, 0);
  listOf("P.00:30");
  evaluateSchedule(&list);
  EXPECT_TRUE(single.flags & kDialActive);  // due right after loading
  // A call counted when playback ended at 14:10 makes it due at 14:40.
  dialtest::setClock(3, 14, 10, 25);
  restartPeriod(&single, localTime());
  EXPECT_EQ(single.end.hour, 14);
  EXPECT_EQ(single.end.minute, 10);
  single.flags |= kDialHeld;
  for (auto [minute, active] : {std::pair{39, false}, std::pair{40, true}, std::pair{59, true}}) {
    dialtest::setClock(3, 14, minute);
    evaluateSchedule(&list);
    EXPECT_EQ((single.flags & kDialActive) != 0, active) << minute;
    EXPECT_TRUE(single.flags & kDialHeld);  // only the operator clears it
  }
}

// The last counted call keeps its date: a due time is reached once, on its day, however
// midnight falls between the call and now.
TEST(EvaluateSchedule, APeriodRunsOnAcrossMidnight) {
  enum { Wed = 3, Thu = 4 };
  struct {
    const char* period;
    int callDay, callHour, callMinute;  // the counted call
    int day, hour, minute;              // now
    bool active;
  } cases[] = {
      // Due at 23:50 and not delivered: still due after midnight and all the next day.
      {"P.00:30", Wed, 23, 20, Wed, 23, 49, false},
      {"P.00:30", Wed, 23, 20, Wed, 23, 50, true},
      {"P.00:30", Wed, 23, 20, Thu, 0, 0, true},
      {"P.00:30", Wed, 23, 20, Thu, 0, 10, true},
      {"P.00:30", Wed, 23, 20, Thu, 23, 49, true},
      // Due just after midnight: not the evening before.
      {"P.00:30", Wed, 23, 50, Wed, 23, 55, false},
      {"P.00:30", Wed, 23, 50, Thu, 0, 19, false},
      {"P.00:30", Wed, 23, 50, Thu, 0, 20, true},
      // A period of almost a day.
      {"P.23:59", Wed, 0, 5, Wed, 12, 0, false},
      {"P.23:59", Wed, 0, 5, Thu, 0, 3, false},
      {"P.23:59", Wed, 0, 5, Thu, 0, 4, true},
  };
  dialtest::Session session;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.period << " called " << c.callDay << " " << c.callHour << ":"
                                      << c.callMinute << ", now " << c.day << " " << c.hour << ":" << c.minute);
    listOf(c.period);
    dialtest::setClock(c.callDay, c.callHour, c.callMinute);
    restartPeriod(&single, localTime());
    dialtest::setClock(c.day, c.hour, c.minute);
    evaluateSchedule(&list);
    EXPECT_EQ((single.flags & kDialActive) != 0, c.active);
  }
}

struct Loaded {
  int rc;
  std::string log;
};

Loaded loadText(const std::string& bytes) {
  char path[] = "/tmp/kestrun-diallist-XXXXXX";
  int fd = mkstemp(path);
  close(fd);
  FILE* f = std::fopen(path, "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  Loaded out{0, ""};
  dialtest::Session session;
  out.rc = loadDialList(path, &list);
  out.log = session.logText();
  std::remove(path);
  return out;
}

TEST(LoadDialList, EntriesAndTheMessagesOfBadLines) {
  Loaded l = loadText(utf8ToCp866(
      "; whom to call\r\n"
      "\r\n"
      "c:\\voice\\promo.wav 2345678 1.08:00-5.18:00 \"Иван Петров\"\r\n"
      "a.wav 3456789\r\n"
      "b.wav 4567890 25:00 Bad\r\n"
      "c.wav 5678901 P.01:30 Shop ; hourly and a half\r\n"
      "d.wav 6789012 10:00 two words\r\n"));
  EXPECT_EQ(l.rc, 0);
  ASSERT_EQ(list.count, 2);
  const DialEntry& a = list.entries[0];
  EXPECT_STREQ(a.file, "c:\\voice\\promo.wav");
  EXPECT_STREQ(a.phone, "2345678");
  EXPECT_EQ(std::string(a.name), utf8ToCp866("Иван Петров"));
  EXPECT_EQ(a.flags, kDialWindowed);
  EXPECT_EQ(a.days, 0x15);
  const DialEntry& b = list.entries[1];
  EXPECT_STREQ(b.name, "Shop");
  EXPECT_EQ(b.flags, kDialPeriodic);
  EXPECT_NE(l.log.find("! Ошибка в строке 4 списка звонков\r\n"), std::string::npos) << l.log;
  EXPECT_NE(l.log.find("! Неверно задано время в строке 5 списка звонков\r\n"), std::string::npos) << l.log;
  EXPECT_NE(l.log.find("! Ошибка в строке 7 списка звонков\r\n"), std::string::npos) << l.log;
  EXPECT_EQ(l.log.find("строке 3"), std::string::npos);
  EXPECT_EQ(l.log.find("строке 6"), std::string::npos);
}

TEST(LoadDialList, StopsSilentlyAtTwentyEntries) {
  std::string text;
  for (int i = 0; i < 21; ++i) text += "a.wav " + std::to_string(1000 + i) + " 08:00\r\n";
  text += "bad line\r\n";
  Loaded l = loadText(text);
  EXPECT_EQ(l.rc, 0);
  ASSERT_EQ(list.count, kDialCapacity);
  EXPECT_STREQ(list.entries[19].phone, "1019");
  EXPECT_EQ(l.log.find("!"), std::string::npos) << l.log;
}

TEST(LoadDialList, ALongLineIsReadIn254CharacterPieces) {
  // 254 characters of a first piece, then the rest counts as line 2, the next line is 3.
  std::string first = "a.wav 1111 08:00 ;" + std::string(254 - 18, 'x');
  Loaded l = loadText(first + "b.wav 2222 08:00\r\n" + "c.wav 3333\r\n");
  EXPECT_EQ(l.rc, 0);
  ASSERT_EQ(list.count, 2);
  EXPECT_STREQ(list.entries[1].phone, "2222");  // the rest of line 1 holds an entry
  EXPECT_NE(l.log.find("! Ошибка в строке 3 списка звонков"), std::string::npos) << l.log;
}

// A UTF-8 list with LF line ends: names are kept in CP866, a sound file path as the file
// writes it (so that it names the file as the system spells it), a character CP866 lacks
// becomes '?' and is reported once.
TEST(LoadDialList, Utf8WithLfLineEnds) {
  std::string folder;
  for (int i = 0; i < 40; ++i) folder += "ж";  // 40 characters, 80 bytes
  Loaded l = loadText("\xEF\xBB\xBF; Кому звонить\n"
                      "/srv/" + folder + "/привет.wav 2345678 08:00-18:00 \"Иван Петров\"  \n"
                      "b.wav 3456789 P.01:00 Магазин😀\r"
                      "c.wav 4567890 10:00 Ω\n");
  EXPECT_EQ(l.rc, 0);
  ASSERT_EQ(list.count, 3);
  std::string path = "/srv/" + folder + "/привет.wav";  // 56 characters
  EXPECT_EQ(std::string(list.entries[0].file), path);
  EXPECT_EQ(std::string(list.entries[0].name), utf8ToCp866("Иван Петров"));
  EXPECT_EQ(std::string(list.entries[1].name), utf8ToCp866("Магазин?"));
  EXPECT_EQ(std::string(list.entries[2].name), "?");
  EXPECT_NE(l.log.find("! В строке 3 списка звонков знаки вне CP866 заменены на \"?\"\r\n"),
            std::string::npos) << l.log;
  EXPECT_EQ(l.log.find("строке 4"), std::string::npos) << "said once: " << l.log;
  // A path of more than 59 characters keeps its first 59, whole characters of UTF-8.
  Loaded cut = loadText("/" + folder + folder + ".wav 1 08:00\n");
  ASSERT_EQ(list.count, 1);
  EXPECT_EQ(std::string(list.entries[0].file), "/" + folder + folder.substr(0, 18 * 2));
}

// The same two entries however the file ends its lines, marks its encoding or trails blanks.
TEST(LoadDialList, LineEndsMarksAndTrailingBlanks) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"CP866, CR LF", utf8ToCp866("; Звонки\r\na.wav 111 08:00 \"Иван Петров\"\r\nb.wav 222 P.01:00 Офис\r\n")},
      {"UTF-8, LF", "; Звонки\na.wav 111 08:00 \"Иван Петров\"\nb.wav 222 P.01:00 Офис\n"},
      {"UTF-8, CR", "; Звонки\ra.wav 111 08:00 \"Иван Петров\"\rb.wav 222 P.01:00 Офис"},
      {"a mark and trailing blanks", "\xEF\xBB\xBF; Звонки\na.wav 111 08:00 \"Иван Петров\" \t\nb.wav 222 P.01:00 Офис  \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded l = loadText(c.bytes);
    EXPECT_EQ(l.rc, 0);
    ASSERT_EQ(list.count, 2);
    EXPECT_STREQ(list.entries[0].file, "a.wav");
    EXPECT_EQ(std::string(list.entries[0].name), utf8ToCp866("Иван Петров"));
    EXPECT_EQ(std::string(list.entries[1].name), utf8ToCp866("Офис"));
    EXPECT_EQ(list.entries[1].flags, kDialPeriodic);
    EXPECT_EQ(l.log.find("!"), std::string::npos) << l.log;
  }
}

TEST(LoadDialList, AFileThatCannotBeOpened) {
  dialtest::Session session;
  EXPECT_EQ(loadDialList("/nonexistent/list.txt", &list), 1);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(loadDialList("/tmp", &list), 1);  // a folder is no list
  EXPECT_EQ(loadDialList("/dev/zero", &list), 1);  // nor a device, which would never end
  EXPECT_EQ(list.count, 0);
}

}  // namespace
