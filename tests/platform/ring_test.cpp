// The serial port of the program (openPort, receiveByte, ...) on the posix backend, with
// a pseudo-terminal for the modem: bytes reach the ring in order, a full ring leaves them
// to the device, a lost device is reported once on the console.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/config.h"
#include "core/screen.h"
#include "modem/link.h"
#include "platform/posix_internal.h"
#include "support/program_state.h"

using namespace kestrun;

namespace {

class PortOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    platform = posixBackend();
    posix::serialSetLockDir("");
    screenReset();
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    config.PortDevice = ptsname(master);
    testprogram::link().open();
    ASSERT_TRUE(testprogram::link().isOpen());
    testprogram::link().flush();
  }
  void TearDown() override {
    testprogram::link().close();
    if (master >= 0) close(master);
    config.PortDevice.clear();
  }
  // Takes bytes from the ring, waiting as the program does, until n came or 3 s passed.
  std::string take(size_t n) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (got.size() < n && std::chrono::steady_clock::now() < end) {
      uint8_t b;
      if (testprogram::link().receiveByte(&b) == 0) got += static_cast<char>(b);
      else platform->waitEvent(nowUs() + 100000, kWakeOnByte);
    }
    return got;
  }
  int master = -1;
};

TEST_F(PortOnPty, ModemBytesReachTheRingInOrder) {
  std::string sent;
  for (int i = 0; i < 2000; ++i) sent += static_cast<char>(i * 13);
  ASSERT_EQ(write(master, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  EXPECT_EQ(take(sent.size()), sent);
  testprogram::link().send(reinterpret_cast<const uint8_t*>("ATZ\r"), 4);
  char buf[8] = {};
  pollfd p{master, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  EXPECT_EQ(read(master, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "ATZ\r");
}

TEST_F(PortOnPty, AFullRingTakesNoMoreAndNothingIsLost) {
  // More than the ring holds arrives while the program reads nothing: the ring fills, the
  // device keeps the rest, and every byte comes in order once the program reads.
  std::string sent;
  for (int i = 0; i < 7000; ++i) sent += static_cast<char>(i * 7 + i / 256);
  ASSERT_EQ(write(master, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (testprogram::link().ringRoom() > 0 && std::chrono::steady_clock::now() < end) delayMs(20);
  ASSERT_EQ(testprogram::link().ringRoom(), 0u);
  delayMs(100);  // a pause with the ring full takes nothing
  EXPECT_EQ(take(sent.size()), sent);
  EXPECT_EQ(testprogram::link().lostBytes(), 0u);
  EXPECT_EQ(screenDump().find("! "), std::string::npos) << "nothing to report";
}

// The polls notice the loss without printing (a line may be open on the console then); the
// report comes once, from whoever ends what ran on the line.
TEST_F(PortOnPty, LostDeviceIsNoticedByThePollsAndReportedOnce) {
  EXPECT_FALSE(testprogram::link().lost());
  close(master);
  master = -1;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (posix::serialWatched() && std::chrono::steady_clock::now() < end)
    platform->waitEvent(nowUs() + 50000, kWakeOnByte);
  for (int i = 0; i < 20; ++i) (void)testprogram::link().bytesWaiting();  // the program's polls go on
  EXPECT_TRUE(testprogram::link().lost());
  EXPECT_EQ(screenDump().find("потеряна"), std::string::npos);
  testprogram::link().reportLoss();
  testprogram::link().reportLoss();
  std::string text = screenDump();
  size_t first = text.find("потеряна");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("потеряна", first + 1), std::string::npos) << text;
  EXPECT_NE(text.find(config.PortDevice), std::string::npos);
}

TEST_F(PortOnPty, UnopenableDeviceIsReportedAndLeavesThePortClosed) {
  testprogram::link().close();
  screenReset();
  config.PortDevice = "/dev/kestrun-no-such-tty";
  testprogram::link().open();
  EXPECT_FALSE(testprogram::link().isOpen());
  std::string text = screenDump();
  EXPECT_NE(text.find("/dev/kestrun-no-such-tty"), std::string::npos) << text;
  EXPECT_NE(text.find("No such file"), std::string::npos) << text;
}

}  // namespace
