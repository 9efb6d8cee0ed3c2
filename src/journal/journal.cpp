// The call journal on SQLite: schema creation and versioning, one prepared insert per event
// kind, each in its own short transaction, and the reads of the web page. Failures are kept
// in the record for the caller to report once; nothing is printed here.
#include "journal/journal.h"

#include <sqlite3.h>

#include <cstdio>

#include "core/text.h"
#include "journal/platformvfs.h"

namespace kestrun {

namespace {

// Version 1, as the first writer made it. Times are local "YYYY-MM-DD HH:MM:SS" text, so that
// they sort and a day is a prefix; names are UTF-8.
constexpr const char* kSchemaVersion1 = R"sql(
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
  return JournalResult::Failed;
}

JournalResult succeeded(Journal* j) {
  j->failing = false;
  return JournalResult::Written;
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

// The steps from each version to the next, in order: kUpgrades[0] makes version 2 of version
// 1. A new journal is made as version 1 and taken up the same steps, so that a journal made
// new and one brought up from an old one are the same. A step only adds; each is a function
// of its own that ends by setting its version, inside the one transaction of prepareSchema.
// 2: the page's filter by port over a journal of several lines, its statistics of messages by
// day, and its heard marks (written by kestrun-web only).
bool upgradeToPortsAndMarks(sqlite3* db) {
  return exec(db, R"sql(
CREATE INDEX calls_port ON calls(port);
CREATE INDEX messages_time ON messages(time);
CREATE TABLE heard (
  message_id INTEGER PRIMARY KEY REFERENCES messages(id),
  time TEXT NOT NULL
);
PRAGMA user_version = 2;
)sql");
}

// 3: the screening's verdict of each call, and the calls of a number by time, for the
// challenge's memory. Calls written before have no verdict (NULL).
bool upgradeToScreening(sqlite3* db) {
  return exec(db, R"sql(
ALTER TABLE calls ADD COLUMN screen TEXT;
CREATE INDEX calls_number ON calls(number, time);
PRAGMA user_version = 3;
)sql");
}

// 4: the modem's caller-ID report beside the number read (V.253 modems): the whole number
// (or P, O), the name, the exchange's date and time.
bool upgradeToCallerId(sqlite3* db) {
  return exec(db, R"sql(
ALTER TABLE calls ADD COLUMN cid_number TEXT;
ALTER TABLE calls ADD COLUMN cid_name TEXT;
ALTER TABLE calls ADD COLUMN cid_time TEXT;
PRAGMA user_version = 4;
)sql");
}

using Upgrade = bool (*)(sqlite3* db);
constexpr Upgrade kUpgrades[] = {
    upgradeToPortsAndMarks,
    upgradeToScreening,
    upgradeToCallerId,
};

static_assert(kJournalSchemaVersion == 1 + sizeof kUpgrades / sizeof kUpgrades[0],
              "one upgrade step per version after the first");

// Makes the tables of a new journal, or brings an older one up to this version, in one
// transaction: two programs starting together do it once. false when a step failed (nothing
// of it stays).
bool prepareSchema(sqlite3* db) {
  if (!exec(db, "BEGIN IMMEDIATE")) return false;
  int version = userVersion(db);
  bool ok = version >= 0 && (version != 0 || exec(db, kSchemaVersion1));
  for (int v = version == 0 ? 1 : version; ok && v >= 1 && v < kJournalSchemaVersion; ++v)
    ok = kUpgrades[v - 1](db);
  if (!ok) {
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
  for (sqlite3_stmt** st : {&j->insertCall, &j->insertMessage, &j->insertDial, &j->insertHeard}) {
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
  if (j->path.empty()) return JournalResult::Off;
  // Its files go through the platform's file services, as every file of the program does.
  if (sqlite3_open_v2(path, &j->db, flags | SQLITE_OPEN_NOMUTEX, platformVfsName()) != SQLITE_OK)
    return dropConnection(j, "cannot be opened");
  sqlite3_busy_timeout(j->db, busyTimeoutMs);
  sqlite3_extended_result_codes(j->db, 1);
  return JournalResult::Written;
}

// The next character of UTF-8 text as a code point (a broken byte as itself).
uint32_t utf8CodePoint(std::string_view s, size_t* at) {
  unsigned char c = static_cast<unsigned char>(s[*at]);
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  if (extra && *at + static_cast<size_t>(extra) >= s.size()) extra = 0;
  for (int i = 1; i <= extra; ++i)
    if ((static_cast<unsigned char>(s[*at + static_cast<size_t>(i)]) & 0xC0) != 0x80) extra = 0;
  uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[*at + static_cast<size_t>(i)]) & 0x3F);
  *at += static_cast<size_t>(extra) + 1;
  return cp;
}

void appendUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}


// kestrun_fold(text) in SQL: journalFoldText, for the name filter.
void foldFunction(sqlite3_context* context, int, sqlite3_value** values) {
  const unsigned char* text = sqlite3_value_text(values[0]);
  if (!text) {
    sqlite3_result_null(context);
    return;
  }
  std::string folded = journalFoldText(reinterpret_cast<const char*>(text));
  sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

// The functions the reads use, on every connection.
bool addFunctions(sqlite3* db) {
  return sqlite3_create_function(db, "kestrun_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, foldFunction,
                                 nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

const char* journalEndWord(CallEnd end) {
  switch (end) {
    case CallEnd::Done: return "done";
    case CallEnd::Refused: return "refused";
    case CallEnd::HungUp: return "hung-up";
    case CallEnd::Interrupted: return "interrupted";
    case CallEnd::Mailbox: return "mailbox";
    case CallEnd::Speakerphone: return "speakerphone";
    case CallEnd::ModemFailed: return "modem-failed";
  }
  return "done";
}

JournalResult journalOpen(Journal* j, const char* path, int busyTimeoutMs) {
  JournalResult r = openConnection(j, path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, busyTimeoutMs);
  if (r != JournalResult::Written) return r;
  sqlite3* db = j->db;
  // WAL: readers (the web page) never block the writer, and a commit costs one append.
  // synchronous NORMAL: no fsync per commit; a power cut may lose the last rows, never the file.
  sqlite3_stmt* st = nullptr;
  bool wal = sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL", -1, &st, nullptr) == SQLITE_OK &&
             sqlite3_step(st) == SQLITE_ROW &&
             sqlite3_stricmp(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "wal") == 0;
  sqlite3_finalize(st);
  if (!wal) return dropConnection(j, "cannot be switched to WAL mode");
  if (!exec(db, "PRAGMA synchronous=NORMAL") || !addFunctions(db)) return dropConnection(j, "cannot be set up");
  int version = userVersion(db);
  if (version < 0) return dropConnection(j, "cannot be read");
  if (version < kJournalSchemaVersion && !prepareSchema(db))
    return dropConnection(j, version == 0 ? "tables cannot be created" : "cannot be brought to this version");
  version = userVersion(db);
  j->version = version;
  if (version != kJournalSchemaVersion) {
    char what[96];
    std::snprintf(what, sizeof what, "schema version %d, this program writes version %d", version,
                  kJournalSchemaVersion);
    return refuseVersion(j, what);
  }
  const char* inserts[3] = {
      ("INSERT INTO calls(time,port,number,category,name,blacklisted,request_method,ended,screen,cid_number,"
       "cid_name,cid_time) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)"),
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
  if (r != JournalResult::Written) return r;
  if (!exec(j->db, "PRAGMA query_only=1") || !addFunctions(j->db)) return dropConnection(j, "cannot be set up");
  int version = userVersion(j->db);
  if (version < 0) return dropConnection(j, "cannot be read");
  j->version = version;
  if (version > kJournalSchemaVersion) {
    char what[96];
    std::snprintf(what, sizeof what, "schema version %d is newer than this program's %d", version,
                  kJournalSchemaVersion);
    return refuseVersion(j, what);
  }
  return succeeded(j);
}

JournalResult journalOpenMarks(Journal* j, const char* path, int busyTimeoutMs) {
  JournalResult r = openConnection(j, path, SQLITE_OPEN_READWRITE, busyTimeoutMs);
  if (r != JournalResult::Written) return r;
  int version = userVersion(j->db);
  if (version < 0) return dropConnection(j, "cannot be read");
  if (version == 0) return refuseVersion(j, "has no tables yet");  // Kestrun makes them
  if (!addFunctions(j->db)) return dropConnection(j, "cannot be set up");
  if (version > kJournalSchemaVersion) {
    char what[96];
    std::snprintf(what, sizeof what, "schema version %d is newer than this program's %d", version,
                  kJournalSchemaVersion);
    return refuseVersion(j, what);
  }
  if (version < kJournalSchemaVersion && !prepareSchema(j->db))
    return dropConnection(j, "cannot be brought to this version");
  j->version = userVersion(j->db);
  if (sqlite3_prepare_v3(j->db, "INSERT OR IGNORE INTO heard(message_id, time) VALUES(?, ?)", -1,
                         SQLITE_PREPARE_PERSISTENT, &j->insertHeard, nullptr) != SQLITE_OK)
    return dropConnection(j, "tables do not match this program");
  return succeeded(j);
}

void journalClose(Journal* j) {
  for (sqlite3_stmt** st : {&j->insertCall, &j->insertMessage, &j->insertDial, &j->insertHeard}) {
    sqlite3_finalize(*st);
    *st = nullptr;
  }
  if (j->db) sqlite3_close(j->db);
  j->db = nullptr;
}

// A journal configured but not open has failed (and said so once); one not configured is off.
static JournalResult notOpen(const Journal* j) {
  return j->path.empty() ? JournalResult::Off : JournalResult::Failed;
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
  bindText(st, 9, e.screen);
  bindText(st, 10, e.cidNumber);
  bindText(st, 11, kestrun::cp866ToUtf8(std::string(e.cidName)));
  bindText(st, 12, e.cidTime);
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

bool journalHasMarks(const Journal* j) { return j->version >= 2; }

bool journalHasScreening(const Journal* j) { return j->version >= 3; }

bool journalHasCallerId(const Journal* j) { return j->version >= 4; }

JournalResult journalPassedChallenge(Journal* j, std::string_view number, const DateTime& now, int days,
                                     bool* passed) {
  *passed = false;
  if (!j->db) return notOpen(j);
  if (!journalHasScreening(j)) return succeeded(j);
  // The calls of the number from days back, by the number's index; the words are joined by ':'.
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(j->db,
                         "SELECT 1 FROM calls WHERE number = ?1 AND time >= datetime(?2, ?3)"
                         " AND instr(screen || ':', ':passed:') > 0 LIMIT 1",
                         -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return fail(j, "calls not read");
  }
  const std::string time = timeText(now), back = "-" + std::to_string(days) + " days";
  bindText(st, 1, number);
  bindText(st, 2, time);
  bindText(st, 3, back);
  int rc = sqlite3_step(st);
  *passed = rc == SQLITE_ROW;
  sqlite3_finalize(st);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(j, "calls not read");
  return succeeded(j);
}

bool journalFileGone(Journal* j) {
  int moved = 0;
  return j->db && sqlite3_file_control(j->db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

namespace {

// A statement and its values, put together from the filters a request gives: only the
// conditions asked for are in the text, so that SQLite plans each query for what it has
// (a seek on the id for a page, the port's index for one line). Values are always bound.
struct Query {
  std::string sql;
  std::vector<std::string> texts;  // bound as text, in order, after the numbers
  std::vector<int64_t> numbers;
  std::vector<char> kinds;         // 'n' or 't' for each parameter, in order

  void number(const char* clause, int64_t v) {
    sql += clause;
    numbers.push_back(v);
    kinds.push_back('n');
  }
  void text(const char* clause, std::string v) {
    sql += clause;
    texts.push_back(std::move(v));
    kinds.push_back('t');
  }
  bool prepare(sqlite3* db, sqlite3_stmt** st) const {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, st, nullptr) != SQLITE_OK) return false;
    size_t n = 0, t = 0;
    for (size_t i = 0; i < kinds.size(); ++i) {
      int index = static_cast<int>(i) + 1;
      if (kinds[i] == 'n') sqlite3_bind_int64(*st, index, numbers[n++]);
      else sqlite3_bind_text(*st, index, texts[t].data(), static_cast<int>(texts[t].size()), SQLITE_STATIC), ++t;
    }
    return true;
  }
};


}  // namespace

std::string journalFoldText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t at = 0; at < utf8.size();) {
    size_t from = at;
    uint32_t cp = utf8CodePoint(utf8, &at);
    if (cp >= 'A' && cp <= 'Z') cp += 0x20;
    else if (cp >= 0x410 && cp <= 0x42F) cp += 0x20;  // А..Я
    else if (cp >= 0x400 && cp <= 0x40F) cp += 0x50;  // Ѐ..Џ, Ё among them
    if (cp == 0x451) cp = 0x435;                      // ё is written е as often as not
    if (cp < 0x80 || (cp >= 0x400 && cp <= 0x45F)) appendUtf8(&out, cp);
    else out.append(utf8.substr(from, at - from));
  }
  return out;
}

JournalResult journalListCalls(Journal* j, const CallQuery& q, std::vector<CallRow>* rows) {
  rows->clear();
  if (!j->db) return notOpen(j);
  // The call's newest message, and only while no later row names the same file (a name
  // taken again a year on belongs to the later call).
  Query k;
  k.sql = std::string(
              "SELECT c.id, c.time, c.port, c.number, c.category, c.name, c.blacklisted,"
              " c.request_method, c.ended, m.file, m.seconds, m.id, ") +
          (journalHasMarks(j) ? "EXISTS (SELECT 1 FROM heard h WHERE h.message_id = m.id)" : "1") +
          (journalHasScreening(j) ? ", c.screen" : ", NULL") +
          (journalHasCallerId(j) ? ", c.cid_number, c.cid_name" : ", NULL, NULL") +
          " FROM calls c"
          " LEFT JOIN messages m ON m.id = (SELECT max(id) FROM messages WHERE call_id = c.id)"
          "  AND NOT EXISTS (SELECT 1 FROM messages n WHERE n.file = m.file AND n.id > m.id)"
          " WHERE c.id < ?";
  k.numbers.push_back(q.before > 0 ? q.before : INT64_MAX);
  k.kinds.push_back('n');
  if (q.after > 0) k.number(" AND c.id > ?", q.after);
  if (!q.port.empty()) k.text(" AND c.port = ?", q.port);
  if (!q.digits.empty()) k.text(" AND instr(replace(c.number, '-', ''), ?) > 0", q.digits);
  if (!q.date.empty()) k.text(" AND substr(c.time, 1, 10) = ?", q.date);
  if (!q.name.empty()) k.text(" AND instr(kestrun_fold(c.name), ?) > 0", journalFoldText(q.name));
  if (q.blacklisted >= 0) k.number(" AND c.blacklisted = ?", q.blacklisted ? 1 : 0);
  if (q.withMessage) k.sql += " AND m.id IS NOT NULL";
  if (!q.ended.empty()) k.text(" AND c.ended = ?", q.ended);
  // One word of the verdict: its kind, action, outcome or quiet ("unknown", "failed", ...).
  if (!q.screen.empty() && journalHasScreening(j)) k.text(" AND instr(':' || c.screen || ':', ?) > 0", ":" + q.screen + ":");
  else if (!q.screen.empty()) k.sql += " AND 0";
  k.number(" ORDER BY c.id DESC LIMIT ?", q.limit);
  sqlite3_stmt* st = nullptr;
  if (!k.prepare(j->db, &st)) {
    sqlite3_finalize(st);
    return fail(j, "calls not read");
  }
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
    r.messageId = sqlite3_column_int64(st, 11);
    r.heard = sqlite3_column_int(st, 12) != 0;
    r.screen = columnText(st, 13);
    r.cidNumber = columnText(st, 14);
    r.cidName = columnText(st, 15);
    rows->push_back(std::move(r));
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) return fail(j, "calls not read");
  return succeeded(j);
}

JournalResult journalListDials(Journal* j, int limit, int64_t before, const std::string& port,
                               std::vector<DialRow>* rows) {
  rows->clear();
  if (!j->db) return notOpen(j);
  Query k;
  k.number("SELECT id, time, port, entry, number, result, seconds FROM dials WHERE id < ?",
           before > 0 ? before : INT64_MAX);
  if (!port.empty()) k.text(" AND port = ?", port);
  k.number(" ORDER BY id DESC LIMIT ?", limit);
  sqlite3_stmt* st = nullptr;
  if (!k.prepare(j->db, &st)) {
    sqlite3_finalize(st);
    return fail(j, "dial attempts not read");
  }
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW)
    rows->push_back(DialRow{sqlite3_column_int64(st, 0), columnText(st, 1), columnText(st, 2),
                            sqlite3_column_int(st, 3), columnText(st, 4), columnText(st, 5),
                            sqlite3_column_int(st, 6)});
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) return fail(j, "dial attempts not read");
  return succeeded(j);
}

JournalResult journalPorts(Journal* j, int limit, std::vector<std::string>* ports) {
  ports->clear();
  if (!j->db) return notOpen(j);
  // One seek in the port's index for each port there is (an older journal has none: a scan).
  const char* sql = journalHasMarks(j) ? "SELECT min(port) FROM calls WHERE port > ?"
                                       : "SELECT DISTINCT port FROM calls WHERE port > ? ORDER BY port";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(j->db, sql, -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return fail(j, "ports not read");
  }
  int rc = SQLITE_DONE;
  std::string last;
  while (static_cast<int>(ports->size()) < limit) {
    sqlite3_reset(st);
    sqlite3_bind_text(st, 1, last.data(), static_cast<int>(last.size()), SQLITE_TRANSIENT);
    rc = sqlite3_step(st);
    if (rc != SQLITE_ROW || sqlite3_column_type(st, 0) == SQLITE_NULL) break;
    last = columnText(st, 0);
    ports->push_back(last);
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(j, "ports not read");
  return succeeded(j);
}

JournalResult journalStats(Journal* j, const std::string& fromDay, const std::string& toDay,
                           const std::string& port, int topCallers, JournalStats* stats) {
  *stats = JournalStats{};
  if (!j->db) return notOpen(j);
  // Days are the time's prefix: the range of the time index from the first day's start to
  // the end of the last ("YYYY-MM-DD~" sorts after every time of that day).
  const std::string from = fromDay, to = toDay + "~";
  auto run = [&](Query& k, auto take) {
    sqlite3_stmt* st = nullptr;
    if (!k.prepare(j->db, &st)) {
      sqlite3_finalize(st);
      return false;
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) take(st);
    sqlite3_finalize(st);
    return rc == SQLITE_DONE;
  };
  Query days;
  days.text("SELECT substr(time, 1, 10) AS day, count(*), sum(blacklisted) FROM calls WHERE time >= ?", from);
  days.text(" AND time < ?", to);
  if (!port.empty()) days.text(" AND port = ?", port);
  days.sql += " GROUP BY day ORDER BY day";
  Query messages;
  messages.sql = "SELECT substr(m.time, 1, 10) AS day, count(*), 0 FROM messages m";
  if (!port.empty()) messages.sql += " JOIN calls c ON c.id = m.call_id";
  messages.text(" WHERE m.time >= ?", from);
  messages.text(" AND m.time < ?", to);
  if (!port.empty()) messages.text(" AND c.port = ?", port);
  messages.sql += " GROUP BY day ORDER BY day";
  Query top;
  top.text("SELECT number, max(name), count(*) AS n, sum(blacklisted) FROM calls WHERE time >= ?", from);
  top.text(" AND time < ?", to);
  if (!port.empty()) top.text(" AND port = ?", port);
  top.number(" AND number IS NOT NULL GROUP BY number ORDER BY n DESC, number LIMIT ?", topCallers);
  auto day = [](std::vector<DayCount>* into) {
    return [into](sqlite3_stmt* st) {
      into->push_back(DayCount{columnText(st, 0), sqlite3_column_int(st, 1), sqlite3_column_int(st, 2)});
    };
  };
  bool ok = run(days, day(&stats->callDays)) && run(messages, day(&stats->messageDays)) &&
            run(top, [stats](sqlite3_stmt* st) {
              stats->top.push_back(CallerCount{columnText(st, 0), columnText(st, 1), sqlite3_column_int(st, 2),
                                               sqlite3_column_int(st, 3)});
            });
  if (!ok) return fail(j, "statistics not read");
  return succeeded(j);
}

JournalResult journalFindMessage(Journal* j, std::string_view file, MessageRow* row, bool* found) {
  *found = false;
  if (!j->db) return notOpen(j);
  std::string sql = std::string("SELECT m.file, m.time, m.seconds, m.call_id, c.number, c.name, m.id, ") +
                    (journalHasMarks(j) ? "EXISTS (SELECT 1 FROM heard h WHERE h.message_id = m.id)" : "1") +
                    ", c.category FROM messages m LEFT JOIN calls c ON c.id = m.call_id WHERE m.file = ?1"
                    " ORDER BY m.id DESC LIMIT 1";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(j->db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return fail(j, "messages not read");
  }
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
    row->id = sqlite3_column_int64(st, 6);
    row->heard = sqlite3_column_int(st, 7) != 0;
    row->category = columnText(st, 8);
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(j, "messages not read");
  return succeeded(j);
}

JournalResult journalMarkHeard(Journal* j, int64_t messageId, const DateTime& time) {
  if (!j->db || !j->insertHeard) return notOpen(j);
  std::string text = timeText(time);
  sqlite3_bind_int64(j->insertHeard, 1, messageId);
  bindText(j->insertHeard, 2, text);
  if (!runInsert(j->insertHeard)) return fail(j, "heard mark not written");
  return succeeded(j);
}

}  // namespace kestrun
