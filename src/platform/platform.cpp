// The backend in use and the wrappers the program calls, and the buffered file streams and
// line reader built on the backend's file services.
#include "platform/platform.h"

#include <algorithm>
#include <cstring>

namespace kestrun {

// Program calls for time, keys and files go through a table of function pointers. Time and key
// calls need `platform` set first, while file calls fall back to this system's own table. The
// streams on top keep one caller-supplied buffer for both directions, with `writes` telling which
// is in use. When reading, `offset` is the file position after the buffered bytes; when writing,
// it is the position before them. Every position calculation and seek below depends on that
// difference.
const PlatformBackend* platform = nullptr;

uint64_t nowUs() { return platform->nowUs(); }
// 18.2 ticks a second in whole numbers: 1000000 us * 182 / 10000000 gives 18.
long clockTicks() { return static_cast<long>(platform->nowUs() * 182 / 10000000); }
DateTime localTime() { return platform->localTime(); }
void delayMs(int ms) {
  if (ms > 0) platform->delayMs(ms);
}
// Years are counted from March, so a leap day falls at the end of its year and shifts no month.
// For 1970-01-01 the year becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
// 135080 - 719468 is 0.
long daysSince1970(int year, int month, int day) {
  year -= month <= 2;
  const long era = (year >= 0 ? year : year - 399) / 400;
  const long yoe = year - era * 400;
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0, 31, 61, 92
  // and so on.
  const long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of daysSince1970. Day 0 becomes 719468, which gives era 4, doe 135080, yoe 369, doy
// 306 and mp 10, so January 1; January and February then add the year back, making 1970.
void dateFromDays(long days, int* year, int* month, int* day) {
  days += 719468;
  // Division truncates toward zero, so negative days are shifted first to round down to the era
  // they belong to.
  const long era = (days >= 0 ? days : days - 146096) / 146097;
  const long doe = days - era * 146097;
  // Leap days are taken out before dividing by 365. Without that, doe 1460, the leap day ending
  // the fourth year, would give year 4 instead of 3.
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(yoe + era * 400 + (*month <= 2));
}

bool stopRequested() { return platform->stopRequested && platform->stopRequested(); }
bool reopenRequested() { return platform && platform->takeReopenRequest && platform->takeReopenRequest(); }

// A zero from the backend announces an extended key whose code is the next read, so both reads
// must stay together.
int readKeyCode() {
  int key = platform->readKey();
  return key == 0 ? kExtendedKey + platform->readKey() : key;
}

void discardKeys() {
  while (platform->keyWaiting()) platform->readKey();
}

// A backend without this entry counts as watched.
bool screenWatched() { return !platform->screenWatched || platform->screenWatched(); }

// A program that chose no backend (kestrun-web, the offline tools) uses this system's files.
static const PlatformBackend& files() {
  // Built once, at the first call that needs it. The empty initializer leaves entries that are not
  // filled in null, which the wrappers below test for.
  static const PlatformBackend system = [] {
    PlatformBackend t{};
    useSystemFiles(&t);
    return t;
  }();
  // `fileOpen` decides for the whole table, so one backend's entries are not mixed with the
  // other's. The choice is made on each call, so a file must be used under the backend that opened
  // it.
  return platform && platform->fileOpen ? *platform : system;
}

int fileOpen(const char* path, FileMode mode, std::string* reason) { return files().fileOpen(path, mode, reason); }
long fileRead(int file, void* buffer, size_t size) { return files().fileRead(file, buffer, size); }
bool fileWrite(int file, const void* bytes, size_t size, std::string* reason) {
  return files().fileWrite(file, bytes, size, reason);
}
int64_t fileSeek(int file, int64_t offset, FileOrigin from, std::string* reason) {
  return files().fileSeek(file, offset, from, reason);
}
void fileClose(int file) { files().fileClose(file); }
bool fileRename(const char* from, const char* to, std::string* reason) { return files().fileRename(from, to, reason); }
bool fileRemove(const char* path, std::string* reason) { return files().fileRemove(path, reason); }
std::vector<std::string> listDirectory(const std::string& dir, const std::string& pattern) {
  return files().listDirectory(dir, pattern);
}
bool isRegularFile(const std::string& path) { return files().isRegularFile(path.c_str()); }

static bool unavailable(std::string* reason) {
  if (reason) *reason = "not available on this backend";
  return false;
}
bool fileSync(int file, std::string* reason) {
  return files().fileSync ? files().fileSync(file, reason) : unavailable(reason);
}
bool fileTruncate(int file, int64_t size, std::string* reason) {
  return files().fileTruncate ? files().fileTruncate(file, size, reason) : unavailable(reason);
}
LockResult fileLock(int file, int64_t offset, int64_t length, FileLock lock) {
  // Without a lock service the answer is Failed, never Granted, so a caller cannot believe it
  // holds a lock.
  return files().fileLock ? files().fileLock(file, offset, length, lock) : LockResult::Failed;
}
LockResult fileTestLock(int file, int64_t offset, int64_t length, FileLock lock) {
  return files().fileTestLock ? files().fileTestLock(file, offset, length, lock) : LockResult::Failed;
}
void* fileMap(int file, int64_t offset, size_t length, std::string* reason) {
  if (files().fileMap) return files().fileMap(file, offset, length, reason);
  unavailable(reason);
  return nullptr;
}
void fileUnmap(void* at, size_t length) {
  if (at && files().fileUnmap) files().fileUnmap(at, length);
}
bool fileMoved(int file, const char* path) { return files().fileMoved && files().fileMoved(file, path); }
bool fileOwner(const std::string& path, std::string* user, std::string* group) {
  return files().fileOwner && files().fileOwner(path.c_str(), user, group);
}

// A null buffer makes the capacity 0, which sends every read and write straight to the file. The
// stream keeps the pointer, so the buffer must outlive its use. Positions count from 0, wherever
// the file stands.
void startStream(FileStream* stream, int file, uint8_t* buffer, size_t capacity) {
  stream->file = file;
  stream->buffer = buffer;
  stream->capacity = buffer ? capacity : 0;
  stream->at = stream->length = 0;
  stream->writes = false;
  stream->offset = 0;
  stream->failed = false;
  stream->reason.clear();
}

// Reading, with 4096 bytes fetched and 100 consumed, gives 4096 - (4096 - 100) = 100. Writing,
// with offset 100 and 20 bytes waiting, gives 120.
uint64_t streamTell(const FileStream* s) {
  return s->writes ? s->offset + s->length : s->offset - (s->length - s->at);
}

// A write the file refused: what it holds ends where its offset now stands (a disk that
// filled up took part of the bytes); the rest is dropped.
static bool writeFailed(FileStream* s) {
  s->failed = true;
  int64_t at = fileSeek(s->file, 0, FileOrigin::Current);
  if (at >= 0) s->offset = static_cast<uint64_t>(at);
  s->at = s->length = 0;
  return false;
}

bool streamFlush(FileStream* s) {
  // With nothing waiting, an earlier failure is still reported.
  if (!s->writes || s->length == 0) return !s->failed;
  if (!fileWrite(s->file, s->buffer, s->length, &s->reason)) return writeFailed(s);
  s->offset += s->length;
  s->length = 0;
  return !s->failed;
}

// Back to where the caller stands: read-ahead is dropped, waiting bytes written.
static bool settle(FileStream* s) {
  if (s->writes) return streamFlush(s);
  if (s->at == s->length) return true;
  // Taken before the buffer is emptied, because the position is worked out from `at` and `length`.
  uint64_t at = streamTell(s);
  s->at = s->length = 0;
  if (fileSeek(s->file, static_cast<int64_t>(at), FileOrigin::Start, &s->reason) < 0) return false;
  s->offset = at;
  return true;
}

size_t streamRead(FileStream* s, void* into, size_t size) {
  if (s->writes) {
    streamFlush(s);
    s->writes = false;
  }
  uint8_t* out = static_cast<uint8_t*>(into);
  size_t got = 0;
  while (got < size) {
    if (s->at < s->length) {
      const size_t n = std::min(size - got, s->length - s->at);
      std::memcpy(out + got, s->buffer + s->at, n);
      s->at += n;
      got += n;
      continue;
    }
    // What would fill the buffer anyway goes straight to the caller.
    const bool direct = size - got >= s->capacity;
    long n = direct ? fileRead(s->file, out + got, size - got) : fileRead(s->file, s->buffer, s->capacity);
    // End of file and a read error both end the loop, so the caller sees a short count either way.
    if (n <= 0) break;
    s->offset += static_cast<uint64_t>(n);
    if (direct) {
      got += static_cast<size_t>(n);
    } else {
      s->at = 0;
      s->length = static_cast<size_t>(n);
    }
  }
  return got;
}

// A skip inside the read-ahead only moves `at`. Otherwise it seeks, and where the file cannot
// seek, as with a pipe, it reads the bytes and drops them.
bool streamSkip(FileStream* s, uint64_t size) {
  if (!s->writes && size <= s->length - s->at) {
    s->at += static_cast<size_t>(size);
    return true;
  }
  if (streamSeek(s, streamTell(s) + size)) return true;
  uint8_t scrap[512];
  while (size > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size, sizeof scrap));
    if (streamRead(s, scrap, want) != want) return false;
    size -= want;
  }
  return true;
}

bool streamSeek(FileStream* s, uint64_t offset) {
  // The file service takes a signed offset; a larger value would turn negative in the cast.
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
  if (s->writes && !streamFlush(s)) return false;
  if (fileSeek(s->file, static_cast<int64_t>(offset), FileOrigin::Start, &s->reason) < 0) return false;
  // Emptied only once the seek has worked: after a refused seek, streamSkip still reads on through
  // the buffered bytes.
  s->at = s->length = 0;
  s->offset = offset;
  return true;
}

bool streamWrite(FileStream* s, const void* bytes, size_t size) {
  if (s->failed) return false;
  if (!s->writes) {
    if (!settle(s)) return false;
    s->writes = true;
  }
  const uint8_t* from = static_cast<const uint8_t*>(bytes);
  // Waiting bytes go out before a run that does not fit, which keeps the order even when that run
  // bypasses the buffer.
  if (s->length + size > s->capacity && !streamFlush(s)) return false;
  if (size >= s->capacity) {  // would fill the buffer anyway: straight to the file
    if (!fileWrite(s->file, from, size, &s->reason)) return writeFailed(s);
    s->offset += size;
    return true;
  }
  std::memcpy(s->buffer + s->length, from, size);
  s->length += size;
  return true;
}

// Patches bytes elsewhere in the file, then returns to where the stream stood. Waiting bytes are
// written first, since the patch may fall among them. A failure here is returned but does not set
// `failed`.
bool streamOverwrite(FileStream* s, uint64_t offset, const void* bytes, size_t size) {
  if (!s->failed && !settle(s)) return false;
  const uint64_t back = s->offset;
  std::string reason;
  bool ok = fileSeek(s->file, static_cast<int64_t>(offset), FileOrigin::Start, &reason) >= 0 &&
            fileWrite(s->file, bytes, size, &reason);
  if (fileSeek(s->file, static_cast<int64_t>(back), FileOrigin::Start) < 0) ok = false;
  if (!ok && !s->failed) s->reason = reason;  // the first failure's reason is the one kept
  return ok;
}

// Asks for the current position without moving; a pipe refuses even that.
bool streamSeekable(const FileStream* s) { return fileSeek(s->file, 0, FileOrigin::Current) >= 0; }

}  // namespace kestrun
