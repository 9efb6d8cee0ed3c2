// The posix backend's clock, waits and stop signals, and its headless keyboard.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "core/screen.h"
#include "platform/posix_internal.h"

using namespace kestrun;

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time as a fraction of a millisecond. The steady clock is used because a change of the
// system time cannot move it.
double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Processor time of the whole process, user and system together, over all its threads. Seconds are
// scaled up and microseconds down to milliseconds: 1 s and 250000 us give 1250.
double cpuMs() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

class PosixClock : public ::testing::Test {
 protected:
  void SetUp() override {
    // The global platform is set here because the tests call the backend through it.
    platform = posixBackend();
    posix::clearStop();
    // Deadline 0 is long past, so this wait does not sleep.
    posix::waitEvent(0, kWakeOnAll);  // forget a wake-up left by an earlier test
  }
  void TearDown() override { posix::clearStop(); }
};

// 110 ms make 110000 * 18.2 / 1e6 = 2.002 ticks. The tick count is whole and may start anywhere
// inside a tick, hence the tolerance of one.
TEST_F(PosixClock, TicksAtEighteenPointTwoPerSecond) {
  uint64_t us0 = nowUs();
  long t0 = clockTicks();
  delayMs(110);
  uint64_t us1 = nowUs();
  EXPECT_GE(us1 - us0, 110000u);
  EXPECT_LT(us1 - us0, 5000000u);
  EXPECT_NEAR(static_cast<double>(clockTicks() - t0), (us1 - us0) * 18.2 / 1e6, 1.0);
}

TEST(Ticks, LimitsBecomeTheMicrosecondTheyHavePassed) {
  // A limit of T ticks has passed at the first microsecond at or after T / 18.2 s.
  EXPECT_EQ(ticksToUs(18.2), 1000000u);
  // 41.4 / 18.2 s falls between two microseconds, so the result is rounded up: one microsecond
  // earlier the limit would not have passed yet.
  EXPECT_EQ(ticksToUs(41.4), 2274726u);  // 2274725.27
  EXPECT_EQ(ticksToUs(0), 0u);
  // The tick count reads a tick first at the microsecond tickStartUs names.
  for (long tick : {1L, 18L, 91L, 364L, 904L, 100000L}) {
    uint64_t us = tickStartUs(tick);
    // 18.2 ticks a second are 182 in 10000000 us, which keeps the check in whole numbers. Tick 1
    // starts at 54946: 54946 * 182 = 10000172 gives 1, while 54945 * 182 = 9999990 still gives 0.
    EXPECT_EQ(static_cast<long>(us * 182 / 10000000), tick) << tick;
    EXPECT_EQ(static_cast<long>((us - 1) * 182 / 10000000), tick - 1) << tick;
  }
}

TEST_F(PosixClock, LocalTimeIsTheSystemsWallClock) {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  DateTime d = localTime();
  EXPECT_EQ(d.year, t.tm_year + 1900);
  EXPECT_EQ(d.month, t.tm_mon + 1);
  EXPECT_EQ(d.day, t.tm_mday);
  EXPECT_EQ(d.weekday, t.tm_wday);
  int shown = d.hour * 3600 + d.minute * 60 + d.second;
  int system = t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
  // The second may turn between the two readings, so localTime may be one ahead. One behind would
  // give 86399 and fail.
  EXPECT_LE((shown - system + 86400) % 86400, 1);
}

TEST_F(PosixClock, WaitEndsWhenTheReaderWakesTheProgram) {
  std::thread reader([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    posix::wakeProgram();
  });
  auto t0 = Clock::now();
  // The deadline is 5 s away, so a return within the 2500 ms checked below can only come from the
  // wake-up at about 50 ms.
  EXPECT_EQ(platform->waitEvent(nowUs() + 5000000, kWakeOnAll), WaitEvent::Byte);
  double waited = msSince(t0);
  reader.join();
  EXPECT_GE(waited, 40);
  EXPECT_LT(waited, 2500);
  // The bytes were reported: nothing more arrives, and the wait lasts to its deadline.
  t0 = Clock::now();
  uint64_t deadline = nowUs() + 80000;
  EXPECT_EQ(platform->waitEvent(deadline, kWakeOnAll), WaitEvent::Deadline);
  EXPECT_GE(nowUs(), deadline);
  EXPECT_GE(msSince(t0), 79);
}

TEST_F(PosixClock, AWaitSleepsWithoutTakingTheCore) {
  double cpu0 = cpuMs();
  auto t0 = Clock::now();
  EXPECT_EQ(platform->waitEvent(nowUs() + 300000, kWakeOnAll), WaitEvent::Deadline);
  double wall = msSince(t0);
  EXPECT_GE(wall, 299);
  // A wait that polled in a loop would use about as much processor time as the 300 ms it lasts; a
  // quarter of that is the limit.
  EXPECT_LT(cpuMs() - cpu0, wall / 4);
}

TEST_F(PosixClock, AWaitForBytesOnlySleepsOnThroughAStop) {
  std::thread sender([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    posix::requestStop();
  });
  auto t0 = Clock::now();
  // The stop comes at about 30 ms, well inside the 200 ms wait, and must neither end it nor get
  // lost: the last wait of this test still finds it.
  EXPECT_EQ(platform->waitEvent(nowUs() + 200000, kWakeOnByte), WaitEvent::Deadline);
  EXPECT_GE(msSince(t0), 199);
  sender.join();
  // A wait that takes stops ends at once while one is asked.
  EXPECT_EQ(platform->waitEvent(nowUs() + 5000000, kWakeOnAll), WaitEvent::Stop);
}

TEST_F(PosixClock, StopSignalEndsWaitsButNotDelays) {
  std::thread sender([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The signal goes to the whole process. Without a handler in place, its default action would
    // end the test program itself.
    kill(getpid(), SIGTERM);
  });
  auto t0 = Clock::now();
  delayMs(300);
  EXPECT_GE(msSince(t0), 295);  // pauses pace the modem: they keep their length
  sender.join();
  EXPECT_TRUE(platform->stopRequested());
  // The stop from SIGTERM is still set; left there, it would end the next wait before SIGINT is
  // even sent.
  posix::clearStop();
  std::thread sender2([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(getpid(), SIGINT);
  });
  t0 = Clock::now();
  EXPECT_EQ(platform->waitEvent(nowUs() + 5000000, kWakeOnAll), WaitEvent::Stop);
  EXPECT_LT(msSince(t0), 2500);
  sender2.join();
  EXPECT_TRUE(platform->stopRequested());
}

TEST_F(PosixClock, HeadlessKeyboardHasNoKeysAndReadsEscOnStop) {
  if (isatty(1)) GTEST_SKIP() << "standard output is a terminal: the backend would take it over";
  EXPECT_FALSE(platform->keyWaiting());
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    posix::requestStop();
  });
  auto t0 = Clock::now();
  // With no keyboard to read, this call blocks until the stop arrives and then returns Esc. The
  // Esc is not left behind as a waiting key, as the check after the join shows.
  EXPECT_EQ(platform->readKey(), kKeyEsc);
  EXPECT_GE(msSince(t0), 40);
  stopper.join();
  EXPECT_FALSE(platform->keyWaiting());
  EXPECT_FALSE(consoleIsTerminal());
  presentScreen();  // nothing to draw on: no effect, no terminal taken
  EXPECT_FALSE(posix::terminalActive());
}

// Silence is reached in two ways, a frequency of 0 and speakerOff, and both must read back as 0.
TEST_F(PosixClock, SpeakerStateIsKeptWhereItCannotSound) {
  platform->speakerOn(425);
  EXPECT_EQ(posix::speakerHz(), 425);
  platform->speakerOn(0);
  EXPECT_EQ(posix::speakerHz(), 0);
  platform->speakerOn(1000);
  platform->speakerOff();
  EXPECT_EQ(posix::speakerHz(), 0);
}

TEST_F(PosixClock, MemoryFigures) {
  long bytes = platform->freeMemory();
  EXPECT_GT(bytes, 1024L * 1024);
  EXPECT_EQ(bytes % 1024, 0);  // the system counts it in kilobytes
  EXPECT_TRUE(platform->heapCheck());
}

}  // namespace
