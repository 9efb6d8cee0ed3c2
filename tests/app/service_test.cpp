// The journal as the service keeps it while Kestrun runs: a journal file deleted or renamed
// away between two events is noticed before the next row, said once, and begun anew under
// its name; the rows go on into the new file.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/service.h"
#include "support/fake_platform.h"
#include "support/journal_dir.h"
#include "support/program_state.h"
#include "support/temp_log.h"

using namespace kestrun;

namespace {

// Sorting by id gives the rows a fixed order, so the tests can compare whole vectors, not just
// look for a number.
std::vector<std::string> callNumbers(const std::string& db) {
  return journalRows(db, "SELECT number FROM calls ORDER BY id");
}

// Events differ only in the caller's number, which is how a test tells the rows apart. snprintf
// cuts a number too long for the field and still ends it with a zero.
LineEvent call(const char* number) {
  LineEvent e{};
  e.kind = EventKind::Call;
  e.time = DateTime{2026, 12, 25, 10, 30, 0, 5, 180};
  std::snprintf(e.port, sizeof e.port, "/dev/ttyUSB0");
  std::snprintf(e.caller, sizeof e.caller, "%s", number);
  e.category = '1';
  return e;
}

class JournalKept : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::install();
    testprogram::resetProgram();
    // mkdtemp writes the folder's real name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/kestrun-service-XXXXXX";
    dir = mkdtemp(tmpl);
    path = dir + "/journal.db";
    settings.Journal = path;
    log = std::make_unique<testlog::TempLog>();
    serviceOpen(&service, nullptr, settings);
  }
  void TearDown() override {
    // The service is closed while its log and folder still exist; both go only afterwards.
    serviceClose(&service);
    log.reset();
    testprogram::resetProgram();
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  void removeJournal() {
    // SQLite's write-ahead companions go with the database, so nothing of the old journal stays
    // beside the new one. A missing file is no matter: remove's result is not looked at.
    for (const char* tail : {"", "-wal", "-shm"}) std::remove((path + tail).c_str());
  }
  int told() const {
    const std::string said = "! Журнал звонков " + path + " удалён, начат новый\r\n";
    int n = 0;
    // Counts over the whole log since SetUp, so a second deletion in the same test brings 2, not
    // 1.
    for (size_t at = log->text().find(said); at != std::string::npos; at = log->text().find(said, at + 1)) ++n;
    return n;
  }

  std::string dir, path;
  Settings settings;
  Service service;
  std::unique_ptr<testlog::TempLog> log;
};

TEST_F(JournalKept, ADeletedJournalIsToldOnceAndBegunAnew) {
  serviceEvent(&service, call("111-11-11"));
  ASSERT_EQ(callNumbers(path), (std::vector<std::string>{"111-11-11"}));
  EXPECT_EQ(told(), 0);
  // The service is still open here. On POSIX a deleted file lives on for whoever holds it open, so
  // writes to it would succeed and be lost.
  removeJournal();
  serviceEvent(&service, call("222-22-22"));
  serviceEvent(&service, call("333-33-33"));
  EXPECT_EQ(callNumbers(path), (std::vector<std::string>{"222-22-22", "333-33-33"}));
  EXPECT_EQ(told(), 1) << log->text();
  EXPECT_EQ(log->text().find("недоступен"), std::string::npos) << log->text();
  // Each deletion is a new one.
  removeJournal();
  serviceEvent(&service, call("444-44-44"));
  EXPECT_EQ(callNumbers(path), (std::vector<std::string>{"444-44-44"}));
  EXPECT_EQ(told(), 2);
}

TEST_F(JournalKept, AJournalRenamedAwayIsLeftAsItIsAndBegunAnew) {
  serviceEvent(&service, call("111-11-11"));
  // An open handle follows a renamed file, so 222-22-22 could land in old.db; the next check wants
  // it under the journal's own name.
  ASSERT_EQ(std::rename(path.c_str(), (dir + "/old.db").c_str()), 0);
  serviceEvent(&service, call("222-22-22"));
  EXPECT_EQ(callNumbers(path), (std::vector<std::string>{"222-22-22"}));
  EXPECT_EQ(told(), 1);
}

}  // namespace
