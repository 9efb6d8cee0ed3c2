// The console stream's plain form and the file services of the posix backend: the
// program's own path, wildcard directory listings, regular-file tests, outputs that do
// not follow links.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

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

}  // namespace posix

std::vector<std::string> listDirectory(const std::string& dir, const std::string& pattern) {
  std::vector<std::string> names;
  std::string base = dir.empty() ? std::string(".") : dir;
  DIR* d = opendir(base.c_str());
  if (!d) return names;
  if (base.back() != '/') base += '/';
  while (dirent* e = readdir(d)) {
    // Dot files are the hidden files of this system: only a pattern naming them finds them.
    if (e->d_name[0] == '.' && pattern.compare(0, 1, ".") != 0) continue;
    if (!posix::wildcardMatch(pattern, e->d_name)) continue;
    if (isRegularFile(base + e->d_name)) names.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::FILE* createOutputFile(const std::string& path) {
  const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
  int fd = open(path.c_str(), flags | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
  if (fd < 0 && errno == ELOOP) {
    // A link: followed only to what cannot be emptied or replaced. Opened without
    // O_TRUNC and looked at through the descriptor, so that swapping the link in the
    // meantime changes nothing.
    fd = open(path.c_str(), flags);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
      close(fd);
      fd = -1;
      errno = ELOOP;
    }
  }
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    int saved = errno;
    close(fd);
    errno = saved;
  }
  return file;
}
