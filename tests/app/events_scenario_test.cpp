// The line's events as the journal and the hooks get them from a whole simulated run: an
// identified caller who leaves a message, a black-listed caller, and an autodial attempt.
// The hooks are real programs (a shell script writing what it was given); the run does not
// wait for them, so the test does.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "journal/journal.h"
#include "support/journal_dir.h"
#include "support/modems.h"
#include "support/run_sim.h"

using namespace kestrun;

namespace {

const char* kScenario = R"(start 2026-07-31 14:25:00
end 100
call 2
  rings 6
  number 1234567 1
  aon delay 0.08
  audio 0 4 noise -50
  audio 4 12 tone 300 700 -22
  hangup 12
call 50
  rings 6
  number 7654321 2
  aon delay 0.08
  audio 0 end noise -50
dial 2345678 3 BUSY
)";

// Writes what it was given into files named after the event and the caller.
const char* kHook = R"(#!/bin/sh
env | grep '^KESTRUN_' | sort > "env-$KESTRUN_EVENT-$KESTRUN_CALLER.tmp"
printf '%s\n' "$@" > "args-$KESTRUN_EVENT-$KESTRUN_CALLER.txt"
mv "env-$KESTRUN_EVENT-$KESTRUN_CALLER.tmp" "env-$KESTRUN_EVENT-$KESTRUN_CALLER.txt"
)";

// A hook's file, once it is there (the hooks run on after the run has ended).
std::string waitForFile(const std::string& path) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = simrun::readFile(path);
    if (!text.empty()) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

// The calls with each modem of the table.
class LineEventsEveryModem : public ::testing::TestWithParam<modems::Modem> {};

TEST_P(LineEventsEveryModem, TheHooksAndTheJournalGetEachCallMessageAndDial) {
  const modems::Modem& m = GetParam();
  simrun::Run run;
  run.scenario = kScenario;
  run.config =
      "Rings 1\nMode 5\nVoiceMaxTime 5\nVoiceInbound .\nSounds 0\nWarnSignal NO\n"
      "PhoneListFile phones.lst\nBlackListFile black.lst\nDialListFile dial.lst\nCallCircle 30\n"
      "Journal journal.db\n"
      "OnCall /bin/sh hook.sh called \"two words\"\nOnMessage /bin/sh hook.sh message\n"
      "OnDial /bin/sh hook.sh dialled\n";
  run.files = {{"phones.lst", "123-45-67/1   Иванов Пётр\n"},
               {"black.lst", "765-43-21/?\n"},
               {"dial.lst", "none.wav  2345678  P.00:03  \"Demo\"\n"}};
  run.rawFiles = {{"hook.sh", kHook}};
  simrun::Result r = simrun::run(modems::with(run, m));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  std::string call = waitForFile(r.dir + "/env-call-123-45-67.txt");
  EXPECT_NE(call.find("KESTRUN_CALLER=123-45-67\n"), std::string::npos) << call;
  EXPECT_NE(call.find("KESTRUN_CATEGORY=1\n"), std::string::npos) << call;
  EXPECT_NE(call.find("KESTRUN_NAME=Иванов Пётр\n"), std::string::npos) << call;
  EXPECT_NE(call.find("KESTRUN_BLACKLISTED=0\n"), std::string::npos) << call;
  EXPECT_NE(call.find("KESTRUN_TIME=2026-07-31T14:25:0"), std::string::npos) << call;
  EXPECT_NE(call.find("KESTRUN_PORT=sim\n"), std::string::npos) << call;
  // Blanks split the setting, quotes do not group: no shell reads it.
  EXPECT_EQ(simrun::readFile(r.dir + "/args-call-123-45-67.txt"), "called\n\"two\nwords\"\n");

  std::string message = waitForFile(r.dir + "/env-message-123-45-67.txt");
  const std::string file = r.dir + "/07311425.GSM";
  EXPECT_NE(message.find("KESTRUN_MESSAGE=" + file + "\n"), std::string::npos) << message;
  EXPECT_NE(message.find("KESTRUN_SECONDS=5\n"), std::string::npos) << message;
  EXPECT_NE(message.find("KESTRUN_NAME=Иванов Пётр\n"), std::string::npos) << message;
  EXPECT_GT(simrun::readFile(file).size(), 200u * 33);

  std::string refused = waitForFile(r.dir + "/env-call-765-43-21.txt");
  EXPECT_NE(refused.find("KESTRUN_BLACKLISTED=1\n"), std::string::npos) << refused;
  EXPECT_NE(refused.find("KESTRUN_NAME=\n"), std::string::npos) << refused;
  // No message for the refused call.
  EXPECT_EQ(simrun::readFile(r.dir + "/env-message-765-43-21.txt"), "");

  std::string dial = waitForFile(r.dir + "/env-dial-.txt");
  EXPECT_NE(dial.find("KESTRUN_NUMBER=2345678\n"), std::string::npos) << dial;
  EXPECT_NE(dial.find("KESTRUN_RESULT=BUSY\n"), std::string::npos) << dial;
  EXPECT_NE(dial.find("KESTRUN_CALLER=\n"), std::string::npos) << dial;

  const std::string db = r.dir + "/journal.db";
  // No device was opened for the simulated line: its port is "sim".
  EXPECT_EQ(journalRows(db, "SELECT id, port, number, category, name, blacklisted, request_method, ended FROM calls"),
            (std::vector<std::string>{"1|sim|123-45-67|1|Иванов Пётр|0|3|done",
                                      "2|sim|765-43-21|2|NULL|1|3|refused"}));
  // 5 s and what the modem still sent after the stop.
  const double seconds = 5 + m.rxTail * 0.02;
  EXPECT_EQ(journalRows(db, ("SELECT call_id, file, seconds > " + std::to_string(seconds - 0.1) + " AND seconds < " +
                      std::to_string(seconds + 0.1) + " FROM messages")
                         .c_str()),
            (std::vector<std::string>{"1|07311425.GSM|1"}));
  std::vector<std::string> dials = journalRows(db, "SELECT entry, number, result FROM dials");
  ASSERT_FALSE(dials.empty());
  EXPECT_EQ(dials[0], "1|2345678|BUSY");
  std::system(("rm -rf '" + r.dir + "'").c_str());
}

TEST(LineEvents, AJournalThatCannotBeOpenedIsReportedOnceAndTheCallGoesOn) {
  simrun::Run run;
  run.scenario = kScenario;
  run.config = "Rings 1\nMode 1\nSounds 0\nCallCircle 0\nJournal no-such-folder/journal.db\n";
  simrun::Result r = simrun::run(run);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string line = "! Журнал звонков недоступен: no-such-folder/journal.db: cannot be opened";
  size_t at = r.log.find(line);
  EXPECT_NE(at, std::string::npos) << r.log;
  EXPECT_EQ(r.log.find(line, at + 1), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("Caller: 123-45-67 ID: 1"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("Caller: 765-43-21 ID: 2"), std::string::npos) << r.log;
  std::system(("rm -rf '" + r.dir + "'").c_str());
}

// Under a file-size limit (ulimit -f, systemd's LimitFSIZE=) a message that outgrows it is a
// refused write, as on a full disk: reported, kept as far as the file took it, journalled,
// and the run goes on to its end (the limit's signal would have killed it mid-message).
TEST(LineEvents, AMessageBeyondTheFileSizeLimitIsAWriteFailure) {
  simrun::Run run;
  run.scenario =
      "start 2026-07-31 14:25:00\nkey 480 ESC\nend 490\ncall 2\n  number 7654321 1\n"
      "  audio 0 end tone 1000 1000 -12\n  hangup 450\n";
  // 400 s of GSM frames is 660,000 bytes: beyond the limit of 512 KiB (the shell's ulimit
  // counts 512-byte blocks), which the journal and the log stay under.
  run.config = "Rings 1\nMode 5\nSounds 0\nCallCircle 0\nVoiceInbound .\nVoiceMaxTime 400\nJournal journal.db\n";
  run.before = "ulimit -f 1024";
  simrun::Result r = simrun::run(run);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const size_t kept = r.file("07311425.GSM").size();
  EXPECT_GE(kept, 256u * 1024);
  EXPECT_LE(kept, 512u * 1024);
  EXPECT_NE(r.log.find("07311425.GSM: File too large\r\n"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("Выход из программы с кодом     0"), std::string::npos) << r.log;
  // The whole frames the file holds.
  EXPECT_EQ(journalRows(r.dir + "/journal.db", "SELECT call_id, file, seconds FROM messages"),
            (std::vector<std::string>{"1|07311425.GSM|" + std::to_string(kept / 33 * 0.02).substr(0, 6)}));
  std::system(("rm -rf '" + r.dir + "'").c_str());
}

KESTRUN_EVERY_MODEM(LineEventsEveryModem);

}  // namespace
