// The sim backend's serial device against a ring with little room: it hands over no more
// than the ring takes and keeps the rest, in order, for the program's next wait.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/simulated.h"
#include "platform/platform.h"
#include "support/run_sim.h"

using namespace kestrun;

namespace {

std::string heard;
size_t room = 0;

void collect(void*, const uint8_t* bytes, size_t count) {
  EXPECT_LE(count, room) << "more than the ring has room for";
  heard.append(reinterpret_cast<const char*>(bytes), count);
  room -= count;
}

const SerialSink sink = {nullptr, [](void*) { return room; }, collect};

TEST(SimSerial, AFullRingLeavesTheBytesWithTheLine) {
  char tmpl[] = "/tmp/kestrun-sim-ring-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string scenario = dir + "/rings.scn";
  simrun::writeFile(scenario, "end 30\ncall 1\n  rings 10\n  ring-interval 1\n");
  std::string error;
  platform = simBackend(scenario.c_str(), &error);
  ASSERT_NE(platform, nullptr) << error;
  heard.clear();
  room = 10;
  std::string reason;
  ASSERT_EQ(platform->serialOpen("sim", 115200, &sink, &reason), 0);
  platform->delayMs(12000);  // ten rings come while the ring takes ten bytes
  EXPECT_EQ(heard.size(), 10u);
  room = 1000;
  EXPECT_TRUE(platform->serialCollect());
  // All ten RING lines, whole and in order: the ten first bytes and the rest behind them.
  ASSERT_EQ(heard.size() % 10, 0u) << heard;
  const std::string line = heard.substr(0, heard.size() / 10);
  EXPECT_NE(line.find("RING"), std::string::npos) << line;
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += line;
  EXPECT_EQ(heard, ten);
  EXPECT_FALSE(platform->serialCollect()) << "nothing more held";
  platform->serialClose();
  platform = nullptr;
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
