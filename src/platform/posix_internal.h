// What the files of the posix backend (clock and signals, terminal, serial device, files)
// share with each other and with their tests. Nothing outside src/platform/,
// tests/platform/ and the fuzz targets includes this header; the program sees only platform.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/posix.h"

namespace kestrun {

namespace posix {

// Clock, wake-up and stop flag (posix.cpp).
uint64_t monotonicUs();          // microseconds since program start
void signalSerial();             // bytes were delivered (or the device failed) in the program's thread
void installStopSignals();       // SIGTERM, SIGINT, SIGHUP set the stop flag
bool stopFlag();
bool takeReopen();               // SIGUSR1 came since the last call
void requestStop();              // what the signal handlers do (also for tests)
void clearStop();                // tests only

// Terminal (posix_terminal.cpp). The terminal is taken over on the first present, and
// only when standard output is a terminal; without it there is no keyboard.
bool terminalActive();
bool terminalUsable();           // takes the terminal over if not yet tried; false without one
bool terminalKeyBuffered();      // a decoded key is ready (reads what curses has, no wait)
int terminalInputFd();           // fd to poll for keys, -1 without a keyboard
void terminalRestore();          // give the terminal back (idempotent)
void terminalPresent(const ScreenCells& screen);
void terminalBell();
bool terminalKeyWaiting();
int terminalReadKey();           // waits for a key; 27 once a stop is requested

// A curses key (get_wch result rc = OK or KEY_CODE_YES, and the value) as DOS codes:
// count 0 (not a key the program knows), 1 (a plain code) or 2 (0 then a scan code).
struct DosKey {
  int count;
  uint8_t codes[2];
};
DosKey dosKeyFromCurses(int rc, uint32_t value);
// PC text attribute as a curses colour pair number and attribute bits, for a terminal of
// the given colour count and pair count (colours 0: no colour at all).
struct CursesStyle {
  int pair;
  unsigned long attrs;  // attr_t bits
};
CursesStyle cursesStyle(uint8_t pcAttr, int colours, int pairs);
// The foreground and background curses colours of a pair that cursesStyle hands out;
// false for pair 0 (the terminal's own) and numbers it never uses.
bool cursesPairColours(int pair, int colours, int pairs, short* fg, short* bg);
// The character drawn for a CP866 cell: its glyph, a blank for byte 0.
wchar_t cellGlyph(uint8_t ch);

// Speaker (posix.cpp): the tone now sounding in Hz, 0 when off.
int speakerHz();
void speakerOn(int hz);
void speakerOff();

// Serial device (posix_serial.cpp).
int serialOpen(const char* device, int32_t baud, const SerialSink* sink, std::string* reason);
void serialClose();
void serialWrite(const uint8_t* bytes, size_t count);
void serialSetDtr(bool raised);
bool serialTakeError(std::string* reason);
bool serialCollect();
// The device's descriptor for a wait to poll for input: -1 when there is none to read (not
// open, hung up or failed, or the ring is full). serialService takes what poll reported.
int serialInputFd();
void serialService(short revents);
// The waits also look, every 2 s, whether the device's name still leads to the open device;
// when that look is due (kNoDeadline: never), and the look itself when it is.
uint64_t serialLookDueUs();
void serialLook();
bool serialWatched();            // open and neither hung up nor failed: still read
// Lock directory for the device's lock file; by default the first writable one of
// /var/lock and /run/lock. Tests point it at a scratch directory; "" takes no lock file.
void serialSetLockDir(const std::string& dir);
std::string serialLockPath();    // lock file held now, empty when none
// Lock file name of a device: /dev/ttyS0 -> LCK..ttyS0, /dev/pts/3 -> LCK..pts_3.
std::string lockFileName(const char* device);
// The pid a lock file's bytes name: HDB text (blanks, digits, a newline) or the four-byte
// binary pid of old UUCP; 0 when they name none (no digits, a number beyond any pid).
long lockFilePid(const char* bytes, size_t count);
// termios speed constant for a rate (rates unknown to the system run at 115200).
unsigned serialSpeed(int32_t baud);

// The backend's other entries (posix.cpp).
DateTime localTime();
void delayMs(int ms);
WaitEvent waitEvent(uint64_t deadlineUs, unsigned wakeOn);
long freeMemory();
bool heapCheck();
const PlatformBackend& backendTable();

// Files (files.cpp): '*' any run of characters, '?' any one, letters without case.
bool wildcardMatch(std::string_view pattern, std::string_view name);
int fileOpen(const char* path, FileMode mode, std::string* reason);
long fileRead(int file, void* buffer, size_t size);
bool fileWrite(int file, const void* bytes, size_t size, std::string* reason);
int64_t fileSeek(int file, int64_t offset, FileOrigin from, std::string* reason);
void fileClose(int file);
bool fileRename(const char* from, const char* to, std::string* reason);
bool fileRemove(const char* path, std::string* reason);
std::vector<std::string> listDirectory(const std::string& dir, const std::string& pattern);
bool isRegularFile(const char* path);
bool fileSync(int file, std::string* reason);
bool fileTruncate(int file, int64_t size, std::string* reason);
LockResult fileLock(int file, int64_t offset, int64_t length, FileLock lock);
LockResult fileTestLock(int file, int64_t offset, int64_t length, FileLock lock);
void* fileMap(int file, int64_t offset, size_t length, std::string* reason);
void fileUnmap(void* at, size_t length);
bool fileOwner(const char* path, std::string* user, std::string* group);
bool fileMoved(int file, const char* path);

}  // namespace posix

}  // namespace kestrun
