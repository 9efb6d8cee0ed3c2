// The demo backend: the posix backend whose serial device is the line simulator running
// in-process on the real clock.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "platform/simulated.h"
#include "platform/platform.h"

using namespace kestrun;

namespace {

std::mutex heardMutex;
std::string heard;

void collect(void*, const uint8_t* bytes, size_t count) {
  std::lock_guard<std::mutex> lock(heardMutex);
  heard.append(reinterpret_cast<const char*>(bytes), count);
}

const SerialSink collector = {nullptr, [](void*) -> size_t { return 4096; }, collect};

std::string heardNow() {
  std::lock_guard<std::mutex> lock(heardMutex);
  return heard;
}

// Waits as the program does until text was heard, at most ms.
bool hear(const std::string& text, int ms = 3000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (heardNow().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > end) return false;
    platform->waitEvent(nowUs() + 100000, kWakeOnByte);
  }
  return true;
}

TEST(DemoBackend, BadScenarioIsRefusedWithItsReason) {
  std::string error;
  EXPECT_EQ(demoBackend("call soon\n", &error), nullptr);
  EXPECT_FALSE(error.empty());
}

TEST(DemoBackend, ModemAnswersInRealTimeAndRingsOnSchedule) {
  std::string error;
  platform = demoBackend("call 0.3\n  rings 3\n  ring-interval 0.2\n", &error);
  ASSERT_NE(platform, nullptr) << error;
  EXPECT_STREQ(platform->name, "demo");
  // The rest is the posix backend: real clock, real terminal.
  EXPECT_EQ(platform->present, posixBackend()->present);
  EXPECT_EQ(platform->delayMs, posixBackend()->delayMs);
  {
    std::lock_guard<std::mutex> lock(heardMutex);
    heard.clear();
  }
  std::string reason;
  ASSERT_EQ(platform->serialOpen("/dev/ttyS0", 115200, &collector, &reason), 0) << reason;
  platform->serialSetDtr(true);
  auto t0 = std::chrono::steady_clock::now();
  platform->serialWrite(reinterpret_cast<const uint8_t*>("AT\r"), 3);
  EXPECT_TRUE(hear("OK")) << heardNow();
  EXPECT_TRUE(hear("RING")) << heardNow();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(s, 0.25);  // the first ring waits for its time on the real clock
  EXPECT_LT(s, 3.0);
  EXPECT_FALSE(platform->serialTakeError(&reason));
  platform->serialClose();
  // Closed: nothing more is delivered, and nothing wakes the program for half a second
  // although rings are due.
  std::string before = heardNow();
  platform->waitEvent(0, kWakeOnByte);  // takes a delivery reported before the close
  EXPECT_EQ(platform->waitEvent(nowUs() + 500000, kWakeOnByte), WaitEvent::Deadline);
  EXPECT_EQ(heardNow(), before);
  platform->serialWrite(reinterpret_cast<const uint8_t*>("AT\r"), 3);  // ignored, no crash
}

}  // namespace
