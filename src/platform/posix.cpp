// The posix backend: monotonic clock, the one wait (on serial bytes, keys and stops),
// stop and fatal signals, the PC speaker on a Linux console and the memory figures. The
// terminal, the serial device and the files live in posix_terminal.cpp, posix_serial.cpp
// and files.cpp.
#include <fcntl.h>
#include <linux/kd.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/posix_internal.h"

namespace kestrun {

namespace posix {

static uint64_t monotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Taken when the program is loaded, so that time 0 is program start.
static const uint64_t startNs = monotonicNs();

uint64_t monotonicUs() { return (monotonicNs() - startNs) / 1000u; }

// ---- wake-up and stop ----

static int wakeFd = -1;  // eventfd: readers and signal handlers end the program's wait
static std::once_flag wakeOnce;
// Set by a reader with its wake-up, taken by the wait that reports it.
static std::atomic<bool> serialSignalled{false};
// Set by signal handlers (any thread): a lock-free atomic is safe there.
static std::atomic<int> stopValue{0};
static std::atomic<int> reopenValue{0};  // SIGUSR1 came: reopen the files written by name
static_assert(std::atomic<int>::is_always_lock_free);

static void ensureWakeFd() {
  std::call_once(wakeOnce, [] { wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); });
}

void wakeProgram() {
  ensureWakeFd();
  serialSignalled.store(true);
  uint64_t one = 1;
  if (wakeFd >= 0) (void)!write(wakeFd, &one, sizeof one);
}

void signalSerial() { serialSignalled.store(true); }

static void drainWake() {
  uint64_t count;
  if (wakeFd >= 0) (void)!read(wakeFd, &count, sizeof count);
}

static void onStopSignal(int) {
  int saved = errno;
  stopValue.store(1);
  uint64_t one = 1;
  if (wakeFd >= 0) (void)!write(wakeFd, &one, sizeof one);
  errno = saved;
}

static void onReopenSignal(int) { reopenValue.store(1); }

// A crash must not leave the terminal in raw mode or the speaker sounding: give both back,
// then let the signal do what it did before (die, or a sanitizer's report).
static struct sigaction previousFatal[NSIG];

static void onFatalSignal(int sig) {
  terminalRestore();
  if (speakerHz() != 0) speakerOff();
  sigaction(sig, &previousFatal[sig], nullptr);
  raise(sig);
}

void installStopSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    ensureWakeFd();
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;  // polls and sleeps still end early; plain I/O goes on
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
    // Log rotation: the next log line goes to a file opened anew by name.
    sa.sa_handler = onReopenSignal;
    sigaction(SIGUSR1, &sa, nullptr);
    // Writing to a modem or a console pipe that went away is an error result, not death.
    signal(SIGPIPE, SIG_IGN);
    struct sigaction fatal;
    std::memset(&fatal, 0, sizeof fatal);
    fatal.sa_handler = onFatalSignal;
    sigemptyset(&fatal.sa_mask);
    fatal.sa_flags = SA_RESETHAND | SA_NODEFER;
    // SIGQUIT (Ctrl-\ on the terminal) still quits with its core dump, but not in raw mode.
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGQUIT})
      sigaction(sig, &fatal, &previousFatal[sig]);
  });
}

bool stopFlag() { return stopValue.load() != 0; }
bool takeReopen() { return reopenValue.exchange(0) != 0; }
void requestStop() { onStopSignal(0); }
void clearStop() { stopValue.store(0); }

void withStopSignalsBlocked(void (*fn)(void*), void* arg) {
  sigset_t block, old;
  sigemptyset(&block);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGWINCH}) sigaddset(&block, sig);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  fn(arg);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// ---- the process ----

}  // namespace posix

void prepareProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one: the ones below it are open by now.
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) close(opened);
  }
  // A write past a file-size limit (ulimit -f, LimitFSIZE=) is a failed write (EFBIG) that
  // takes its path, the file keeping what it took, rather than death. Programs started
  // later get the signal's default back.
  signal(SIGXFSZ, SIG_IGN);
}

namespace posix {

// ---- clock ----

DateTime localTime() {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,  t.tm_min,
          t.tm_sec,         t.tm_wday,    static_cast<int>(t.tm_gmtoff / 60)};
}

static timespec durationOf(uint64_t us) {
  return timespec{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
}

// The full time, signals or not: callers pace the modem with these pauses. What the modem
// sends meanwhile goes into the ring as it comes.
void delayMs(int ms) {
  if (ms <= 0) return;
  const uint64_t end = monotonicUs() + static_cast<uint64_t>(ms) * 1000u;
  for (uint64_t now = monotonicUs(); now < end; now = monotonicUs()) {
    serialLook();
    timespec left = durationOf(std::min(end, serialLookDueUs()) - now);
    pollfd serial{serialInputFd(), POLLIN, 0};
    if (serial.fd < 0) {
      nanosleep(&left, nullptr);  // nothing to read (or no room): a signal only shortens a round
      continue;
    }
    if (ppoll(&serial, 1, &left, nullptr) > 0) serialService(serial.revents);
  }
}

WaitEvent waitEvent(uint64_t deadlineUs, unsigned wakeOn) {
  ensureWakeFd();
  for (;;) {
    serialLook();  // a device that is gone is reported as bytes are
    if ((wakeOn & kWakeOnStop) && stopFlag()) return WaitEvent::Stop;
    if ((wakeOn & kWakeOnByte) && serialSignalled.exchange(false)) return WaitEvent::Byte;
    if ((wakeOn & kWakeOnKey) && terminalKeyBuffered()) return WaitEvent::Key;
    uint64_t now = monotonicUs();
    if (now >= deadlineUs) return WaitEvent::Deadline;
    const uint64_t until = std::min(deadlineUs, serialLookDueUs());
    // Standard input is watched only by a wait for keys: a key typed during another wait
    // stays unread without waking it. The serial device is read by every wait, as long as
    // the ring has room: the tty holds the rest.
    int keyFd = (wakeOn & kWakeOnKey) ? terminalInputFd() : -1;
    pollfd fds[3] = {{wakeFd, POLLIN, 0}, {serialInputFd(), POLLIN, 0}, {keyFd, POLLIN, 0}};
    nfds_t n = keyFd >= 0 ? 3 : 2;
    timespec ts = durationOf(until - now);
    int r = ppoll(fds, n, until == kNoDeadline ? nullptr : &ts, nullptr);
    if (r <= 0) continue;
    if (fds[0].revents & POLLIN) drainWake();
    if (fds[1].revents) serialService(fds[1].revents);
    // The terminal went away without a SIGHUP: end as if it had come, rather than spin.
    if (n == 3 && (fds[2].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[2].revents & POLLIN)) {
      requestStop();
      return WaitEvent::Stop;
    }
  }
}

// ---- speaker ----

static int speakerFd = -2;  // -2 not looked for yet, -1 none (silent)
static int speakerHzNow = 0;
static std::mutex speakerMutex;

static bool isConsole(int fd) {
  char type = 0;
  return ioctl(fd, KDGKBTYPE, &type) == 0;
}

static void speakerSilenceAtExit() {
  if (speakerFd >= 0) ioctl(speakerFd, KIOCSOUND, 0);
}

// The speaker is sounded through a virtual console: standard input when it is one,
// else /dev/console (both only where the system permits KIOCSOUND).
static void findSpeaker() {
  if (speakerFd != -2) return;
  speakerFd = -1;
  if (isatty(0) && isConsole(0)) {
    speakerFd = 0;
  } else {
    int fd = open("/dev/console", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && isConsole(fd)) speakerFd = fd;
    else if (fd >= 0) close(fd);
  }
  if (speakerFd >= 0 && ioctl(speakerFd, KIOCSOUND, 0) != 0) {
    if (speakerFd > 0) close(speakerFd);
    speakerFd = -1;
  }
  if (speakerFd >= 0) atexit(speakerSilenceAtExit);
}

int speakerHz() { return __atomic_load_n(&speakerHzNow, __ATOMIC_RELAXED); }

void speakerOn(int hz) {
  std::lock_guard<std::mutex> lock(speakerMutex);
  constexpr int kPitClock = 1193180;  // the PC timer's input clock, Hz
  if (hz <= 0 || hz > kPitClock) hz = 0;
  __atomic_store_n(&speakerHzNow, hz, __ATOMIC_RELAXED);
  findSpeaker();
  if (speakerFd >= 0) ioctl(speakerFd, KIOCSOUND, hz ? kPitClock / hz : 0);
}

void speakerOff() {
  std::lock_guard<std::mutex> lock(speakerMutex);
  __atomic_store_n(&speakerHzNow, 0, __ATOMIC_RELAXED);
  findSpeaker();
  if (speakerFd >= 0) ioctl(speakerFd, KIOCSOUND, 0);
}

// ---- memory ----

long freeMemory() {
  if (FILE* f = fopen("/proc/meminfo", "re")) {
    char line[128];
    long kb = -1;
    while (fgets(line, sizeof line, f))
      if (sscanf(line, "MemAvailable: %ld kB", &kb) == 1) break;
    fclose(f);
    if (kb >= 0) return kb * 1024;
  }
  long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? pages * size : 0;
}

// glibc checks its chunks itself and aborts on damage it meets; this adds a walk of the
// arenas (mallinfo2 visits every free chunk) and a test that its totals agree.
bool heapCheck() {
  struct mallinfo2 mi = mallinfo2();
  return mi.fordblks <= mi.arena && mi.uordblks <= mi.arena && mi.keepcost <= mi.fordblks &&
         mi.fsmblks <= mi.fordblks;
}

// ---- the backend ----

static uint64_t backendNowUs() { return monotonicUs(); }

static const PlatformBackend posixTable = {
    "posix",
    backendNowUs,
    localTime,
    delayMs,
    waitEvent,
    terminalKeyWaiting,
    terminalReadKey,
    terminalPresent,
    terminalBell,
    speakerOn,
    speakerOff,
    serialOpen,
    serialClose,
    serialWrite,
    serialSetDtr,
    serialTakeError,
    serialCollect,
    freeMemory,
    heapCheck,
    stopFlag,
    terminalActive,
    fileOpen,
    fileRead,
    fileWrite,
    fileSeek,
    fileClose,
    fileRename,
    fileRemove,
    listDirectory,
    isRegularFile,
    takeReopen,
    posixChildProcesses(),
    fileSync,
    fileTruncate,
    fileLock,
    fileTestLock,
    fileMap,
    fileUnmap,
    fileOwner,
    fileMoved,
};

const PlatformBackend& backendTable() { return posixTable; }

}  // namespace posix

const PlatformBackend* posixBackend() {
  posix::installStopSignals();
  return &posix::backendTable();
}

}  // namespace kestrun
