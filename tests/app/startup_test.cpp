// Start-up and shutdown of the whole program on the simulated line: the command line, the
// modem stages with their retries and DTR toggles, the log, and the exit codes.
#include <gtest/gtest.h>

#include "support/dialects.h"
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../support/run_sim.h"
#include "app/startup.h"
#include "core/config.h"
#include "platform/platform.h"

using namespace kestrun;

namespace {

using simrun::lines;

using Files = std::vector<std::pair<std::string, std::string>>;

// One run of kestrun on the simulated line with this scenario and configuration.
simrun::Run setup(const std::string& scenario, const std::string& config, const Files& files = {},
                  const std::vector<std::string>& args = {}) {
  simrun::Run r;
  r.scenario = scenario;
  r.config = config;
  r.files = files;
  r.args = args;
  return r;
}


int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Transcript lines of one kind, without their times ("command ATZ" ...).
std::vector<std::string> events(const std::string& transcript, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines(transcript))
    if (l.size() > 9 && l.compare(9, prefix.size(), prefix) == 0) out.push_back(l.substr(9));
  return out;
}

double timeOf(const std::string& line) { return std::atof(line.c_str()); }

const char* const kInit = "Инициализация модема           ";
const char* const kSetup = "Дополнительная настройка       ";
const char* const kVoice = "Переход в голосовой режим      ";
const char* const kExit = "Выход из программы с кодом     ";

TEST(Startup, UnansweredFirstStageEndsWithCode5) {
  auto r = simrun::run(
      setup("mute 100\nend 30\n", "InitTry 1\nUseDTR YES\nPhoneListFile missing.lst\n"));
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_NE(r.out.find(std::string(kInit) + "ERROR"), std::string::npos) << r.out;
  EXPECT_NE(r.log.find(std::string(kInit) + "ERROR\r\n"), std::string::npos) << r.log;
  EXPECT_EQ(r.log.find("телефонный список"), std::string::npos) << "lists are loaded only after an answer";
  EXPECT_NE(r.log.find(std::string(kExit) + "5\r\n"), std::string::npos);
  std::vector<std::string> want = {"command ATZ", "command ATH0", "command ATZ"};
  EXPECT_EQ(events(r.transcript, "command"), want) << r.transcript;
}

TEST(Startup, ThirdAttemptAnsweredAfterTwoQuietFailures) {
  auto r = simrun::run(setup("mute 2\nkey 5 ESC\nend 30\n", "InitTry 3\n"));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(count(r.out, std::string(kInit) + "ERROR"), 0) << r.out;
  EXPECT_EQ(count(r.log, std::string(kInit) + "ERROR\r\n"), 2) << r.log;
  EXPECT_EQ(count(r.out, std::string(kInit) + "OK"), 1) << r.out;
  // Before attempts 2 and 3 DTR is dropped and raised again, 150 ms apart.
  std::vector<std::string> tl = lines(r.transcript);
  std::vector<double> drops, raises, atz;
  for (const std::string& l : tl) {
    if (l.find(" DTR dropped") != std::string::npos) drops.push_back(timeOf(l));
    if (l.find(" DTR raised") != std::string::npos) raises.push_back(timeOf(l));
    if (l.find(" command ATZ") != std::string::npos) atz.push_back(timeOf(l));
  }
  ASSERT_GE(atz.size(), 3u) << r.transcript;
  ASSERT_GE(raises.size(), 3u) << r.transcript;  // the first raise after the port opens
  for (int attempt = 1; attempt <= 2; ++attempt) {
    double drop = 0, raise = 0;
    for (double t : drops)
      if (t > atz[attempt - 1] && t < atz[attempt]) drop = t;
    for (double t : raises)
      if (t > drop && t < atz[attempt]) raise = t;
    ASSERT_GT(drop, 0.0) << "attempt " << attempt + 1 << "\n" << r.transcript;
    EXPECT_NEAR(raise - drop, 0.150, 0.005) << r.transcript;
    EXPECT_NEAR(atz[attempt] - raise, 0.180, 0.010) << "150 ms and then 30 ms before the command";
  }
}

TEST(Startup, RefusedVoiceModeEndsWithCode6AfterEveryAttempt) {
  auto r = simrun::run(setup(dialects::cmd("refuse AT#CLS\nend 30\n"), "InitTry 2\n"));
  EXPECT_EQ(r.exitCode, 6);
  EXPECT_EQ(count(r.log, std::string(kVoice) + "ERROR\r\n"), 2) << r.log;
  EXPECT_EQ(count(r.log, std::string(kSetup) + "OK\r\n"), 1) << r.log;
  EXPECT_NE(r.log.find(std::string(kExit) + "6\r\n"), std::string::npos);
  std::vector<std::string> cmds = events(r.transcript, "command");
  ASSERT_GE(cmds.size(), 2u);
  EXPECT_EQ(cmds[cmds.size() - 2], "command ATH0");
  EXPECT_EQ(cmds.back(), "command ATZ");
}

TEST(Startup, RefusedSecondStageTogglesDtrAndEndsWithCode6) {
  auto r = simrun::run(setup("refuse ATE0\nend 30\n", "InitTry 2\n"));
  EXPECT_EQ(r.exitCode, 6);
  EXPECT_EQ(count(r.log, std::string(kSetup) + "ERROR\r\n"), 2) << r.log;
  EXPECT_EQ(r.log.find(kVoice), std::string::npos);
  std::vector<std::string> tl = lines(r.transcript);
  double drop = 0, raise = 0;
  for (const std::string& l : tl) {
    if (l.find(" DTR dropped") != std::string::npos && drop == 0) drop = timeOf(l);
    if (l.find(" DTR raised") != std::string::npos && drop > 0 && raise == 0) raise = timeOf(l);
  }
  EXPECT_NEAR(raise - drop, 0.200, 0.005) << r.transcript;
}

TEST(Startup, StopFromOutsideEndsLikeEscWithTheWaitingTextErased) {
  // The run ends while Kestrun waits for a call (SIGTERM on a real line).
  auto r = simrun::run(setup("end 5\n", ""));
  EXPECT_EQ(r.exitCode, 0);
  std::vector<std::string> out = lines(r.out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back().substr(8), std::string(" ") + kExit + "0") << r.out;
}

// A stop while the modem stages are retried: the attempt in progress is the last one, its
// report is shown, and the program shuts down with the stage's code instead of trying
// InitTry times first.
TEST(Startup, StopDuringTheModemStagesEndsAfterTheAttemptInProgress) {
  struct Case {
    const char* scenario;
    int code;
    std::vector<std::string> commands;
    const char* shown;  // the report of the last attempt, on the console and in the log
    int logged;         // how many times the log holds it
  };
  const std::vector<Case> cases = {
      // Replies time out after 2.3 s: the stop at 4 s comes during the second attempt.
      {"mute 100\nend 4\n", 5,
       {"command ATZ", "command ATZ", "command ATH0", "command ATZ"}, kInit, 2},
      // ERROR at once, 400 ms of DTR toggling between attempts: the fourth begins before 1.1 s.
      {"refuse ATE0\nend 1.1\n", 6,
       {"command ATZ", "command ATE0Q0", "command ATE0Q0", "command ATE0Q0", "command ATE0Q0",
        "command ATH0", "command ATZ"},
       kSetup, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    auto r = simrun::run(setup(c.scenario, "InitTry 20\n"));
    EXPECT_EQ(r.exitCode, c.code);
    EXPECT_EQ(events(r.transcript, "command"), c.commands) << r.transcript;
    EXPECT_NE(r.out.find(std::string(c.shown) + "ERROR\n"), std::string::npos) << r.out;
    EXPECT_EQ(count(r.log, std::string(c.shown) + "ERROR\r\n"), c.logged) << r.log;
    EXPECT_NE(r.log.find(std::string(kExit) + std::to_string(c.code) + "\r\n"), std::string::npos);
  }
}

TEST(Startup, StopDuringARecordingEndsItAsEscDoes) {
  auto r = simrun::run(setup(
      "call 1\n  rings 2\n  audio 0 30 noise -30\n  hangup 30\nend 8\n",
      "Rings 1\nMode 4\nVoiceInbound .\n"));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find(")   ПРЕРВАНО\n"), std::string::npos) << r.out;
  std::vector<std::string> out = lines(r.out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back().substr(8), std::string(" ") + kExit + "0") << r.out;
}

TEST(Startup, EscEndsWithCode0AndTheFullLog) {
  auto r = simrun::run(setup("start 2027-01-05 09:03:07\nkey 3 ESC\nend 30\n", ""));
  EXPECT_EQ(r.exitCode, 0);
  std::string header = "\r\n" + std::string(8, '\xC4') + "[05 Jan 2027, 09:03:07]" +
                       std::string(43, '\xC4') + "\r\n";
  ASSERT_EQ(r.logCp866.compare(0, header.size(), header), 0) << r.log;
  std::vector<std::string> ll = lines(r.log);
  ASSERT_GE(ll.size(), 6u) << r.log;
  EXPECT_EQ(ll[2], std::string("09:03:07 ") + kInit + "OK");
  EXPECT_EQ(ll[3].substr(9), std::string(kSetup) + "OK");
  EXPECT_EQ(ll[4].substr(9), std::string(kVoice) + "OK");
  EXPECT_EQ(ll.back().substr(9), std::string(kExit) + "0");
  // The banner is on the console only.
  EXPECT_NE(r.out.find("Kestrun, Version 2.0\nCompiled on "), std::string::npos) << r.out;
  EXPECT_EQ(r.log.find("Kestrun"), std::string::npos);
  std::vector<std::string> cmds = events(r.transcript, "command");
  std::vector<std::string> want = {"command ATZ", "command ATE0Q0"};
  for (const std::string& c : dialects::current().voiceMode) want.push_back("command " + c);
  want.insert(want.end(), {"command ATH0", "command ATZ"});
  EXPECT_EQ(cmds, want) << r.transcript;
  // Shutdown: ATH0, 80 ms, ATZ, 80 ms, DTR dropped.
  double hangUp = 0, reset = 0, drop = 0;
  for (const std::string& l : lines(r.transcript)) {
    if (l.find(" command ATH0") != std::string::npos) hangUp = timeOf(l);
    if (l.find(" command ATZ") != std::string::npos && hangUp > 0) reset = timeOf(l);
    if (l.find(" DTR dropped") != std::string::npos && reset > 0) drop = timeOf(l);
  }
  EXPECT_NEAR(reset - hangUp, 0.080, 0.002) << r.transcript;
  EXPECT_NEAR(drop - reset, 0.080, 0.002) << r.transcript;
}

TEST(Startup, BannerShowsTheBuildDateAndTime) {
  auto r = simrun::run(setup("key 1 ESC\nend 10\n", ""));
  std::vector<std::string> out = lines(r.out);
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(out[0], "");
  EXPECT_EQ(out[1], "Kestrun, Version 2.0");
  const std::string& c = out[2];
  // "Compiled on Apr 12 1999, 10:44:11"
  ASSERT_EQ(c.size(), 33u) << c;
  EXPECT_EQ(c.substr(0, 12), "Compiled on ");
  EXPECT_EQ(c[18], ' ');
  EXPECT_EQ(c.substr(23, 2), ", ");
  EXPECT_EQ(c[27], ':');
  EXPECT_EQ(c[30], ':');
  EXPECT_EQ(out[3], "");
}

TEST(Startup, UseDtrAppendsD1ToTheSecondStageOnce) {
  auto r = simrun::run(setup("key 2 a\nkey 8 ESC\nend 30\n", "UseDTR YES\nMode 0\nRings 0\n"));
  EXPECT_EQ(r.exitCode, 0);
  std::vector<std::string> cmds = events(r.transcript, "command ATE0Q0");
  ASSERT_GE(cmds.size(), 1u) << r.transcript;
  for (const std::string& c : cmds) EXPECT_EQ(c, "command ATE0Q0&D1");
}

TEST(Startup, AfterACallTheModemIsSetUpAgainWithoutANewHeader) {
  auto r = simrun::run(
      setup("call 1\n  rings 3\n  hangup 2\nkey 20 ESC\nend 40\n", "Rings 1\nMode 0\n"));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(count(r.logCp866, std::string(8, '\xC4') + "["), 1) << r.log;
  EXPECT_EQ(count(r.log, std::string(kSetup) + "OK\r\n"), 2) << r.log;
  EXPECT_EQ(count(r.log, std::string(kVoice) + "OK\r\n"), 2) << r.log;
  EXPECT_EQ(count(r.log, std::string(kInit)), 1) << r.log;
}

TEST(Startup, TwoRunsShareTheLogWithAHeaderEach) {
  char tmpl[] = "/tmp/kestrun-log-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string log = dir + "/shared.log";
  simrun::Run run = setup("key 1 ESC\nend 10\n", "LogFile " + log + "\n");
  EXPECT_EQ(simrun::run(run).exitCode, 0);
  EXPECT_EQ(simrun::run(run).exitCode, 0);
  std::string text = simrun::readFile(log);
  EXPECT_EQ(count(text, "\r\n" + std::string(8, '\xC4') + "["), 2);
  EXPECT_EQ(text.compare(0, 2, "\r\n"), 0);
  EXPECT_EQ(count(kestrun::cp866ToUtf8(text), std::string(kExit) + "0\r\n"), 2);
}

TEST(Startup, DefaultModeAndSoundsWhenTheKeysAreAbsent) {
  auto r = simrun::run(
      setup("call 1\n  rings 4\n  hangup 30\nkey 40 ESC\nend 60\n", "Rings 2\nRingbackTime 2\n"));
  EXPECT_EQ(r.exitCode, 0);
  // Mode 9: the caller's number is requested and the ring signal is emulated.
  EXPECT_NE(r.transcript.find("500 Hz request"), std::string::npos) << r.transcript;
  EXPECT_NE(r.out.find("Caller: 123-45-67 ID: 1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("* Эмуляция сигнала \"вызов\""), std::string::npos) << r.out;
  // Sounds 19: beeps after the rings (16) and the 425 Hz tone of the emulation (2).
  EXPECT_NE(r.speaker.find("on 880"), std::string::npos) << r.speaker;
  EXPECT_NE(r.speaker.find("on 425"), std::string::npos) << r.speaker;
}

TEST(CommandLine, SecondConfigurationArgumentIsTheCaptureFile) {
  auto r = simrun::run(setup("key 1 ESC\nend 10\n", "",
                             {{"other.cfg", "Rings 1\n"}, {"capture.bin", "old contents"}},
                             {"/c:capture.bin"}));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.file("capture.bin"), "") << "opened for writing, so truncated";
}

TEST(CommandLine, ThirdArgumentIsIgnored) {
  auto r = simrun::run(
      setup("key 1 ESC\nend 10\n", "", {{"bad.cfg", "NoSuchKey 1\n"}}, {"capture.bin", "/c:bad.cfg"}));
  EXPECT_EQ(r.exitCode, 0) << r.out;
}

TEST(CommandLine, MissingConfigurationFileEndsWithCode1) {
  simrun::Run run = setup("end 10\n", "", {}, {"/C:nothere.cfg"});
  run.configArgument = false;
  auto r = simrun::run(run);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("! Невозможно открыть файл nothere.cfg"), std::string::npos) << r.out;
  EXPECT_EQ(r.logCp866, "");
}

// Standard output into a pipe that nobody reads any more, as `kestrun --sim ... | true` leaves
// it: the run goes on to its end and writes every one of its files.
TEST(CommandLine, AClosedStandardOutputLosesNoneOfTheRunsFiles) {
  char tmpl[] = "/tmp/kestrun-pipe-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  simrun::writeFile(dir + "/KESTRUN.CFG", simrun::dosText("LogFile kestrun.log\nMode 1\nRings 1\n"));
  simrun::writeFile(dir + "/scenario.scn", "key 20 ESC\nend 30\ncall 2\n  number 7654321 1\n");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);  // the reader is gone before the first line is written
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(fds[1], 1);
    if (chdir(dir.c_str()) != 0) _exit(99);
    std::string program = simrun::binaryDir() + "/kestrun";
    execl(program.c_str(), "kestrun", "--sim", "scenario.scn", "--sim-out", ".", "/c:KESTRUN.CFG", nullptr);
    _exit(98);
  }
  close(fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (const char* name : {"transcript.txt", "screen.txt", "played.wav"})
    EXPECT_NE(simrun::readFile(dir + "/" + name), "") << name;
  std::string log = kestrun::cp866ToUtf8(simrun::readFile(dir + "/kestrun.log"));
  EXPECT_NE(log.find("Caller: 765-43-21 ID: 1"), std::string::npos) << log;
  EXPECT_NE(log.find(std::string(kExit) + "0"), std::string::npos) << log;
  std::system(("rm -rf '" + dir + "'").c_str());
}

// Started with standard input, output and error closed (`kestrun ... <&- >&- 2>&-`): the
// files the run opens do not take their numbers, so none of them gets the console's lines,
// and each line is in the log once, as in a run with all three open.
TEST(CommandLine, ClosedStandardStreamsTakeNoneOfTheRunsFiles) {
  auto runIn = [](bool closed) {
    char tmpl[] = "/tmp/kestrun-closed-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    simrun::writeFile(dir + "/KESTRUN.CFG",
                      simrun::dosText("LogFile kestrun.log\nMode 1\nRings 1\nAONShortLog calls.log\nJournal journal.db\n"));
    simrun::writeFile(dir + "/scenario.scn", "key 20 ESC\nend 30\ncall 2\n  number 7654321 1\n");
    std::string cmd = "cd '" + dir + "' && '" + simrun::binaryDir() +
                      "/kestrun' --sim scenario.scn --sim-out . /c:KESTRUN.CFG " +
                      (closed ? "<&- >&- 2>&-" : "</dev/null >/dev/null 2>&1");
    int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::vector<std::string> files;
    for (const char* name : {"kestrun.log", "calls.log", "journal.db", "transcript.txt", "played.wav"})
      files.push_back(simrun::readFile(dir + "/" + name));
    std::system(("rm -rf '" + dir + "'").c_str());
    return files;
  };
  const std::vector<std::string> open = runIn(false), closed = runIn(true);
  ASSERT_NE(open[0], "");
  EXPECT_EQ(closed, open);
}

// A copy of kestrun in its own folder, run from elsewhere, so that "beside the executable"
// is a folder the test owns.
TEST(CommandLine, ConfigurationBesideTheExecutableUnlessOneIsNamed) {
  char tmpl[] = "/tmp/kestrun-beside-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  ASSERT_EQ(std::system(("mkdir '" + dir + "/bin' && cp '" + simrun::binaryDir() + "/kestrun' '" +
                         dir + "/bin/'").c_str()),
            0);
  simrun::writeFile(dir + "/bin/KESTRUN.CFG", simrun::dosText("LogFile " + dir + "/beside.log\n"));
  simrun::writeFile(dir + "/other.cfg", simrun::dosText("LogFile " + dir + "/other.log\n"));
  simrun::writeFile(dir + "/scenario.scn", "key 1 ESC\nend 10\n");
  std::string run = "cd '" + dir + "' && bin/kestrun --sim scenario.scn --sim-out . > out.txt";
  int status = std::system(run.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(simrun::readFile(dir + "/beside.log"), "");
  // Named with an upper-case C, the other file is read and the one beside is not.
  simrun::writeFile(dir + "/bin/KESTRUN.CFG", simrun::dosText("NoSuchKey 1\n"));
  status = std::system((run + " 2>&1 && true").c_str());
  EXPECT_EQ(WEXITSTATUS(status), 2) << "the broken file beside is read without an argument";
  status = std::system(("cd '" + dir + "' && bin/kestrun --sim scenario.scn --sim-out . /C:other.cfg > out.txt").c_str());
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(simrun::readFile(dir + "/other.log"), "");
}

// Without a file named, the run says which one it read, on the console and in the log.
TEST(CommandLine, AConfigurationNotNamedIsAnnounced) {
  char tmpl[] = "/tmp/kestrun-announce-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  ASSERT_EQ(std::system(("mkdir '" + dir + "/bin' && cp '" + simrun::binaryDir() + "/kestrun' '" +
                         dir + "/bin/'").c_str()),
            0);
  simrun::writeFile(dir + "/bin/KESTRUN.CFG", simrun::dosText("LogFile " + dir + "/beside.log\n"));
  simrun::writeFile(dir + "/scenario.scn", "key 1 ESC\nend 10\n");
  int status = std::system(("cd '" + dir + "' && bin/kestrun --sim scenario.scn --sim-out . > out.txt").c_str());
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string line = "Конфигурационный файл          " + dir + "/bin/KESTRUN.CFG";
  std::string out = simrun::readFile(dir + "/out.txt");  // the screen's 80 columns wrap the path
  EXPECT_NE(out.find(" Конфигурационный файл          " + dir), std::string::npos) << out;
  std::vector<std::string> log = lines(kestrun::cp866ToUtf8(simrun::readFile(dir + "/beside.log")));
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[2].substr(9), line) << "right after the header";
  EXPECT_EQ(log[3].substr(9), std::string(kInit) + "OK");
  // A file the command line names is not announced.
  status = std::system(("cd '" + dir + "' && bin/kestrun --sim scenario.scn --sim-out . -c bin/KESTRUN.CFG > out.txt").c_str());
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(simrun::readFile(dir + "/out.txt").find("Конфигурационный файл"), std::string::npos);
  std::system(("rm -rf '" + dir + "'").c_str());
}

// KESTRUN.CFG beside the program comes first; only when no file of that name is there does
// the installed one count.
TEST(CommandLine, TheInstalledConfigurationStandsInForAMissingOneBesideTheProgram) {
  char tmpl[] = "/tmp/kestrun-installed-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string bin = dir + "/bin", beside = bin + "/KESTRUN.CFG", installed = dir + "/etc/kestrun.cfg";
  const std::string gone = ": No such file or directory";
  struct Case {
    const char* what;
    const char* besideText;     // nullptr: no file; "/": a folder of that name
    const char* installedText;  // the same
    std::string program;
    std::string installedPath;
    ConfigStatus status;
    std::string fileName;
    int rings;                  // when read
    std::string detail;         // configErrorDetail, when given
  };
  const std::vector<Case> cases = {
      {"beside first", "Rings 3\n", "Rings 5\n", bin + "/kestrun", installed, ConfigStatus::Read, beside, 3, ""},
      {"none beside: the installed one", nullptr, "Rings 5\n", bin + "/kestrun", installed, ConfigStatus::Read,
       installed, 5, ""},
      {"a broken one beside is not passed over", "NoSuchKey 1\n", "Rings 5\n", bin + "/kestrun", installed,
       ConfigStatus::BadLine, beside, 0, ""},
      {"nor is one beside that cannot be read", "/", "Rings 5\n", bin + "/kestrun", installed,
       ConfigStatus::NotFound, beside, 0, ""},
      {"a broken installed one is reported", nullptr, "Rings 300\n", bin + "/kestrun", installed,
       ConfigStatus::BadValue, installed, 0, ""},
      {"neither: both named", nullptr, nullptr, bin + "/kestrun", installed, ConfigStatus::NotFound, beside, 0,
       beside + gone + "; " + installed + gone},
      {"no folder of the program: the installed one", nullptr, "Rings 5\n", "kestrun", installed,
       ConfigStatus::Read, installed, 5, ""},
      {"no installed one configured", nullptr, "Rings 5\n", bin + "/kestrun", "", ConfigStatus::NotFound, beside, 0,
       beside + gone},
  };
  platform = quietBackend();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(std::system(("rm -rf '" + bin + "' '" + dir + "/etc' && mkdir '" + bin + "' '" + dir + "/etc'").c_str()), 0);
    for (auto [path, text] : {std::pair{beside, c.besideText}, std::pair{installed, c.installedText}}) {
      if (text && std::string(text) == "/") {
        ASSERT_EQ(std::system(("mkdir '" + path + "'").c_str()), 0);
      } else if (text) {
        simrun::writeFile(path, text);
      }
    }
    ConfigResult r = readUnnamedConfig(c.program, c.installedPath);
    EXPECT_EQ(r.status, c.status) << r.detail;
    EXPECT_EQ(r.fileName, c.fileName);
    if (c.status == ConfigStatus::Read) {
      EXPECT_EQ(r.settings.Rings, c.rings);
    }
    if (!c.detail.empty()) {
      EXPECT_EQ(configErrorDetail(r), c.detail);
    }
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
