// The console stream's plain form and the file services of this system: open, read, write,
// rename, remove with the system's reason, wildcard directory listings, regular-file tests,
// and the program's own path.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/posix_internal.h"

// The console is a terminal when standard output is one, the backend in use draws on it
// (the sim backend runs headless even when started from a terminal) and curses can drive
// it: asking takes it over, so that a terminal curses does not know gets plain lines.
bool consoleIsTerminal() {
  if (!isatty(1)) return false;
  if (platform != nullptr && platform->present != posix::terminalPresent) return false;
  return posix::terminalUsable();
}

void writeStdout(const std::string& utf8) {
  fflush(stdout);  // keep order with anything printed through stdio
  const char* p = utf8.data();
  size_t left = utf8.size();
  while (left > 0) {
    ssize_t n = write(1, p, left);
    if (n > 0) {
      p += n;
      left -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd pfd{1, POLLOUT, 0};
      poll(&pfd, 1, 1000);
    } else {
      return;  // a closed pipe or full disk: console text is dropped, the log still has it
    }
  }
}

std::string executablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  return std::string(buf, static_cast<size_t>(n));
}

namespace posix {

static char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool wildcardMatch(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0;
  size_t starP = std::string_view::npos, starN = 0;  // the last '*' and where it now ends
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || lowerAscii(pattern[p]) == lowerAscii(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      // Let the last '*' take one more character and try again from there.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

static void giveReason(std::string* reason, int err) {
  if (reason) *reason = std::strerror(err);
}

int fileOpen(const char* path, FileMode mode, std::string* reason) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case FileMode::Read: flags |= O_RDONLY; break;
    case FileMode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    case FileMode::CreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    case FileMode::Replace: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
  }
  int fd;
  do fd = open(path, flags, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0) return fd;
  if (mode == FileMode::CreateNew && errno == EEXIST) return kFileNameTaken;
  giveReason(reason, errno);
  return kNoFile;
}

long fileRead(int file, void* buffer, size_t size) {
  ssize_t n;
  do n = read(file, buffer, size);
  while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

bool fileWrite(int file, const void* bytes, size_t size, std::string* reason) {
  const char* p = static_cast<const char*>(bytes);
  while (size > 0) {
    ssize_t n = write(file, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      giveReason(reason, n < 0 ? errno : ENOSPC);
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void fileClose(int file) {
  if (file >= 0) close(file);
}

bool fileRename(const char* from, const char* to, std::string* reason) {
  if (rename(from, to) == 0) return true;
  giveReason(reason, errno);
  return false;
}

bool fileRemove(const char* path, std::string* reason) {
  if (unlink(path) == 0) return true;
  giveReason(reason, errno);
  return false;
}

std::vector<std::string> listDirectory(const std::string& dir, const std::string& pattern) {
  std::vector<std::string> names;
  std::string base = dir.empty() ? std::string(".") : dir;
  DIR* d = opendir(base.c_str());
  if (!d) return names;
  if (base.back() != '/') base += '/';
  while (dirent* e = readdir(d)) {
    // Dot files are the hidden files of this system: only a pattern naming them finds them.
    if (e->d_name[0] == '.' && pattern.compare(0, 1, ".") != 0) continue;
    if (!wildcardMatch(pattern, e->d_name)) continue;
    if (isRegularFile((base + e->d_name).c_str())) names.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool isRegularFile(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace posix

void useSystemFiles(PlatformBackend* table) {
  table->fileOpen = posix::fileOpen;
  table->fileRead = posix::fileRead;
  table->fileWrite = posix::fileWrite;
  table->fileClose = posix::fileClose;
  table->fileRename = posix::fileRename;
  table->fileRemove = posix::fileRemove;
  table->listDirectory = posix::listDirectory;
  table->isRegularFile = posix::isRegularFile;
}
