// Kestrun on the simulated line: the request tone built at start-up from Amplitude is
// what the exchange hears when the number is requested with voice frames.
#include <gtest/gtest.h>

#include "support/run_sim.h"

using namespace kestrun;

namespace {

TEST(RequestToneOnTheLine, ExchangeAnswersTheToneBuiltAtStartUp) {
  struct Case {
    const char* amplitude;
    bool heard;
  };
  for (Case c : {Case{"32000", true}, Case{"8000", true}, Case{"3", false}}) {
    simrun::Run run;
    run.scenario = "call 1\n  number 4951234 1\nend 8\n";
    run.config = std::string("Mode 1\nRings 1\nRequestMethod 3\nRequestLen 7\nAmplitude ") + c.amplitude + "\n";
    simrun::Result r = simrun::run(run);
    EXPECT_EQ(r.exitCode, 0) << c.amplitude;
    EXPECT_NE(r.transcript.find("voice transmission ends: 7 frames played"), std::string::npos) << r.transcript;
    EXPECT_EQ(r.transcript.find(std::string("500 Hz request ") + dialects::current().requestHeard[2]) != std::string::npos, c.heard)
        << c.amplitude << "\n" << r.transcript;
    EXPECT_EQ(r.out.find("Caller: 495-12-34 ID: 1") != std::string::npos, c.heard) << c.amplitude << "\n" << r.out;
  }
}

}  // namespace
