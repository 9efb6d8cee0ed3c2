// The call journal: schema creation and version, one row per event, the reads of the web
// page (newest first, filters, a call's message), and failures reported once while the
// program goes on.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/text.h"
#include "journal/journal.h"
#include "support/run_sim.h"

using namespace kestrun;

namespace {

DateTime at(int day, int hour, int minute, int second = 0) {
  return DateTime{2027, 1, day, hour, minute, second, 2};
}

CallEvent call(DateTime t, std::string_view number, char category, std::string_view name = {},
               bool black = false, CallEnd end = CallEnd::Done) {
  return CallEvent{t, "/dev/ttyS0", number, category, name, black, 3, end};
}

// A fresh folder per test, and connections of the test's own to look inside.
struct JournalTest : ::testing::Test {
  std::string dir;
  std::string path;
  Journal j;
  void SetUp() override {
    char tmpl[] = "/tmp/kestrun-journal-XXXXXX";
    dir = mkdtemp(tmpl);
    path = dir + "/journal.db";
  }
  void TearDown() override {
    journalClose(&j);
    std::filesystem::remove_all(dir);
  }
  std::string scalar(const std::string& query) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    std::string out = "<error>";
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      int rc = sqlite3_step(st);
      const unsigned char* text = rc == SQLITE_ROW ? sqlite3_column_text(st, 0) : nullptr;
      out = rc != SQLITE_ROW ? "<none>" : text ? reinterpret_cast<const char*>(text) : "<null>";
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }
  void sql(const std::string& text) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    ASSERT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << text;
    sqlite3_close(db);
  }
  int filesInDir() {
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
    return n;
  }
};

TEST_F(JournalTest, EmptyPathWritesNothing) {
  EXPECT_EQ(journalOpen(&j, ""), JournalResult::off);
  int64_t id = -1;
  EXPECT_EQ(journalCall(&j, call(at(5, 9, 3), "123-45-67", '1'), &id), JournalResult::off);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(journalMessage(&j, {at(5, 9, 3), 0, "01050903.GSM", 4.2}), JournalResult::off);
  EXPECT_EQ(journalDial(&j, {at(5, 9, 3), "/dev/ttyS0", 1, "1234567", "BUSY", 3}), JournalResult::off);
  EXPECT_FALSE(journalTakeFailure(&j, nullptr));
  EXPECT_EQ(filesInDir(), 0);
}

TEST_F(JournalTest, CreatesVersionedSchemaInWalMode) {
  ASSERT_EQ(journalOpen(&j, path.c_str()), JournalResult::written);
  EXPECT_EQ(scalar("PRAGMA user_version"), "1");
  EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master"
                   " WHERE type = 'table' ORDER BY name)"),
            "calls,dials,messages");
  // Opened again (the next run): the rows stay, the schema is not made twice.
  int64_t id = 0;
  ASSERT_EQ(journalCall(&j, call(at(5, 9, 3), "123-45-67", '1'), &id), JournalResult::written);
  journalClose(&j);
  ASSERT_EQ(journalOpen(&j, path.c_str()), JournalResult::written);
  EXPECT_EQ(scalar("SELECT count(*) FROM calls"), "1");
}

TEST_F(JournalTest, OneRowPerEventWithItsValues) {
  ASSERT_EQ(journalOpen(&j, path.c_str()), JournalResult::written);
  int64_t id = 0;
  std::string name = CP866("Иванов Иван");
  ASSERT_EQ(journalCall(&j, call(at(5, 9, 3, 7), "123-45-67", '1', name), &id), JournalResult::written);
  EXPECT_EQ(id, 1);
  ASSERT_EQ(journalMessage(&j, {at(5, 9, 3, 20), id, "01050903.GSM", 4.5}), JournalResult::written);
  CallEvent none{at(5, 10, 0), "/dev/ttyUSB0", "", 0, "", false, 0, CallEnd::HungUp};
  ASSERT_EQ(journalCall(&j, none, &id), JournalResult::written);
  EXPECT_EQ(id, 2);
  ASSERT_EQ(journalDial(&j, {at(5, 11, 0), "/dev/ttyS0", 2, "7654321", "NO ANSWER", 60}),
            JournalResult::written);
  ASSERT_EQ(journalDial(&j, {at(5, 11, 5), "/dev/ttyS0", 0, "8-800-1", "VCON", 7}), JournalResult::written);

  EXPECT_EQ(scalar("SELECT time || '|' || port || '|' || number || '|' || category || '|' || name"
                   " || '|' || blacklisted || '|' || request_method || '|' || ended FROM calls WHERE id = 1"),
            "2027-01-05 09:03:07|/dev/ttyS0|123-45-67|1|Иванов Иван|0|3|done");
  EXPECT_EQ(scalar("SELECT quote(number) || quote(category) || quote(name) || quote(request_method)"
                   " || ended FROM calls WHERE id = 2"),
            "NULLNULLNULLNULLhung-up");
  EXPECT_EQ(scalar("SELECT time || '|' || call_id || '|' || file || '|' || seconds FROM messages"),
            "2027-01-05 09:03:20|1|01050903.GSM|4.5");
  EXPECT_EQ(scalar("SELECT group_concat(quote(entry) || ' ' || number || ' ' || result || ' ' || seconds, ';')"
                   " FROM dials"),
            "2 7654321 NO ANSWER 60;NULL 8-800-1 VCON 7");
}

TEST_F(JournalTest, EveryEndHasItsWord) {
  const std::pair<CallEnd, const char*> words[] = {
      {CallEnd::Done, "done"},           {CallEnd::Refused, "refused"},
      {CallEnd::HungUp, "hung-up"},      {CallEnd::Interrupted, "interrupted"},
      {CallEnd::Mailbox, "mailbox"},     {CallEnd::Speakerphone, "speakerphone"},
      {CallEnd::ModemFailed, "modem-failed"}};
  for (auto [end, word] : words) EXPECT_STREQ(journalEndWord(end), word);
}

TEST_F(JournalTest, UnopenableJournalIsReportedOnceAndNothingHoldsUp) {
  std::string missing = dir + "/no/such/folder/journal.db";
  EXPECT_EQ(journalOpen(&j, missing.c_str()), JournalResult::failed);
  std::string what;
  ASSERT_TRUE(journalTakeFailure(&j, &what));
  EXPECT_NE(what.find(missing), std::string::npos) << what;
  EXPECT_FALSE(journalTakeFailure(&j, &what));
  int64_t id = 5;
  EXPECT_EQ(journalCall(&j, call(at(5, 9, 3), "123-45-67", '1'), &id), JournalResult::failed);
  EXPECT_EQ(id, 0);
  EXPECT_FALSE(journalTakeFailure(&j, &what));  // still the same outage
}

TEST_F(JournalTest, ForeignFilesAreRefused) {
  struct Case {
    const char* what;
    std::string content;  // written as the journal file before it is opened
    const char* inError;
  } cases[] = {
      {"not a database", "hello, this is text\n", "journal.db"},
      {"a newer schema", "", "schema version 7"},
  };
  for (const Case& c : cases) {
    journalClose(&j);
    std::filesystem::remove(path);
    if (!c.content.empty()) simrun::writeFile(path, c.content);
    else sql("PRAGMA user_version = 7; CREATE TABLE calls(x);");
    EXPECT_EQ(journalOpen(&j, path.c_str()), JournalResult::failed) << c.what;
    std::string what;
    EXPECT_TRUE(journalTakeFailure(&j, &what)) << c.what;
    EXPECT_NE(what.find(c.inError), std::string::npos) << c.what << ": " << what;
  }
  // The newer journal is left as it was.
  EXPECT_EQ(scalar("PRAGMA user_version"), "7");
  EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master"), "1");
}

TEST_F(JournalTest, LockedJournalFailsWithinTheBusyTimeoutAndRecovers) {
  ASSERT_EQ(journalOpen(&j, path.c_str(), 50), JournalResult::written);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  auto t0 = std::chrono::steady_clock::now();
  int64_t id = 0;
  EXPECT_EQ(journalCall(&j, call(at(5, 9, 3), "123-45-67", '1'), &id), JournalResult::failed);
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, std::chrono::milliseconds(40));
  EXPECT_LT(waited, std::chrono::seconds(5));  // bounded by the timeout, not by the lock
  std::string what;
  ASSERT_TRUE(journalTakeFailure(&j, &what));
  EXPECT_NE(what.find("call not written"), std::string::npos) << what;
  EXPECT_EQ(journalDial(&j, {at(5, 9, 4), "p", 0, "1", "BUSY", 1}), JournalResult::failed);
  EXPECT_FALSE(journalTakeFailure(&j, &what));  // the same outage is not reported twice

  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(journalCall(&j, call(at(5, 9, 5), "123-45-67", '1'), &id), JournalResult::written);
  EXPECT_FALSE(journalTakeFailure(&j, &what));

  // A new outage after good writes is reported again.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(journalMessage(&j, {at(5, 9, 6), id, "x.GSM", 1}), JournalResult::failed);
  EXPECT_TRUE(journalTakeFailure(&j, &what));
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(scalar("SELECT count(*) FROM calls"), "1");
}

TEST_F(JournalTest, ReaderSeesWritesWhileTheWriterGoesOn) {
  Journal reader;
  EXPECT_EQ(journalOpenReader(&reader, path.c_str()), JournalResult::failed);  // not made yet
  EXPECT_FALSE(std::filesystem::exists(path));                                 // nor made by it
  ASSERT_EQ(journalOpen(&j, path.c_str()), JournalResult::written);
  ASSERT_EQ(journalOpenReader(&reader, path.c_str()), JournalResult::written);
  int64_t id = 0;
  ASSERT_EQ(journalCall(&j, call(at(5, 9, 3), "123-45-67", '1'), &id), JournalResult::written);
  std::vector<CallRow> rows;
  ASSERT_EQ(journalListCalls(&reader, CallQuery{}, &rows), JournalResult::written);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].number, "123-45-67");
  // The reader cannot write.
  EXPECT_EQ(journalCall(&reader, call(at(5, 9, 3), "1", '1'), &id), JournalResult::failed);
  journalClose(&reader);
}

TEST_F(JournalTest, CallsNewestFirstWithFiltersAndTheirMessage) {
  ASSERT_EQ(journalOpen(&j, path.c_str()), JournalResult::written);
  int64_t a = 0, b = 0, c = 0, d = 0;
  journalCall(&j, call(at(4, 23, 59), "123-45-67", '1', CP866("Петров")), &a);
  journalCall(&j, call(at(5, 9, 3), "765-43-21", '2', "", true, CallEnd::Refused), &b);
  journalCall(&j, call(at(5, 10, 0), "12?-45-67", '?'), &c);
  journalCall(&j, call(at(6, 8, 0), "", 0), &d);
  journalMessage(&j, {at(4, 23, 59), a, "01042359.GSM", 9.98});
  // A later recording took the same name: the message is that later call's, not a's.
  journalMessage(&j, {at(6, 8, 0), d, "01042359.GSM", 2});
  journalMessage(&j, {at(5, 10, 0), c, "01051000.WAV", 3});

  struct Case {
    const char* what;
    CallQuery q;
    std::vector<int64_t> ids;
  } cases[] = {
      {"all, newest first", {}, {d, c, b, a}},
      {"limit", {2, 0, "", ""}, {d, c}},
      {"before the second", {2, c, "", ""}, {b, a}},
      {"digits in a row, dashes ignored", {50, 0, "3456", ""}, {a}},
      {"a '?' digit matches only itself", {50, 0, "12?", ""}, {c}},
      {"one day", {50, 0, "", "2027-01-05"}, {c, b}},
      {"day and digits", {50, 0, "7654", "2027-01-05"}, {b}},
      {"nothing", {50, 0, "999", ""}, {}},
  };
  for (const Case& k : cases) {
    std::vector<CallRow> rows;
    ASSERT_EQ(journalListCalls(&j, k.q, &rows), JournalResult::written) << k.what;
    std::vector<int64_t> ids;
    for (const CallRow& r : rows) ids.push_back(r.id);
    EXPECT_EQ(ids, k.ids) << k.what;
  }
  std::vector<CallRow> rows;
  journalListCalls(&j, CallQuery{}, &rows);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].message, "01042359.GSM");
  EXPECT_EQ(rows[0].messageSeconds, 2);
  EXPECT_EQ(rows[1].message, "01051000.WAV");
  EXPECT_TRUE(rows[2].blacklisted);
  EXPECT_EQ(rows[2].ended, "refused");
  EXPECT_EQ(rows[3].message, "");  // its name went to the later call
  EXPECT_EQ(rows[3].name, "Петров");
  EXPECT_EQ(rows[3].time, "2027-01-04 23:59:00");

  MessageRow m;
  bool found = false;
  ASSERT_EQ(journalFindMessage(&j, "01042359.GSM", &m, &found), JournalResult::written);
  ASSERT_TRUE(found);
  EXPECT_EQ(m.callId, d);
  ASSERT_EQ(journalFindMessage(&j, "01010000.GSM", &m, &found), JournalResult::written);
  EXPECT_FALSE(found);
}

}  // namespace
