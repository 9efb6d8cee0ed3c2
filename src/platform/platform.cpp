// The backend in use and the wrappers the program calls.
#include "platform/platform.h"

#include <cstring>

const PlatformBackend* platform = nullptr;

uint64_t nowUs() { return platform->nowUs(); }
long clockTicks() { return static_cast<long>(platform->nowUs() * 182 / 10000000); }
DateTime localTime() { return platform->localTime(); }
void delayMs(int ms) {
  if (ms > 0) platform->delayMs(ms);
}
long daysSince1970(int year, int month, int day) {
  year -= month <= 2;
  const long era = (year >= 0 ? year : year - 399) / 400;
  const long yoe = year - era * 400;
  const long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool stopRequested() { return platform->stopRequested && platform->stopRequested(); }
bool reopenRequested() { return platform && platform->takeReopenRequest && platform->takeReopenRequest(); }

int readKeyCode() {
  int key = platform->readKey();
  return key == 0 ? kExtendedKey + platform->readKey() : key;
}

void discardKeys() {
  while (platform->keyWaiting()) platform->readKey();
}

bool screenWatched() { return !platform->screenWatched || platform->screenWatched(); }

// A program that chose no backend (kestrun-web, the offline tools) uses this system's files.
static const PlatformBackend& files() {
  static const PlatformBackend system = [] {
    PlatformBackend t{};
    useSystemFiles(&t);
    return t;
  }();
  return platform && platform->fileOpen ? *platform : system;
}

int fileOpen(const char* path, FileMode mode, std::string* reason) { return files().fileOpen(path, mode, reason); }
long fileRead(int file, void* buffer, size_t size) { return files().fileRead(file, buffer, size); }
bool fileWrite(int file, const void* bytes, size_t size, std::string* reason) {
  return files().fileWrite(file, bytes, size, reason);
}
bool fileWriteText(int file, const char* text) { return fileWrite(file, text, std::strlen(text)); }
void fileClose(int file) { files().fileClose(file); }
bool fileRename(const char* from, const char* to, std::string* reason) { return files().fileRename(from, to, reason); }
bool fileRemove(const char* path, std::string* reason) { return files().fileRemove(path, reason); }
std::vector<std::string> listDirectory(const std::string& dir, const std::string& pattern) {
  return files().listDirectory(dir, pattern);
}
bool isRegularFile(const std::string& path) { return files().isRegularFile(path.c_str()); }

void startLines(LineReader* reader, int file) {
  reader->file = file;
  reader->at = reader->length = 0;
  reader->ended = false;
}

bool readLine(LineReader* reader, char* out, size_t size) {
  size_t n = 0;
  while (n + 1 < size) {
    if (reader->at == reader->length) {
      if (reader->ended) break;
      long got = fileRead(reader->file, reader->buffer, sizeof reader->buffer);
      if (got <= 0) {
        reader->ended = true;
        break;
      }
      reader->at = 0;
      reader->length = static_cast<size_t>(got);
    }
    char c = reader->buffer[reader->at++];
    out[n++] = c;
    if (c == '\n') break;
  }
  out[n] = 0;
  return n > 0;
}
