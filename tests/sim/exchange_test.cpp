// The exchange's caller-number reply, checked without Kestrun's detector: the symbols
// it sends, the tones measured in the synthesised audio and in the modem's GSM voice
// data (decoded with libgsm), for each way the request can come.
#include <algorithm>
#include <array>
#include <cmath>

#include <gtest/gtest.h>

#include "exchange.h"
#include "line_fixture.h"

namespace {

using linesim::AonReplyParams;
using simtest::Line;

// Which tones (700 + 200 * i Hz) make each symbol.
struct Pair {
  char symbol;
  int a, b;
};
constexpr std::array<Pair, 12> kPairs = {{{'1', 0, 1}, {'2', 0, 2}, {'3', 1, 2}, {'4', 0, 3},
                                          {'5', 1, 3}, {'6', 2, 3}, {'7', 0, 4}, {'8', 1, 4},
                                          {'9', 2, 4}, {'0', 3, 4}, {'_', 2, 5}, {'R', 3, 5}}};

// The symbol of a stretch of audio: its two strongest of the six tones, when both are
// clearly there; '.' for silence, '?' for a pair that is no symbol.
char measure(const int16_t* x, size_t n, double* levels = nullptr) {
  std::array<double, 6> e;
  for (int i = 0; i < 6; ++i) e[static_cast<size_t>(i)] = simtest::toneLevel(x, n, 700 + 200 * i);
  std::array<int, 6> order = {0, 1, 2, 3, 4, 5};
  std::sort(order.begin(), order.end(), [&](int p, int q) { return e[static_cast<size_t>(p)] > e[static_cast<size_t>(q)]; });
  if (levels) std::copy(e.begin(), e.end(), levels);
  double first = e[static_cast<size_t>(order[0])], second = e[static_cast<size_t>(order[1])];
  double third = e[static_cast<size_t>(order[2])];
  if (second < 300) return '.';
  if (second < 2.5 * third) return '?';
  int a = std::min(order[0], order[1]), b = std::max(order[0], order[1]);
  (void)first;
  for (const Pair& p : kPairs)
    if (p.a == a && p.b == b) return p.symbol;
  return '?';
}

// Symbols of a whole stretch, from 10 ms windows every 5 ms: runs of one symbol become
// one signal; runs shorter than 15 ms (windows across a signal's edge) are dropped.
std::string symbolsIn(const std::vector<int16_t>& x) {
  std::string runs;
  char cur = 0;
  int len = 0;
  auto close = [&] {
    if (cur && cur != '.' && cur != '?' && len >= 2 && (runs.empty() || runs.back() != cur)) runs += cur;
  };
  for (size_t p = 0; p + 80 <= x.size(); p += 40) {
    char s = measure(x.data() + p, 80);
    if (s == cur) {
      ++len;
      continue;
    }
    close();
    cur = s;
    len = 1;
  }
  close();
  return runs;
}

TEST(ExchangeReply, SymbolsInTimeOrderWithRepeats) {
  struct {
    const char* number;
    int category;
    const char* packet;
  } cases[] = {
      {"1234567", 1, "_17654321"},
      {"1234456", 7, "_765R4321"},   // the second 4 repeats the first, just before it in time
      {"1111111", 1, "_R1R1R1R1"},   // never two repeats in a row; the category repeats too
      {"0000000", 5, "_50R0R0R0"},
      {"1234567", 7, "_R7654321"},   // the category equal to the last digit
      {"5500000", 0, "_R0R0R0R5"}, // the first digit is never a repeat
  };
  for (const auto& c : cases) {
    AonReplyParams p;
    p.number = c.number;
    p.category = c.category;
    EXPECT_EQ(linesim::aonReplySymbols(p, 1), c.packet) << c.number << ":" << c.category;
    std::string three = linesim::aonReplySymbols(p, 3);
    EXPECT_EQ(three, std::string(c.packet) + c.packet + c.packet);
    for (size_t i = 1; i < three.size(); ++i) EXPECT_NE(three[i], three[i - 1]) << c.number << " at " << i;
  }
}

TEST(ExchangeReply, EachFortyMillisecondSignalIsItsTonePair) {
  struct Case {
    const char* name;
    AonReplyParams p;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, auto change) {
    AonReplyParams p;
    p.number = "2718281";
    p.category = 3;
    change(p);
    cases.push_back({name, p});
  };
  add("clean", [](AonReplyParams&) {});
  add("noise 20 dB", [](AonReplyParams& p) { p.snrDb = 20; });
  add("frequency off by 1.5 %", [](AonReplyParams& p) { p.freqOffset = 0.015; });
  add("twist 4 dB", [](AonReplyParams& p) { p.twistDb = 4; });
  add("quiet line", [](AonReplyParams& p) { p.levelDb = -30; });
  add("longer signals", [](AonReplyParams& p) { p.signalMs = 55; });
  for (const Case& c : cases) {
    const int len = static_cast<int>(c.p.signalMs * 8);
    std::vector<int16_t> x = linesim::synthesizeAonReply(c.p, 27 * c.p.signalMs, 100);
    ASSERT_EQ(x.size(), static_cast<size_t>(27 * len)) << c.name;
    for (int i = 0; i < 100; ++i) EXPECT_LT(std::abs(x[static_cast<size_t>(i)]), c.p.snrDb < 100 ? 30000 : 1) << c.name;
    std::string want = linesim::aonReplySymbols(c.p, 3);
    for (int k = 0; k < 26; ++k) {
      // The middle 30 ms of each signal.
      size_t at = static_cast<size_t>(100 + k * len + len / 8);
      double e[6];
      char got = measure(x.data() + at, static_cast<size_t>(len * 3 / 4), e);
      ASSERT_EQ(got, want[static_cast<size_t>(k)]) << c.name << ", signal " << k;
      if (c.p.snrDb >= 100 && c.p.freqOffset == 0) {
        const Pair* pair = nullptr;
        for (const Pair& p : kPairs)
          if (p.symbol == got) pair = &p;
        double low = e[pair->a], high = e[pair->b];
        double expectLow = 32767 * std::pow(10, c.p.levelDb / 20);
        EXPECT_NEAR(20 * std::log10(low / expectLow), 0, 0.5) << c.name;
        EXPECT_NEAR(20 * std::log10(low / high), c.p.twistDb, 0.5) << c.name;
      }
    }
  }
}

TEST(ExchangeReply, JitteredSignalsStayInBoundsAndInOrder) {
  AonReplyParams p;
  p.number = "3141592";
  p.category = 2;
  p.jitter = 0.2;
  p.seed = 7;
  std::vector<int16_t> x = linesim::synthesizeAonReply(p, 2000);
  std::string got = symbolsIn(x);
  std::string want = linesim::aonReplySymbols(p, 10);
  ASSERT_GE(got.size(), 40u);
  EXPECT_EQ(got, want.substr(0, got.size()));
  AonReplyParams steady = p;
  steady.jitter = 0;
  EXPECT_NE(x, linesim::synthesizeAonReply(steady, 2000)) << "jitter changes the lengths";
  // The same seed gives the same reply; a longer one starts the same way.
  EXPECT_EQ(x, linesim::synthesizeAonReply(p, 2000));
  std::vector<int16_t> longer = linesim::synthesizeAonReply(p, 3000);
  EXPECT_TRUE(std::equal(x.begin(), x.end(), longer.begin()));
}

// ---- through the modem ----

struct Method {
  const char* name;
  const char* answer;       // the answer command
  const char* request;      // a command after it, or "" (or "frames": a tone over #VTX)
  double hz = 500;          // the tone of those frames
  int count = 7;            // and how many
};

constexpr Method kMethods[] = {
    {"tone command", "ATQ1A", "AT#VTS=[500,500,1]"},
    {"tone in the answer command", "ATQ1H1=[500,500,1]", ""},
    {"request frames over voice transmission", "ATQ1H1#VTX", "frames"},
};

// Runs one caller-number request the way Kestrun does and returns the decoded audio of
// the reception that follows it (about 1.5 s).
std::vector<int16_t> listen(const std::string& scenario, const Method& m, linesim::Micros* answeredAt = nullptr,
                            linesim::Micros* vrxAt = nullptr) {
  Line line(scenario);
  line.command("ATE0");
  line.command("AT#CLS=8");
  line.run(1.0);
  line.take();
  if (answeredAt) *answeredAt = line.now;
  line.send(std::string(m.answer) + "\r");
  line.run(0.2);
  if (std::string(m.request) == "frames") {
    for (auto& f : simtest::toneFrames(m.hz, m.count, 32000)) {
      line.send(f);
      line.run(0.02);
    }
    line.send(std::vector<uint8_t>{0x10, 0x03});
  } else if (*m.request) {
    line.send(std::string(m.request) + "\r");
  }
  line.run(0.2);
  line.take();
  if (vrxAt) *vrxAt = line.now;
  line.send("AT#VRX\r");
  line.run(1.5);
  line.send("\r");
  line.run(0.1);
  std::string s = line.take();
  EXPECT_EQ(s.substr(s.size() - 2), std::string("\x10\x03", 2)) << m.name << ": quiet, so no VCON";
  std::vector<uint8_t> data = simtest::unshield(s.substr(0, s.size() - 2)).data;
  EXPECT_EQ(data.size() % 38, 0u) << m.name << ": no CONNECT text in quiet mode";
  return simtest::decodeFrames(data);
}

TEST(ExchangeReply, AnswersEveryKindOfRequestThroughTheModemsVoiceData) {
  const char* scenarios[] = {
      "call 0.5\n  number 8005553 4\n",
      "call 0.5\n  number 9988776 0\n  aon snr 25 jitter 0.1 offset 0.01 twist 2 level -15\n",
  };
  for (const char* scenario : scenarios) {
    for (const Method& m : kMethods) {
      std::vector<int16_t> audio = listen(scenario, m);
      ASSERT_GT(audio.size(), 60u * 160u) << m.name;
      std::string got = symbolsIn(audio);
      AonReplyParams p;
      p.number = std::string(scenario).find("8005553") != std::string::npos ? "8005553" : "9988776";
      p.category = std::string(scenario).find("8005553") != std::string::npos ? 4 : 0;
      std::string packet = linesim::aonReplySymbols(p, 1);
      // At least three whole packets, in order, somewhere in what was heard.
      std::string three = linesim::aonReplySymbols(p, 4);
      size_t start = got.find('_');
      ASSERT_NE(start, std::string::npos) << m.name << ": " << got;
      EXPECT_GE(got.size() - start, 27u) << m.name << ": " << got;
      EXPECT_EQ(got.substr(start, 27), three.substr(0, 27)) << m.name << " / " << scenario << ": " << got;
    }
  }
}

TEST(ExchangeReply, StartsTheSetDelayAfterTheRequestEnds) {
  linesim::Micros answered, vrx;
  std::vector<int16_t> audio = listen("call 0.5\n  aon delay 0.6\n", kMethods[1], &answered, &vrx);
  // Request: 100 ms from the answer; reply 600 ms after it.
  double expect = (static_cast<double>(answered) + 700000 - static_cast<double>(vrx)) / 125.0;
  ASSERT_GT(expect, 800);
  size_t first = 0;
  while (first < audio.size() && std::abs(audio[first]) < 2000) ++first;
  EXPECT_NEAR(static_cast<double>(first), expect, 48) << "within 6 ms";
}

TEST(ExchangeReply, NoReplyWhenThereIsNoRequestOrTheScenarioSaysNone) {
  struct {
    const char* scenario;
    Method m;
  } cases[] = {
      {"call 0.5\n  aon none\n", kMethods[0]},
      {"call 0.5\n", {"ringback tone is no request", "ATQ1A", "AT#VTS=[425,425,8]"}},
      {"call 0.5\n", {"no request", "ATQ1A", ""}},
      {"", {"off-hook with no call on the line", "ATQ1H1", "AT#VTS=[500,500,1]"}},
      {"call 0.5\n", {"frames of another tone", "ATQ1H1#VTX", "frames", 800}},
      {"call 0.5\n", {"too few request frames", "ATQ1H1#VTX", "frames", 500, 3}},
  };
  for (const auto& c : cases) {
    std::vector<int16_t> audio = listen(c.scenario, c.m);
    int loud = 0;
    for (int16_t v : audio) loud += std::abs(v) > 500;
    EXPECT_EQ(loud, 0) << c.m.name;
  }
}

}  // namespace

namespace {

// The caller played by hand: the number set for the next call is the one the exchange
// sends; a second ring while one rings, or keys with no call up, are refused.
TEST(ExchangeReply, CallRungByHandCarriesTheNumberSetForIt) {
  Line line;
  std::string reply;
  EXPECT_EQ(line.sim->control("number 12345 1", line.now, &reply), -1);
  EXPECT_EQ(line.sim->control("number 7654321 5", line.now, &reply), 0);
  EXPECT_EQ(reply, "next caller: 765-43-21:5");
  EXPECT_EQ(line.sim->control("dtmf 1", line.now, &reply), -1) << reply;
  line.command("ATE0");
  line.command("AT#CLS=8");
  EXPECT_EQ(line.sim->control("ring", line.now, &reply), 0);
  line.run(0.5);
  EXPECT_EQ(line.take(), "\r\nRING\r\n");
  EXPECT_EQ(line.sim->control("ring", line.now, &reply), -1) << "already ringing";
  EXPECT_EQ(line.sim->control("frobnicate", line.now, &reply), -1);
  EXPECT_EQ(line.sim->control("quit", line.now, &reply), 1);
  line.command("ATQ1H1=[500,500,1]", 0.3);
  line.send("AT#VRX\r");
  line.run(1.2);
  line.send("\r");
  line.run(0.1);
  std::string s = line.take();
  std::string got = symbolsIn(simtest::decodeFrames(simtest::unshield(s.substr(0, s.size() - 2)).data));
  AonReplyParams p;
  p.number = "7654321";
  p.category = 5;
  EXPECT_NE(got.find(linesim::aonReplySymbols(p, 2)), std::string::npos) << got;

  // hangup: the caller's busy tone reports follow.
  EXPECT_EQ(line.sim->control("hangup", line.now, &reply), 0);
  line.run(1.5);
  EXPECT_EQ(simtest::unshield(line.take()).codes, "bb");
}

}  // namespace
