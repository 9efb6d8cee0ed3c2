// The serial device of the posix backend: the modem's tty opened raw 8N1 without flow
// control and taken exclusively (TIOCEXCL and a UUCP lock file), read into the ring by the
// program's own waits, pauses and writes (as far as the ring has room: the tty holds the
// rest), complete writes, DTR and RTS through the modem lines.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/posix_internal.h"

namespace kestrun {

namespace posix {

// Everything here belongs to the program's thread: the device is read only inside its
// waits, pauses and writes.
struct SerialDevice {
  int fd = -1;
  termios saved{};                        // the settings found at open, put back at close
  bool savedValid = false;
  int32_t baud = 115200;                  // bit/s
  const SerialSink* sink = nullptr;
  bool failed = false;                    // the device hung up or failed while open: no longer read
  bool failureTaken = false;              // serialTakeError has reported it
  std::string failure;                    // the system's reason
  std::string lockPath;                   // lock file held, empty when none
  std::string path;                       // the device as named (it may be a link)
  uint64_t nextLookUs = 0;                // when the waits look for the device's name again
};

// How often the waits look whether the device's name still leads to the open device (a
// USB modem unplugged, a link pointed elsewhere).
constexpr uint64_t kGoneLookUs = 2000000;

static SerialDevice dev;
static bool lockDirSet = false;
static std::string lockDirChosen;

// ---- speeds ----

unsigned serialSpeed(int32_t baud) {
  struct Row {
    int32_t rate;
    speed_t speed;
  };
  static constexpr Row rows[] = {{110, B110},     {150, B150},     {300, B300},    {600, B600},
                                 {1200, B1200},   {2400, B2400},   {4800, B4800},  {9600, B9600},
                                 {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};
  for (const Row& row : rows)
    if (row.rate == baud) return row.speed;
  return B115200;
}

// ---- lock file ----

void serialSetLockDir(const std::string& dir) {
  lockDirSet = true;
  lockDirChosen = dir;
}

std::string serialLockPath() { return dev.lockPath; }

std::string lockFileName(const char* device) {
  std::string name = device;
  if (name.compare(0, 5, "/dev/") == 0) name.erase(0, 5);
  else if (size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  for (char& c : name)
    if (c == '/') c = '_';
  return "LCK.." + name;
}

static std::string lockDirectory() {
  if (lockDirSet) return lockDirChosen;
  for (const char* dir : {"/var/lock", "/run/lock"}) {
    struct stat st;
    if (stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && access(dir, W_OK) == 0) return dir;
  }
  return std::string();
}

long lockFilePid(const char* bytes, size_t count) {
  if (count == sizeof(int32_t) && bytes[count - 1] != '\n') {
    int32_t binary;
    std::memcpy(&binary, bytes, sizeof binary);
    return binary > 0 ? binary : 0;
  }
  size_t i = 0;
  while (i < count && (bytes[i] == ' ' || bytes[i] == '\t')) ++i;
  long pid = 0;
  size_t digits = 0;
  for (; i < count && bytes[i] >= '0' && bytes[i] <= '9'; ++i, ++digits) {
    // A number beyond any pid names none: cut to a pid_t it could name another process
    // (or, as -1, every process).
    pid = pid * 10 + (bytes[i] - '0');
    if (pid > INT_MAX) return 0;
  }
  return digits > 0 ? pid : 0;
}

// The pid the lock file at path names, 0 when it names none. Only a regular file is read,
// never through a link, and never waiting: a pipe planted under the lock's name must not
// hold the program.
static long lockOwner(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  char text[32] = {};
  ssize_t n = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? read(fd, text, sizeof text - 1) : 0;
  close(fd);
  return n > 0 ? lockFilePid(text, static_cast<size_t>(n)) : 0;
}

static bool processAlive(long pid) { return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// Takes the lock file for the device: 0 taken (or no lock directory to take it in),
// kSerialInUse with the reason when another live process holds it, kSerialFailed when it
// cannot be made.
static int takeLock(const char* device, std::string* reason) {
  std::string dir = lockDirectory();
  if (dir.empty()) return 0;
  // The lock names the device itself, so that /dev/serial/by-id/... and /dev/ttyUSB0 are
  // one lock, as other programs take it.
  char real[PATH_MAX];
  std::string path = dir + "/" + lockFileName(realpath(device, real) ? real : device);
  // Write the whole file under a private name, then link it in: the lock appears complete
  // or not at all, and of two programs racing for it only one link succeeds.
  char temp[64];
  std::snprintf(temp, sizeof temp, "/LTMP.%ld", static_cast<long>(getpid()));
  std::string tempPath = dir + temp;
  // The folder is writable by all: the name is made afresh, never opened through a link
  // someone planted there. One left by an earlier run with our pid (or planted) is removed
  // first; removing a link removes only the link.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(tempPath.c_str(), flags, 0644);
  if (fd < 0 && errno == EEXIST && unlink(tempPath.c_str()) == 0) fd = open(tempPath.c_str(), flags, 0644);
  if (fd < 0) {
    // A lock directory that lets us look but not write is the system's choice, not an error.
    return 0;
  }
  char text[16];
  int len = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(getpid()));
  bool written = write(fd, text, static_cast<size_t>(len)) == len;
  close(fd);
  if (!written) {
    unlink(tempPath.c_str());
    return 0;
  }
  int rc = -1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (link(tempPath.c_str(), path.c_str()) == 0) {
      rc = 0;
      break;
    }
    if (errno != EEXIST) {
      *reason = std::string("cannot make the lock file ") + path + ": " + std::strerror(errno);
      break;
    }
    long owner = lockOwner(path);
    if (processAlive(owner)) {
      *reason = "locked by process " + std::to_string(owner) + " (" + path + ")";
      rc = kSerialInUse;
      break;
    }
    // Left behind by a program that is gone: take it over.
    unlink(path.c_str());
  }
  if (rc != 0 && reason->empty()) {
    *reason = "locked (" + path + ")";
    rc = kSerialInUse;
  }
  unlink(tempPath.c_str());
  if (rc == 0) dev.lockPath = path;
  return rc;
}

static void releaseLock() {
  if (dev.lockPath.empty()) return;
  if (lockOwner(dev.lockPath) == getpid()) unlink(dev.lockPath.c_str());
  dev.lockPath.clear();
}

// ---- failures while open ----

static void recordFailure(const std::string& reason) {
  if (dev.failed) return;
  dev.failed = true;
  dev.failure = reason;
  signalSerial();  // the wait that reports bytes reports it, so that it is seen at once
}

bool serialTakeError(std::string* reason) {
  if (!dev.failed || dev.failureTaken) return false;
  dev.failureTaken = true;
  if (reason) *reason = dev.failure;
  return true;
}

// ---- reading ----

int serialInputFd() {
  if (dev.fd < 0 || dev.failed || dev.sink == nullptr || dev.sink->room(dev.sink->context) == 0) return -1;
  return dev.fd;
}

// One read of what the device holds, no more than the ring's room. A hang-up or an error
// ends the reading for good: a dead descriptor is never polled again.
static bool readDevice() {
  uint8_t buf[4096];
  const size_t want = std::min(sizeof buf, dev.sink->room(dev.sink->context));
  if (want == 0) return false;
  ssize_t n = read(dev.fd, buf, want);
  if (n > 0) {
    dev.sink->deliver(dev.sink->context, buf, static_cast<size_t>(n));
    signalSerial();
    return true;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
  recordFailure(n == 0 ? "the device hung up" : std::strerror(errno));
  return false;
}

void serialService(short revents) {
  if (serialInputFd() < 0) return;
  if (revents & POLLIN) {
    readDevice();
  } else if (revents & POLLNVAL) {
    recordFailure("the device was closed");
  } else if (revents & (POLLHUP | POLLERR)) {
    recordFailure("the device hung up");
  }
}

bool serialCollect() {
  bool took = false;
  while (serialInputFd() >= 0 && readDevice()) took = true;
  return took;
}

bool serialWatched() { return dev.fd >= 0 && !dev.failed; }

// The device's name no longer leads to the device that is open.
static bool deviceGone() {
  struct stat named, open;
  if (fstat(dev.fd, &open) != 0) return true;
  if (stat(dev.path.c_str(), &named) != 0) return errno == ENOENT || errno == ENOTDIR;
  return named.st_dev != open.st_dev || named.st_ino != open.st_ino || named.st_rdev != open.st_rdev;
}

uint64_t serialLookDueUs() { return serialWatched() ? dev.nextLookUs : kNoDeadline; }

void serialLook() {
  if (!serialWatched() || monotonicUs() < dev.nextLookUs) return;
  dev.nextLookUs = monotonicUs() + kGoneLookUs;
  if (deviceGone()) recordFailure("the device is gone");
}

// ---- open, close ----

static std::string systemReason(int err) { return std::strerror(err); }

static int configure(int fd, int32_t baud, std::string* reason) {
  termios t;
  if (tcgetattr(fd, &t) != 0) {
    *reason = systemReason(errno);
    return -1;
  }
  dev.saved = t;
  dev.savedValid = true;
  cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  speed_t speed = serialSpeed(baud);
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    *reason = systemReason(errno);
    return -1;
  }
  // What the modem said before we came is nobody's answer.
  tcflush(fd, TCIOFLUSH);
  return 0;
}

int serialOpen(const char* device, int32_t baud, const SerialSink* sink, std::string* reason) {
  serialClose();
  // A program that ends without closing must still give the device's settings and the
  // lock back.
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(serialClose); });
  std::string why;
  int locked = takeLock(device, &why);
  if (locked != 0) {
    if (reason) *reason = why;
    return locked;
  }
  // Busy: another program took the device exclusively; no access: the device's group.
  int failure = kSerialFailed;
  auto kindOf = [](int err) {
    return err == EBUSY ? kSerialInUse : err == EACCES || err == EPERM ? kSerialNoAccess : kSerialFailed;
  };
  int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    failure = kindOf(errno);
    why = systemReason(errno);
  } else if (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL) {
    failure = kindOf(errno);
    why = systemReason(errno);
  } else {
    configure(fd, baud, &why);
  }
  if (!why.empty()) {
    if (fd >= 0) {
      if (dev.savedValid) tcsetattr(fd, TCSANOW, &dev.saved);
      close(fd);
    }
    dev.savedValid = false;
    releaseLock();
    if (reason) *reason = why;
    return failure;
  }
  dev.fd = fd;
  dev.path = device;
  dev.baud = baud;
  dev.sink = sink;
  dev.failed = dev.failureTaken = false;
  dev.failure.clear();
  dev.nextLookUs = monotonicUs() + kGoneLookUs;
  return 0;
}

void serialClose() {
  if (dev.fd < 0) return;
  if (dev.savedValid) tcsetattr(dev.fd, TCSANOW, &dev.saved);
  dev.savedValid = false;
  ioctl(dev.fd, TIOCNXCL);
  close(dev.fd);
  dev.fd = -1;
  releaseLock();
}

// ---- writing, modem lines ----

// Every byte goes out. The device may take them slowly (a full output queue waits for
// the line); a device that takes nothing for far longer than its queue needs at its speed
// has failed, and the rest is dropped rather than hang the program.
void serialWrite(const uint8_t* bytes, size_t count) {
  if (dev.fd < 0) return;
  const int limitMs = 10000 + static_cast<int>(2 * 4096 * 10 * 1000LL / (dev.baud > 0 ? dev.baud : 1));
  int waitedMs = 0;
  while (count > 0) {
    ssize_t n = write(dev.fd, bytes, count);
    if (n > 0) {
      bytes += n;
      count -= static_cast<size_t>(n);
      waitedMs = 0;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (waitedMs >= limitMs) {
        recordFailure("the device takes no more output");
        return;
      }
      // What the modem sends meanwhile is taken as in any wait.
      const bool reading = serialInputFd() >= 0;
      pollfd pfd{dev.fd, static_cast<short>(POLLOUT | (reading ? POLLIN : 0)), 0};
      int r = poll(&pfd, 1, 100);
      if (r > 0 && reading && (pfd.revents & POLLIN)) readDevice();
      if (r > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(pfd.revents & (POLLOUT | POLLIN))) {
        recordFailure("the device hung up");
        return;
      }
      if (r == 0) waitedMs += 100;
      continue;
    }
    recordFailure(n < 0 ? systemReason(errno) : std::string("the device takes no more output"));
    return;
  }
}

// A pseudo-terminal has no modem lines and refuses this; that is no fault of the device.
void serialSetDtr(bool raised) {
  if (dev.fd < 0) return;
  int bits = TIOCM_DTR | TIOCM_RTS;
  ioctl(dev.fd, raised ? TIOCMBIS : TIOCMBIC, &bits);
}

}  // namespace posix

}  // namespace kestrun
