// The screening's column of the journal: version 3 brought up from version 2 by its own step,
// the verdict written and read, the page's filter by one of its words, and the challenge's
// memory of a number over a number of days.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "support/journal_dir.h"

using namespace kestrun;

namespace {

// Exercises the journal's screening verdict, a string of words joined by colons such as
// "unknown:challenge:passed", from storage to filtering to the memory of a passed challenge. Calls
// built by the small helpers are written through the fixture's journal, then checked with raw SQL,
// through a separate reader or by asking whether a number has passed. The upgrade test instead
// begins with a hand-made version 2 database, which has to exist before any journal is opened on
// that path. Times are given explicitly, so no result depends on the clock.
DateTime at(int month, int day, int hour, int minute = 0) { return DateTime{2027, month, day, hour, minute, 0, 2}; }

// Varies just the time, number, verdict and ending; the rest is the same for each call, so a
// difference in a result comes from these. An empty screen stands for a call without a verdict.
CallEvent call(DateTime t, std::string_view number, std::string_view screen, CallEnd end = CallEnd::Done) {
  return CallEvent{t, "/dev/ttyS0", number, '1', {}, false, 3, end, screen};
}

struct ScreeningJournal : JournalDir {
  // The numbers of the calls a filter word finds, newest first.
  std::string numbersWith(const std::string& word) {
    // A reader of its own, opened while the test's writer is still open, so the rows found are
    // those the database file gives to a second connection.
    Journal reader;
    std::vector<CallRow> rows;
    CallQuery q;
    q.screen = word;
    // A failure comes back as "<error>", which no expected list equals, so it can't pass for a
    // filter that found nothing.
    if (journalOpenReader(&reader, path.c_str()) != JournalResult::Written ||
        journalListCalls(&reader, q, &rows) != JournalResult::Written)
      return "<error>";
    journalClose(&reader);
    std::string out;
    for (const CallRow& r : rows) out += (out.empty() ? "" : ",") + r.number;
    return out;
  }
};

// Version 2 as the journal stood before the screening, with a call.
constexpr const char* kVersion2 = R"sql(
CREATE TABLE calls (id INTEGER PRIMARY KEY, time TEXT NOT NULL, port TEXT NOT NULL, number TEXT,
  category TEXT, name TEXT, blacklisted INTEGER NOT NULL, request_method INTEGER, ended TEXT NOT NULL);
CREATE INDEX calls_time ON calls(time);
CREATE TABLE messages (id INTEGER PRIMARY KEY, time TEXT NOT NULL, call_id INTEGER REFERENCES calls(id),
  file TEXT NOT NULL, seconds REAL NOT NULL);
CREATE INDEX messages_call ON messages(call_id);
CREATE INDEX messages_file ON messages(file);
CREATE TABLE dials (id INTEGER PRIMARY KEY, time TEXT NOT NULL, port TEXT NOT NULL, entry INTEGER,
  number TEXT NOT NULL, result TEXT NOT NULL, seconds INTEGER NOT NULL);
CREATE INDEX calls_port ON calls(port);
CREATE INDEX messages_time ON messages(time);
CREATE TABLE heard (message_id INTEGER PRIMARY KEY REFERENCES messages(id), time TEXT NOT NULL);
INSERT INTO calls VALUES (1, '2027-01-04 10:00:00', '/dev/ttyS0', '123-45-67', '1', NULL, 0, 3, 'done');
PRAGMA user_version = 2;
)sql";

TEST_F(ScreeningJournal, AVersion2JournalIsReadAsItIsAndGetsTheColumnFromAWriter) {
  sql(kVersion2);
  Journal reader;
  ASSERT_EQ(journalOpenReader(&reader, path.c_str()), JournalResult::Written);
  // Opening for reading leaves the old table alone; the missing column then reads as an empty
  // verdict.
  EXPECT_FALSE(journalHasScreening(&reader));
  std::vector<CallRow> rows;
  ASSERT_EQ(journalListCalls(&reader, CallQuery{}, &rows), JournalResult::Written);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].screen, "");
  CallQuery byWord;
  byWord.screen = "unknown";
  // rows still holds the call listed above, so this also checks that a listing replaces what the
  // vector held.
  ASSERT_EQ(journalListCalls(&reader, byWord, &rows), JournalResult::Written);
  EXPECT_TRUE(rows.empty());  // no verdicts yet: nothing holds the word
  journalClose(&reader);

  // Opening for writing is what brings the file up from version 2.
  ASSERT_EQ(journalOpen(&j, path.c_str()), JournalResult::Written);
  EXPECT_EQ(scalar("PRAGMA user_version"), std::to_string(kJournalSchemaVersion));
  EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE name = 'calls_number'"), "1");
  EXPECT_EQ(scalar("SELECT screen FROM calls WHERE id = 1"), "<null>");  // written before: none
  int64_t id = 0;
  // The script's call took id 1, so this one gets 2 and the next 3.
  ASSERT_EQ(journalCall(&j, call(at(1, 5, 9), "765-43-21", "unknown:challenge:passed"), &id), JournalResult::Written);
  EXPECT_EQ(scalar("SELECT screen FROM calls WHERE id = 2"), "unknown:challenge:passed");
  // A call without a verdict (none given) keeps NULL, as an older row.
  ASSERT_EQ(journalCall(&j, call(at(1, 5, 10), "111-11-11", ""), &id), JournalResult::Written);
  EXPECT_EQ(scalar("SELECT screen FROM calls WHERE id = 3"), "<null>");
}

TEST_F(ScreeningJournal, TheFilterTakesWholeWordsOfTheVerdict) {
  ASSERT_EQ(journalOpen(&j, path.c_str()), JournalResult::Written);
  int64_t id = 0;
  // The hours rise from 9 to 13, so the newest-first lists below run in reverse order of writing.
  journalCall(&j, call(at(1, 5, 9), "111-11-11", "known:mode"), &id);
  journalCall(&j, call(at(1, 5, 10), "222-22-22", "unknown:challenge:passed"), &id);
  journalCall(&j, call(at(1, 5, 11), "333-33-33", "unknown:challenge:failed:quiet", CallEnd::Refused), &id);
  journalCall(&j, call(at(1, 5, 12), "444-44-44", "nonumber:ring:quiet"), &id);
  journalCall(&j, call(at(1, 5, 13), "555-55-55", "blocked:refuse", CallEnd::Refused), &id);
  // An empty word sets no filter.
  EXPECT_EQ(numbersWith(""), "555-55-55,444-44-44,333-33-33,222-22-22,111-11-11");
  EXPECT_EQ(numbersWith("unknown"), "333-33-33,222-22-22");
  EXPECT_EQ(numbersWith("known"), "111-11-11");  // a word, not a part of "unknown"
  EXPECT_EQ(numbersWith("failed"), "333-33-33");
  // The word is found wherever it stands: third in "nonumber:ring:quiet", fourth in
  // "unknown:challenge:failed:quiet".
  EXPECT_EQ(numbersWith("quiet"), "444-44-44,333-33-33");
  EXPECT_EQ(numbersWith("refuse"), "555-55-55");
  EXPECT_EQ(numbersWith("challenge"), "333-33-33,222-22-22");
  EXPECT_EQ(numbersWith("remembered"), "");
}

TEST_F(ScreeningJournal, APassIsRememberedForItsDays) {
  ASSERT_EQ(journalOpen(&j, path.c_str()), JournalResult::Written);
  int64_t id = 0;
  // The one real pass, January 10 at 12:00; 30 days from it end on February 9 at 12:00, that
  // minute included.
  journalCall(&j, call(at(1, 10, 12), "765-43-21", "unknown:challenge:passed"), &id);
  // Were this call counted as a pass, 30 days would run to February 19 and the February 9, 13:00
  // case would come out true.
  journalCall(&j, call(at(1, 20, 12), "765-43-21", "unknown:challenge:remembered"), &id);
  journalCall(&j, call(at(1, 25, 12), "111-11-11", "unknown:challenge:failed", CallEnd::Refused), &id);
  journalCall(&j, call(at(1, 26, 12), "222-22-22", "known:mode"), &id);
  struct Case {
    const char* number;
    DateTime now;
    int days;
    bool passed;
  };
  const Case cases[] = {
      {"765-43-21", at(1, 10, 13), 1, true},
      {"765-43-21", at(2, 9, 12), 30, true},    // 30 days to the minute
      {"765-43-21", at(2, 9, 13), 30, false},   // a remembered call does not renew the pass
      {"765-43-21", at(1, 12, 12), 1, false},
      {"111-11-11", at(1, 25, 13), 30, false},  // failed
      {"222-22-22", at(1, 26, 13), 30, false},  // never challenged
      {"999-99-99", at(1, 26, 13), 30, false},
  };
  for (const Case& c : cases) {
    // Starts as true, so a "no" has to be written by the call and can't be a leftover.
    bool passed = true;
    // The result tells that the lookup worked, also for a number the journal has never seen; the
    // answer itself is in passed.
    EXPECT_EQ(journalPassedChallenge(&j, c.number, c.now, c.days, &passed), JournalResult::Written);
    EXPECT_EQ(passed, c.passed) << c.number << " on " << c.now.month << "/" << c.now.day << " " << c.days << " days";
  }
  // Off, it remembers nobody.
  Journal off;
  bool passed = true;
  // A journal never opened answers Off and still sets passed to false, though the number passed an
  // hour earlier in the open one.
  EXPECT_EQ(journalPassedChallenge(&off, "765-43-21", at(1, 10, 13), 30, &passed), JournalResult::Off);
  EXPECT_FALSE(passed);
}

}  // namespace
