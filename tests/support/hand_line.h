// Kestrun running against linesim's pseudo-terminal in a folder, the caller played by hand
// through linesim's standard input (number, ring): for tests that change files between
// calls. Every wait is for what Kestrun has logged, so a slow machine only makes it slower.
#pragma once
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/processes.h"
#include "support/run_sim.h"

using namespace kestrun;

namespace handline {

// A quiet line with no end: nobody rings but the test.
constexpr const char* kScenario = "start 2026-07-31 12:00:00\n";

struct HandLine {
  std::string dir;
  std::string logName = "kestrun.log";
  procs::LineSimProcess sim;
  procs::Child kestrun;

  // Starts linesim; the configuration Kestrun is to read is written by the caller with
  // configLines() in it, then startKestrun().
  bool startLine(const std::string& folder) {
    dir = folder;
    simrun::writeFile(dir + "/hand.scn", kScenario);
    return sim.start(simrun::binaryDir(), dir, "hand.scn");
  }
  // What the configuration needs for this line: the device, the log, one ring, the caller's
  // number asked for and nothing more (the call is hung up after it), no sounds.
  std::string configLines() const {
    return "PortDevice " + sim.pty + "\nLogFile " + logName + "\nRings 1\nMode 1\nSounds 0\n";
  }
  // The log as UTF-8 (it may be written in either charset).
  std::string log() const {
    std::string text = simrun::readFile(dir + "/" + logName);
    bool utf8 = kestrun::detectTextForm(text).encoding == kestrun::TextEncoding::Utf8;
    return utf8 ? text : kestrun::cp866ToUtf8(text);
  }
  // Waits until the log holds what at least n times; false after seconds or when Kestrun ended.
  bool waitLog(const std::string& what, int n, int seconds = 60) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (procs::countOf(log(), what) >= n) return true;
      if (kestrun.poll()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Kestrun waiting for the (n)th time: the modem switched to voice again.
  bool waitIdle(int n) { return waitLog("Переход в голосовой режим      OK", n); }
  bool startKestrun() {
    kestrun.pid = procs::startKestrun(simrun::binaryDir(), dir);
    return kestrun.pid > 0 && waitIdle(1);
  }
  // A call from the number rings; true once Kestrun has hung up and waits again, the modem
  // switched to voice for the idleCount-th time.
  bool call(const std::string& number, int category, int idleCount) {
    std::string text = "number " + number + " " + std::to_string(category) + "\nring\n";
    if (write(sim.input, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
    return waitIdle(idleCount);
  }
  // SIGTERM and the exit code; -1 when it did not end.
  int stop() {
    if (kestrun.pid <= 0 || kestrun.poll()) return kestrun.exited && WIFEXITED(kestrun.status) ? WEXITSTATUS(kestrun.status) : -1;
    kill(kestrun.pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!kestrun.poll() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return kestrun.exited && WIFEXITED(kestrun.status) ? WEXITSTATUS(kestrun.status) : -1;
  }
};

}  // namespace handline
