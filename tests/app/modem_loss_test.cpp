// The modem's device lost around the start of a recording, in this process on the simulated
// line with the device's loss made at a chosen moment: a message that got no voice leaves no
// empty file and no journal row; one that got some is kept and journalled.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/startup.h"
#include "platform/simulated.h"
#include "platform/platform.h"
#include "support/journal_dir.h"
#include "support/run_sim.h"

using namespace kestrun;

namespace {

// When the device is made to fail: on the reception's command, on its CONNECT, or after so
// many bytes of voice.
struct LossRule {
  std::string sent;      // the device fails once a write holds this ("" never)
  std::string received;  // ... or once the modem's bytes hold this
  size_t voiceBytes = 0;  // ... and this many bytes more have come
};
LossRule rule;
bool lost = false, armed = false;
size_t afterArming = 0;
std::string sentTail, receivedTail;  // the last bytes each way: commands go out a byte at a time

// Whether the last bytes of a stream, with bytes added, end with... hold what.
bool sees(std::string* tail, const uint8_t* bytes, size_t count, const std::string& what) {
  if (what.empty()) return false;
  tail->append(reinterpret_cast<const char*>(bytes), count);
  if (tail->size() > 64) tail->erase(0, tail->size() - 64);
  return tail->find(what) != std::string::npos;
}
const PlatformBackend* simTable = nullptr;
const SerialSink* realSink = nullptr;
SerialSink spySink;

struct Outcome {
  int exitCode = -1;
  std::string log;
  std::vector<std::string> messages;  // files in the messages' folder
  std::vector<size_t> sizes;
  std::vector<std::string> journalled;
};

Outcome run(const LossRule& r) {
  Outcome out;
  rule = r;
  lost = armed = false;
  afterArming = 0;
  sentTail.clear();
  receivedTail.clear();
  char tmpl[] = "/tmp/kestrun-loss-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  simrun::writeFile(dir + "/KESTRUN.CFG",
                    simrun::dosText("LogFile kestrun.log\nRings 1\nMode 4\nVoiceInbound msgs\nVoiceMaxTime 20\n"
                                    "CallCircle 0\nSounds 0\nJournal journal.db\n"));
  simrun::writeFile(dir + "/call.scn",
                    "start 2026-07-31 14:25:00\nkey 60 ESC\nend 70\ncall 2\n  rings 3\n  number 1234567 1\n"
                    "  audio 0 end tone 1000 1000 -12\n  hangup 40\n");
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd) || chdir(dir.c_str()) != 0) return out;
  if (std::system("mkdir msgs") != 0) return out;
  std::string error;
  simTable = simBackend("call.scn", &error);
  EXPECT_NE(simTable, nullptr) << error;
  if (!simTable) return out;
  static PlatformBackend spy;
  spy = *simTable;
  spy.serialOpen = [](const char* device, int32_t baud, const SerialSink* sink, std::string* reason) {
    realSink = sink;
    spySink = SerialSink{nullptr, [](void*) { return realSink->room(realSink->context); },
                         [](void*, const uint8_t* bytes, size_t count) {
                           if (armed) afterArming += count;
                           if (!armed && sees(&receivedTail, bytes, count, rule.received)) armed = true;
                           if (armed && afterArming >= rule.voiceBytes && !lost) {
                             lost = true;
                             return;  // what comes with the loss is lost with it
                           }
                           if (!lost) realSink->deliver(realSink->context, bytes, count);
                         }};
    if (lost) rule = LossRule{};  // a device opened again after its loss is there for good
    lost = false;
    return simTable->serialOpen(device, baud, &spySink, reason);
  };
  spy.serialWrite = [](const uint8_t* bytes, size_t count) {
    if (sees(&sentTail, bytes, count, rule.sent)) lost = true;
    if (!lost) simTable->serialWrite(bytes, count);
  };
  spy.serialTakeError = [](std::string* reason) {
    static bool told = false;
    if (!lost) {
      told = false;
      return false;
    }
    if (told) return false;
    told = true;
    *reason = "the device hung up";
    return true;
  };
  platform = &spy;
  simSetOutputDir(".");
  CommandLine line;
  line.configNamed = true;
  line.config = "KESTRUN.CFG";
  out.exitCode = runKestrun(line);
  simFinish();
  out.log = kestrun::cp866ToUtf8(simrun::readFile("kestrun.log"));
  for (const std::string& name : listDirectory("msgs", "*")) {
    out.messages.push_back(name);
    out.sizes.push_back(simrun::readFile("msgs/" + name).size());
  }
  out.journalled = journalRows("journal.db", "SELECT file FROM messages");
  if (chdir(cwd) != 0) ADD_FAILURE() << "cannot return to " << cwd;
  std::system(("rm -rf '" + dir + "'").c_str());
  return out;
}

TEST(ModemLoss, AMessageWithoutVoiceLeavesNoFileAndNoRow) {
  struct Case {
    const char* what;
    LossRule rule;
  } cases[] = {
      {"lost as the reception is asked for", {"#VRX", "", 0}},
      {"lost right after its CONNECT", {"", "CONNECT", 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome r = run(c.rule);
    EXPECT_EQ(r.exitCode, 0) << r.log;
    EXPECT_NE(r.log.find("! Связь с модемом на /dev/ttyS0 потеряна: the device hung up"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("* Запись голосовых данных (07311425.GSM)"), std::string::npos) << r.log;
    EXPECT_TRUE(r.messages.empty()) << r.messages[0] << " of " << r.sizes[0] << " bytes";
    EXPECT_TRUE(r.journalled.empty()) << r.journalled[0];
  }
}

TEST(ModemLoss, AMessageWithVoiceIsKeptAndJournalled) {
  // Half a second of frames (38 bytes each on the line) before the device goes.
  Outcome r = run({"", "CONNECT", 25 * 38});
  EXPECT_EQ(r.exitCode, 0) << r.log;
  EXPECT_NE(r.log.find("потеряна: the device hung up"), std::string::npos) << r.log;
  ASSERT_EQ(r.messages, (std::vector<std::string>{"07311425.GSM"}));
  EXPECT_GT(r.sizes[0], 0u);
  EXPECT_EQ(r.sizes[0] % 33, 0u);
  EXPECT_EQ(r.journalled, (std::vector<std::string>{"07311425.GSM"}));
}

}  // namespace
