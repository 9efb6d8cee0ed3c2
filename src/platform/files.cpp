// The console stream's plain form and the file services of this system: open (outputs that
// do not follow links among the modes), read, write, seek, rename, remove with the system's
// reason, wildcard directory listings, what a path names, the program's own path, whole
// files read and replaced at once, files read in place, and what a database needs besides
// (sync, truncate, byte-range locks of the handle, shared memory maps).
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix_internal.h"

namespace kestrun {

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

void writeStderr(const std::string& utf8) {
  if (posix::terminalActive()) {
    struct stat out, err;
    if (fstat(1, &out) == 0 && fstat(2, &err) == 0 && out.st_rdev == err.st_rdev && out.st_ino == err.st_ino)
      return;
  }
  std::fflush(stderr);
  const char* p = utf8.data();
  size_t left = utf8.size();
  while (left > 0) {
    ssize_t n = write(2, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

std::string executablePath() {
  // A link's target may be longer than PATH_MAX: the buffer grows until the whole fits.
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0) return std::string();
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

std::string absolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof buf)) return path;
  std::string dir = buf;
  std::string rest = path;
  while (rest.compare(0, 2, "./") == 0) rest.erase(0, 2);
  return dir == "/" ? "/" + rest : dir + "/" + rest;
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

// An output that never goes through a planted link: a link is followed only to what
// cannot be emptied or replaced (a device, a pipe). Opened without O_TRUNC and looked at
// through the descriptor, so that swapping the link in the meantime changes nothing.
static int openOutput(const char* path) {
  const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
  int fd = open(path, flags | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
  if (fd < 0 && errno == ELOOP) {
    fd = open(path, flags);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
      close(fd);
      fd = -1;
      errno = ELOOP;
    }
  }
  return fd;
}

int fileOpen(const char* path, FileMode mode, std::string* reason) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case FileMode::Read: flags |= O_RDONLY; break;
    case FileMode::ReadRegular: flags |= O_RDONLY | O_NONBLOCK; break;
    case FileMode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    case FileMode::CreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    case FileMode::Replace: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case FileMode::Output: break;
    case FileMode::ReadWrite: flags |= O_RDWR; break;
    case FileMode::ReadWriteCreate: flags |= O_RDWR | O_CREAT; break;
  }
  int fd;
  do fd = mode == FileMode::Output ? openOutput(path) : open(path, flags, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0 && mode == FileMode::ReadRegular) {
    // What was opened is what counts: the name may lead elsewhere by now than when it was
    // looked at.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      closeFile(fd);
      if (reason) *reason = "not a regular file";
      return kNoFile;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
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

int64_t fileSeek(int file, int64_t offset, FileOrigin from, std::string* reason) {
  const int whence = from == FileOrigin::Start ? SEEK_SET : from == FileOrigin::Current ? SEEK_CUR : SEEK_END;
  off_t at = lseek(file, static_cast<off_t>(offset), whence);
  if (at >= 0) return static_cast<int64_t>(at);
  giveReason(reason, errno);
  return -1;
}

void fileClose(int file) { closeFile(file); }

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

bool fileSync(int file, std::string* reason) {
  int r;
  do r = fsync(file);
  while (r != 0 && errno == EINTR);
  if (r == 0) return true;
  giveReason(reason, errno);
  return false;
}

bool fileTruncate(int file, int64_t size, std::string* reason) {
  int r;
  do r = ftruncate(file, static_cast<off_t>(size));
  while (r != 0 && errno == EINTR);
  if (r == 0) return true;
  giveReason(reason, errno);
  return false;
}

// Open file description locks: they belong to the descriptor, not to the process, so that
// two connections of one program exclude each other, and closing a descriptor drops only its
// own. They conflict with the classic record locks other programs (SQLite's own file layer)
// take on the same bytes, in this process too.
static struct flock lockRange(int64_t offset, int64_t length, FileLock lock) {
  struct flock range;
  std::memset(&range, 0, sizeof range);
  range.l_type = lock == FileLock::Shared ? F_RDLCK : lock == FileLock::Exclusive ? F_WRLCK : F_UNLCK;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = static_cast<off_t>(length);
  range.l_pid = 0;  // as these locks require
  return range;
}

LockResult fileLock(int file, int64_t offset, int64_t length, FileLock lock) {
  struct flock range = lockRange(offset, length, lock);
  if (fcntl(file, F_OFD_SETLK, &range) == 0) return LockResult::Granted;
  return errno == EAGAIN || errno == EACCES ? LockResult::Busy : LockResult::Failed;
}

LockResult fileTestLock(int file, int64_t offset, int64_t length, FileLock lock) {
  if (lock == FileLock::None) return LockResult::Granted;
  struct flock range = lockRange(offset, length, lock);
  if (fcntl(file, F_OFD_GETLK, &range) != 0) return LockResult::Failed;
  return range.l_type == F_UNLCK ? LockResult::Granted : LockResult::Busy;
}

void* fileMap(int file, int64_t offset, size_t length, std::string* reason) {
  void* at = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, file, static_cast<off_t>(offset));
  if (at != MAP_FAILED) return at;
  giveReason(reason, errno);
  return nullptr;
}

void fileUnmap(void* at, size_t length) { munmap(at, length); }

bool fileMoved(int file, const char* path) {
  struct stat open, named;
  if (fstat(file, &open) != 0) return false;
  if (open.st_nlink == 0) return true;
  return stat(path, &named) != 0 || named.st_dev != open.st_dev || named.st_ino != open.st_ino;
}

bool fileOwner(const char* path, std::string* user, std::string* group) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  char buffer[4096];
  struct passwd pw, *pwFound = nullptr;
  struct group gr, *grFound = nullptr;
  getpwuid_r(st.st_uid, &pw, buffer, sizeof buffer, &pwFound);
  *user = pwFound ? pwFound->pw_name : std::to_string(st.st_uid);
  getgrgid_r(st.st_gid, &gr, buffer, sizeof buffer, &grFound);
  *group = grFound ? grFound->gr_name : std::to_string(st.st_gid);
  return true;
}

}  // namespace posix

void useSystemFiles(PlatformBackend* table) {
  table->fileOpen = posix::fileOpen;
  table->fileRead = posix::fileRead;
  table->fileWrite = posix::fileWrite;
  table->fileSeek = posix::fileSeek;
  table->fileClose = posix::fileClose;
  table->fileRename = posix::fileRename;
  table->fileRemove = posix::fileRemove;
  table->listDirectory = posix::listDirectory;
  table->isRegularFile = posix::isRegularFile;
  table->fileSync = posix::fileSync;
  table->fileTruncate = posix::fileTruncate;
  table->fileLock = posix::fileLock;
  table->fileTestLock = posix::fileTestLock;
  table->fileMap = posix::fileMap;
  table->fileUnmap = posix::fileUnmap;
  table->fileOwner = posix::fileOwner;
  table->fileMoved = posix::fileMoved;
}

std::string resolvedPath(const std::string& path) {
  std::string whole = absolutePath(path);
  if (char* real = realpath(whole.c_str(), nullptr)) {
    std::string out = real;
    std::free(real);
    return out;
  }
  // Not there yet: its folder resolved, its own name kept.
  size_t slash = whole.rfind('/');
  if (slash == std::string::npos || slash == 0) return whole;
  std::string dir = resolvedPath(whole.substr(0, slash));
  return (dir == "/" ? "" : dir) + whole.substr(slash);
}

std::vector<ListedFile> listFiles(const std::string& dir) {
  std::vector<ListedFile> files;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return files;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    int64_t us = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000;
    files.push_back(ListedFile{e->d_name, FileInfo{true, static_cast<uint64_t>(st.st_size), us}});
  }
  closedir(d);
  std::sort(files.begin(), files.end(), [](const ListedFile& a, const ListedFile& b) { return a.name < b.name; });
  return files;
}

FileInfo fileInfo(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return FileInfo{false, 0, 0};
  int64_t us = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000;
  return FileInfo{true, static_cast<uint64_t>(st.st_size), us};
}

PathKind pathKind(const std::string& path, bool followLinks, std::string* reason) {
  struct stat st;
  if ((followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) {
    if (reason) *reason = std::strerror(errno);
    return PathKind::Missing;
  }
  if (S_ISREG(st.st_mode)) return PathKind::Regular;
  if (S_ISDIR(st.st_mode)) return PathKind::Directory;
  return S_ISLNK(st.st_mode) ? PathKind::Link : PathKind::Other;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

static bool failWith(std::string* reason, const char* what) {
  if (reason) *reason = std::string(what) + ": " + std::strerror(errno);
  return false;
}

bool readWholeFile(const std::string& path, size_t maxBytes, std::string* bytes, std::string* reason) {
  bytes->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failWith(reason, "cannot open");
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return failWith(reason, "not a regular file");
  }
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return failWith(reason, "cannot read");
    }
    if (n == 0) break;
    if (bytes->size() + static_cast<size_t>(n) > maxBytes) {
      close(fd);
      errno = EFBIG;
      return failWith(reason, "too large");
    }
    bytes->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

static bool writeAll(int fd, const std::string& bytes) { return posix::fileWrite(fd, bytes.data(), bytes.size(), nullptr); }

bool replaceFile(const std::string& path, const std::string& bytes, std::string* reason) {
  // Write next to the file a link points at, so that the rename stays in one file system
  // and the link is kept.
  std::string target = path;
  if (char* real = realpath(path.c_str(), nullptr)) {
    target = real;
    std::free(real);
  }
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = (dir == "/" ? "" : dir) + "/." + base + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back(0);
  int fd = mkstemp(name.data());
  if (fd < 0) return failWith(reason, "cannot create a temporary file");
  struct stat st;
  mode_t mode = stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  bool ok = fchmod(fd, mode) == 0 && writeAll(fd, bytes) && fsync(fd) == 0;
  int saved = errno;
  ok = close(fd) == 0 && ok;
  if (!ok) {
    unlink(name.data());
    errno = saved;
    return failWith(reason, "cannot write");
  }
  if (rename(name.data(), target.c_str()) != 0) {
    saved = errno;
    unlink(name.data());
    errno = saved;
    return failWith(reason, "cannot replace");
  }
  // The rename itself reaches the disk with the folder.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

int openForReading(const std::string& path, std::string* reason) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) failWith(reason, "cannot open");
  return fd;
}

long readFileAt(int fd, uint64_t offset, void* buffer, size_t count) {
  size_t got = 0;
  while (got < count) {
    ssize_t n = pread(fd, static_cast<char*>(buffer) + got, count - got,
                      static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<long>(got);
}

void closeFile(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace kestrun
