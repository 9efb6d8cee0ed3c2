// Answering calls in real time on the linesim pseudo-terminal, headless: the greeting goes
// out at 50 frames a second by the wall clock, the message file holds the frames of the
// time the recording ran, and the mailbox hears the owner's DTMF keys while it plays.
// The virtual clock of --sim cannot show pacing or frames lost on a real device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <thread>
#include <vector>

#include "../support/dialects.h"
#include "../support/modems.h"
#include "../support/processes.h"
#include "../support/run_sim.h"
#include "../support/sox.h"

using namespace kestrun;

namespace {

using Clock = std::chrono::steady_clock;
using procs::LineSimProcess;

pid_t startKestrun(const std::string& dir) { return procs::startKestrun(simrun::binaryDir(), dir); }

using procs::countOf;

// Waits until the log holds `what` `times` times; false after `seconds`.
bool waitForLog(const std::string& path, const std::string& what, int times, int seconds) {
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < deadline) {
    if (countOf(simrun::readFile(path), kestrun::utf8ToCp866(what)) >= times) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Ends kestrun with SIGTERM; its exit code, or -1.
int stopKestrun(pid_t pid) {
  kill(pid, SIGTERM);
  auto deadline = Clock::now() + std::chrono::seconds(6);
  int status = 0;
  while (Clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// One transcript line: its time and its text.
struct Event {
  double t;
  std::string text;
};

std::vector<Event> events(const std::string& transcript) {
  std::vector<Event> out;
  for (const std::string& line : simrun::lines(transcript)) {
    if (line.size() < 10) continue;
    out.push_back({std::atof(line.substr(0, 8).c_str()), line.substr(9)});
  }
  return out;
}

// The n-th (from 0) event whose text starts with `start`, or nullptr.
const Event* nth(const std::vector<Event>& ev, const std::string& start, int n = 0) {
  for (const Event& e : ev)
    if (e.text.rfind(start, 0) == 0 && n-- == 0) return &e;
  return nullptr;
}

// "voice transmission ends: N frames played, arriving over X s" -> N and X.
bool transmission(const Event* e, int* frames, double* seconds) {
  return e && std::sscanf(e->text.c_str(), "voice transmission ends: %d frames played, arriving over %lf s",
                          frames, seconds) == 2;
}

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

long fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// An 8000 Hz mono 8-bit WAV of `samples` samples of a 400 Hz square-ish tone.
std::string wav8(int samples) {
  auto le32 = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  std::string data;
  for (int i = 0; i < samples; ++i) data += static_cast<char>((i / 10) % 2 ? 0xA0 : 0x60);
  std::string h = "RIFF" + le32(36 + static_cast<uint32_t>(data.size())) + "WAVEfmt " + le32(16);
  h += std::string("\x01\x00\x01\x00", 4) + le32(8000) + le32(8000) + std::string("\x01\x00\x08\x00", 4);
  return h + "data" + le32(static_cast<uint32_t>(data.size())) + data;
}

std::string makeDir() {
  char tmpl[] = "/tmp/kestrun-rt-XXXXXX";
  return mkdtemp(tmpl);
}

// One call on the linesim pty: the scenario and the settings (PortDevice and LogFile are
// added) in dir, kestrun run until the modem is set up again after the call. False when it
// did not get that far.
bool runCall(const std::string& dir, const std::string& scenario, const std::string& settings,
             const std::string& modem = "") {
  simrun::writeFile(dir + "/call.scn", scenario);
  LineSimProcess sim;
  if (!sim.start(simrun::binaryDir(), dir, "call.scn", modem)) {
    ADD_FAILURE() << simrun::readFile(dir + "/linesim.err");
    return false;
  }
  simrun::writeFile(dir + "/KESTRUN.CFG",
                    simrun::dosText("PortDevice " + sim.pty + "\nLogFile kestrun.log\n" + settings));
  pid_t k = startKestrun(dir);
  // After the call the modem is set up for voice again: the second switch ends the call.
  bool done = waitForLog(dir + "/kestrun.log", "Переход в голосовой режим      OK", 2, 20);
  EXPECT_EQ(stopKestrun(k), 0);
  sim.stop();
  if (!done) ADD_FAILURE() << simrun::readFile(dir + "/stdout.txt");
  return done;
}

class RealTimeAnswering : public testing::TestWithParam<dialects::Dialect> {};

TEST_P(RealTimeAnswering, GreetingPacedAndMessageAsLongAsTheRecordingRan) {
  const dialects::Dialect& d = GetParam();
  std::string dir = makeDir();
  mkdir((dir + "/msgs").c_str(), 0755);
  simrun::writeFile(dir + "/greet.wav", wav8(60 * 160));  // 60 frames, 1.2 s
  // 314-15-92/1 on a quiet line decodes right from every start point of a packet through the
  // codec (all 2880 checked once); the window offset of a real-time reception is random, and
  // other numbers misread at a few offsets. The caller speaks only once the reception is over.
  ASSERT_TRUE(runCall(dir, std::string(d.scenario) +
                      "call 1\n  ring-interval 2\n  rings 8\n  number 3141592 1\n"
                      "  audio 3 end noise -40\n  hangup 30\n",
                      std::string(d.config) + "Rings 1\nMode 7\nAnswerFile greet.wav\nVoiceMaxTime 3\nVoiceInbound msgs\n"
                      "CallCircle 0\n"));
  std::string out = simrun::readFile(dir + "/stdout.txt");
  std::vector<Event> ev = events(simrun::readFile(dir + "/transcript.txt"));

  EXPECT_NE(out.find("         Caller: 314-15-92 ID: 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("* Проигрывание файла greet.wav     CONNECT\n"), std::string::npos) << out;

  // The greeting: 60 frames, frame k at 20 ms x k, so the last one 1.18 s after the first.
  int frames = 0;
  double over = 0;
  ASSERT_TRUE(transmission(nth(ev, "voice transmission ends", 1), &frames, &over));
  EXPECT_EQ(frames, 60);
  EXPECT_NEAR(over, 1.18, 0.1);  // a fixed pause after each frame would give about 0.6 s

  // The warning tone, 1350 ms, Init2, 200 ms, then the reception of VoiceMaxTime seconds.
  const Event* tone = nth(ev, std::string("command ") + d.warnTone);
  const Event* vrx = nth(ev, std::string("command ") + d.reception, 1);
  const Event* starts = nth(ev, "voice reception starts", 1);
  const Event* ends = nth(ev, "voice reception ends", 1);
  ASSERT_TRUE(tone && vrx && starts && ends);
  EXPECT_NEAR(vrx->t - tone->t, 1.55, 0.1);
  EXPECT_NEAR(ends->t - starts->t, 3.0, 0.1);
  int sent = 0;
  ASSERT_EQ(std::sscanf(ends->text.c_str(), "voice reception ends: %d", &sent), 1);
  EXPECT_NEAR(sent, 150, 5);

  // The message holds every frame that came (the last one may have been cut by the stop).
  std::vector<std::string> files = filesIn(dir + "/msgs");
  ASSERT_EQ(files.size(), 1u);
  const std::string& name = files[0];
  EXPECT_EQ(name.size(), 12u);
  EXPECT_EQ(name.substr(8), ".GSM");
  long size = fileSize(dir + "/msgs/" + name);
  EXPECT_EQ(size % 33, 0);
  EXPECT_GE(size / 33, sent - 1);
  EXPECT_LE(size / 33, sent);
  // Time limit without the ring signal: a blank over the spinner, then the line ends (the
  // screen line comes out without its trailing blanks).
  EXPECT_NE(out.find("* Запись голосовых данных (" + name + ")\n"), std::string::npos) << out;
  std::string log = simrun::readFile(dir + "/kestrun.log");
  EXPECT_NE(log.find(kestrun::utf8ToCp866("* Запись голосовых данных (" + name + ") \r\n")),
            std::string::npos);
}

TEST_P(RealTimeAnswering, MailboxHearsTheOwnersKeysWhilePlaying) {
  const dialects::Dialect& d = GetParam();
  std::string dir = makeDir();
  mkdir((dir + "/msgs").c_str(), 0755);
  std::string gsm;
  for (int f = 0; f < 75; ++f) gsm += '\xD0' + std::string(32, '\0');  // 1.5 s of quiet frames
  simrun::writeFile(dir + "/msgs/01010101.GSM", gsm);
  simrun::writeFile(dir + "/msgs/01010102.GSM", gsm);
  simrun::writeFile(dir + "/msgs/NOTES.GSM", gsm);
  // Answered at 1 s; the recording listens from about 1.7 s after that. The password at
  // 2.5 s opens the mailbox; '2' during the first message deletes it; the second plays out.
  ASSERT_TRUE(runCall(dir, std::string(d.scenario) +
                      "call 1\n  ring-interval 2\n  rings 8\n  audio 0 end noise -50\n"
                      "  dtmf 2.5 47\n  dtmf 3.8 2\n  hangup 30\n",
                      std::string(d.config) + "Rings 1\nMode 4\nVoiceMaxTime 20\nVoiceInbound msgs\nDTMFPassword 47\n"
                      "CallCircle 0\n"));
  std::string out = simrun::readFile(dir + "/stdout.txt");

  EXPECT_NE(out.find("   DTMF\n"), std::string::npos) << out;
  EXPECT_NE(out.find("* Введен верный DTMF-пароль\n"), std::string::npos) << out;
  EXPECT_NE(out.find("* Проигрывание сообщений       CONNECT\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  ■ Проигрывание сообщения 01010101.GSM    DTMF '2' (Delete)\n"),
            std::string::npos) << out;
  EXPECT_NE(out.find("  ■ Проигрывание сообщения 01010102.GSM    OK\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("NOTES.GSM"), std::string::npos) << out;

  // The partial recording and the deleted message are gone; the rest stays.
  std::vector<std::string> files = filesIn(dir + "/msgs");
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"01010102.GSM", "NOTES.GSM"}));

  // One transmission for both messages, paced at 50 frames a second: the second message
  // (75 frames) and the 400 ms after the first lie within it.
  std::vector<Event> ev = events(simrun::readFile(dir + "/transcript.txt"));
  int frames = 0;
  double over = 0;
  ASSERT_TRUE(transmission(nth(ev, "voice transmission ends"), &frames, &over));
  EXPECT_EQ(nth(ev, "voice transmission ends", 1), nullptr);
  EXPECT_GT(frames, 75);
  EXPECT_LT(frames, 150);
  EXPECT_NEAR(over, (frames - 2) * 0.02 + 0.4, 0.1);
  const Event* melody = nth(ev, std::string("command ") + d.melody);
  ASSERT_NE(melody, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Dialects, RealTimeAnswering, testing::ValuesIn(dialects::all()), dialects::Name());

// Whole calls with each modem of the table, the real Sportster's ways included (its frames
// without libgsm's signature and B6 B6 silence, the transmit buffer and OK, the rest after a
// stop, false and repeated busy reports, XON/XOFF): the caller identified by every request
// method, the greeting, a message that sox reads, the mailbox and an autodial call.
enum class CallKind { Method1, Method2, Method3, Mailbox, Autodial };

class EveryModem : public ::testing::TestWithParam<std::tuple<int, CallKind>> {
 protected:
  const modems::Modem& modem() const { return modems::kEveryDialect[std::get<0>(GetParam())]; }
  CallKind kind() const { return std::get<1>(GetParam()); }
};

// Lines of the log (UTF-8) that report a fault ("! ...").
std::vector<std::string> faultLines(const std::string& logCp866) {
  std::vector<std::string> out;
  for (const std::string& l : simrun::lines(kestrun::cp866ToUtf8(logCp866)))
    if (l.find("! ") != std::string::npos) out.push_back(l);
  return out;
}

TEST_P(EveryModem, WholeCallOnThePseudoTerminal) {
  std::string dir = makeDir();
  mkdir((dir + "/msgs").c_str(), 0755);
  simrun::writeFile(dir + "/greet.wav", wav8(60 * 160));
  std::string settings = std::string(modem().settings) + "CallCircle 0\nVoiceInbound msgs\n";
  std::string scenario;
  switch (kind()) {
    case CallKind::Method1:
    case CallKind::Method2:
    case CallKind::Method3:
      // 314-15-92/1 reads right from every window offset (see above).
      scenario = "call 1\n  ring-interval 2\n  rings 8\n  number 3141592 1\n"
                 "  audio 3 end tone 700 0 -20\n  hangup 30\n";
      settings += "Rings 1\nMode 7\nAnswerFile greet.wav\nVoiceMaxTime 3\nRequestMethod " +
                  std::to_string(static_cast<int>(kind()) + 1) + "\n";
      break;
    case CallKind::Mailbox: {
      std::string gsm;
      for (int f = 0; f < 75; ++f) gsm += '\xD0' + std::string(32, '\0');
      simrun::writeFile(dir + "/msgs/01010101.GSM", gsm);
      simrun::writeFile(dir + "/msgs/01010102.GSM", gsm);
      scenario = "call 1\n  ring-interval 2\n  rings 8\n  audio 0 end noise -50\n"
                 "  dtmf 2.5 47\n  dtmf 3.8 2\n  hangup 30\n";
      settings += "Rings 1\nMode 4\nVoiceMaxTime 20\nDTMFPassword 47\n";
      break;
    }
    case CallKind::Autodial:
      simrun::writeFile(dir + "/dial.lst", simrun::dosText("greet.wav 2345678 P.00:03 \"Someone\"\n"));
      scenario = "dial 2345678 2 VCON\n  audio 0 end noise -40\n  hangup 20\n";
      settings = std::string(modem().settings) + "Rings 1\nMode 0\nDialListFile dial.lst\nCallCircle 2\n";
      break;
  }
  ASSERT_TRUE(runCall(dir, scenario, settings, modem().preset));
  std::string out = simrun::readFile(dir + "/stdout.txt");
  std::string log = simrun::readFile(dir + "/kestrun.log");
  std::vector<Event> ev = events(simrun::readFile(dir + "/transcript.txt"));
  EXPECT_EQ(faultLines(log), std::vector<std::string>{}) << out;

  switch (kind()) {
    case CallKind::Method1:
    case CallKind::Method2:
    case CallKind::Method3: {
      EXPECT_NE(out.find("         Caller: 314-15-92 ID: 1\n"), std::string::npos) << out;
      EXPECT_NE(out.find("* Проигрывание файла greet.wav     CONNECT\n"), std::string::npos) << out;
      int frames = 0;
      double over = 0;
      const Event* greeting = nth(ev, "voice transmission ends", kind() == CallKind::Method3 ? 1 : 0);
      ASSERT_TRUE(transmission(greeting, &frames, &over)) << simrun::readFile(dir + "/transcript.txt");
      EXPECT_EQ(frames, 60);
      std::vector<std::string> files = filesIn(dir + "/msgs");
      ASSERT_EQ(files.size(), 1u);
      // The recording of 3 s (and the modem's rest after the stop) as sox hears it.
      double seconds = soxcheck::gsmSeconds(dir + "/msgs/" + files[0]);
      EXPECT_GT(seconds, 2.9) << files[0];
      EXPECT_LT(seconds, 3.3) << files[0];
      break;
    }
    case CallKind::Mailbox: {
      EXPECT_NE(out.find("* Введен верный DTMF-пароль\n"), std::string::npos) << out;
      EXPECT_NE(out.find("  ■ Проигрывание сообщения 01010101.GSM    DTMF '2' (Delete)\n"), std::string::npos) << out;
      EXPECT_NE(out.find("  ■ Проигрывание сообщения 01010102.GSM    OK\n"), std::string::npos) << out;
      EXPECT_EQ(filesIn(dir + "/msgs"), std::vector<std::string>{"01010102.GSM"});
      break;
    }
    case CallKind::Autodial: {
      EXPECT_NE(out.find("(2345678)  VCON"), std::string::npos) << out;
      EXPECT_NE(out.find("* Проигрывание файла greet.wav     CONNECT\n"), std::string::npos) << out;
      int frames = 0;
      double over = 0;
      ASSERT_TRUE(transmission(nth(ev, "voice transmission ends"), &frames, &over));
      EXPECT_EQ(frames, 60);
      break;
    }
  }
}

std::string rowName(const ::testing::TestParamInfo<std::tuple<int, CallKind>>& info) {
  static const char* kinds[] = {"Method1", "Method2", "Method3", "Mailbox", "Autodial"};
  return std::string(modems::kEveryDialect[std::get<0>(info.param)].name) + "_" +
         kinds[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Modems, EveryModem,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(modems::kEveryDialect))),
                                            ::testing::Values(CallKind::Method1, CallKind::Method2,
                                                              CallKind::Method3, CallKind::Mailbox,
                                                              CallKind::Autodial)),
                         rowName);

}  // namespace
