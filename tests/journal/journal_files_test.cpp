// The journal's files through the platform: a write the backend fails is the journal's
// failure (reported once, nothing kept of the failed row, the next row written, the file
// sound); its locks hold against another connection of this program, another program on the
// same VFS and another program on SQLite's own file layer; and Kestrun goes on through a
// journal that fails to take a call's row.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/startup.h"
#include "platform/simulated.h"
#include "core/screen.h"
#include "core/text.h"
#include "journal/journal.h"
#include "platform/platform.h"
#include "support/failing_files.h"
#include "support/run_sim.h"

using namespace kestrun;

namespace {

CallEvent call(int minute, std::string_view number) {
  return CallEvent{DateTime{2027, 1, 5, 9, minute, 0, 2}, "/dev/ttyS0", number, '1', "", false, 3, CallEnd::Done};
}

// SQLite's own file layer, as the sqlite3 program or another tool reads the journal.
std::string scalar(const std::string& path, const std::string& query) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  std::string out = "<error>";
  if (sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

struct JournalFiles : ::testing::Test {
  std::string dir, path;
  const PlatformBackend* before = nullptr;
  PlatformBackend faulty{};
  void SetUp() override {
    char tmpl[] = "/tmp/kestrun-journal-files-XXXXXX";
    dir = mkdtemp(tmpl);
    path = dir + "/journal.db";
    before = platform;
  }
  void TearDown() override {
    platform = before;
    std::filesystem::remove_all(dir);
  }
  // From now on the files go through a backend whose writes fail by failing::rules(); the
  // writes to the file named so are counted from its open on (none fails yet).
  void useFaultyFiles(const std::string& counted) {
    faulty = failing::wrap(quietBackend());
    failing::rules() = failing::failOn(counted, 0);
    platform = &faulty;
  }
  // Writes the backend took so far for the file whose path ends with suffix.
  static int writesTo(const std::string& suffix) {
    for (const auto& [file, open] : failing::openFiles())
      if (failing::endsWith(open.path, suffix)) return open.writes;
    return -1;
  }
};

TEST_F(JournalFiles, AWriteTheBackendFailsIsTheJournalsFailureReportedOnce) {
  struct Case {
    const char* what;
    int nth;           // which write of the row fails, counted from the row's first
    int64_t room;      // or the disk is full after so many bytes (-1: not)
    const char* says;  // SQLite's word for it
  } cases[] = {
      {"the row's first write", 1, -1, "disk I/O error"},
      {"a later write of the row", 2, -1, "disk I/O error"},
      {"a full disk", 0, 0, "database or disk is full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    useFaultyFiles("journal.db-wal");
    Journal j;
    ASSERT_EQ(journalOpen(&j, path.c_str()), JournalResult::Written);
    int64_t id = 0;
    ASSERT_EQ(journalCall(&j, call(1, "111-11-11"), &id), JournalResult::Written);
    const int sofar = writesTo("journal.db-wal");
    ASSERT_GT(sofar, 0) << "the WAL is written through the platform";
    failing::rules() = failing::failOn("journal.db-wal", c.nth > 0 ? sofar + c.nth : 0, c.room);

    EXPECT_EQ(journalCall(&j, call(2, "222-22-22"), &id), JournalResult::Failed);
    EXPECT_GT(failing::rules().failed, 0);
    std::string what;
    ASSERT_TRUE(journalTakeFailure(&j, &what));
    EXPECT_NE(what.find(path + ": call not written: " + c.says), std::string::npos) << what;
    EXPECT_FALSE(journalTakeFailure(&j, &what)) << "reported once";

    // The disk is well again: the next row goes in, no report for it.
    failing::rules() = failing::Rules{};
    EXPECT_EQ(journalCall(&j, call(3, "333-33-33"), &id), JournalResult::Written);
    EXPECT_FALSE(journalTakeFailure(&j, &what));
    journalClose(&j);
    platform = before;
    EXPECT_EQ(scalar(path, "SELECT group_concat(number, ' ') FROM calls"), "111-11-11 333-33-33");
    EXPECT_EQ(scalar(path, "PRAGMA integrity_check"), "ok");
  }
}

// Another program holding the journal's write lock keeps this one's row out until the busy
// timeout, whichever file layer it uses; once it lets go, the row goes in.
TEST_F(JournalFiles, AnotherProgramsWriteLockHoldsTheRowOut) {
  for (bool ownLayer : {true, false}) {
    SCOPED_TRACE(ownLayer ? "another Kestrun" : "SQLite's own file layer");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    Journal j;
    ASSERT_EQ(journalOpen(&j, path.c_str(), 50), JournalResult::Written);
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    pid_t pid = fork();
    if (pid == 0) {
      Journal other;
      sqlite3* db = nullptr;
      bool ok = ownLayer ? journalOpen(&other, path.c_str()) == JournalResult::Written
                         : sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
      if (ownLayer) db = other.db;
      char go = 0;
      ok = ok && sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK &&
                sqlite3_exec(db, "INSERT INTO dials(time,port,number,result,seconds) VALUES('t','p','1','BUSY',1)",
                             nullptr, nullptr, nullptr) == SQLITE_OK;
      if (write(toParent[1], ok ? "1" : "0", 1) != 1 || read(toChild[0], &go, 1) != 1) ok = false;
      ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
      if (ownLayer) journalClose(&other);
      else sqlite3_close(db);
      _exit(ok ? 0 : 1);
    }
    char held = 0;
    ASSERT_EQ(read(toParent[0], &held, 1), 1);
    ASSERT_EQ(held, '1');
    int64_t id = 0;
    EXPECT_EQ(journalCall(&j, call(1, "111-11-11"), &id), JournalResult::Failed);
    std::string what;
    EXPECT_TRUE(journalTakeFailure(&j, &what));
    EXPECT_NE(what.find("locked"), std::string::npos) << what;
    ASSERT_EQ(write(toChild[1], "g", 1), 1);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(journalCall(&j, call(2, "222-22-22"), &id), JournalResult::Written);
    // Each sees the other's rows.
    EXPECT_EQ(scalar(path, "SELECT count(*) FROM dials"), "1");
    journalClose(&j);
    EXPECT_EQ(scalar(path, "SELECT count(*) FROM calls"), "1");
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
  }
}

// Writers in two programs and two connections of this one, each a row at a time as fast as it
// can, with readers beside them: every row arrives once and the file stays sound.
TEST_F(JournalFiles, WritersInManyConnectionsLoseNoRow) {
  constexpr int kRows = 150;
  Journal first;
  ASSERT_EQ(journalOpen(&first, path.c_str(), 10000), JournalResult::Written);
  // A child's rows; its exit code says what failed (0 nothing).
  auto writer = [&](const char* number, bool ownLayer) {
    {
      if (!ownLayer) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 1;
        sqlite3_busy_timeout(db, 10000);
        std::string insert = std::string("INSERT INTO calls(time,port,number,blacklisted,ended)"
                                         " VALUES('2027-01-05 09:00:00','p','") + number + "',0,'done')";
        for (int i = 0; i < kRows; ++i)
          if (sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return 2;
        sqlite3_close(db);
        return 0;
      }
      Journal j;
      if (journalOpen(&j, path.c_str(), 10000) != JournalResult::Written) return 1;
      Journal reader;
      if (journalOpenReader(&reader, path.c_str(), 10000) != JournalResult::Written) return 3;
      std::vector<CallRow> rows;
      int64_t id = 0;
      for (int i = 0; i < kRows; ++i) {
        if (journalCall(&j, call(i % 60, number), &id) != JournalResult::Written) return 2;
        if (journalListCalls(&reader, CallQuery{}, &rows) != JournalResult::Written) return 4;
      }
      journalClose(&reader);
      journalClose(&j);
      return 0;
    }
  };
  // Two programs on this VFS, one on SQLite's own layer, and this program's connection, all
  // at once.
  pid_t pids[3];
  const char* numbers[3] = {"100-00-01", "100-00-02", "100-00-03"};
  for (int k = 0; k < 3; ++k) {
    pids[k] = fork();
    if (pids[k] == 0) _exit(writer(numbers[k], k < 2));
  }
  Journal second;
  ASSERT_EQ(journalOpen(&second, path.c_str(), 10000), JournalResult::Written);
  int64_t id = 0;
  for (int i = 0; i < kRows; ++i) {
    ASSERT_EQ(journalCall(i % 2 ? &first : &second, call(i % 60, "100-00-04"), &id), JournalResult::Written) << i;
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  journalClose(&second);
  journalClose(&first);
  EXPECT_EQ(scalar(path, "SELECT group_concat(n, ' ') FROM (SELECT number || ':' || count(*) AS n FROM calls"
                         " GROUP BY number ORDER BY number)"),
            "100-00-01:150 100-00-02:150 100-00-03:150 100-00-04:150");
  EXPECT_EQ(scalar(path, "PRAGMA integrity_check"), "ok");
}

// Kestrun with a journal whose file refuses the first call's row: the failure is in the log
// once, the calls go on as they did, and the second call's row is written.
TEST_F(JournalFiles, KestrunGoesOnWhenTheJournalRefusesARow) {
  // How many writes a journal's opening makes, so that the first row's is the next.
  useFaultyFiles("probe.db-wal");
  Journal probe;
  ASSERT_EQ(journalOpen(&probe, (dir + "/probe.db").c_str()), JournalResult::Written);
  const int opening = writesTo("probe.db-wal");
  journalClose(&probe);
  ASSERT_GT(opening, 0);
  platform = before;

  struct Outcome {
    int exitCode = -1;
    std::string log, transcript, calls;
  };
  auto runKestrunWith = [&](const failing::Rules& rules) {
    Outcome out;
    std::string run = dir + "/run";
    std::filesystem::remove_all(run);
    std::filesystem::create_directories(run);
    simrun::writeFile(run + "/KESTRUN.CFG",
                      simrun::dosText("LogFile kestrun.log\nRings 1\nMode 1\nCallCircle 0\nJournal journal.db\n"));
    simrun::writeFile(run + "/call.scn",
                      "start 2026-07-31 14:25:00\nend 60\n"
                      "call 2\n  rings 2\n  number 1234567 1\n  hangup 10\n"
                      "call 30\n  rings 2\n  number 7654321 2\n  hangup 10\n");
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd) || chdir(run.c_str()) != 0) return out;
    std::string error;
    const PlatformBackend* sim = simBackend("call.scn", &error);
    EXPECT_NE(sim, nullptr) << error;
    if (sim) {
      static PlatformBackend spy;
      spy = failing::wrap(sim);
      failing::rules() = rules;
      platform = &spy;
      simSetOutputDir(".");
      CommandLine line;
      line.configNamed = true;
      line.config = "KESTRUN.CFG";
      out.exitCode = runKestrun(line);
      presentScreen();
      simFinish();
      platform = before;
      out.log = simrun::readFile("kestrun.log");
      out.transcript = simrun::readFile("transcript.txt");
      out.calls = scalar("journal.db", "SELECT group_concat(number, ' ') FROM calls");
    }
    if (chdir(cwd) != 0) ADD_FAILURE() << "cannot return to " << cwd;
    return out;
  };
  Outcome good = runKestrunWith({});
  ASSERT_EQ(good.exitCode, 0) << good.log;
  ASSERT_EQ(good.calls, "123-45-67 765-43-21");
  Outcome bad = runKestrunWith(failing::failOn("journal.db-wal", opening + 1));
  EXPECT_EQ(bad.exitCode, 0);
  EXPECT_EQ(bad.calls, "765-43-21");
  EXPECT_EQ(bad.transcript, good.transcript) << "the modem was told the same things at the same times";
  const std::string report =
      kestrun::utf8ToCp866("! Журнал звонков недоступен: journal.db: call not written: disk I/O error\r\n");
  const size_t at = bad.log.find(report);
  ASSERT_NE(at, std::string::npos) << kestrun::cp866ToUtf8(bad.log);
  EXPECT_EQ(bad.log.find(report, at + 1), std::string::npos) << "reported once";
  // Without its line, the log is the good run's.
  const size_t start = bad.log.rfind('\n', at) + 1;
  EXPECT_EQ(bad.log.substr(0, start) + bad.log.substr(at + report.size()), good.log);
}

}  // namespace
