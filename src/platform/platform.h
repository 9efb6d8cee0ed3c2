// The only door to the operating system. Everything the program needs from outside
// (clock, keyboard, screen, speaker, serial device, files, memory figures) goes through
// the backend chosen once in main: posix for real use, or one main is handed (the line
// simulator's sim and demo backends), built on this table.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/cells.h"

namespace kestrun {

struct DateTime {
  int year;    // four digits
  int month;   // 1..12
  int day;     // 1..31
  int hour;    // 0..23
  int minute;  // 0..59
  int second;  // 0..59
  int weekday; // 0 = Sunday .. 6 = Saturday
  int utcOffsetMinutes = 0;  // local time minus UTC (east of Greenwich positive)
};

// Days from 1970-01-01 to a date of the (proleptic Gregorian) calendar: the date part of an
// instant that can be compared and added to across midnight and month ends.
long daysSince1970(int year, int month, int day);
// The date of a day counted so (its inverse).
void dateFromDays(long days, int* year, int* month, int* day);

// What ended a wait.
enum class WaitEvent {
  Byte,      // the serial device delivered bytes (or failed) since the last wait that said so
  Key,       // a key is waiting
  Stop,      // a stop is requested from outside
  Deadline,  // the deadline passed
};
// What a wait may end for besides its deadline (bits).
enum : unsigned { kWakeOnByte = 1, kWakeOnKey = 2, kWakeOnStop = 4, kWakeOnAll = 7 };
constexpr uint64_t kNoDeadline = UINT64_MAX;

// The described time limits count ticks of the PC clock, 18.2 a second (a shown second is
// 18 of them); here they become microseconds, once, where each limit is defined: the first
// microsecond at which that many ticks have passed.
constexpr uint64_t ticksToUs(double ticks) {
  double us = ticks * 1e6 / 18.2;
  uint64_t whole = static_cast<uint64_t>(us);
  return whole < us ? whole + 1 : whole;
}
// The first microsecond at which clockTicks() reads tick.
constexpr uint64_t tickStartUs(long tick) {
  return tick <= 0 ? 0 : (static_cast<uint64_t>(tick) * 10000000u + 181) / 182;
}

// How a file is opened.
enum class FileMode {
  Read,       // from the start
  ReadRegular,  // the same, but only a regular file: opened without waiting (a FIFO or a
                // device swapped in for it cannot hold the open), then the opened file is
                // looked at, and anything else is refused as "not a regular file"
  Append,     // writes go to the end; made when missing
  CreateNew,  // made, and only when no file has the name
  Replace,    // made, or emptied when it exists
  Output,     // as Replace, but never through a symbolic link to a regular file or a
              // directory (one planted where an output goes must not redirect or destroy
              // another file); a link to a device or pipe, /dev/stdout, is followed
  ReadWrite,        // read and written at any offset (a database); the file must exist
  ReadWriteCreate,  // the same, made when missing
};
// Where a seek counts from.
enum class FileOrigin { Start, Current, End };
// Advisory locks on byte ranges of an open file, as a database takes them. A lock belongs to
// the handle that took it: two handles of one program exclude each other as two programs do,
// and closing one handle leaves the locks of another alone.
enum class FileLock {
  None,       // give the range back
  Shared,     // many holders at once
  Exclusive,  // one holder, no shared ones
};
enum class LockResult {
  Granted,  // taken (or, for a test, it could be)
  Busy,     // another holder's lock is in the way; nothing is ever waited for
  Failed,   // the system refused for another reason
};
// File handles are small numbers the backend gives out; fileOpen gives one of these instead.
constexpr int kNoFile = -1;         // it could not be opened (the reason says why)
constexpr int kFileNameTaken = -2;  // CreateNew: a file of that name exists

// Extended keys arrive as 0 followed by their scan code, as on a PC keyboard.
enum : int {
  kKeyEsc = 27, kKeyEnter = 13, kKeyTab = 9, kKeyBackspace = 8,
  kScanF1 = 0x3B, kScanF2 = 0x3C, kScanF3 = 0x3D, kScanF4 = 0x3E,
  kScanUp = 0x48, kScanLeft = 0x4B, kScanRight = 0x4D, kScanDown = 0x50,
};

// Why the serial device did not open.
constexpr int kSerialFailed = -1;    // any other reason (no such device, not a terminal ...)
constexpr int kSerialInUse = -2;     // another live program holds it (its lock file, or busy)
constexpr int kSerialNoAccess = -3;  // permission denied

// Where the serial device's received bytes go: the program's receive ring. A backend hands
// over no more than room() at a time and holds the rest (a device keeps them in its own
// buffer) until the program has taken some; what it hands over beyond room() is lost, and
// the program says so once.
struct SerialSink {
  void* context;                                                      // handed to both
  size_t (*room)(void* context);                                      // bytes the ring can take now
  void (*deliver)(void* context, const uint8_t* bytes, size_t count);  // may come from another thread
};

struct PlatformBackend {
  const char* name;  // "posix", "quiet", or a backend's made elsewhere ("sim", "demo")

  // Clock. Microseconds since program start on a monotonic clock (virtual under sim).
  uint64_t (*nowUs)();
  DateTime (*localTime)();             // wall-clock date and time of day
  void (*delayMs)(int ms);             // sleep (sim: advance the virtual clock)
  // The one wait: sleeps until what wakeOn names happens (bytes delivered, a key, a stop) or
  // the absolute deadline (nowUs) passes, and says which. Bytes already taken by an earlier
  // wait do not end it again.
  WaitEvent (*waitEvent)(uint64_t deadlineUs, unsigned wakeOn);

  // Keyboard: DOS-style codes, extended keys as 0 then the scan code.
  bool (*keyWaiting)();
  int (*readKey)();    // waits for a key

  // Screen: repaint what changed since the cells last handed in; the bell.
  void (*present)(const ScreenCells& screen);
  void (*bell)();

  // PC speaker. Where the hardware cannot sound, the state is still kept.
  void (*speakerOn)(int hz);
  void (*speakerOff)();

  // Serial device. open returns 0, or a kSerial... failure with the system's reason in
  // *reason. Received bytes go to the sink, in arrival order: while the program waits,
  // pauses or sends.
  int (*serialOpen)(const char* device, int32_t baud, const SerialSink* sink, std::string* reason);
  void (*serialClose)();
  void (*serialWrite)(const uint8_t* bytes, size_t count);
  void (*serialSetDtr)(bool raised);   // DTR and RTS together
  // True once after the open device hung up or failed, with the system's reason.
  bool (*serialTakeError)(std::string* reason);
  // Hands the sink what the device holds now, as far as it has room, without waiting; true
  // when it handed over bytes (nullptr: the backend hands them over as they come).
  bool (*serialCollect)();

  // Memory figures: free memory available to the program in bytes; heap check (true = sound).
  long (*freeMemory)();
  bool (*heapCheck)();

  // Stop requested from outside (SIGTERM, SIGINT, SIGHUP; sim: scenario end).
  bool (*stopRequested)();

  // Whether the screen is seen as it changes (nullptr: it is).
  bool (*screenWatched)();

  // Files. Failures give the system's reason in *reason (which may be nullptr).
  int (*fileOpen)(const char* path, FileMode mode, std::string* reason);
  long (*fileRead)(int file, void* buffer, size_t size);  // bytes read, 0 at the end, -1 on error
  bool (*fileWrite)(int file, const void* bytes, size_t size, std::string* reason);  // every byte, or false
  // The new offset from the start, or -1 (a pipe cannot seek).
  int64_t (*fileSeek)(int file, int64_t offset, FileOrigin from, std::string* reason);
  void (*fileClose)(int file);
  bool (*fileRename)(const char* from, const char* to, std::string* reason);
  bool (*fileRemove)(const char* path, std::string* reason);
  // Regular files in dir whose names match pattern (* and ?, case-insensitive), sorted by name.
  std::vector<std::string> (*listDirectory)(const std::string& dir, const std::string& pattern);
  bool (*isRegularFile)(const char* path);

  // True once after the program was asked to reopen the files it writes by name (SIGUSR1,
  // as log rotation sends it); nullptr: never asked.
  bool (*takeReopenRequest)() = nullptr;
  // Programs started for the event hooks; nullptr: none can be started.
  const struct ChildProcesses* children = nullptr;

  // Database files (the journal), beside the files above. Sync: what was written reaches
  // the disk. Truncate: the file cut (or grown) to size bytes.
  bool (*fileSync)(int file, std::string* reason) = nullptr;
  bool (*fileTruncate)(int file, int64_t size, std::string* reason) = nullptr;
  // Takes, changes or gives back the lock on length bytes at offset (length 0: to the end,
  // however far the file grows).
  LockResult (*fileLock)(int file, int64_t offset, int64_t length, FileLock lock) = nullptr;
  // What fileLock would answer for a lock of that kind, without taking it.
  LockResult (*fileTestLock)(int file, int64_t offset, int64_t length, FileLock lock) = nullptr;
  // length bytes of the file at offset in memory that every program mapping them shares
  // (read and written; offset a multiple of the page size); nullptr with the reason.
  void* (*fileMap)(int file, int64_t offset, size_t length, std::string* reason) = nullptr;
  void (*fileUnmap)(void* at, size_t length) = nullptr;
  // The names of the user and the group that own a file (a device), numbers where the system
  // has no name for them; false when it cannot be looked at.
  bool (*fileOwner)(const char* path, std::string* user, std::string* group) = nullptr;
  // Whether an open file is no longer the one its path names (deleted, or renamed away).
  bool (*fileMoved)(int file, const char* path) = nullptr;
  // What the serial device is when it is none of the system's: "sim" for the simulated line
  // in this process, the name the journal and the hooks are given as the port; nullptr: the
  // device opened is the port.
  const char* serialLine = nullptr;
};

// The backend in use; main sets it before anything else runs.
extern const PlatformBackend* platform;

const PlatformBackend* posixBackend();

// For programs that only compute (offline tools, benchmarks, fuzzing): no screen, keyboard,
// speaker or modem; the clock stands still at 5 Jan 2027 09:03:07, so waits cost nothing.
const PlatformBackend* quietBackend();
// Puts this system's file services into a table made elsewhere (tests, benchmarks).
void useSystemFiles(PlatformBackend* table);

// Convenience wrappers used throughout the program.
uint64_t nowUs();
long clockTicks();                     // 18.2 ticks per second since program start
DateTime localTime();
void delayMs(int ms);
// A stop asked from outside (SIGTERM, SIGINT, SIGHUP; the end of a simulated run): every
// wait ends on it as on ESC.
bool stopRequested();
// Whether the files written by name are to be reopened (SIGUSR1); true once per request.
bool reopenRequested();
// Reads one key (waiting for it); an extended key comes back as kExtendedKey + its scan code.
constexpr int kExtendedKey = 0x100;
int readKeyCode();
// Drops every key typed so far.
void discardKeys();
// Whether what is drawn is seen as time goes by (a terminal, the sim backend's screen kept
// for its dump). Without it a wait need not wake to turn a spinner or a clock.
bool screenWatched();

// The first thing each program's main does. Opens /dev/null on each of standard input,
// output and error that is closed, so that no file the program opens later takes its number
// (a port that became standard error would be sent every error text); and makes a write
// beyond the file-size limit fail as a full disk does, instead of killing the program.
void prepareProcess();
// Whether standard output is an interactive terminal (posix) or a plain stream.
bool consoleIsTerminal();
// Write console text (UTF-8) to standard output, for the headless console.
void writeStdout(const std::string& utf8);
// Standard error, for what a user must see wherever the console goes: written at once,
// unless the screen is drawn on the terminal that standard error is too (the screen's last
// lines stay readable there after the program ends).
void writeStderr(const std::string& utf8);

// Files, through the backend.
std::string executablePath();          // the running program's own path
// The path made absolute against the current folder (links are not resolved).
std::string absolutePath(const std::string& path);
int fileOpen(const char* path, FileMode mode, std::string* reason = nullptr);
long fileRead(int file, void* buffer, size_t size);
bool fileWrite(int file, const void* bytes, size_t size, std::string* reason = nullptr);
int64_t fileSeek(int file, int64_t offset, FileOrigin from, std::string* reason = nullptr);
void fileClose(int file);
bool fileRename(const char* from, const char* to, std::string* reason = nullptr);
bool fileRemove(const char* path, std::string* reason = nullptr);
std::vector<std::string> listDirectory(const std::string& dir, const std::string& pattern);
bool isRegularFile(const std::string& path);
// Database files (see the table): a backend that has none of these fails them.
bool fileSync(int file, std::string* reason = nullptr);
bool fileTruncate(int file, int64_t size, std::string* reason = nullptr);
LockResult fileLock(int file, int64_t offset, int64_t length, FileLock lock);
LockResult fileTestLock(int file, int64_t offset, int64_t length, FileLock lock);
void* fileMap(int file, int64_t offset, size_t length, std::string* reason = nullptr);
void fileUnmap(void* at, size_t length);
// Who owns a file (see the table); false where the backend cannot say.
bool fileOwner(const std::string& path, std::string* user, std::string* group);
// Whether the open file has been deleted or renamed away from path (see the table); false
// where the backend cannot say.
bool fileMoved(int file, const char* path);
// The path with every symbolic link in it resolved, as far as it exists (a file still to be
// made keeps its name in the folder it will be made in); made absolute.
std::string resolvedPath(const std::string& path);

// A file read or written through a buffer, as stdio does it: many small reads or writes
// become few calls of the backend. The caller owns the record, the buffer and the file, and
// flushes before closing. A stream either reads or writes; it starts at the file's start.
struct FileStream {
  int file;            // open handle
  uint8_t* buffer;     // the caller's, capacity bytes
  size_t capacity;
  size_t at, length;   // buffer[at..length): read ahead, or (writes) still to be written
  bool writes;         // the buffer holds bytes to write
  uint64_t offset;     // the backend's offset in the file, after what it has read or taken
  bool failed;         // a write failed: later writes are refused (what the file took stays)
  std::string reason;  // the system's reason for the failure
};
void startStream(FileStream* stream, int file, uint8_t* buffer, size_t capacity);
// Up to size bytes; fewer only at the end of the file (or on a read error).
size_t streamRead(FileStream* stream, void* into, size_t size);
// Moves on size bytes: by seeking where the file can, by reading where it cannot (a pipe).
// False when the file ends first.
bool streamSkip(FileStream* stream, uint64_t size);
// To an offset from the start (reading); false with the reason when the file cannot seek.
bool streamSeek(FileStream* stream, uint64_t offset);
// The offset of the next byte read or written. After a failed write: the end of what the
// file took, where the backend can say.
uint64_t streamTell(const FileStream* stream);
// Appends bytes; false once a write has failed.
bool streamWrite(FileStream* stream, const void* bytes, size_t size);
bool streamFlush(FileStream* stream);
// Overwrites size bytes the file already holds at offset (a header's sizes), the stream's
// place kept. It needs no new room, so it is tried after a failed write too.
bool streamOverwrite(FileStream* stream, uint64_t offset, const void* bytes, size_t size);
// Whether the file can seek (a pipe cannot).
bool streamSeekable(const FileStream* stream);


// Whole files and files read in place, for the lists and messages the web page shows and edits.
struct FileInfo {
  bool regular;          // exists and is a regular file
  uint64_t size;         // bytes
  int64_t modifiedUs;    // last change, microseconds since 1970
};
FileInfo fileInfo(const std::string& path);
// The regular files of a folder with what fileInfo says of each, found with one look at each
// file; sorted by name. Dot files are left out. An unreadable folder lists nothing.
struct ListedFile {
  std::string name;
  FileInfo info;
};
std::vector<ListedFile> listFiles(const std::string& dir);
// What a path names, the link itself when followLinks is false; Missing with the system's
// reason (no such file, no access to its folder).
enum class PathKind { Missing, Regular, Directory, Link, Other };  // Other: a device, a pipe
PathKind pathKind(const std::string& path, bool followLinks = true, std::string* reason = nullptr);
// Whether both paths name one existing file (through links, hard links, other folders).
bool sameFile(const std::string& a, const std::string& b);
// The whole file, at most maxBytes (a longer file fails); false with the system's reason.
bool readWholeFile(const std::string& path, size_t maxBytes, std::string* bytes, std::string* reason);
// Replaces the file's contents at once: a temporary file in the same folder, flushed to disk,
// then renamed over it (a symbolic link is followed, so the link stays). The permissions of an
// existing file are kept.
bool replaceFile(const std::string& path, const std::string& bytes, std::string* reason);
// A file opened for reading at any offset: a descriptor, or -1 with the system's reason.
int openForReading(const std::string& path, std::string* reason);
// Bytes read at offset (fewer at the end of the file), -1 on an error.
long readFileAt(int fd, uint64_t offset, void* buffer, size_t count);
void closeFile(int fd);

// One line from standard input; at a terminal the prompt is shown on standard error and the
// typing is not echoed. False at the end of the input.
bool readSecretLine(const char* prompt, std::string* out);
bool stdinIsTerminal();

// Network addresses and sockets for the web page, whose HTTP library does the rest.
// HOST (numeric, or a name of this machine) and port as a socket address to listen on (the
// bytes of a struct sockaddr); false when HOST is no address.
bool listenSocketAddress(const std::string& host, int port, std::vector<uint8_t>* address, bool* ipv6);
// The numeric text of a socket address ("127.0.0.1", "::1"); empty when it is not IPv4 or IPv6.
std::string socketAddressText(const void* address);
// Ends a connection both ways; whoever owns the socket then sees its end and closes it.
void shutdownSocket(int fd);

// Programs started for the event hooks (posix). Each is started directly, never through a
// shell, with standard input from /dev/null, none of Kestrun's descriptors, every signal at
// its default, and in a process group of its own, so that one that overstays its time is
// ended together with whatever it started.
enum class ChildState { Running, Exited, Signalled, Unknown };
struct ChildStatus {
  ChildState state;
  int code;  // the exit code (kExited) or the signal that ended it (kSignalled)
};
struct ChildProcesses {
  // Starts the program at the path argv[0] with argv, in the inherited environment in which
  // each "NAME=value" of env replaces or adds its variable. Its output goes to /dev/null
  // when discardOutput, else to Kestrun's standard output and error. Returns the child's
  // id, or -1 with the system's reason in *reason.
  int (*start)(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               bool discardOutput, std::string* reason);
  // Reaps the child once it has ended (kRunning until then; kUnknown for an id that is not
  // a child of this program, or one already reaped).
  ChildStatus (*poll)(int pid);
  // Signals the child's process group, SIGTERM or (force) SIGKILL; before poll has reaped it.
  void (*signal)(int pid, bool force);
  // The clock the children's time limits are measured on, microseconds: real time, also
  // when the program itself runs on a virtual clock.
  uint64_t (*nowUs)();
  // Keeps a child's time limit whatever the program does meanwhile (a call that lasts): its
  // process group gets SIGTERM termAfterUs after the child started and SIGKILL killAfterUs
  // after, unless poll has reaped it before. nullptr: only signal keeps the limit.
  void (*limit)(int pid, uint64_t termAfterUs, uint64_t killAfterUs) = nullptr;
  // Waits until the child ends, reaping it as poll does, or until untilUs on the children's
  // clock (kNoDeadline: as long as it takes, its limit no longer kept); Running when it still
  // runs then. In real time under any backend. nullptr: none can be waited for.
  ChildStatus (*await)(int pid, uint64_t untilUs) = nullptr;
};
const ChildProcesses* posixChildProcesses();

}  // namespace kestrun
