// The call journal: an SQLite database (the Journal setting) that Kestrun appends one row to
// per event (a call answered or refused, a message recorded, a dial attempt) and that
// kestrun-web reads. Plain values in, results out; the journal itself prints nothing.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kestrun {

constexpr int kJournalSchemaVersion = 4;  // PRAGMA user_version of the tables written here
constexpr int kJournalBusyMs = 100;       // longest wait for another writer's lock

enum class JournalResult {
  Off,      // no journal configured (or closed): nothing Written
  Written,  // the row is in the database (or, for reads, the rows were read)
  Failed,   // not opened or not written: see journalTakeFailure
};

// How an answered call ended, as stored in calls.ended (journalEndWord).
enum class CallEnd {
  Done,          // the answering sequence ran to its end
  Refused,       // the number is in the black list: hung up at once
  HungUp,        // the caller hung up or the line went quiet (busy or silence reported)
  Interrupted,   // the operator ended it (ESC)
  Mailbox,       // the owner's DTMF password opened the voice mailbox
  Speakerphone,  // the operator took the call on the speakerphone
  ModemFailed,   // the modem did not do what was asked
};

struct CallEvent {
  DateTime time;            // when the call was answered
  std::string_view port;    // the serial device
  std::string_view number;  // as shown ("123-45-67", '?' where undecoded); empty: none decoded
  char category;            // the caller's category digit or '?'; 0 when none
  std::string_view name;    // phone list name in CP866; empty when not in the list
  bool blacklisted;
  int requestMethod;        // 1..3; 0 when the number was not requested
  CallEnd end;
  std::string_view screen = {};  // the screening's verdict, "unknown:challenge:passed"; empty: none
  // The modem's caller-ID report: the whole number ("P" withheld, "O" unavailable), the name
  // (CP866 bytes), the exchange's "MMDD HHMM"; empty when none.
  std::string_view cidNumber = {};
  std::string_view cidName = {};
  std::string_view cidTime = {};
};

struct MessageEvent {
  DateTime time;           // when the recording started
  int64_t callId;          // the call's row (journalCall); 0 when there is none
  std::string_view file;   // the file name in the message folder, without the folder
  double seconds;          // length of the recording
};

struct DialEvent {
  DateTime time;            // when the number was dialled
  std::string_view port;
  int entry;                // autodial entry, counted from 1; 0 for a number typed at the keyboard
  std::string_view number;  // the number dialled
  std::string_view result;  // the modem's word: "VCON", "BUSY", "NO CARRIER", ...
  int seconds;              // from dialling to the result
};

struct Journal {
  sqlite3* db = nullptr;              // open connection; nullptr when off or not opened
  sqlite3_stmt* insertCall = nullptr;
  sqlite3_stmt* insertMessage = nullptr;
  sqlite3_stmt* insertDial = nullptr;
  bool failing = false;               // the last open or write failed
  bool failureTaken = false;          // ... and that has been reported
  std::string error;                  // what failed last, with the path
  std::string path;
  int version = 0;                    // PRAGMA user_version of the open journal
  sqlite3_stmt* insertHeard = nullptr;  // kestrun-web's marks (journalOpenMarks)
};

// Opens (creating it and its tables when missing) the journal for writing. An empty path
// leaves it off. WAL mode, so that readers never hold up a write.
JournalResult journalOpen(Journal* j, const char* path, int busyTimeoutMs = kJournalBusyMs);
// Opens an existing journal for reading only (kestrun-web); a missing file is a failure.
// Versions up to this program's are read (an older journal has no heard marks).
JournalResult journalOpenReader(Journal* j, const char* path, int busyTimeoutMs = kJournalBusyMs);
// Opens an existing journal for kestrun-web's one kind of write, the heard marks of
// messages; an older journal is brought to this version first (as Kestrun does).
JournalResult journalOpenMarks(Journal* j, const char* path, int busyTimeoutMs = kJournalBusyMs);
void journalClose(Journal* j);

// One short transaction each. *id receives the call's row id (0 when not written).
JournalResult journalCall(Journal* j, const CallEvent& e, int64_t* id);
JournalResult journalMessage(Journal* j, const MessageEvent& e);
JournalResult journalDial(Journal* j, const DialEvent& e);

// True once per outage (a failed open, or the first failed write after good ones), with
// what failed in *what, for the caller to log.
bool journalTakeFailure(Journal* j, std::string* what);

// True when the open journal's file has been deleted or renamed away since it was opened
// (rows would go into a file nobody sees any more).
bool journalFileGone(Journal* j);

const char* journalEndWord(CallEnd end);

// Reading, for the web page. Text is UTF-8 as stored.
struct CallRow {
  int64_t id;
  std::string time;      // "YYYY-MM-DD HH:MM:SS", local time
  std::string port;
  std::string number;    // empty: none decoded
  std::string category;  // empty: none
  std::string name;
  bool blacklisted;
  int requestMethod;     // 0: not requested
  std::string ended = {};     // journalEndWord
  std::string cidNumber;  // the modem's caller-ID report (version 4 on): number, P or O; empty: none
  std::string cidName;
  std::string message;   // file name of the call's newest message; empty when none
  double messageSeconds;
  int64_t messageId;     // its row; 0 when none
  bool heard;            // the message was played on the page (always true without marks)
  std::string screen = {};    // the screening's verdict; empty: none (or a journal before it)
};

struct CallQuery {
  int limit = 50;           // rows at most
  int64_t before = 0;       // only calls with a smaller id (older); 0: from the newest
  std::string digits = {};       // only numbers holding these digits in a row ('?' as itself)
  std::string date = {};         // "YYYY-MM-DD": only calls of that day; empty: any day
  int64_t after = 0;        // only calls with a greater id (newer); 0: any
  std::string name = {};         // only names holding this text, case and е/ё not told apart
  std::string port = {};         // only calls on this serial device; empty: any
  int blacklisted = -1;     // 1: only calls the black list matched, 0: only the others, -1: all
  bool withMessage = false; // only calls the journal has a message of
  std::string ended = {};        // only calls that ended so (a journalEndWord); empty: any
  std::string screen = {};       // only calls whose verdict holds this word ("unknown", "failed"); empty: any
};

// Newest first. A page is a seek on the id, however deep it is.
JournalResult journalListCalls(Journal* j, const CallQuery& q, std::vector<CallRow>* rows);

// Whether the open journal keeps heard marks (version 2 on).
bool journalHasMarks(const Journal* j);
// Whether it keeps the screening's verdicts (version 3 on).
bool journalHasScreening(const Journal* j);
// Whether the journal keeps the modem's caller-ID report of a call (version 4 on).
bool journalHasCallerId(const Journal* j);
// Whether a call from number ("123-45-67") passed the challenge within days days before now.
JournalResult journalPassedChallenge(Journal* j, std::string_view number, const DateTime& now, int days,
                                     bool* passed);

struct DialRow {
  int64_t id;
  std::string time;
  std::string port;
  int entry;            // the autodial entry, counted from 1; 0: typed at the keyboard
  std::string number;
  std::string result;   // the modem's word
  int seconds;
};
// The dial attempts, newest first; before and port as for calls.
JournalResult journalListDials(Journal* j, int limit, int64_t before, const std::string& port,
                               std::vector<DialRow>* rows);

// The serial devices the calls came in on, in order (at most limit of them).
JournalResult journalPorts(Journal* j, int limit, std::vector<std::string>* ports);

struct DayCount {
  std::string day;   // "YYYY-MM-DD"
  int calls;         // calls that day (messages: messages recorded)
  int refused;       // of them, refused by the black list
};
struct CallerCount {
  std::string number;
  std::string name;  // the phone list's name of its calls; empty: none
  int calls;
  int refused;
};
struct JournalStats {
  std::vector<DayCount> callDays;     // days with calls, in order
  std::vector<DayCount> messageDays;  // days with messages, in order
  std::vector<CallerCount> top;       // the most frequent callers, most first
};
// Counts over the days fromDay..toDay ("YYYY-MM-DD", both included); port as for calls.
JournalResult journalStats(Journal* j, const std::string& fromDay, const std::string& toDay,
                           const std::string& port, int topCallers, JournalStats* stats);

struct MessageRow {
  int64_t id;          // the messages row
  bool heard;          // played on the page (always true without marks)
  std::string file;
  std::string time;    // when the recording started
  double seconds;
  int64_t callId;      // 0 when the message belongs to no call
  std::string number;  // the call's, when known
  std::string name;
  std::string category;
};
// The newest message row written for this file name; false when there is none.
JournalResult journalFindMessage(Journal* j, std::string_view file, MessageRow* row, bool* found);

// Marks the message row heard (played on the page) at time; marking it again keeps the first.
// Needs journalOpenMarks.
JournalResult journalMarkHeard(Journal* j, int64_t messageId, const DateTime& time);

// Text folded for the name filter: lower case (Latin and Cyrillic), ё as е.
std::string journalFoldText(std::string_view utf8);

}  // namespace kestrun
