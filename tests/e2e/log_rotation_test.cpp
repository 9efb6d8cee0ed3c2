// Log rotation while a call runs, in real time: the log is renamed away and SIGUSR1 sent
// every 150 ms, as logrotate does it once a week; Kestrun on linesim's pseudo-terminal
// answers and records meanwhile. Every line must be whole in exactly one of the files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../support/processes.h"
#include "../support/run_sim.h"

using namespace kestrun;

namespace {

using Clock = std::chrono::steady_clock;
using procs::countOf;

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

int stopKestrun(procs::Child& k) {
  kill(k.pid, SIGTERM);
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!k.poll() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return k.exited && WIFEXITED(k.status) ? WEXITSTATUS(k.status) : -1;
}

TEST(LogRotation, Sigusr1DuringACallLosesAndSplitsNoLine) {
  char tmpl[] = "/tmp/kestrun-rotate-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  const std::string scenarios = std::string(KESTRUN_SOURCE_DIR) + "/scenarios";
  simrun::writeFile(dir + "/message.scn", simrun::readFile(scenarios + "/message.scn"));
  simrun::writeFile(dir + "/hello.wav", simrun::readFile(scenarios + "/hello.wav"));
  procs::LineSimProcess line;
  ASSERT_TRUE(line.start(simrun::binaryDir(), dir, "message.scn"));
  simrun::writeFile(dir + "/KESTRUN.CFG",
                    simrun::dosText("PortDevice " + line.pty +
                                    "\nLogFile kestrun.log\nAONShortLog calls.log\nRings 1\nMode 5\n"
                                    "VoiceMaxTime 4\nVoiceInbound .\nSounds 0\n"));
  // The call record of an earlier week, rotated before the call: the new record goes to a
  // new calls.log, opened by name.
  simrun::writeFile(dir + "/calls.log", "old\r\n");
  ASSERT_EQ(std::rename((dir + "/calls.log").c_str(), (dir + "/calls.log.1").c_str()), 0);

  procs::Child k;
  k.pid = procs::startKestrun(simrun::binaryDir(), dir);
  const std::string log = dir + "/kestrun.log";
  const std::string voiceAgain = kestrun::utf8ToCp866("Переход в голосовой режим");
  std::vector<std::string> files;  // the rotated logs, oldest first
  auto deadline = Clock::now() + std::chrono::seconds(60);
  // Rotates until the call is over (the modem set up again after it).
  while (Clock::now() < deadline && !k.poll()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    if (!exists(log)) continue;
    std::string all;
    for (const std::string& f : files) all += simrun::readFile(f);
    all += simrun::readFile(log);
    if (countOf(all, voiceAgain) >= 2) break;
    std::string rotated = log + "." + std::to_string(files.size() + 1);
    ASSERT_EQ(std::rename(log.c_str(), rotated.c_str()), 0);
    files.push_back(rotated);
    kill(k.pid, SIGUSR1);
  }
  ASSERT_FALSE(k.exited) << simrun::readFile(dir + "/stdout.txt");
  EXPECT_EQ(stopKestrun(k), 0);
  files.push_back(log);

  std::string all;
  int filled = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string text = simrun::readFile(files[i]);
    all += text;
    if (!text.empty()) ++filled;
    // A file that has been rotated away ends with a whole line.
    if (!text.empty()) {
      EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << files[i] << ":\n" << kestrun::cp866ToUtf8(text);
    }
  }
  std::string utf8 = kestrun::cp866ToUtf8(all);
  EXPECT_GE(filled, 3) << "the rotations did not take: " << utf8;
  // Each line once, and whole: the labels with the word that completes them.
  for (const char* whole : {"Инициализация модема           OK\r\n", "* Обнаружен входящий звонок\r\n",
                            "RING 1 of 1\r\n", "* Запись голосовых данных (", "Выход из программы с кодом     0\r\n"})
    EXPECT_EQ(countOf(utf8, whole), 1) << whole << "\n" << utf8;
  EXPECT_EQ(countOf(utf8, "Дополнительная настройка       OK\r\n"), 2) << utf8;
  EXPECT_EQ(countOf(utf8, "Переход в голосовой режим      OK\r\n"), 2) << utf8;
  // No line begins in one file and ends in another: every line has its time stamp or is
  // one of the raw lines the program writes.
  for (const std::string& l : simrun::lines(utf8)) {
    bool stamped = l.size() > 9 && l[2] == ':' && l[5] == ':' && l[8] == ' ';
    bool raw = l.empty() || l.rfind("         ", 0) == 0 || l.find("───[") != std::string::npos;
    EXPECT_TRUE(stamped || raw) << "a broken line: '" << l << "'";
  }
  EXPECT_EQ(simrun::readFile(dir + "/calls.log.1"), "old\r\n");
  EXPECT_NE(simrun::readFile(dir + "/calls.log").find("Caller: "), std::string::npos);
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
