// The call journal on SQLite: schema creation and versioning, one prepared insert per event
// kind, each in its own short transaction, and the reads of the web page. Failures are kept
// in the record for the caller to report once; nothing is printed here.
#include "journal/journal.h"

#include <sqlite3.h>

#include <cstdio>

#include "core/text.h"

namespace {

// Version 1. Times are local "YYYY-MM-DD HH:MM:SS" text, so that they sort and a day is a
// prefix; names are UTF-8.
constexpr const char* kSchema = R"sql(
CREATE TABLE calls (
  id INTEGER PRIMARY KEY,
  time TEXT NOT NULL,
  port TEXT NOT NULL,
  number TEXT,
  category TEXT,
  name TEXT,
  blacklisted INTEGER NOT NULL,
  request_method INTEGER,
  ended TEXT NOT NULL
);
CREATE INDEX calls_time ON calls(time);
CREATE TABLE messages (
  id INTEGER PRIMARY KEY,
  time TEXT NOT NULL,
  call_id INTEGER REFERENCES calls(id),
  file TEXT NOT NULL,
  seconds REAL NOT NULL
);
CREATE INDEX messages_call ON messages(call_id);
CREATE INDEX messages_file ON messages(file);
CREATE TABLE dials (
  id INTEGER PRIMARY KEY,
  time TEXT NOT NULL,
  port TEXT NOT NULL,
  entry INTEGER,
  number TEXT NOT NULL,
  result TEXT NOT NULL,
  seconds INTEGER NOT NULL
);
PRAGMA user_version = 1;
)sql";

static_assert(kJournalSchemaVersion == 1, "kSchema creates version 1");

std::string timeText(const DateTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

JournalResult fail(Journal* j, const char* what) {
  j->error = j->path + ": " + what;
  if (j->db) {
    j->error += ": ";
    j->error += sqlite3_errmsg(j->db);
  }
  if (!j->failing) j->failureTaken = false;  // a new outage is reported again
  j->failing = true;
  return JournalResult::failed;
}

JournalResult succeeded(Journal* j) {
  j->failing = false;
  return JournalResult::written;
}

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

int userVersion(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  int version = -1;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    version = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  return version;
}

// Creates the tables of a new journal; two writers starting together create them once.
bool createSchema(sqlite3* db) {
  if (!exec(db, "BEGIN IMMEDIATE")) return false;
  if (userVersion(db) == 0 && !exec(db, kSchema)) {
    exec(db, "ROLLBACK");
    return false;
  }
  return exec(db, "COMMIT");
}

// Binds a text, or NULL when it is empty.
void bindText(sqlite3_stmt* st, int index, std::string_view text) {
  if (text.empty()) sqlite3_bind_null(st, index);
  else sqlite3_bind_text(st, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Runs a bound insert as its own transaction (autocommit) and resets it.
bool runInsert(sqlite3_stmt* st) {
  int rc = sqlite3_step(st);
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  return rc == SQLITE_DONE;
}

std::string columnText(sqlite3_stmt* st, int column) {
  const unsigned char* text = sqlite3_column_text(st, column);
  return text ? reinterpret_cast<const char*>(text) : std::string();
}

// Fails with what, then closes the connection (the error text is taken before).
JournalResult dropConnection(Journal* j, const char* what) {
  JournalResult r = fail(j, what);
  for (sqlite3_stmt** st : {&j->insertCall, &j->insertMessage, &j->insertDial}) {
    sqlite3_finalize(*st);
    *st = nullptr;
  }
  sqlite3_close(j->db);
  j->db = nullptr;
  return r;
}

// The version is the whole story here, not SQLite's last word.
JournalResult refuseVersion(Journal* j, const char* what) {
  JournalResult r = dropConnection(j, what);
  j->error = j->path + ": " + what;
  return r;
}

JournalResult openConnection(Journal* j, const char* path, int flags, int busyTimeoutMs) {
  journalClose(j);
  *j = Journal{};  // a new open is a new start: its failure is reported again
  j->path = path ? path : "";
  if (j->path.empty()) return JournalResult::off;
  if (sqlite3_open_v2(path, &j->db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
    return dropConnection(j, "cannot be opened");
  sqlite3_busy_timeout(j->db, busyTimeoutMs);
  sqlite3_extended_result_codes(j->db, 1);
  return JournalResult::written;
}

}  // namespace

const char* journalEndWord(CallEnd end) {
  switch (end) {
    case CallEnd::done: return "done";
    case CallEnd::refused: return "refused";
    case CallEnd::hungUp: return "hung-up";
    case CallEnd::interrupted: return "interrupted";
    case CallEnd::mailbox: return "mailbox";
    case CallEnd::speakerphone: return "speakerphone";
    case CallEnd::modemFailed: return "modem-failed";
  }
  return "done";
}

JournalResult journalOpen(Journal* j, const char* path, int busyTimeoutMs) {
  JournalResult r = openConnection(j, path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, busyTimeoutMs);
  if (r != JournalResult::written) return r;
  sqlite3* db = j->db;
  // WAL: readers (the web page) never block the writer, and a commit costs one append.
  // synchronous NORMAL: no fsync per commit; a power cut may lose the last rows, never the file.
  sqlite3_stmt* st = nullptr;
  bool wal = sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL", -1, &st, nullptr) == SQLITE_OK &&
             sqlite3_step(st) == SQLITE_ROW &&
             sqlite3_stricmp(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "wal") == 0;
  sqlite3_finalize(st);
  if (!wal) return dropConnection(j, "cannot be switched to WAL mode");
  if (!exec(db, "PRAGMA synchronous=NORMAL")) return dropConnection(j, "cannot be set up");
  int version = userVersion(db);
  if (version < 0) return dropConnection(j, "cannot be read");
  if (version == 0 && !createSchema(db)) return dropConnection(j, "tables cannot be created");
  version = userVersion(db);
  if (version != kJournalSchemaVersion) {
    char what[96];
    std::snprintf(what, sizeof what, "schema version %d, this program writes version %d", version,
                  kJournalSchemaVersion);
    return refuseVersion(j, what);
  }
  const char* inserts[3] = {
      ("INSERT INTO calls(time,port,number,category,name,blacklisted,request_method,ended)"
       " VALUES(?,?,?,?,?,?,?,?)"),
      "INSERT INTO messages(time,call_id,file,seconds) VALUES(?,?,?,?)",
      "INSERT INTO dials(time,port,entry,number,result,seconds) VALUES(?,?,?,?,?,?)"};
  sqlite3_stmt** targets[3] = {&j->insertCall, &j->insertMessage, &j->insertDial};
  for (int i = 0; i < 3; ++i)
    if (sqlite3_prepare_v3(db, inserts[i], -1, SQLITE_PREPARE_PERSISTENT, targets[i], nullptr) !=
        SQLITE_OK)
      return dropConnection(j, "tables do not match this program");
  return succeeded(j);
}

JournalResult journalOpenReader(Journal* j, const char* path, int busyTimeoutMs) {
  // Read-write without CREATE, then query_only: a WAL reader needs to write the shared-memory
  // index, which a read-only connection may not be able to create.
  JournalResult r = openConnection(j, path, SQLITE_OPEN_READWRITE, busyTimeoutMs);
  if (r != JournalResult::written) return r;
  if (!exec(j->db, "PRAGMA query_only=1")) return dropConnection(j, "cannot be set up");
  int version = userVersion(j->db);
  if (version < 0) return dropConnection(j, "cannot be read");
  if (version > kJournalSchemaVersion) {
    char what[96];
    std::snprintf(what, sizeof what, "schema version %d is newer than this program's %d", version,
                  kJournalSchemaVersion);
    return refuseVersion(j, what);
  }
  return succeeded(j);
}

void journalClose(Journal* j) {
  for (sqlite3_stmt** st : {&j->insertCall, &j->insertMessage, &j->insertDial}) {
    sqlite3_finalize(*st);
    *st = nullptr;
  }
  if (j->db) sqlite3_close(j->db);
  j->db = nullptr;
}

// A journal configured but not open has failed (and said so once); one not configured is off.
static JournalResult notOpen(const Journal* j) {
  return j->path.empty() ? JournalResult::off : JournalResult::failed;
}

JournalResult journalCall(Journal* j, const CallEvent& e, int64_t* id) {
  if (id) *id = 0;
  if (!j->db || !j->insertCall) return notOpen(j);
  sqlite3_stmt* st = j->insertCall;
  std::string time = timeText(e.time);
  std::string name = kestrun::cp866ToUtf8(e.name);
  char category[2] = {e.category, 0};
  bindText(st, 1, time);
  bindText(st, 2, e.port);
  bindText(st, 3, e.number);
  bindText(st, 4, e.category ? std::string_view(category, 1) : std::string_view());
  bindText(st, 5, name);
  sqlite3_bind_int(st, 6, e.blacklisted ? 1 : 0);
  if (e.requestMethod > 0) sqlite3_bind_int(st, 7, e.requestMethod);
  else sqlite3_bind_null(st, 7);
  bindText(st, 8, journalEndWord(e.end));
  if (!runInsert(st)) return fail(j, "call not written");
  if (id) *id = sqlite3_last_insert_rowid(j->db);
  return succeeded(j);
}

JournalResult journalMessage(Journal* j, const MessageEvent& e) {
  if (!j->db || !j->insertMessage) return notOpen(j);
  sqlite3_stmt* st = j->insertMessage;
  std::string time = timeText(e.time);
  bindText(st, 1, time);
  if (e.callId > 0) sqlite3_bind_int64(st, 2, e.callId);
  else sqlite3_bind_null(st, 2);
  bindText(st, 3, e.file);
  sqlite3_bind_double(st, 4, e.seconds);
  if (!runInsert(st)) return fail(j, "message not written");
  return succeeded(j);
}

JournalResult journalDial(Journal* j, const DialEvent& e) {
  if (!j->db || !j->insertDial) return notOpen(j);
  sqlite3_stmt* st = j->insertDial;
  std::string time = timeText(e.time);
  bindText(st, 1, time);
  bindText(st, 2, e.port);
  if (e.entry > 0) sqlite3_bind_int(st, 3, e.entry);
  else sqlite3_bind_null(st, 3);
  bindText(st, 4, e.number);
  bindText(st, 5, e.result);
  sqlite3_bind_int(st, 6, e.seconds);
  if (!runInsert(st)) return fail(j, "dial attempt not written");
  return succeeded(j);
}

bool journalTakeFailure(Journal* j, std::string* what) {
  if (!j->failing || j->failureTaken) return false;
  j->failureTaken = true;
  if (what) *what = j->error;
  return true;
}

JournalResult journalListCalls(Journal* j, const CallQuery& q, std::vector<CallRow>* rows) {
  rows->clear();
  if (!j->db) return notOpen(j);
  // The call's newest message, and only while no later row names the same file (a name
  // taken again a year on belongs to the later call).
  static const char* kSql =
      "SELECT c.id, c.time, c.port, c.number, c.category, c.name, c.blacklisted,"
      " c.request_method, c.ended, m.file, m.seconds FROM calls c"
      " LEFT JOIN messages m ON m.id = (SELECT max(id) FROM messages WHERE call_id = c.id)"
      "  AND NOT EXISTS (SELECT 1 FROM messages n WHERE n.file = m.file AND n.id > m.id)"
      " WHERE (?1 = 0 OR c.id < ?1)"
      "  AND (?2 IS NULL OR instr(replace(c.number, '-', ''), ?2) > 0)"
      "  AND (?3 IS NULL OR substr(c.time, 1, 10) = ?3)"
      " ORDER BY c.id DESC LIMIT ?4";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(j->db, kSql, -1, &st, nullptr) != SQLITE_OK) return fail(j, "calls not read");
  sqlite3_bind_int64(st, 1, q.before > 0 ? q.before : 0);
  bindText(st, 2, q.digits);
  bindText(st, 3, q.date);
  sqlite3_bind_int(st, 4, q.limit);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    CallRow r;
    r.id = sqlite3_column_int64(st, 0);
    r.time = columnText(st, 1);
    r.port = columnText(st, 2);
    r.number = columnText(st, 3);
    r.category = columnText(st, 4);
    r.name = columnText(st, 5);
    r.blacklisted = sqlite3_column_int(st, 6) != 0;
    r.requestMethod = sqlite3_column_int(st, 7);
    r.ended = columnText(st, 8);
    r.message = columnText(st, 9);
    r.messageSeconds = sqlite3_column_double(st, 10);
    rows->push_back(std::move(r));
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) return fail(j, "calls not read");
  return succeeded(j);
}

JournalResult journalFindMessage(Journal* j, std::string_view file, MessageRow* row, bool* found) {
  *found = false;
  if (!j->db) return notOpen(j);
  static const char* kSql =
      "SELECT m.file, m.time, m.seconds, m.call_id, c.number, c.name FROM messages m"
      " LEFT JOIN calls c ON c.id = m.call_id WHERE m.file = ?1 ORDER BY m.id DESC LIMIT 1";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(j->db, kSql, -1, &st, nullptr) != SQLITE_OK) return fail(j, "messages not read");
  bindText(st, 1, file);
  int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) {
    *found = true;
    row->file = columnText(st, 0);
    row->time = columnText(st, 1);
    row->seconds = sqlite3_column_double(st, 2);
    row->callId = sqlite3_column_int64(st, 3);
    row->number = columnText(st, 4);
    row->name = columnText(st, 5);
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(j, "messages not read");
  return succeeded(j);
}
