// A journal in a fresh folder per test, and connections of the test's own to look inside it;
// the rows of any journal read from outside, as another program reads them.
#pragma once
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "journal/journal.h"

namespace kestrun {

// The rows a query gives, each its columns joined by '|' (NULL as "NULL"); none when the
// journal does not open.
inline std::vector<std::string> journalRows(const std::string& db, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
    sqlite3_exec(
        h, sql.c_str(),
        [](void* v, int n, char** values, char**) {
          std::string row;
          for (int i = 0; i < n; ++i) row += std::string(i ? "|" : "") + (values[i] ? values[i] : "NULL");
          static_cast<std::vector<std::string>*>(v)->push_back(row);
          return 0;
        },
        &out, nullptr);
  sqlite3_close(h);
  return out;
}

struct JournalDir : ::testing::Test {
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
  // The first column of the query's first row: "<none>" without a row, "<null>" for NULL,
  // "<error>" when the query does not prepare.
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
};

}  // namespace kestrun
