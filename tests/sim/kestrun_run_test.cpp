// Kestrun itself against the simulated line (--sim): every scenario in the repository
// runs to its end with the modem brought up, the scenario's modem rules give the
// start-up failures they describe, and the demo's call comes early and comes again.
#include <gtest/gtest.h>

#include "demo.h"
#include "line_fixture.h"
#include "support/run_sim.h"

using namespace kestrun;

namespace {

std::string scenarioText(const std::string& name) {
  return simrun::readFile(std::string(KESTRUN_SOURCE_DIR) + "/scenarios/" + name);
}

TEST(KestrunOnTheSimulator, EveryRepositoryScenarioRunsWithTheModemUp) {
  const char* names[] = {"message.scn", "blacklisted.scn", "mailbox.scn", "autodial.scn"};
  for (const char* name : names) {
    simrun::Run r;
    // Audio files are named relative to the scenario, which runs from a fresh folder.
    r.scenario = scenarioText(name);
    size_t file = r.scenario.find("file ");
    if (file != std::string::npos) r.scenario.insert(file + 5, std::string(KESTRUN_SOURCE_DIR) + "/scenarios/");
    r.config = "Rings 1\nMode 9\n";
    simrun::Result res = simrun::run(r);
    EXPECT_EQ(res.exitCode, 0) << name << "\n" << res.out << res.err;
    // The default start-up commands, each answered OK.
    for (const char* cmd : {"command ATZ\n", "command ATE0Q0\n", "command AT#CLS=8\n"}) {
      size_t at = res.transcript.find(cmd);
      ASSERT_NE(at, std::string::npos) << name << ": " << cmd << res.transcript;
      size_t result = res.transcript.find(" result ", at);
      ASSERT_NE(result, std::string::npos) << name << ": " << cmd;
      EXPECT_EQ(res.transcript.substr(result, 11), " result OK\n") << name << ": " << cmd;
    }
    if (std::string(name) != "autodial.scn") {
      EXPECT_NE(res.transcript.find("call 1: answered"), std::string::npos) << name << "\n" << res.transcript;
    }
  }
}

TEST(KestrunOnTheSimulator, ModemRulesGiveTheStartUpFailures) {
  struct {
    const char* scenario;
    const char* config;
    int exitCode;
  } cases[] = {
      {"mute 1\nend 20\n", "InitTry 1\n", 5},
      {"mute 2\nend 20\nkey 10 ESC\n", "InitTry 3\n", 0},
      {"refuse AT#CLS\nend 20\n", "InitTry 2\n", 6},
      {"ignore ATE0Q0\nend 20\n", "InitTry 1\n", 6},
  };
  for (const auto& c : cases) {
    simrun::Run r;
    r.scenario = c.scenario;
    r.config = c.config;
    simrun::Result res = simrun::run(r);
    EXPECT_EQ(res.exitCode, c.exitCode) << c.scenario << c.config << res.out;
  }
}

TEST(KestrunOnTheSimulator, DemoCallRingsWithinSecondsAndAgainEveryMinute) {
  simtest::Line line(linesim::demoScenarioText());
  line.command("ATE0");
  line.command("AT#CLS=8");
  line.run(130);
  std::vector<double> firstRings;
  const std::string& t = line.sim->transcript();
  for (size_t p = t.find("ring 1 of call"); p != std::string::npos; p = t.find("ring 1 of call", p + 1))
    firstRings.push_back(std::stod(t.substr(t.rfind('\n', p) + 1, 8)));
  ASSERT_EQ(firstRings.size(), 3u) << t;
  EXPECT_LE(firstRings[0], 3.0);
  EXPECT_NEAR(firstRings[1] - firstRings[0], 60, 1);
  EXPECT_NEAR(firstRings[2] - firstRings[1], 60, 1);
  EXPECT_EQ(line.sim->endTime(), linesim::kNever) << "the demo runs until the operator leaves";
}

// --sim-modem: the shipped scenarios run against the real Sportster's ways, which the
// transcript shows (the transmit buffer, the false busy reports); a preset that does
// not exist is refused before anything runs.
TEST(KestrunOnTheSimulator, ARepositoryScenarioRunsWithAModemPreset) {
  simrun::Run r;
  r.scenario = scenarioText("mailbox.scn");
  r.config = "Rings 1\nMode 15\n";
  r.args = {"--sim-modem", "real-sportster"};
  simrun::Result res = simrun::run(r);
  EXPECT_EQ(res.exitCode, 0) << res.out << res.err;
  EXPECT_NE(res.transcript.find("call 1: answered"), std::string::npos) << res.transcript;
  EXPECT_NE(res.transcript.find("a false report, as the real modem gives"), std::string::npos) << res.transcript;

  r.args = {"--sim-modem", "hayes"};
  res = simrun::run(r);
  EXPECT_EQ(res.exitCode, 2);
  EXPECT_NE(res.err.find("unknown modem preset hayes"), std::string::npos) << res.err;
}

}  // namespace

