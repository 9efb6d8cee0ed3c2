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
#include "support/journal_dir.h"
#include "support/run_sim.h"

using namespace kestrun;

namespace {

// Only the day and the clock vary: at(5, 9, 3) is 2027-01-05 09:03:00. The last member stays 2
// whatever the day, so no check here may depend on it.
DateTime at(int day, int hour, int minute, int second = 0) {
  return DateTime{2027, 1, day, hour, minute, second, 2};
}

// The port is fixed at /dev/ttyS0 and the request method at 3. A test that needs another port, no
// method or a caller-ID report builds its CallEvent by hand.
CallEvent call(DateTime t, std::string_view number, char category, std::string_view name = {},
               bool black = false, CallEnd end = CallEnd::Done) {
  return CallEvent{t, "/dev/ttyS0", number, category, name, black, 3, end};
}

struct JournalTest : JournalDir {
  // Looks only at the top level of the scratch folder and counts regular files, so a side file
  // that SQLite leaves next to the database would count as well.
  int filesInDir() {
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
    return n;
  }
};

TEST_F(JournalTest, EmptyPathWritesNothing) {
  EXPECT_EQ(journalOpen(&j, ""), JournalResult::Off);
  // Starts at -1 so that the 0 expected below proves journalCall resets the id even when the
  // journal is off. A caller can then pass it on without linking a message to a stale call.
  int64_t id = -1;
  EXPECT_EQ(journalCall(&j, call(at(5, 9, 3), "123-45-67", '1'), &id), JournalResult::Off);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(journalMessage(&j, {at(5, 9, 3), 0, "01050903.GSM", 4.2}), JournalResult::Off);
  EXPECT_EQ(journalDial(&j, {at(5, 9, 3), "/dev/ttyS0", 1, "1234567", "BUSY", 3}), JournalResult::Off);
  // Off is not a failure, so there is nothing to report and the null text pointer is acceptable
  // here.
  EXPECT_FALSE(journalTakeFailure(&j, nullptr));
  EXPECT_EQ(filesInDir(), 0);
}

TEST_F(JournalTest, CreatesVersionedSchemaInWalMode) {
  ASSERT_EQ(journalOpen(&j, path.c_str()), JournalResult::Written);
  EXPECT_EQ(scalar("PRAGMA user_version"), std::to_string(kJournalSchemaVersion));
  // WAL mode is kept in the database file itself, so it can be read back after the opening and not
  // just on the connection that set it.
  EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal");
  // The names are sorted in the inner query because group_concat promises no order of its own. A
  // new table in the schema has to be added to the expected list.
  EXPECT_EQ(scalar("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master"
                   " WHERE type = 'table' ORDER BY name)"),
            "calls,dials,heard,messages");
  // Opened again (the next run): the rows stay, the schema is not made twice.
  int64_t id = 0;
  ASSERT_EQ(journalCall(&j, call(at(5, 9, 3), "123-45-67", '1'), &id), JournalResult::Written);
  // The row is written before the close, so the second opening meets a file that already has both
  // the schema and data. Making the tables again would fail or lose the row.
  journalClose(&j);
  ASSERT_EQ(journalOpen(&j, path.c_str()), JournalResult::Written);
  EXPECT_EQ(scalar("SELECT count(*) FROM calls"), "1");
}

TEST_F(JournalTest, OneRowPerEventWithItsValues) {
  ASSERT_EQ(journalOpen(&j, path.c_str()), JournalResult::Written);
  int64_t id = 0;
  // The name goes in as CP866 and is expected below as UTF-8, so the conversion belongs to the
  // write. Text stored unconverted would fail the comparison.
  std::string name = CP866("Иванов Иван");
  ASSERT_EQ(journalCall(&j, call(at(5, 9, 3, 7), "123-45-67", '1', name), &id), JournalResult::Written);
  // A fresh journal numbers its calls from 1. The id handed back here is what ties the message on
  // the next line to its call through call_id.
  EXPECT_EQ(id, 1);
  ASSERT_EQ(journalMessage(&j, {at(5, 9, 3, 20), id, "01050903.GSM", 4.5}), JournalResult::Written);
  // The event with nothing known: empty number and name, category 0 and request method 0. Each of
  // these four must become NULL in the row, not an empty string or a zero.
  CallEvent none{at(5, 10, 0), "/dev/ttyUSB0", "", 0, "", false, 0, CallEnd::HungUp};
  ASSERT_EQ(journalCall(&j, none, &id), JournalResult::Written);
  EXPECT_EQ(id, 2);
  ASSERT_EQ(journalDial(&j, {at(5, 11, 0), "/dev/ttyS0", 2, "7654321", "NO ANSWER", 60}),
            JournalResult::Written);
  // Entry 0 stands for no list entry and is stored as NULL, while the dial before it keeps its
  // entry 2.
  ASSERT_EQ(journalDial(&j, {at(5, 11, 5), "/dev/ttyS0", 0, "8-800-1", "VCON", 7}), JournalResult::Written);

  // In SQL, joining anything with NULL gives NULL, so this one string also proves that every
  // column named in it is filled.
  EXPECT_EQ(scalar("SELECT time || '|' || port || '|' || number || '|' || category || '|' || name"
                   " || '|' || blacklisted || '|' || request_method || '|' || ended FROM calls WHERE id = 1"),
            "2027-01-05 09:03:07|/dev/ttyS0|123-45-67|1|Иванов Иван|0|3|done");
  // quote() turns NULL into the word NULL. Without it the whole joined string would be NULL and
  // would not show which column was empty.
  EXPECT_EQ(scalar("SELECT quote(number) || quote(category) || quote(name) || quote(request_method)"
                   " || ended FROM calls WHERE id = 2"),
            "NULLNULLNULLNULLhung-up");
  EXPECT_EQ(scalar("SELECT time || '|' || call_id || '|' || file || '|' || seconds FROM messages"),
            "2027-01-05 09:03:20|1|01050903.GSM|4.5");
  EXPECT_EQ(scalar("SELECT group_concat(quote(entry) || ' ' || number || ' ' || result || ' ' || seconds, ';')"
                   " FROM dials"),
            "2 7654321 NO ANSWER 60;NULL 8-800-1 VCON 7");
}

// The words are stored data: the ended column holds them and the page's filter compares against
// them. Changing one would leave the rows already written under the old word.
TEST_F(JournalTest, EveryEndHasItsWord) {
  const std::pair<CallEnd, const char*> words[] = {
      {CallEnd::Done, "done"},           {CallEnd::Refused, "refused"},
      {CallEnd::HungUp, "hung-up"},      {CallEnd::Interrupted, "interrupted"},
      {CallEnd::Mailbox, "mailbox"},     {CallEnd::Speakerphone, "speakerphone"},
      {CallEnd::ModemFailed, "modem-failed"}};
  for (auto [end, word] : words) EXPECT_STREQ(journalEndWord(end), word);
}

TEST_F(JournalTest, UnopenableJournalIsReportedOnceAndNothingHoldsUp) {
  // The parent folders do not exist, and opening the journal does not create them, so this path
  // fails whatever rights the test runs with.
  std::string missing = dir + "/no/such/folder/journal.db";
  EXPECT_EQ(journalOpen(&j, missing.c_str()), JournalResult::Failed);
  std::string what;
  ASSERT_TRUE(journalTakeFailure(&j, &what));
  EXPECT_NE(what.find(missing), std::string::npos) << what;
  // Taking a failure clears it, so the second take finds nothing although the journal is still
  // unusable.
  EXPECT_FALSE(journalTakeFailure(&j, &what));
  int64_t id = 5;
  // The result is Failed and not Off: a journal was asked for but cannot be used. The id goes from
  // 5 to 0, as it does with the journal off, so no stale id survives a failed write.
  EXPECT_EQ(journalCall(&j, call(at(5, 9, 3), "123-45-67", '1'), &id), JournalResult::Failed);
  EXPECT_EQ(id, 0);
  EXPECT_FALSE(journalTakeFailure(&j, &what));  // still the same outage
}

TEST_F(JournalTest, ForeignFilesAreRefused) {
  struct Case {
    const char* what;
    // An empty string selects the other way of making the file: a real SQLite database with
    // user_version 7 and one table, built by sql() in the loop.
    std::string content;  // written as the journal file before it is opened
    const char* inError;
  } cases[] = {
      {"not a database", "hello, this is text\n", "journal.db"},
      {"a newer schema", "", "schema version 7"},
  };
  for (const Case& c : cases) {
    // Runs on a journal not yet opened in the first round and on one whose opening failed in the
    // second, so journalClose has to accept both.
    journalClose(&j);
    std::filesystem::remove(path);
    if (!c.content.empty()) simrun::writeFile(path, c.content);
    else sql("PRAGMA user_version = 7; CREATE TABLE calls(x);");
    EXPECT_EQ(journalOpen(&j, path.c_str()), JournalResult::Failed) << c.what;
    std::string what;
    EXPECT_TRUE(journalTakeFailure(&j, &what)) << c.what;
    // The text must tell the user what is wrong: the file's name for something that is no
    // database, the version found for a schema that is too new.
    EXPECT_NE(what.find(c.inError), std::string::npos) << c.what << ": " << what;
  }
  // The newer journal is left as it was.
  EXPECT_EQ(scalar("PRAGMA user_version"), "7");
  // One object is the single table calls(x), so the refused opening added no table or index. These
  // last checks look at the file of the last case, so the newer schema has to stay last in the
  // list.
  EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master"), "1");
}

TEST_F(JournalTest, LockedJournalFailsWithinTheBusyTimeoutAndRecovers) {
  // A 50 ms busy timeout keeps the test short: each write refused below waits about that long
  // before it fails.
  ASSERT_EQ(journalOpen(&j, path.c_str(), 50), JournalResult::Written);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, without writing anything. A plain BEGIN would
  // take no lock yet, and the journal's write would go through.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  auto t0 = std::chrono::steady_clock::now();
  int64_t id = 0;
  EXPECT_EQ(journalCall(&j, call(at(5, 9, 3), "123-45-67", '1'), &id), JournalResult::Failed);
  auto waited = std::chrono::steady_clock::now() - t0;
  // The lower bound shows that the write did wait for the lock and did not give up at once. It
  // sits at 40, a little under the 50 ms timeout, to leave slack for timing.
  EXPECT_GE(waited, std::chrono::milliseconds(40));
  EXPECT_LT(waited, std::chrono::seconds(5));  // bounded by the timeout, not by the lock
  std::string what;
  ASSERT_TRUE(journalTakeFailure(&j, &what));
  EXPECT_NE(what.find("call not written"), std::string::npos) << what;
  EXPECT_EQ(journalDial(&j, {at(5, 9, 4), "p", 0, "1", "BUSY", 1}), JournalResult::Failed);
  EXPECT_FALSE(journalTakeFailure(&j, &what));  // the same outage is not reported twice

  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  // The good write ends the outage. It leaves no report itself, but it makes the next failure
  // count as a new one.
  EXPECT_EQ(journalCall(&j, call(at(5, 9, 5), "123-45-67", '1'), &id), JournalResult::Written);
  EXPECT_FALSE(journalTakeFailure(&j, &what));

  // A new outage after good writes is reported again.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // Fails while the lock is held again. The report that follows shows that the once-only rule
  // holds per outage, not for the life of the connection.
  EXPECT_EQ(journalMessage(&j, {at(5, 9, 6), id, "x.GSM", 1}), JournalResult::Failed);
  EXPECT_TRUE(journalTakeFailure(&j, &what));
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // Two calls were tried and one is stored: the row refused under the lock is dropped, not queued
  // for later.
  EXPECT_EQ(scalar("SELECT count(*) FROM calls"), "1");
}

TEST_F(JournalTest, ReaderSeesWritesWhileTheWriterGoesOn) {
  // A second handle on the same file, so the reads below go through a connection of their own and
  // not through the writer's.
  Journal reader;
  EXPECT_EQ(journalOpenReader(&reader, path.c_str()), JournalResult::Failed);  // not made yet
  EXPECT_FALSE(std::filesystem::exists(path));                                 // nor made by it
  ASSERT_EQ(journalOpen(&j, path.c_str()), JournalResult::Written);
  // Opened before the call is written, so finding the row later shows that an open reader picks up
  // new commits without being opened again.
  ASSERT_EQ(journalOpenReader(&reader, path.c_str()), JournalResult::Written);
  int64_t id = 0;
  ASSERT_EQ(journalCall(&j, call(at(5, 9, 3), "123-45-67", '1'), &id), JournalResult::Written);
  std::vector<CallRow> rows;
  ASSERT_EQ(journalListCalls(&reader, CallQuery{}, &rows), JournalResult::Written);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].number, "123-45-67");
  // The reader cannot write.
  EXPECT_EQ(journalCall(&reader, call(at(5, 9, 3), "1", '1'), &id), JournalResult::Failed);
  journalClose(&reader);
}

TEST_F(JournalTest, CallsNewestFirstWithFiltersAndTheirMessage) {
  ASSERT_EQ(journalOpen(&j, path.c_str()), JournalResult::Written);
  // The ids rise with the calls, a to d, so newest first means d, c, b, a in the expectations
  // below.
  int64_t a = 0, b = 0, c = 0, d = 0;
  journalCall(&j, call(at(4, 23, 59), "123-45-67", '1', CP866("Петров")), &a);
  journalCall(&j, call(at(5, 9, 3), "765-43-21", '2', "", true, CallEnd::Refused), &b);
  journalCall(&j, call(at(5, 10, 0), "12?-45-67", '?'), &c);
  // A call without a number or category. It appears in unfiltered lists, but no digit filter can
  // match it.
  journalCall(&j, call(at(6, 8, 0), "", 0), &d);
  journalMessage(&j, {at(4, 23, 59), a, "01042359.GSM", 9.98});
  // A later recording took the same name: the message is that later call's, not a's.
  journalMessage(&j, {at(6, 8, 0), d, "01042359.GSM", 2});
  // Makes c the one call whose message name is not shared, as a contrast to a and d.
  journalMessage(&j, {at(5, 10, 0), c, "01051000.WAV", 3});

  struct Case {
    const char* what;
    // The four positional values are limit, id to stay below, digits and day; 0 and empty strings
    // switch a filter off. {2, c, "", ""} gives at most two calls older than c, which are b and a.
    // The table copies the ids, so it has to come after the inserts.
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
    ASSERT_EQ(journalListCalls(&j, k.q, &rows), JournalResult::Written) << k.what;
    // The ids are collected in the order returned and compared as a list, so a wrong order fails
    // as well as a wrong set. For example, "3456" finds a because 123-45-67 is read as 1234567,
    // while 765-43-21 has no such run.
    std::vector<int64_t> ids;
    for (const CallRow& r : rows) ids.push_back(r.id);
    EXPECT_EQ(ids, k.ids) << k.what;
  }
  std::vector<CallRow> rows;
  journalListCalls(&j, CallQuery{}, &rows);
  ASSERT_EQ(rows.size(), 4u);
  // Row 0 is d, the later owner of the name. Its length must be the 2 seconds of its own
  // recording, not the 9.98 of the earlier one.
  EXPECT_EQ(rows[0].message, "01042359.GSM");
  EXPECT_EQ(rows[0].messageSeconds, 2);
  EXPECT_EQ(rows[1].message, "01051000.WAV");
  EXPECT_TRUE(rows[2].blacklisted);
  EXPECT_EQ(rows[2].ended, "refused");
  EXPECT_EQ(rows[3].message, "");  // its name went to the later call
  // The name was written as CP866 and comes back as UTF-8, ready for the page.
  EXPECT_EQ(rows[3].name, "Петров");
  EXPECT_EQ(rows[3].time, "2027-01-04 23:59:00");

  MessageRow m;
  bool found = false;
  ASSERT_EQ(journalFindMessage(&j, "01042359.GSM", &m, &found), JournalResult::Written);
  ASSERT_TRUE(found);
  EXPECT_EQ(m.callId, d);
  // A name that is not in the journal is an ordinary answer: the query itself succeeds with
  // Written, and only found says there is no such message. Callers have to check both.
  ASSERT_EQ(journalFindMessage(&j, "01010000.GSM", &m, &found), JournalResult::Written);
  EXPECT_FALSE(found);
}

// Version 1 as Kestrun 2.0 made it, with a call and its message.
constexpr const char* kVersion1 = R"sql(
CREATE TABLE calls (id INTEGER PRIMARY KEY, time TEXT NOT NULL, port TEXT NOT NULL, number TEXT,
  category TEXT, name TEXT, blacklisted INTEGER NOT NULL, request_method INTEGER, ended TEXT NOT NULL);
CREATE INDEX calls_time ON calls(time);
CREATE TABLE messages (id INTEGER PRIMARY KEY, time TEXT NOT NULL, call_id INTEGER REFERENCES calls(id),
  file TEXT NOT NULL, seconds REAL NOT NULL);
CREATE INDEX messages_call ON messages(call_id);
CREATE INDEX messages_file ON messages(file);
CREATE TABLE dials (id INTEGER PRIMARY KEY, time TEXT NOT NULL, port TEXT NOT NULL, entry INTEGER,
  number TEXT NOT NULL, result TEXT NOT NULL, seconds INTEGER NOT NULL);
INSERT INTO calls VALUES (1, '2026-12-30 10:00:00', '/dev/ttyS0', '123-45-67', '1', NULL, 0, 3, 'done');
INSERT INTO messages VALUES (1, '2026-12-30 10:00:05', 1, '12301000.GSM', 4.5);
PRAGMA user_version = 1;
)sql";

TEST_F(JournalTest, AnOlderJournalIsReadAsItIsAndBroughtUpByAWriter) {
  sql(kVersion1);
  // The page reads it as it is: no heard marks yet, every message counts as heard.
  Journal reader;
  ASSERT_EQ(journalOpenReader(&reader, path.c_str()), JournalResult::Written);
  EXPECT_FALSE(journalHasMarks(&reader));
  std::vector<CallRow> rows;
  // Version 1 has no index on the port, so this filter must work on an old journal without relying
  // on calls_port.
  CallQuery byPort;
  byPort.port = "/dev/ttyS0";
  ASSERT_EQ(journalListCalls(&reader, byPort, &rows), JournalResult::Written);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].message, "12301000.GSM");
  EXPECT_TRUE(rows[0].heard);
  std::vector<std::string> ports;
  ASSERT_EQ(journalPorts(&reader, 8, &ports), JournalResult::Written);
  EXPECT_EQ(ports, std::vector<std::string>{"/dev/ttyS0"});
  journalClose(&reader);
  // Reading must not upgrade: the version is still 1 after the reader has listed calls and ports.
  // The upgrade belongs to connections that may write.
  EXPECT_EQ(scalar("PRAGMA user_version"), "1");

  // Kestrun opening it brings it to this version; the rows stay and new ones follow.
  ASSERT_EQ(journalOpen(&j, path.c_str()), JournalResult::Written);
  EXPECT_EQ(scalar("PRAGMA user_version"), std::to_string(kJournalSchemaVersion));
  // One table and two indexes are added on the way from version 1. sqlite_master lists both kinds,
  // hence the search by name alone.
  EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE name IN ('heard', 'calls_port', 'messages_time')"), "3");
  int64_t id = 0;
  ASSERT_EQ(journalCall(&j, call(at(5, 9, 3), "765-43-21", '2'), &id), JournalResult::Written);
  // Numbering goes on after the old row's id 1, so the messages that already point at old calls
  // stay correct.
  EXPECT_EQ(id, 2);
  EXPECT_EQ(scalar("SELECT group_concat(number, ',') FROM calls"), "123-45-67,765-43-21");
  journalClose(&j);

  // kestrun-web's marks do the same for a journal Kestrun has not opened since.
  std::filesystem::remove(path);
  // The file is made again from the version 1 script, because the one above has already been
  // upgraded and would not exercise the upgrade by journalOpenMarks.
  sql(kVersion1);
  Journal marks;
  ASSERT_EQ(journalOpenMarks(&marks, path.c_str()), JournalResult::Written);
  EXPECT_EQ(scalar("PRAGMA user_version"), std::to_string(kJournalSchemaVersion));
  ASSERT_EQ(journalMarkHeard(&marks, 1, at(6, 8, 0)), JournalResult::Written);
  journalClose(&marks);
  ASSERT_EQ(journalOpenReader(&reader, path.c_str()), JournalResult::Written);
  ASSERT_EQ(journalListCalls(&reader, CallQuery{}, &rows), JournalResult::Written);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].heard);
  journalClose(&reader);
}

// The modem's caller-ID report beside the number read (version 3): written, read back for
// the page, NULL where there was none; a version 2 journal keeps its rows and gains the
// columns.
TEST_F(JournalTest, TheCallerIdReportIsKeptWithTheCall) {
  // Builds a version 2 file from the version 1 script plus the objects version 2 added. The script
  // ends by setting user_version to 1, so the 2 has to be set after it.
  sql(std::string(kVersion1) + "CREATE INDEX calls_port ON calls(port); CREATE INDEX messages_time ON messages(time);"
      " CREATE TABLE heard (message_id INTEGER PRIMARY KEY REFERENCES messages(id), time TEXT NOT NULL);"
      " PRAGMA user_version = 2;");
  Journal reader;
  ASSERT_EQ(journalOpenReader(&reader, path.c_str()), JournalResult::Written);
  std::vector<CallRow> rows;
  ASSERT_EQ(journalListCalls(&reader, CallQuery{}, &rows), JournalResult::Written);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].cidNumber, "");  // a version 2 journal has no report
  journalClose(&reader);

  ASSERT_EQ(journalOpen(&j, path.c_str()), JournalResult::Written);
  EXPECT_EQ(scalar("PRAGMA user_version"), std::to_string(kJournalSchemaVersion));
  // The last three members are the modem's number, name and time, kept apart from the number read
  // in cid_number, cid_name and cid_time. The name is converted from CP866, and the time is stored
  // as the text given.
  CallEvent reported{at(5, 9, 3), "/dev/ttyACM0", "123-45-67", '?', "", false, 0, CallEnd::Done, "",
                     "4951234567", CP866("IVANOV Пётр"), "0105 0903"};
  CallEvent withheld{at(5, 9, 5), "/dev/ttyACM0", "", 0, "", false, 0, CallEnd::Done, "", "P", "", ""};
  // The id pointer may be null when the caller has no use for the new row's id.
  ASSERT_EQ(journalCall(&j, reported, nullptr), JournalResult::Written);
  ASSERT_EQ(journalCall(&j, withheld, nullptr), JournalResult::Written);
  // The first group is the row carried over from the old journal, with NULL in the new columns. In
  // the last, only "P" was reported, so the empty name and time are NULL too.
  EXPECT_EQ(scalar("SELECT group_concat(quote(cid_number) || ' ' || quote(cid_name) || ' ' || quote(cid_time), ';')"
                   " FROM calls"),
            "NULL NULL NULL;'4951234567' 'IVANOV Пётр' '0105 0903';'P' NULL NULL");
  ASSERT_EQ(journalOpenReader(&reader, path.c_str()), JournalResult::Written);
  ASSERT_EQ(journalListCalls(&reader, CallQuery{}, &rows), JournalResult::Written);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].cidNumber, "P");
  EXPECT_EQ(rows[1].cidNumber, "4951234567");
  EXPECT_EQ(rows[1].cidName, "IVANOV Пётр");
  // The carried-over row has NULL here, and the reader gives an empty string, just as it did
  // before the columns existed. The page needs only one test for no report.
  EXPECT_EQ(rows[2].cidNumber, "");
  journalClose(&reader);
}


TEST_F(JournalTest, HeardMarksNeedAJournalKestrunMadeAndKeepTheFirstTime) {
  Journal marks;
  // The marks connection writes, but only to a journal that exists. It fails here and succeeds
  // further down, once journalOpen has made the file.
  EXPECT_EQ(journalOpenMarks(&marks, path.c_str()), JournalResult::Failed);
  EXPECT_FALSE(std::filesystem::exists(path));  // never made by the page
  ASSERT_EQ(journalOpen(&j, path.c_str()), JournalResult::Written);
  int64_t a = 0, b = 0;
  journalCall(&j, call(at(5, 9, 3), "123-45-67", '1'), &a);
  journalMessage(&j, {at(5, 9, 3), a, "01050903.GSM", 4});
  journalCall(&j, call(at(5, 9, 30), "123-45-67", '1'), &b);
  journalMessage(&j, {at(5, 9, 30), b, "01050930.GSM", 4});
  ASSERT_EQ(journalOpenMarks(&marks, path.c_str()), JournalResult::Written);
  Journal reader;
  // Three connections now share the file: j writes calls, marks writes the heard marks and the
  // reader lists. The reader has to see marks committed by another connection.
  ASSERT_EQ(journalOpenReader(&reader, path.c_str()), JournalResult::Written);
  EXPECT_TRUE(journalHasMarks(&reader));
  MessageRow m;
  bool found = false;
  ASSERT_EQ(journalFindMessage(&reader, "01050903.GSM", &m, &found), JournalResult::Written);
  ASSERT_TRUE(found);
  EXPECT_FALSE(m.heard);
  ASSERT_EQ(journalMarkHeard(&marks, m.id, at(6, 10, 0)), JournalResult::Written);
  // Marking a message again succeeds but changes nothing: the time stays that of the first
  // playing, 6 January and not 7 January. The page can therefore mark on each playing without
  // checking first.
  ASSERT_EQ(journalMarkHeard(&marks, m.id, at(7, 10, 0)), JournalResult::Written);
  EXPECT_EQ(scalar("SELECT group_concat(time) FROM heard"), "2027-01-06 10:00:00");
  std::vector<CallRow> rows;
  ASSERT_EQ(journalListCalls(&reader, CallQuery{}, &rows), JournalResult::Written);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FALSE(rows[0].heard);  // the newer message is not played yet
  EXPECT_TRUE(rows[1].heard);
  EXPECT_EQ(rows[1].messageId, m.id);
  // The reader cannot mark.
  EXPECT_EQ(journalMarkHeard(&reader, m.id, at(6, 10, 0)), JournalResult::Failed);
  journalClose(&reader);
  journalClose(&marks);
}

TEST_F(JournalTest, FiltersOfThePage) {
  ASSERT_EQ(journalOpen(&j, path.c_str()), JournalResult::Written);
  int64_t a = 0, b = 0, c = 0, d = 0;
  journalCall(&j, call(at(4, 10, 0), "123-45-67", '1', CP866("Пётр Иванов")), &a);
  journalCall(&j, call(at(4, 11, 0), "765-43-21", '2', "", true, CallEnd::Refused), &b);
  CallEvent other{at(4, 12, 0), "/dev/ttyUSB0", "111-22-33", '1', CP866("ПЕТРОВА"), false, 3, CallEnd::HungUp};
  journalCall(&j, other, &c);
  journalCall(&j, call(at(4, 13, 0), "123-45-67", '1', CP866("Пётр Иванов"), false, CallEnd::Mailbox), &d);
  journalMessage(&j, {at(4, 10, 0), a, "01041000.GSM", 3});

  // Starts from a default CallQuery and changes only the fields the case names. The defaults
  // filter nothing: the case between a and d returns both a refused call and one that was not.
  auto query = [](auto set) {
    CallQuery q;
    set(q);
    return q;
  };
  struct Case {
    const char* what;
    CallQuery q;
    std::vector<int64_t> ids;
  } cases[] = {
      {"name, any case, е for ё", query([](CallQuery& q) { q.name = "петр"; }), {d, c, a}},
      {"name in Latin case", query([](CallQuery& q) { q.name = "ИВАНОВ"; }), {d, a}},
      {"a port", query([](CallQuery& q) { q.port = "/dev/ttyUSB0"; }), {c}},
      {"refused by the black list", query([](CallQuery& q) { q.blacklisted = 1; }), {b}},
      {"not refused", query([](CallQuery& q) { q.blacklisted = 0; }), {d, c, a}},
      {"with a message", query([](CallQuery& q) { q.withMessage = true; }), {a}},
      {"how it ended", query([](CallQuery& q) { q.ended = "hung-up"; }), {c}},
      {"newer than a call (a poll)", query([&](CallQuery& q) { q.after = b; }), {d, c}},
      {"between two calls", query([&](CallQuery& q) { q.after = a; q.before = d; }), {c, b}},
      {"a name and a port", query([](CallQuery& q) { q.name = "петр"; q.port = "/dev/ttyS0"; }), {d, a}},
      {"a name that is SQL", query([](CallQuery& q) { q.name = "' OR 1=1 --"; }), {}},
  };
  for (const Case& k : cases) {
    std::vector<CallRow> rows;
    // Names are compared after folding both sides, so "петр" finds "Пётр Иванов" as well as
    // "ПЕТРОВА". The name made of SQL matches no call, which shows it is taken as text and not as
    // part of the statement.
    ASSERT_EQ(journalListCalls(&j, k.q, &rows), JournalResult::Written) << k.what;
    std::vector<int64_t> ids;
    for (const CallRow& r : rows) ids.push_back(r.id);
    EXPECT_EQ(ids, k.ids) << k.what;
  }
  // The same folding called directly: Cyrillic and Latin capitals become small letters and ё
  // becomes е, while ä passes through unchanged.
  EXPECT_EQ(journalFoldText("ЁЛКА Ёж ZEBRA ä"), "елка еж zebra ä");
}

// The SQL of every query the connection runs, for its plan.
int keepStatement(unsigned, void* context, void* stmt, void*) {
  // Gives the statement with its placeholders, not the bound values, which is why the plans below
  // show "?" and why planOf can prepare the text again.
  const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
  if (text) static_cast<std::vector<std::string>*>(context)->push_back(text);
  return 0;
}

// Asks SQLite how it would run the query, without running it. The placeholders can stay unbound,
// and column 3 of each plan row holds the readable step.
std::string planOf(sqlite3* db, const std::string& query) {
  sqlite3_stmt* st = nullptr;
  std::string plan;
  if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + query).c_str(), -1, &st, nullptr) != SQLITE_OK) return "<error>";
  while (sqlite3_step(st) == SQLITE_ROW) plan += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 3))) + "\n";
  sqlite3_finalize(st);
  return plan;
}

// A deep page costs what the first does: the calls are found by a seek on the id, not by a
// walk from the newest; one line of several is found by its index.
TEST_F(JournalTest, PagesAreSeeksOnTheId) {
  ASSERT_EQ(journalOpen(&j, path.c_str()), JournalResult::Written);
  // Opens j again as a reader, so the plans checked are those of a read connection. The writer's
  // opening has to come first because a reader does not create the file.
  ASSERT_EQ(journalOpenReader(&j, path.c_str()), JournalResult::Written);
  std::vector<std::string> statements;
  // Hooked up after both openings, so the statements that set up the schema are not collected.
  sqlite3_trace_v2(j.db, SQLITE_TRACE_STMT, keepStatement, &statements);
  struct Case {
    const char* what;
    // A before of 100 is the deep page, while the first page leaves it at 0. Both expect
    // "rowid<?", so even the first page has to run with an upper bound on the id.
    CallQuery q;
    const char* inPlan;
  } cases[] = {
      {"first page", CallQuery{}, "SEARCH c USING INTEGER PRIMARY KEY (rowid<?)"},
      {"deep page", CallQuery{50, 100, "", ""}, "SEARCH c USING INTEGER PRIMARY KEY (rowid<?)"},
      {"new calls", [] { CallQuery q; q.after = 7; return q; }(), "SEARCH c USING INTEGER PRIMARY KEY (rowid>? AND rowid<?)"},
      {"one line", [] { CallQuery q; q.port = "/dev/ttyS0"; q.before = 100; return q; }(), "USING INDEX calls_port (port=? AND rowid<?)"},
  };
  for (const Case& k : cases) {
    // Drops the statements of the previous case, so that back() below is the last one this listing
    // ran.
    statements.clear();
    std::vector<CallRow> rows;
    ASSERT_EQ(journalListCalls(&j, k.q, &rows), JournalResult::Written) << k.what;
    ASSERT_FALSE(statements.empty()) << k.what;
    std::string plan = planOf(j.db, statements.back());
    // The expected text is SQLite's own wording and uses the alias c for the calls table. Renaming
    // the alias in the query breaks these checks even if the plan stays as good.
    EXPECT_NE(plan.find(k.inPlan), std::string::npos) << k.what << ":\n" << plan;
    EXPECT_EQ(plan.find("SCAN c"), std::string::npos) << k.what << ":\n" << plan;
  }
}

TEST_F(JournalTest, DialsPortsAndStatistics) {
  ASSERT_EQ(journalOpen(&j, path.c_str()), JournalResult::Written);
  int64_t id = 0;
  journalCall(&j, call(at(3, 23, 59), "999-99-99", '1'), &id);  // the day before the period
  for (int i = 0; i < 3; ++i) journalCall(&j, call(at(4, 10, i), "123-45-67", '1', CP866("Пётр")), &id);
  // After the loop id belongs to the last of the three calls, on /dev/ttyS0. The message carries
  // no port of its own, which matters for the port filter at the end.
  journalMessage(&j, {at(4, 10, 0), id, "01041000.GSM", 3});
  journalCall(&j, call(at(4, 11, 0), "765-43-21", '2', "", true, CallEnd::Refused), &id);
  // Falls on the first minute of the period's last day, and the call after it at noon. Both must
  // be counted, so the end day is included in full.
  CallEvent other{at(6, 0, 0), "/dev/ttyUSB0", "765-43-21", '2', "", true, 3, CallEnd::Refused};
  journalCall(&j, other, &id);
  journalCall(&j, call(at(6, 12, 0), "", 0), &id);
  journalDial(&j, {at(4, 9, 0), "/dev/ttyS0", 2, "7654321", "BUSY", 3});
  journalDial(&j, {at(4, 9, 5), "/dev/ttyUSB0", 0, "1234567", "VCON", 9});

  std::vector<DialRow> dials;
  ASSERT_EQ(journalListDials(&j, 10, 0, "", &dials), JournalResult::Written);
  ASSERT_EQ(dials.size(), 2u);
  EXPECT_EQ(dials[0].number, "1234567");
  // The entry stored as NULL reads back as 0, the value it was written with.
  EXPECT_EQ(dials[0].entry, 0);
  EXPECT_EQ(dials[1].result, "BUSY");
  EXPECT_EQ(dials[1].entry, 2);
  // Lists only dials with an id below the one given, which leaves the older of the two. The size
  // of 1 also shows that the vector is refilled and not added to.
  ASSERT_EQ(journalListDials(&j, 10, dials[0].id, "", &dials), JournalResult::Written);
  EXPECT_EQ(dials.size(), 1u);
  ASSERT_EQ(journalListDials(&j, 10, 0, "/dev/ttyUSB0", &dials), JournalResult::Written);
  ASSERT_EQ(dials.size(), 1u);
  EXPECT_EQ(dials[0].result, "VCON");

  std::vector<std::string> ports;
  ASSERT_EQ(journalPorts(&j, 8, &ports), JournalResult::Written);
  EXPECT_EQ(ports, (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyUSB0"}));
  ASSERT_EQ(journalPorts(&j, 1, &ports), JournalResult::Written);
  EXPECT_EQ(ports.size(), 1u);

  JournalStats st;
  ASSERT_EQ(journalStats(&j, "2027-01-04", "2027-01-06", "", 10, &st), JournalResult::Written);
  // Only days with calls get an entry: 5 January lies inside the period but is absent, so a chart
  // has to fill the gaps itself. The call at 23:59 on 3 January is outside.
  ASSERT_EQ(st.callDays.size(), 2u);
  EXPECT_EQ(st.callDays[0].day, "2027-01-04");
  // Three calls from 123-45-67 and one refused from 765-43-21. Refused calls are part of the
  // total, not beside it.
  EXPECT_EQ(st.callDays[0].calls, 4);
  EXPECT_EQ(st.callDays[0].refused, 1);
  EXPECT_EQ(st.callDays[1].day, "2027-01-06");
  EXPECT_EQ(st.callDays[1].calls, 2);
  ASSERT_EQ(st.messageDays.size(), 1u);
  // For message days the calls member holds the number of messages.
  EXPECT_EQ(st.messageDays[0].calls, 1);
  ASSERT_EQ(st.top.size(), 2u);  // a call without a number is no caller
  EXPECT_EQ(st.top[0].number, "123-45-67");
  EXPECT_EQ(st.top[0].name, "Пётр");
  EXPECT_EQ(st.top[0].calls, 3);
  // The two refusals came on different lines and days, one on /dev/ttyS0 and one on /dev/ttyUSB0.
  // Without a port filter a caller is summed over all of them.
  EXPECT_EQ(st.top[1].refused, 2);
  ASSERT_EQ(journalStats(&j, "2027-01-04", "2027-01-06", "/dev/ttyUSB0", 10, &st), JournalResult::Written);
  ASSERT_EQ(st.callDays.size(), 1u);
  EXPECT_EQ(st.callDays[0].day, "2027-01-06");
  // A message is counted for the port of its call, and that call came on /dev/ttyS0. The empty
  // list also shows that the day left in st by the previous query is cleared.
  EXPECT_TRUE(st.messageDays.empty());
}

}  // namespace
