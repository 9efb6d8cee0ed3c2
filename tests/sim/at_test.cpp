// The modem's command interpreter: command lines in, bytes out, as a table; then the
// behaviours that need time or state (tones, quiet mode, refused commands, DTR).
#include <gtest/gtest.h>

#include "line_fixture.h"

namespace {

using simtest::Line;

struct AtCase {
  const char* name;
  std::vector<std::string> before;  // lines sent first (their answers are not checked)
  std::string send;                 // without the CR
  std::string expect;               // everything received within the wait
  double wait = 1.5;                // seconds
};

const std::vector<AtCase> kCases = {
    // Echo is on after a reset, so the command comes back before its result.
    {"reset echoes", {}, "ATZ", "ATZ\r\r\nOK\r\n"},
    {"echo off takes effect after its own line", {}, "ATE0Q0", "ATE0Q0\r\r\nOK\r\n"},
    {"lower case", {"ATE0"}, "ate0q0", "\r\nOK\r\n"},
    {"bare AT", {"ATE0"}, "AT", "\r\nOK\r\n"},
    {"quiet mode sends no result", {"ATE0"}, "ATQ1", ""},
    {"numeric results", {"ATE0"}, "ATV0", "0\r"},
    {"numeric ERROR", {"ATE0", "ATV0"}, "AT%Q", "4\r"},
    {"unknown command", {"ATE0"}, "AT%Q", "\r\nERROR\r\n"},
    {"unknown voice command", {"ATE0", "AT#CLS=8"}, "AT#VXX", "\r\nERROR\r\n"},
    {"voice command outside voice mode", {"ATE0"}, "AT#VRX", "\r\nERROR\r\n"},
    {"tone outside voice mode", {"ATE0"}, "AT#VTS=[500,500,1]", "\r\nERROR\r\n"},
    {"not an AT line is dropped", {"ATE0"}, "HELLO", ""},
    {"empty line is dropped", {"ATE0"}, "", ""},
    {"bytes before AT are ignored", {"ATE0"}, "\x03\x18xyAT", "\r\nOK\r\n"},
    {"voice class", {"ATE0"}, "AT#CLS=8", "\r\nOK\r\n"},
    {"voice class query", {"ATE0", "AT#CLS=8"}, "AT#CLS?", "\r\n8\r\n\r\nOK\r\n"},
    {"voice class range", {"ATE0"}, "AT#CLS=?", "\r\n0,1,2,8\r\n\r\nOK\r\n"},
    {"bad voice class", {"ATE0"}, "AT#CLS=5", "\r\nERROR\r\n"},
    {"S register set and read", {"ATE0", "ATS0=2"}, "ATS0?", "\r\n002\r\n\r\nOK\r\n"},
    {"S register out of range", {"ATE0"}, "ATS0=300", "\r\nERROR\r\n"},
    {"DTR modes", {"ATE0"}, "AT&D1", "\r\nOK\r\n"},
    {"bad DTR mode", {"ATE0"}, "AT&D4", "\r\nERROR\r\n"},
    {"several commands, one result", {"ATE0"}, "ATE0Q0&D1#CLS=8", "\r\nOK\r\n"},
    {"an error stops the line", {"ATE0"}, "ATE0%Q#CLS=8", "\r\nERROR\r\n"},
    {"spaces between commands", {"ATE0"}, "AT E0 Q0 #CLS=8", "\r\nOK\r\n"},
    {"hang up", {"ATE0"}, "ATH0", "\r\nOK\r\n"},
    {"answer in voice mode", {"ATE0", "AT#CLS=8"}, "ATA", "\r\nVCON\r\n"},
    {"quiet answer", {"ATE0", "AT#CLS=8"}, "ATQ1A", ""},
    {"quiet answer with the request tone", {"ATE0", "AT#CLS=8"}, "ATQ1H1=[500,500,1]", ""},
    {"quiet answer into voice transmission", {"ATE0", "AT#CLS=8"}, "ATQ1H1#VTX", ""},
    {"speakerphone takes the line", {"ATE0", "AT#CLS=8"}, "AT#VLS=6A", "\r\nVCON\r\n"},
    {"speakerphone leaves", {"ATE0", "AT#CLS=8", "AT#VLS=6A"}, "AT#VLS=0", "\r\nOK\r\n"},
    {"bad line selection", {"ATE0", "AT#CLS=8"}, "AT#VLS=9", "\r\nERROR\r\n"},
    {"voice settings are accepted", {"ATE0", "AT#CLS=8"}, "AT#VSM=129,8000#VSS=1#BDR=16", "\r\nOK\r\n"},
    {"voice reception", {"ATE0", "AT#CLS=8"}, "AT#VRX", "\r\nCONNECT\r\n", 0.015},
    {"voice transmission", {"ATE0", "AT#CLS=8"}, "AT#VTX", "\r\nCONNECT\r\n"},
    {"broken tone group", {"ATE0", "AT#CLS=8"}, "AT#VTS=[500,500", "\r\nERROR\r\n"},
    {"tone frequency out of range", {"ATE0", "AT#CLS=8"}, "AT#VTS=[5000,500,1]", "\r\nERROR\r\n"},
    {"empty tone command", {"ATE0", "AT#CLS=8"}, "AT#VTS=", "\r\nERROR\r\n"},
    {"over-long line", {"ATE0"}, "AT" + std::string(300, 'E'), "\r\nERROR\r\n"},
    {"the usual settings", {"ATE0"}, "ATX3L2M1&C1&K0S7=60", "\r\nOK\r\n"},
    {"reset restores echo and results", {"ATE0", "ATQ1V0", "ATZ"}, "AT", "AT\r\r\nOK\r\n"},
};

TEST(AtInterpreter, AnswersEachCommandAsTheModemDoes) {
  for (const AtCase& c : kCases) {
    Line line;
    for (const std::string& b : c.before) line.command(b);
    EXPECT_EQ(line.command(c.send, c.wait), c.expect) << c.name;
  }
}

// A tone command answers only once its tones have played; d counts tenths of a second.
TEST(AtInterpreter, ToneCommandAnswersAfterTheTone) {
  struct {
    const char* command;
    double seconds;
  } cases[] = {
      {"AT#VTS=[500,500,1]", 0.1},
      {"AT#VTS=[933,933,10]", 1.0},
      {"AT#VTS=[523,1047,2],[659,1318,2],[785,1568,2],[988,1975,2]", 0.8},
      {"AT#VTS=[425,425,8]", 0.8},
      {"AT#VTS=1,2,3", 0.3},
  };
  for (const auto& c : cases) {
    Line line;
    line.command("ATE0");
    line.command("AT#CLS=8");
    line.take();
    linesim::Micros sent = line.now;
    line.send(std::string(c.command) + "\r");
    line.run(c.seconds + 0.5);
    ASSERT_EQ(line.take(), "\r\nOK\r\n") << c.command;
    linesim::Micros firstByte = 0;
    for (auto& [t, b] : line.timed)
      if (t >= sent) {
        firstByte = t;
        break;
      }
    EXPECT_GE(firstByte, sent + simtest::us(c.seconds)) << c.command;
    EXPECT_LT(firstByte, sent + simtest::us(c.seconds + 0.01)) << c.command;
  }
}

// A command that arrives while a tone plays waits for it, and answers in order.
TEST(AtInterpreter, CommandsDuringATonePlayInTurn) {
  Line line;
  line.command("ATE0");
  line.command("AT#CLS=8");
  line.take();
  line.send("AT#VTS=[933,933,10]\rAT%Q\r");
  line.run(0.5);
  EXPECT_EQ(line.take(), "");
  line.run(1.0);
  EXPECT_EQ(line.take(), "\r\nOK\r\n\r\nERROR\r\n");
}

// Scenario rules: a modem that is not there yet, one that refuses voice mode, one that
// does not answer a command at all.
TEST(AtInterpreter, ScenarioCommandRules) {
  Line mute("mute 2\n");
  EXPECT_EQ(mute.command("ATZ"), "");
  EXPECT_EQ(mute.command("ATZ"), "");
  EXPECT_EQ(mute.command("ATZ"), "ATZ\r\r\nOK\r\n");

  Line refuse("refuse at#cls\n");
  refuse.command("ATE0");
  EXPECT_EQ(refuse.command("AT#CLS=8"), "\r\nERROR\r\n");
  EXPECT_EQ(refuse.command("AT#CLS=8"), "\r\nERROR\r\n");
  EXPECT_EQ(refuse.command("AT#VRX"), "\r\nERROR\r\n") << "voice mode was never entered";

  Line once("ignore ATE0Q0 1\n");
  once.command("ATE0");
  EXPECT_EQ(once.command("ATE0Q0"), "");
  EXPECT_EQ(once.command("ATE0Q0"), "\r\nOK\r\n");
}

// DTR dropped with &D1 ends a voice operation and the call; with &D0 it changes nothing.
TEST(AtInterpreter, DtrDropHangsUpOnlyWithD1) {
  for (int mode : {0, 1, 2}) {
    Line line;
    line.command("ATE0");
    line.command("AT&D" + std::to_string(mode) + "#CLS=8");
    line.command("AT#VRX");
    line.run(0.2);
    line.take();
    line.sim->setDtr(false, line.now);
    line.run(0.2);
    std::string after = line.take();
    if (mode == 0) {
      EXPECT_GT(after.size(), 300u) << "voice data goes on with &D0";
    } else {
      // At most the frame already on the wire, and no DLE ETX.
      EXPECT_LE(after.size(), 2 * 38u) << "&D" << mode << ": no more frames";
      EXPECT_EQ(after.find("\x10\x03"), std::string::npos);
      line.sim->setDtr(true, line.now);
      EXPECT_EQ(line.command("AT"), "\r\nOK\r\n") << "&D" << mode << ": back in command mode";
    }
  }
}

// Dialling: the scenario's word for the number after its delay; rules for one number
// are used in turn, the last repeating; any other number takes the `*` rule.
TEST(AtInterpreter, DialledNumbersAnswerByScenario) {
  Line line(
      "dial 2345678 2 BUSY\n"
      "dial 2345678 1.5 VCON\n"
      "dial * 3 NO CARRIER\n");
  line.command("ATE0");
  line.command("AT#CLS=8");
  struct {
    const char* dial;
    const char* word;
    double after;
  } steps[] = {
      {"ATX3DP,2345678", "BUSY", 2},
      {"ATX3DP,2345678", "VCON", 1.5},
      {"ATDT2345678", "VCON", 1.5},
      {"atdp,7654321", "NO CARRIER", 3},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(line.command(s.dial, s.after - 0.05), "") << s.dial;
    line.run(0.1);
    EXPECT_EQ(line.take(), std::string("\r\n") + s.word + "\r\n") << s.dial;
    line.command("ATH0");
  }
}

TEST(AtInterpreter, AByteDuringCallProgressAbandonsTheCall) {
  Line line("dial * 5 VCON\n");
  line.command("ATE0");
  line.command("AT#CLS=8");
  line.command("ATX3DP,123", 1.0);
  line.send("x");
  line.run(0.1);
  EXPECT_EQ(line.take(), "\r\nNO CARRIER\r\n");
  line.run(6);
  EXPECT_EQ(line.take(), "") << "no late VCON";
}

TEST(AtInterpreter, UnknownNumberWithoutRulesGetsNoAnswer) {
  Line line;
  line.command("ATE0");
  line.command("AT#CLS=8");
  EXPECT_EQ(line.command("ATDT5551234", 44), "");
  line.run(2);
  EXPECT_EQ(line.take(), "\r\nNO ANSWER\r\n");
}

// Rings: at the call's time and every interval after, until answered or until the
// caller gives up; a call answered stops ringing.
TEST(Rings, ComeAtTheIntervalUntilAnsweredOrGivenUp) {
  Line line(
      "call 1\n  rings 3\n  ring-interval 4\n"
      "call 30\n  ring-interval 2\n");
  line.command("ATE0");
  line.command("AT#CLS=8");
  line.run(40);
  std::vector<double> rings;
  std::string all;
  for (auto& [t, b] : line.timed) {
    all += static_cast<char>(b);
    if (all.size() >= 6 && all.compare(all.size() - 6, 6, "RING\r\n") == 0) rings.push_back(t / 1e6);
  }
  // The first caller gives up after three rings; the second rings until answered.
  ASSERT_GE(rings.size(), 3u + 5u);
  EXPECT_NEAR(rings[0], 1, 0.01);
  EXPECT_NEAR(rings[1], 5, 0.01);
  EXPECT_NEAR(rings[2], 9, 0.01);
  EXPECT_NEAR(rings[3], 30, 0.01);
  EXPECT_NEAR(rings[4], 32, 0.01);
  line.take();
  EXPECT_EQ(line.command("ATA"), "\r\nVCON\r\n");
  line.run(10);
  EXPECT_EQ(line.take(), "") << "no ring after the answer";
  EXPECT_NE(line.sim->transcript().find("call 1: the caller gives up after 3 rings"), std::string::npos);
  EXPECT_NE(line.sim->transcript().find("call 2: answered"), std::string::npos);
}

TEST(Rings, RepeatingCallComesBackAndWaitsWhileTheLineIsBusy) {
  Line line("call 1\n  repeat 10\n  rings 1\n  ring-interval 1\n");
  line.command("ATE0");
  line.command("AT#CLS=8");
  line.run(1.5);
  EXPECT_NE(line.take().find("RING"), std::string::npos);
  line.command("ATH1");  // off-hook with no call: the next ring must wait
  line.run(12);
  EXPECT_EQ(line.take().find("RING"), std::string::npos);
  line.command("ATH0");
  line.run(1.5);
  EXPECT_NE(line.take().find("RING"), std::string::npos) << "the call rings once the line is free";
}

}  // namespace
