// The serial port's receive ring and port tables, and the AT command channel, on a
// scripted platform with a virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../support/fake_platform.h"
#include "core/config.h"
#include "core/screen.h"
#include "core/text.h"
#include "modem/command.h"
#include "modem/serial.h"
#include "support/program_state.h"

using namespace kestrun;

namespace {

class Modem : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::install();
    testprogram::resetProgram();
    openPort(0, 0, 115200);
    ASSERT_TRUE(serialPort.open);
    // Both indices start at -1, outside the positions 0..2559; one byte through the ring
    // puts them on a position as they are for the rest of a run.
    ringStore('x');
    flushReceive();
  }
  void TearDown() override { closePort(); }
  static std::string drain() {
    std::string s;
    uint8_t b;
    while (receiveByte(&b) == 0) s += static_cast<char>(b);
    return s;
  }
};

void arrive(const std::string& bytes) {
  for (char c : bytes) ringStore(static_cast<uint8_t>(c));
}

std::string pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 256);
  return s;
}


TEST_F(Modem, RingHoldsUpTo2559UnreadBytesInOrder) {
  std::string sent = pattern(2559);
  arrive(sent);
  EXPECT_EQ(bytesAvailable(), 1);
  EXPECT_EQ(drain(), sent);
  uint8_t b = 0xAA;
  EXPECT_EQ(receiveByte(&b), -1);
  EXPECT_EQ(b, 0);
}

TEST_F(Modem, AFullRingTakesNoMoreAndTheLossIsReportedOnce) {
  // A device that cannot hold its bytes: what finds the ring full is lost, the unread
  // bytes stay as they came, and the program says so once.
  std::string sent = pattern(2559 + 5);
  EXPECT_EQ(ringRoom(), 2559u);
  arrive(sent);
  EXPECT_EQ(ringRoom(), 0u);
  EXPECT_FALSE(ringStore('x'));
  EXPECT_EQ(serialPort.lost.load(), 6u);
  EXPECT_EQ(drain(), sent.substr(0, 2559));
  arrive(pattern(3000));  // a second overflow is not reported again
  EXPECT_EQ(drain(), pattern(2559));
  const std::string loss = "! Переполнение буфера приёма: данные модема на /dev/ttyS0 потеряны";
  std::string text = screenDump();
  size_t first = text.find(loss);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(loss, first + 1), std::string::npos) << text;
}

TEST_F(Modem, FlushAlsoTakesWhatTheDeviceHolds) {
  static bool held;
  static PlatformBackend device = *fake::backend();
  device.serialCollect = [] {
    if (!held) return false;
    held = false;
    arrive("stale");
    return true;
  };
  platform = &device;
  held = true;
  arrive("RING\r\n");
  flushReceive();
  EXPECT_EQ(bytesAvailable(), 0);
  EXPECT_FALSE(held) << "what the device held was taken and dropped";
}

TEST_F(Modem, RingKeepsOrderAcrossManyWraps) {
  std::string got;
  for (int round = 0; round < 7; ++round) {
    arrive(pattern(1000));
    got += drain();
  }
  std::string want;
  for (int round = 0; round < 7; ++round) want += pattern(1000);
  EXPECT_EQ(got, want);
}

TEST_F(Modem, FlushDiscardsUntilTheNextByte) {
  arrive("RING\r\n");
  flushReceive();
  EXPECT_EQ(bytesAvailable(), 0);
  arrive("x");
  EXPECT_EQ(bytesAvailable(), 1);
  EXPECT_EQ(drain(), "x");
}

TEST_F(Modem, ReadsNeverWaitTheWaitDoes) {
  fake::State& s = fake::state();
  const uint64_t t0 = s.nowUs;
  s.due.emplace_back(t0 + 50, "R");
  uint8_t b = 0xAA;
  EXPECT_EQ(receiveByte(&b), -1);
  EXPECT_EQ(bytesAvailable(), 0);
  EXPECT_EQ(s.nowUs, t0) << "an empty read took time";
  EXPECT_EQ(waitEvent(t0 + 1000000, kWakeOnByte), WaitEvent::Byte);
  EXPECT_EQ(s.nowUs, t0 + 50);
  // Bytes left in the ring end a wait at once.
  EXPECT_EQ(waitEvent(t0 + 1000000, kWakeOnByte), WaitEvent::Byte);
  EXPECT_EQ(s.nowUs, t0 + 50);
  EXPECT_EQ(drain(), "R");
  EXPECT_EQ(waitEvent(t0 + 1000000, kWakeOnByte), WaitEvent::Deadline);
  EXPECT_EQ(s.nowUs, t0 + 1000000);
}

TEST(PortTables, VectorsMasksAndDivisors) {
  fake::install();
  resetConfig();
  struct Case {
    int index, irq;
    uint16_t base;
    int vector;
    uint8_t mask;
  } cases[] = {
      {0, 0, 0x3F8, 0x0C, 0xEF}, {1, 0, 0x2F8, 0x0B, 0xF7}, {1, 5, 0x2F8, 0x0D, 0xDF},
      {2, 0, 0x3E8, 0x0C, 0xEF}, {3, 0, 0x2E8, 0x0B, 0xF7}, {3, 7, 0x2E8, 0x0F, 0x7F},
  };
  for (const Case& c : cases) {
    openPort(c.index, c.irq, 115200);
    EXPECT_EQ(serialPort.portBase, c.base) << c.index;
    EXPECT_EQ(serialPort.vector, c.vector) << c.index << "/" << c.irq;
    EXPECT_EQ(serialPort.picMask, c.mask) << c.index << "/" << c.irq;
    closePort();
  }
  struct Rate {
    int32_t baud;
    int divisor;
  } rates[] = {{115200, 1}, {57600, 2}, {38400, 3}, {9600, 12}, {110, 1040},
               {150, 768},  {12345, 1}, {-1, 1},    {0, 1}};
  for (const Rate& r : rates) EXPECT_EQ(baudDivisor(r.baud), r.divisor) << r.baud;
  EXPECT_STREQ(portDevicePath(1), "/dev/ttyS1");
}

TEST(PortOpen, LeavesDtrOffAndClosesOnlyWhenOpen) {
  fake::State& s = fake::install();
  resetConfig();
  closePort();  // never opened: nothing happens
  EXPECT_TRUE(s.dtr.empty());
  openPort(0, 0, 115200);
  ASSERT_FALSE(s.dtr.empty());
  EXPECT_FALSE(s.dtr.back().second);
  raiseDtr(serialPort.portBase);
  EXPECT_TRUE(s.dtr.back().second);
  closePort();
  EXPECT_FALSE(s.dtr.back().second);
  EXPECT_FALSE(serialPort.open);
}

TEST(PortOpen, FailureIsReportedWithDeviceAndReasonAndSendsNothing) {
  fake::State& s = fake::install();
  resetConfig();
  screenReset();
  std::strcpy(config.PortDevice, "/dev/ttyUSB7");
  s.openFails = true;
  openPort(0, 0, 115200);
  EXPECT_FALSE(serialPort.open);
  std::string shown = screenDump();
  EXPECT_NE(shown.find("! Невозможно открыть порт /dev/ttyUSB7: No such file or directory"),
            std::string::npos)
      << shown;
  sendCommand("ATZ");
  EXPECT_TRUE(s.written.empty());
}

struct SendCase {
  const char* command;
  std::string wire;       // everything written
  uint64_t elapsedMs;     // time the call took
};

TEST_F(Modem, SendCommandNotation) {
  const SendCase cases[] = {
      {"ATZ", "ATZ\r", 0},
      {"AT~Z", "ATZ\r", 500},
      {"AT|Z", "AT\r", 0},
      {"AT||Z|", "AT\r", 0},
      {"'''ATE1Q0H0|''", "ATE1Q0H0\r", 500},
      {"", "\r", 0},
      {"AT'~", "AT\r", 600},
  };
  for (const SendCase& c : cases) {
    fake::State& s = fake::state();
    s.written.clear();
    uint64_t t0 = s.nowUs;
    sendCommand(c.command);
    EXPECT_EQ(s.all(), c.wire) << c.command;
    EXPECT_EQ((s.nowUs - t0) / 1000, c.elapsedMs) << c.command;
  }
}

TEST_F(Modem, TildePausesBetweenTheCharactersAroundIt) {
  fake::State& s = fake::state();
  uint64_t t0 = s.nowUs;
  sendCommand("AT~Z");
  ASSERT_GE(s.written.size(), 3u);
  uint64_t zAt = 0;
  for (const fake::Written& w : s.written)
    if (w.bytes == "Z") zAt = w.atUs;
  EXPECT_EQ(zAt - t0, 500000u);
}

TEST_F(Modem, SendCommandDiscardsWhatCameBefore) {
  arrive("RING\r\nOK\r\n");
  sendCommand("AT");
  EXPECT_EQ(bytesAvailable(), 0);
}

struct ResponseCase {
  const char* name;
  std::string reply;     // sent by the modem 50 ms after the command's CR ("" = silence)
  const char* word;
  int rc;
  double maxSeconds;     // readResponse returns within this time after it started
  double minSeconds;
};

constexpr double kLimitSeconds = 41.4 / 18.2;

TEST_F(Modem, ReadResponseResults) {
  const ResponseCase cases[] = {
      {"ok", "\r\nOK\r\n", "OK", 0, 0.06, 0.0},
      {"echo first", "ATZ\r\r\nOK\r\n", "OK", 0, 0.06, 0.0},
      {"error", "\r\nERROR\r\n", "ERROR", -1, 0.06, 0.0},
      {"vcon", "\r\nVCON\r\n", "VCON", 0, 0.06, 0.0},
      {"connect", "\r\nCONNECT\r\n", "CONNECT", 0, 0.06, 0.0},
      {"silence", "", "ERROR", -1, kLimitSeconds + 0.01, kLimitSeconds},
      {"connect with speed", "\r\nCONNECT 9600\r\n", "ERROR", -1, kLimitSeconds + 0.01,
       kLimitSeconds},
      {"no carrier", "\r\nNO CARRIER\r\n", "ERROR", -1, kLimitSeconds + 0.01, kLimitSeconds},
      {"ok without line end", "\r\nOK", "ERROR", -1, kLimitSeconds + 0.01, kLimitSeconds},
      {"size limit", std::string(250, 'x') + "OK\r\n", "ERROR", -1, 0.06, 0.0},
      {"ok after 198 bytes", std::string(195, 'x') + "OK\r\n", "OK", 0, 0.06, 0.0},
      {"nul before the result", std::string("\r\n\0\r\nOK\r\n", 9), "OK", 0, 0.06, 0.0},
      {"first complete result wins", "ERROR\r\nOK\r\n", "ERROR", -1, 0.06, 0.0},
  };
  for (const ResponseCase& c : cases) {
    fake::State& s = fake::state();
    s.replies.clear();
    s.due.clear();
    if (!c.reply.empty()) s.replies.emplace_back(50000, c.reply);
    sendCommand("ATZ");
    char buffer[kResponseSize];
    std::memset(buffer, 'z', sizeof buffer);
    uint64_t t0 = s.nowUs;
    int rc = readResponse(buffer);
    double took = static_cast<double>(s.nowUs - t0) / 1e6;
    EXPECT_STREQ(buffer, c.word) << c.name;
    EXPECT_EQ(rc, c.rc) << c.name;
    EXPECT_LE(took, c.maxSeconds) << c.name;
    EXPECT_GE(took, c.minSeconds) << c.name;
  }
}

TEST_F(Modem, ReadResponseReturnsAsSoonAsTheLineEnds) {
  fake::State& s = fake::state();
  s.due.emplace_back(s.nowUs + 100000, "\r\nO");
  s.due.emplace_back(s.nowUs + 900000, "K\r");
  s.due.emplace_back(s.nowUs + 1300000, "\n");
  uint64_t t0 = s.nowUs;
  char buffer[kResponseSize];
  EXPECT_EQ(readResponse(buffer), 0);
  EXPECT_NEAR(static_cast<double>(s.nowUs - t0), 1300000.0, 2000.0);
}

// The modem's RING reports that a command passes over (flushed before it, read past while
// its result is awaited) are kept with their times for the waiting loop.
TEST_F(Modem, RingsPassedOverByCommandsAreKept) {
  struct {
    std::vector<std::string> before;  // arrivals, each flushed by a command of its own
    int rings;
  } cases[] = {
      {{"\r\nRING\r\n"}, 1},
      {{"\r\nRING\r\n\r\nRING\r\n"}, 2},
      {{"\r\nRINGING\r\n"}, 1},      // a longer word that begins with it
      {{"\r\nRIN", "G\r\n"}, 1},     // a line cut by the flush
      {{"\r\nxRING\r\n"}, 0},        // not at the start of its line
      {{"\r\nring\r\nRIN\r\n"}, 0},
      {{"RI\x10NG\r\n"}, 0},
  };
  uint64_t at;
  for (const auto& c : cases) {
    forgetHeardRings();
    arrive("\n");
    for (const std::string& bytes : c.before) {
      arrive(bytes);
      sendCommand("AT");
    }
    int n = 0;
    while (takeHeardRing(0, &at)) ++n;
    EXPECT_EQ(n, c.rings) << c.before[0];
  }
  // Read past by readResponse, with the time it came.
  fake::State& s = fake::state();
  s.due.emplace_back(s.nowUs + 300000, "\r\nRING\r\n");
  s.due.emplace_back(s.nowUs + 400000, "\r\nOK\r\n");
  const uint64_t t0 = s.nowUs;
  char buffer[kResponseSize];
  EXPECT_EQ(readResponse(buffer), 0);
  ASSERT_TRUE(takeHeardRing(0, &at));
  EXPECT_EQ(at, t0 + 300000);
  EXPECT_FALSE(takeHeardRing(0, &at));
  // Rings before the time asked for are dropped; the last eight are kept.
  for (int i = 0; i < 10; ++i) {
    arrive("\r\nRING\r\n");
    sendCommand("AT");
    fake::advance(1000000);
  }
  ASSERT_TRUE(takeHeardRing(s.nowUs - 3500000, &at));
  EXPECT_EQ(at, s.nowUs - 3000000);
  int left = 0;
  while (takeHeardRing(0, &at)) ++left;
  EXPECT_EQ(left, 2);
  for (int i = 0; i < 10; ++i) {
    arrive("\r\nRING\r\n");
    sendCommand("AT");
  }
  left = 0;
  while (takeHeardRing(0, &at)) ++left;
  EXPECT_EQ(left, kHeardRings);
  arrive("\r\nRING\r\n");
  sendCommand("AT");
  forgetHeardRings();
  EXPECT_FALSE(takeHeardRing(0, &at));
}

}  // namespace
