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
#include "modem/link.h"
#include "modem/link.h"
#include "support/program_state.h"

using namespace kestrun;

namespace {

// Fixture for the tests that need an open link. SetUp, TearDown and the test bodies all work on
// the one link that testprogram::link() returns, so SetUp resets the program and opens the port
// for each test, and TearDown closes it again.
class Modem : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake platform goes in before the link opens, so that opening the port reaches the
    // scripted device and the virtual clock.
    fake::install();
    testprogram::resetProgram();
    testprogram::link().open();
    ASSERT_TRUE(testprogram::link().isOpen());
    // Both indices start at -1, outside the positions 0..2559; one byte through the ring
    // puts them on a position as they are for the rest of a run.
    testprogram::link().ringStore('x');
    testprogram::link().flush();
  }
  void TearDown() override { testprogram::link().close(); }
  // Empties the ring through receiveByte, which returns 0 for each byte it delivers and -1 once
  // nothing is left. The result is therefore the unread bytes, oldest first.
  static std::string drain() {
    std::string s;
    uint8_t b;
    while (testprogram::link().receiveByte(&b) == 0) s += static_cast<char>(b);
    return s;
  }
};

// Puts the bytes straight into the ring, without passing the device. The result of ringStore is
// ignored, so a string longer than the free room loses its tail without failing here; the overflow
// test relies on that.
void arrive(const std::string& bytes) {
  for (char c : bytes) testprogram::link().ringStore(static_cast<uint8_t>(c));
}

// Test data whose byte depends only on its index, so a shorter pattern is a prefix of a longer
// one. Adding i / 256 keeps the blocks of 256 apart: index 0 gives 0, while index 256 gives 1792 +
// 1, which is 1 as a byte. Lost or shifted data then shows up in a comparison.
std::string pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 256);
  return s;
}


TEST_F(Modem, RingHoldsUpTo2559UnreadBytesInOrder) {
  std::string sent = pattern(2559);
  arrive(sent);
  EXPECT_EQ((testprogram::link().bytesWaiting() ? 1 : 0), 1);
  EXPECT_EQ(drain(), sent);
  // A value other than 0, so that the check below proves an empty read stores 0 in the byte and
  // does not leave it untouched.
  uint8_t b = 0xAA;
  EXPECT_EQ(testprogram::link().receiveByte(&b), -1);
  EXPECT_EQ(b, 0);
}

TEST_F(Modem, AFullRingTakesNoMoreAndTheLossIsReportedOnce) {
  // A device that cannot hold its bytes: what finds the ring full is lost, the unread
  // bytes stay as they came, and the program says so once.
  std::string sent = pattern(2559 + 5);
  EXPECT_EQ(testprogram::link().ringRoom(), 2559u);
  arrive(sent);
  EXPECT_EQ(testprogram::link().ringRoom(), 0u);
  EXPECT_FALSE(testprogram::link().ringStore('x'));
  // Five of the 2564 bytes found the ring full, and the single 'x' makes six.
  EXPECT_EQ(testprogram::link().lostBytes(), 6u);
  EXPECT_EQ(drain(), sent.substr(0, 2559));
  arrive(pattern(3000));  // a second overflow is not reported again
  // The first 2559 of the 3000 bytes are kept and the newer ones dropped, and that prefix equals
  // pattern(2559).
  EXPECT_EQ(drain(), pattern(2559));
  const std::string loss = "! Переполнение буфера приёма: данные модема на /dev/ttyS0 потеряны";
  std::string text = screenDump();
  size_t first = text.find(loss);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(loss, first + 1), std::string::npos) << text;
}

TEST_F(Modem, FlushAlsoTakesWhatTheDeviceHolds) {
  // Both variables are static because serialCollect is filled from a lambda without captures, and
  // because platform still points at the device copy when TearDown closes the link after this body
  // has returned.
  static bool held;
  static PlatformBackend device = *fake::backend();
  // Hands over its bytes once: the first call stores "stale" in the ring and returns true, later
  // calls return false. A flush that emptied only the ring would leave held set.
  device.serialCollect = [] {
    if (!held) return false;
    held = false;
    arrive("stale");
    return true;
  };
  platform = &device;
  held = true;
  arrive("RING\r\n");
  testprogram::link().flush();
  EXPECT_EQ((testprogram::link().bytesWaiting() ? 1 : 0), 0);
  EXPECT_FALSE(held) << "what the device held was taken and dropped";
}

TEST_F(Modem, RingKeepsOrderAcrossManyWraps) {
  std::string got;
  for (int round = 0; round < 7; ++round) {
    // Each round is drained before the next, so at most 1000 bytes are unread and nothing is lost.
    // Seven rounds pass 7000 bytes through 2560 positions, which takes the indices round the ring
    // more than twice.
    arrive(pattern(1000));
    got += drain();
  }
  std::string want;
  for (int round = 0; round < 7; ++round) want += pattern(1000);
  EXPECT_EQ(got, want);
}

// A voice reception's events as the link makes them out of the ring, in whatever pieces the
// bytes arrive and wherever the ring wraps: the frames and codes a byte-wise reader makes.
TEST_F(Modem, VoiceEventsAcrossTheRingsWrap) {
  ModemLink& link = testprogram::link();
  link.setAudioFormat(AudioFormat{AudioEncoding::S16, 129, 320});
  link.listenVoice();
  std::string stream;
  for (int i = 0; i < 40 * 320; ++i) {
    const char b = static_cast<char>(i * 13 + i / 320);
    // In the stream 0x10 introduces a code, so a data byte of that value is sent twice to count as
    // data. The pair 0x10 'b' after every 1000 data bytes is a real code and falls inside a frame.
    if (b == 0x10) stream += '\x10';
    stream += b;
    if (i % 1000 == 999) stream += "\x10" "b";
  }
  VoiceStreamReader reference = newVoiceStreamReader(link.audioFormat(), true);
  std::vector<std::string> want, got;
  for (char c : stream) {
    VoiceEvent e = feedVoiceByte(&reference, static_cast<uint8_t>(c));
    if (e.kind == VoiceEventKind::Frame) want.push_back(std::string(reinterpret_cast<const char*>(e.frame), 320));
    if (e.kind == VoiceEventKind::Code) want.push_back(std::string(1, static_cast<char>(e.code)));
  }
  // Pieces of 777 bytes match neither the 320-byte frames nor the ring size, so frames and 0x10
  // pairs get cut at changing places. Polling until Deadline empties the ring before the next
  // piece, which keeps it from overflowing.
  for (size_t at = 0; at < stream.size(); at += 777) {
    arrive(stream.substr(at, 777));
    for (LinkEvent e; (e = link.poll(kWakeOnByte)).kind != LinkEventKind::Deadline;) {
      if (e.kind == LinkEventKind::Frame) got.push_back(std::string(reinterpret_cast<const char*>(e.frame), 320));
      if (e.kind == LinkEventKind::Code) got.push_back(std::string(1, static_cast<char>(e.code)));
    }
  }
  // 12800 data bytes make 40 frames of 320 and 12 codes, one per 1000. Doubled 0x10 bytes add to
  // neither count.
  EXPECT_EQ(want.size(), 40u + 12u);
  EXPECT_EQ(got, want);
  link.setAudioFormat(kGsmFormat);
  link.listenLines();
}

TEST_F(Modem, FlushDiscardsUntilTheNextByte) {
  arrive("RING\r\n");
  testprogram::link().flush();
  EXPECT_EQ((testprogram::link().bytesWaiting() ? 1 : 0), 0);
  arrive("x");
  EXPECT_EQ((testprogram::link().bytesWaiting() ? 1 : 0), 1);
  EXPECT_EQ(drain(), "x");
}

TEST_F(Modem, ReadsNeverWaitTheWaitDoes) {
  fake::State& s = fake::state();
  const uint64_t t0 = s.nowUs;
  // Due 50 microseconds ahead on the virtual clock. Neither receiveByte nor bytesWaiting may move
  // the clock to reach it; only next() does, and it stops at the arrival, not at its deadline.
  s.due.emplace_back(t0 + 50, "R\rS\r");
  uint8_t b = 0xAA;
  EXPECT_EQ(testprogram::link().receiveByte(&b), -1);
  EXPECT_EQ((testprogram::link().bytesWaiting() ? 1 : 0), 0);
  EXPECT_EQ(s.nowUs, t0) << "an empty read took time";
  LinkEvent e = testprogram::link().next(t0 + 1000000, kWakeOnByte);
  ASSERT_EQ(e.kind, LinkEventKind::Line);
  EXPECT_EQ(e.line, "R\r");
  EXPECT_EQ(s.nowUs, t0 + 50);
  // Bytes left in the ring end a wait at once.
  e = testprogram::link().next(t0 + 1000000, kWakeOnByte);
  ASSERT_EQ(e.kind, LinkEventKind::Line);
  EXPECT_EQ(e.line, "S\r");
  EXPECT_EQ(s.nowUs, t0 + 50);
  EXPECT_EQ(testprogram::link().next(t0 + 1000000, kWakeOnByte).kind, LinkEventKind::Deadline);
  EXPECT_EQ(s.nowUs, t0 + 1000000);
}

TEST(PortTables, DevicesAndDivisors) {
  fake::install();
  testprogram::resetProgram();
  struct Case {
    int comPort, irq;
    const char* device;
  } cases[] = {
      {1, 0, "/dev/ttyS0"}, {2, 0, "/dev/ttyS1"}, {2, 5, "/dev/ttyS1"}, {3, 0, "/dev/ttyS2"}, {4, 7, "/dev/ttyS3"},
  };
  for (const Case& c : cases) {
    config.ComPort = c.comPort;
    config.IRQ = c.irq;  // of no use on Linux
    testprogram::link().open();
    EXPECT_EQ(testprogram::link().device(), c.device) << c.comPort;
    testprogram::link().close();
  }
  // A device named in the settings wins over the port number: ComPort is still 4 from the last
  // case, yet /dev/ttyS3 is not used.
  config.PortDevice = "/dev/ttyUSB3";
  testprogram::link().open();
  EXPECT_EQ(testprogram::link().device(), "/dev/ttyUSB3");
  testprogram::link().close();
  // The divisors are not all plain quotients of 115200: 9600 gives 12, but 110 gives 1040 where
  // division would give 1047. The rates 12345, -1 and 0 fall back to 1, the same as 115200.
  struct Rate {
    int32_t baud;
    int divisor;
  } rates[] = {{115200, 1}, {57600, 2}, {38400, 3}, {9600, 12}, {110, 1040},
               {150, 768},  {12345, 1}, {-1, 1},    {0, 1}};
  for (const Rate& r : rates) EXPECT_EQ(baudDivisor(r.baud), r.divisor) << r.baud;
  // The index here counts from 0, while ComPort counts from 1: index 1 and ComPort 2 both mean
  // /dev/ttyS1.
  EXPECT_STREQ(portDevicePath(1), "/dev/ttyS1");
}

TEST(PortOpen, LeavesDtrOffAndClosesOnlyWhenOpen) {
  fake::State& s = fake::install();
  // The settings are global and keep what an earlier test wrote, such as PortDevice, so they are
  // put back to their defaults first.
  config = Settings{};
  testprogram::link().close();  // never opened: nothing happens
  EXPECT_TRUE(s.dtr.empty());
  testprogram::link().open();
  ASSERT_FALSE(s.dtr.empty());
  EXPECT_FALSE(s.dtr.back().second);
  testprogram::link().setDtr(true);
  EXPECT_TRUE(s.dtr.back().second);
  testprogram::link().close();
  EXPECT_FALSE(s.dtr.back().second);
  EXPECT_FALSE(testprogram::link().isOpen());
}

TEST(PortOpen, FailureIsReportedWithDeviceAndReasonAndSendsNothing) {
  fake::State& s = fake::install();
  config = Settings{};
  screenReset();
  config.PortDevice = "/dev/ttyUSB7";
  s.openFails = true;
  testprogram::link().open();
  EXPECT_FALSE(testprogram::link().isOpen());
  std::string shown = screenDump();
  EXPECT_NE(shown.find("! Невозможно открыть порт /dev/ttyUSB7: No such file or directory"),
            std::string::npos)
      << shown;
  testprogram::link().command("ATZ");
  EXPECT_TRUE(s.written.empty());
}

struct SendCase {
  const char* command;
  std::string wire;       // everything written
  uint64_t elapsedMs;     // time the call took
};

// The table fixes the notation: ~ pauses 500 ms and ' pauses 100 ms, and neither is sent. From the
// first | on, characters are dropped but pauses still count, so the three quotes before it and the
// two after it add up to 500 ms. A CR ends each command, even an empty one.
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
    testprogram::link().command(c.command);
    EXPECT_EQ(s.all(), c.wire) << c.command;
    EXPECT_EQ((s.nowUs - t0) / 1000, c.elapsedMs) << c.command;
  }
}

TEST_F(Modem, TildePausesBetweenTheCharactersAroundIt) {
  fake::State& s = fake::state();
  uint64_t t0 = s.nowUs;
  testprogram::link().command("AT~Z");
  ASSERT_GE(s.written.size(), 3u);
  uint64_t zAt = 0;
  // Finds Z by a write holding that character alone, so the test also needs the text after the
  // pause to go out separately from the CR.
  for (const fake::Written& w : s.written)
    if (w.bytes == "Z") zAt = w.atUs;
  EXPECT_EQ(zAt - t0, 500000u);
}

TEST_F(Modem, SendCommandDiscardsWhatCameBefore) {
  arrive("RING\r\nOK\r\n");
  testprogram::link().command("AT");
  EXPECT_EQ((testprogram::link().bytesWaiting() ? 1 : 0), 0);
}

struct ResponseCase {
  const char* name;
  std::string reply;     // sent by the modem 50 ms after the command's CR ("" = silence)
  const char* word;
  int rc;
  double maxSeconds;     // readResponse returns within this time after it started
  double minSeconds;
};

// About 2.27 seconds, the time after which readResponse gives up. Cases that run into it must take
// at least this long, and those that end early must return within 60 ms.
constexpr double kLimitSeconds = 41.4 / 18.2;

// A result counts when its word is directly followed by CR LF, whatever stands before it: 195 x's
// and then OK still give OK, while "CONNECT 9600" and an OK without line end run into the limit.
// Silence, unknown results and too long a reply all come back as ERROR with -1, just like a real
// ERROR.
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
    testprogram::link().command("ATZ");
    char buffer[kResponseSize];
    // Filled with non-zero bytes so that the string comparison passes only if readResponse writes
    // both the word and its terminator.
    std::memset(buffer, 'z', sizeof buffer);
    uint64_t t0 = s.nowUs;
    int rc = testprogram::link().readResponse(buffer);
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
  // The CR at 900 ms does not complete the line; only this LF does. It comes before the limit of
  // about 2.27 seconds, so the call must return at 1.3 seconds.
  s.due.emplace_back(s.nowUs + 1300000, "\n");
  uint64_t t0 = s.nowUs;
  char buffer[kResponseSize];
  EXPECT_EQ(testprogram::link().readResponse(buffer), 0);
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
    testprogram::link().forgetHeardRings();
    // Ends whatever line the previous case left open, so that each case starts at the beginning of
    // a line.
    arrive("\n");
    for (const std::string& bytes : c.before) {
      arrive(bytes);
      // The flush inside command() takes the bytes out of the ring, but the matching of RING has
      // to carry on across it: "RIN" and "G" arrive before two different commands and still count
      // as one ring.
      testprogram::link().command("AT");
    }
    int n = 0;
    while (testprogram::link().takeHeardRing(0, &at)) ++n;
    EXPECT_EQ(n, c.rings) << c.before[0];
  }
  // Read past by readResponse, with the time it came.
  fake::State& s = fake::state();
  s.due.emplace_back(s.nowUs + 300000, "\r\nRING\r\n");
  s.due.emplace_back(s.nowUs + 400000, "\r\nOK\r\n");
  const uint64_t t0 = s.nowUs;
  char buffer[kResponseSize];
  EXPECT_EQ(testprogram::link().readResponse(buffer), 0);
  ASSERT_TRUE(testprogram::link().takeHeardRing(0, &at));
  // The time kept is that of the RING itself, not that of the OK 100 ms later which ended the
  // call.
  EXPECT_EQ(at, t0 + 300000);
  EXPECT_FALSE(testprogram::link().takeHeardRing(0, &at));
  // Rings before the time asked for are dropped; the last eight are kept.
  for (int i = 0; i < 10; ++i) {
    arrive("\r\nRING\r\n");
    testprogram::link().command("AT");
    fake::advance(1000000);
  }
  // The rings lie 10, 9, and so on down to 1 second back. Asking from 3.5 seconds back drops the
  // older ones and yields the one at 3 seconds, the oldest that qualifies, which leaves those at 2
  // and 1 seconds.
  ASSERT_TRUE(testprogram::link().takeHeardRing(s.nowUs - 3500000, &at));
  EXPECT_EQ(at, s.nowUs - 3000000);
  int left = 0;
  while (testprogram::link().takeHeardRing(0, &at)) ++left;
  EXPECT_EQ(left, 2);
  for (int i = 0; i < 10; ++i) {
    arrive("\r\nRING\r\n");
    testprogram::link().command("AT");
  }
  left = 0;
  while (testprogram::link().takeHeardRing(0, &at)) ++left;
  EXPECT_EQ(left, kHeardRings);
  arrive("\r\nRING\r\n");
  testprogram::link().command("AT");
  testprogram::link().forgetHeardRings();
  EXPECT_FALSE(testprogram::link().takeHeardRing(0, &at));
}

}  // namespace
