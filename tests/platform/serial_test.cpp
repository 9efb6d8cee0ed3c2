// The serial device on a pseudo-terminal pair: the test holds the master (the modem's
// side), the backend opens the slave as the program opens a modem.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix_internal.h"
#include "support/run_sim.h"

using namespace kestrun;

namespace {

std::mutex receivedMutex;
std::vector<uint8_t> received;
size_t room = SIZE_MAX;  // what the ring would take now

void collect(void*, const uint8_t* bytes, size_t count) {
  std::lock_guard<std::mutex> lock(receivedMutex);
  EXPECT_LE(count, room) << "more than the ring has room for";
  received.insert(received.end(), bytes, bytes + count);
  room -= std::min(room, count);
}

const SerialSink sink = {nullptr, [](void*) { return room; }, collect};

size_t receivedCount() {
  std::lock_guard<std::mutex> lock(receivedMutex);
  return received.size();
}

// Waits as the program does (its waits read the device) until pred holds; false after ms.
template <typename Pred>
bool eventually(Pred pred, int ms = 3000) {
  const uint64_t end = posix::monotonicUs() + static_cast<uint64_t>(ms) * 1000;
  while (!pred()) {
    uint64_t now = posix::monotonicUs();
    if (now >= end) return false;
    posix::waitEvent(now + 20000 < end ? now + 20000 : end, kWakeOnByte);
  }
  return true;
}

double cpuSeconds() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

std::vector<uint8_t> pattern(size_t n, int seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 7 + seed) & 0xFF);
  return v;
}

class SerialPty : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kestrun-lock-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    lockDir = tmpl;
    posix::serialSetLockDir(lockDir);
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    slave = ptsname(master);
    std::lock_guard<std::mutex> lock(receivedMutex);
    received.clear();
    room = SIZE_MAX;
  }
  void TearDown() override {
    posix::serialClose();
    if (master >= 0) close(master);
    std::system(("rm -rf '" + lockDir + "'").c_str());
  }
  int open(int32_t baud = 115200) {
    std::string reason;
    int rc = posix::serialOpen(slave.c_str(), baud, &sink, &reason);
    EXPECT_EQ(rc, 0) << reason;
    return rc;
  }
  // Reads from the master until n bytes came or a second passed without any.
  std::vector<uint8_t> readMaster(size_t n) {
    std::vector<uint8_t> got;
    uint8_t buf[4096];
    while (got.size() < n) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) break;
      ssize_t k = read(master, buf, sizeof buf);
      if (k <= 0) break;
      got.insert(got.end(), buf, buf + k);
    }
    return got;
  }
  void writeLock(const std::string& text) {
    FILE* f = std::fopen((lockDir + "/" + posix::lockFileName(slave.c_str())).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  std::string lockDir;
  int master = -1;
  std::string slave;
};

TEST_F(SerialPty, BytesBothWaysInOrder) {
  ASSERT_EQ(open(), 0);
  // Every byte value, more than a ring's worth, in pieces as a modem sends them.
  std::vector<uint8_t> toHost = pattern(6000, 3);
  for (size_t off = 0; off < toHost.size(); off += 1000)
    ASSERT_EQ(write(master, toHost.data() + off, 1000), 1000);
  ASSERT_TRUE(eventually([&] { return receivedCount() >= toHost.size(); }));
  {
    std::lock_guard<std::mutex> lock(receivedMutex);
    EXPECT_EQ(received, toHost);
  }
  // A write larger than the pty's buffer is complete once serialWrite returns.
  std::vector<uint8_t> toModem = pattern(100000, 11);
  std::vector<uint8_t> got;
  std::thread reader([&] { got = readMaster(toModem.size()); });
  posix::serialWrite(toModem.data(), toModem.size());
  reader.join();
  EXPECT_EQ(got, toModem);
  std::string reason;
  EXPECT_FALSE(posix::serialTakeError(&reason)) << reason;
}

TEST_F(SerialPty, AFullRingIsNotReadAndTheDeviceHoldsTheBytes) {
  ASSERT_EQ(open(), 0);
  room = 1000;
  std::vector<uint8_t> sent = pattern(3000, 5);
  ASSERT_EQ(write(master, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  ASSERT_TRUE(eventually([&] { return receivedCount() == 1000; }));
  // Full: the device is not polled, so a wait for bytes sleeps to its deadline.
  EXPECT_EQ(posix::serialInputFd(), -1);
  double cpu0 = cpuSeconds();
  EXPECT_EQ(posix::waitEvent(posix::monotonicUs() + 200000, kWakeOnByte), WaitEvent::Deadline);
  EXPECT_LT(cpuSeconds() - cpu0, 0.1);
  EXPECT_EQ(receivedCount(), 1000u);
  // Room again: the rest comes, in order, nothing lost.
  room = SIZE_MAX;
  ASSERT_TRUE(eventually([&] { return receivedCount() == sent.size(); }));
  std::lock_guard<std::mutex> lock(receivedMutex);
  EXPECT_EQ(received, sent);
}

TEST_F(SerialPty, PausesAndCollectingReadTheDeviceToo) {
  ASSERT_EQ(open(), 0);
  // During a pause.
  ASSERT_EQ(write(master, "RING\r\n", 6), 6);
  posix::delayMs(100);
  EXPECT_EQ(receivedCount(), 6u);
  // Without waiting at all, once the device has the bytes.
  ASSERT_EQ(write(master, "OK\r\n", 4), 4);
  pollfd p{posix::serialInputFd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 3000), 1);
  EXPECT_TRUE(posix::serialCollect());
  EXPECT_FALSE(posix::serialCollect()) << "nothing more";
  std::lock_guard<std::mutex> lock(receivedMutex);
  EXPECT_EQ(std::string(received.begin(), received.end()), "RING\r\nOK\r\n");
}

TEST_F(SerialPty, RawEightBitsNoFlowControlAtTheTableSpeed) {
  termios before;
  ASSERT_EQ(tcgetattr(master, &before), 0);
  ASSERT_EQ(open(19200), 0);
  termios t;
  ASSERT_EQ(tcgetattr(master, &t), 0);  // a pty's master sees the slave's settings
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_TRUE(t.c_cflag & CLOCAL);
  EXPECT_TRUE(t.c_cflag & CREAD);
  EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS));
  EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP));
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(t.c_oflag & OPOST);
  // Control characters a cooked line would act on pass as data.
  const uint8_t special[] = {0x03, 0x10, 0x11, 0x13, 0x1A, '\r', '\n', 0x7F, 0x00, 0xFF};
  ASSERT_EQ(write(master, special, sizeof special), static_cast<ssize_t>(sizeof special));
  ASSERT_TRUE(eventually([&] { return receivedCount() >= sizeof special; }));
  {
    std::lock_guard<std::mutex> lock(receivedMutex);
    EXPECT_EQ(received, std::vector<uint8_t>(special, special + sizeof special));
  }
  // Closing gives the device its old settings back.
  posix::serialClose();
  ASSERT_EQ(tcgetattr(master, &t), 0);
  EXPECT_EQ(t.c_lflag & ICANON, before.c_lflag & ICANON);
  EXPECT_EQ(cfgetospeed(&t), cfgetospeed(&before));
}

TEST_F(SerialPty, DtrOnAPtyIsNoError) {
  ASSERT_EQ(open(), 0);
  posix::serialSetDtr(true);
  posix::serialSetDtr(false);
  posix::serialWrite(reinterpret_cast<const uint8_t*>("AT\r"), 3);
  EXPECT_EQ(readMaster(3).size(), 3u);
  std::string reason;
  EXPECT_FALSE(posix::serialTakeError(&reason)) << reason;
  EXPECT_TRUE(posix::serialWatched());
}

TEST_F(SerialPty, HangUpIsReportedOnceAndTheDeviceIsNoLongerRead) {
  ASSERT_EQ(open(), 0);
  ASSERT_EQ(write(master, "OK\r\n", 4), 4);
  ASSERT_TRUE(eventually([&] { return receivedCount() == 4; }));
  close(master);
  master = -1;
  ASSERT_TRUE(eventually([] { return !posix::serialWatched(); }));
  std::string reason;
  ASSERT_TRUE(posix::serialTakeError(&reason));
  EXPECT_FALSE(reason.empty());
  std::string again;
  EXPECT_FALSE(posix::serialTakeError(&again));
  // The wake-ups given so far (the last bytes', the failure's) may not all have been waited
  // for above: take them, so that the wait below shows only what comes after.
  while (posix::waitEvent(posix::monotonicUs(), kWakeOnByte) == WaitEvent::Byte) {
  }
  // Writing to the dead device neither blocks nor reports a second time.
  double cpu0 = cpuSeconds();
  auto t0 = std::chrono::steady_clock::now();
  posix::serialWrite(reinterpret_cast<const uint8_t*>("ATH\r"), 4);
  // A device still polled would report again, or wake the program: the wait lasts.
  EXPECT_EQ(posix::waitEvent(posix::monotonicUs() + 400000, kWakeOnByte), WaitEvent::Deadline);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(wall, 2.0);
  EXPECT_LT(cpuSeconds() - cpu0, 0.1);  // nothing polls the dead descriptor
  EXPECT_FALSE(posix::serialTakeError(&again));
}

TEST_F(SerialPty, AFailureIsForgottenByTheNextOpen) {
  ASSERT_EQ(open(), 0);
  close(master);
  ASSERT_TRUE(eventually([] { return !posix::serialWatched(); }));
  // A second pair, as when the modem is plugged in again; the failure is not taken yet.
  master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  slave = ptsname(master);
  ASSERT_EQ(open(), 0);
  EXPECT_TRUE(posix::serialWatched());
  std::string reason;
  EXPECT_FALSE(posix::serialTakeError(&reason)) << reason;
  ASSERT_EQ(write(master, "x", 1), 1);
  EXPECT_TRUE(eventually([&] { return receivedCount() == 1; }));
}

TEST_F(SerialPty, OpenFailuresGiveTheSystemsReason) {
  std::string reason;
  EXPECT_EQ(posix::serialOpen("/dev/kestrun-no-such-tty", 115200, &sink, &reason), -1);
  EXPECT_EQ(reason, std::strerror(ENOENT));
  reason.clear();
  std::string file = lockDir + "/plain-file";
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(posix::serialOpen(file.c_str(), 115200, &sink, &reason), -1);
  EXPECT_EQ(reason, std::strerror(ENOTTY));
  EXPECT_FALSE(posix::serialWatched());
  // A failed open leaves no lock file behind.
  EXPECT_TRUE(posix::serialLockPath().empty());
  EXPECT_EQ(access((lockDir + "/" + posix::lockFileName("/dev/kestrun-no-such-tty")).c_str(), F_OK), -1);
}

TEST_F(SerialPty, ExclusiveUseAgainstOtherOpens) {
  if (geteuid() == 0) GTEST_SKIP() << "root may open a device taken with TIOCEXCL";
  ASSERT_EQ(open(), 0);
  int other = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  EXPECT_EQ(other, -1);
  EXPECT_EQ(errno, EBUSY);
  if (other >= 0) close(other);
}

TEST(LockFileName, UucpStyle) {
  EXPECT_EQ(posix::lockFileName("/dev/ttyS0"), "LCK..ttyS0");
  EXPECT_EQ(posix::lockFileName("/dev/ttyUSB1"), "LCK..ttyUSB1");
  EXPECT_EQ(posix::lockFileName("/dev/pts/3"), "LCK..pts_3");
  EXPECT_EQ(posix::lockFileName("/tmp/sim/modem"), "LCK..modem");
}

TEST_F(SerialPty, LockFileHeldWhileOpenInHdbFormat) {
  ASSERT_EQ(open(), 0);
  std::string path = lockDir + "/" + posix::lockFileName(slave.c_str());
  EXPECT_EQ(posix::serialLockPath(), path);
  FILE* f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char text[32] = {};
  size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  char expect[16];
  std::snprintf(expect, sizeof expect, "%10ld\n", static_cast<long>(getpid()));
  EXPECT_EQ(std::string(text, n), expect);
  posix::serialClose();
  EXPECT_EQ(access(path.c_str(), F_OK), -1);
  EXPECT_TRUE(posix::serialLockPath().empty());
}

TEST_F(SerialPty, LockNamesTheDeviceBehindALink) {
  std::string link = lockDir + "/modem";
  ASSERT_EQ(symlink(slave.c_str(), link.c_str()), 0);
  std::string reason;
  ASSERT_EQ(posix::serialOpen(link.c_str(), 115200, &sink, &reason), 0) << reason;
  EXPECT_EQ(posix::serialLockPath(), lockDir + "/" + posix::lockFileName(slave.c_str()));
  // The same device under its own name is then taken.
  posix::serialClose();
  writeLock("         1\n");
  EXPECT_EQ(posix::serialOpen(link.c_str(), 115200, &sink, &reason), kSerialInUse);
  EXPECT_NE(reason.find("locked by process 1"), std::string::npos) << reason;
}

TEST_F(SerialPty, LiveLockRefusesAndStaleLockIsTakenOver) {
  // Process 1 always lives.
  writeLock("         1\n");
  std::string reason;
  EXPECT_EQ(posix::serialOpen(slave.c_str(), 115200, &sink, &reason), kSerialInUse);
  EXPECT_NE(reason.find("locked by process 1"), std::string::npos) << reason;
  EXPECT_FALSE(posix::serialWatched());
  // The other program's lock is left alone.
  std::string path = lockDir + "/" + posix::lockFileName(slave.c_str());
  EXPECT_EQ(access(path.c_str(), F_OK), 0);

  // A lock of a process that has ended (and one with no pid at all) is stale.
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  // A number beyond any pid names none either (as a pid_t it would read as -1, every process).
  for (std::string stale : {std::to_string(child), std::string("garbage"), std::string("99999999999")}) {
    char text[32];
    std::snprintf(text, sizeof text, "%10s\n", stale.c_str());
    writeLock(text);
    ASSERT_EQ(open(), 0) << stale;
    EXPECT_EQ(posix::serialLockPath(), path);
    posix::serialClose();
    EXPECT_EQ(access(path.c_str(), F_OK), -1);
  }
}

TEST(LockFilePid, HdbTextAndOldBinaryPids) {
  struct {
    std::string bytes;
    long pid;
  } cases[] = {
      {"      1234\n", 1234},
      {"1234\n", 1234},
      {" \t 42 and more", 42},
      {"2147483647\n", 2147483647},
      {"2147483648\n", 0},  // beyond a pid_t
      {"4294967297\n", 0},  // would wrap to 1
      {"99999999999999999999999\n", 0},
      {"", 0},
      {"\n", 0},
      {"garbage\n", 0},
      {"-5\n", 0},
      {std::string("\x01\x00\x00\x00", 4), 1},           // old UUCP: a binary int
      {std::string("\xff\xff\xff\xff", 4), 0},           // a negative one
      {std::string("\x00\x00\x00\x00", 4), 0},
      {"123\n", 123},                                       // four bytes, but text
  };
  for (const auto& c : cases) EXPECT_EQ(posix::lockFilePid(c.bytes.data(), c.bytes.size()), c.pid) << c.bytes;
}

// The lock folder is writable by everybody: what another user planted under the temporary
// name or the lock's name is never followed or waited on.
TEST_F(SerialPty, PlantedNamesInTheLockFolderAreNotFollowed) {
  const std::string temp = lockDir + "/LTMP." + std::to_string(getpid());
  const std::string lock = lockDir + "/" + posix::lockFileName(slave.c_str());
  const std::string victim = lockDir + "/victim", absent = lockDir + "/absent";
  simrun::writeFile(victim, "precious\n");
  simrun::writeFile(lockDir + "/live", "         1\n");
  char ours[16];
  std::snprintf(ours, sizeof ours, "%10ld\n", static_cast<long>(getpid()));
  struct {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"a link to a file as the temporary name", [&] { ASSERT_EQ(symlink(victim.c_str(), temp.c_str()), 0); }},
      {"a dangling link as the temporary name", [&] { ASSERT_EQ(symlink(absent.c_str(), temp.c_str()), 0); }},
      {"a stale temporary file of our pid", [&] { simrun::writeFile(temp, "junk junk junk junk\n"); }},
      {"a pipe as the lock", [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0644), 0); }},
      {"a link to a live lock as the lock",
       [&] { ASSERT_EQ(symlink((lockDir + "/live").c_str(), lock.c_str()), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(posix::serialLockPath(), lock);
    EXPECT_EQ(simrun::readFile(lock), ours);
    EXPECT_EQ(simrun::readFile(victim), "precious\n");
    EXPECT_NE(access(absent.c_str(), F_OK), 0);
    struct stat st;
    EXPECT_NE(lstat(temp.c_str(), &st), 0);  // the temporary name is gone
    posix::serialClose();
    EXPECT_NE(lstat(lock.c_str(), &st), 0);
  }
}

TEST_F(SerialPty, SystemLockDirectoryWhenWritable) {
  const char* dir = "/var/lock";
  if (access(dir, W_OK) != 0) GTEST_SKIP() << dir << " is not writable here";
  posix::serialSetLockDir(dir);
  ASSERT_EQ(open(), 0);
  std::string path = std::string(dir) + "/" + posix::lockFileName(slave.c_str());
  EXPECT_EQ(posix::serialLockPath(), path);
  EXPECT_EQ(access(path.c_str(), F_OK), 0);
  posix::serialClose();
  EXPECT_EQ(access(path.c_str(), F_OK), -1);
}

TEST_F(SerialPty, NoLockDirectoryTakesNoLock) {
  posix::serialSetLockDir("");
  ASSERT_EQ(open(), 0);
  EXPECT_TRUE(posix::serialLockPath().empty());
}

TEST(SerialSpeed, RatesOfThePortTable) {
  EXPECT_EQ(posix::serialSpeed(110), static_cast<unsigned>(B110));
  EXPECT_EQ(posix::serialSpeed(2400), static_cast<unsigned>(B2400));
  EXPECT_EQ(posix::serialSpeed(57600), static_cast<unsigned>(B57600));
  EXPECT_EQ(posix::serialSpeed(115200), static_cast<unsigned>(B115200));
  EXPECT_EQ(posix::serialSpeed(14400), static_cast<unsigned>(B115200));
  EXPECT_EQ(posix::serialSpeed(0), static_cast<unsigned>(B115200));
}

}  // namespace
