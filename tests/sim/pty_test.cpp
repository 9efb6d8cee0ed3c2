// The linesim program on its pseudo-terminal, opened the way a serial port is opened:
// a scenario running in real time, commands answered, voice data at 50 frames a second,
// the caller played from standard input, a clean end on SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "line_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Program {
  pid_t pid = -1;
  int in = -1, out = -1;  // its standard input and output
  std::string path;       // the modem's terminal

  bool start(const std::vector<std::string>& args) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) || pipe(fromChild)) return false;
    pid = fork();
    if (pid == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      close(toChild[1]);
      close(fromChild[0]);
      std::string bin = std::string(KESTRUN_BINARY_DIR) + "/linesim";
      std::vector<char*> argv = {const_cast<char*>(bin.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(bin.c_str(), argv.data());
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    in = toChild[1];
    out = fromChild[0];
    std::string first = readLine(5000);
    const std::string prefix = "linesim: modem on ";
    if (first.compare(0, prefix.size(), prefix) != 0) return false;
    path = first.substr(prefix.size());
    return true;
  }

  std::string readLine(int ms) {
    std::string line;
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      pollfd p = {out, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char c;
      if (read(out, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }

  int stop() {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(in);
    close(out);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  ~Program() {
    if (pid > 0) stop();
  }
};

// Opens the terminal as Kestrun opens a serial device: raw 8N1, no flow control.
int openSerial(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  termios t;
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  cfsetspeed(&t, B115200);
  tcsetattr(fd, TCSANOW, &t);
  return fd;
}

// Reads for `ms` milliseconds, or until `until` has arrived.
std::string readFor(int fd, int ms, const std::string& until = "", std::vector<std::pair<double, size_t>>* times = nullptr) {
  std::string got;
  auto start = Clock::now();
  auto end = start + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) continue;
    got.append(buf, static_cast<size_t>(n));
    if (times)
      times->push_back({std::chrono::duration<double>(Clock::now() - start).count(), got.size()});
    if (!until.empty() && got.find(until) != std::string::npos) break;
  }
  return got;
}

void writeAll(int fd, const std::string& s) { ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size())); }

TEST(LinesimProgram, RunsAScenarioOnItsTerminalInRealTime) {
  std::string scenario = simtest::tempPath("pty.scn");
  std::string transcript = simtest::tempPath("pty-transcript.txt");
  std::ofstream(scenario) << "call 0.8\n  ring-interval 0.5\n  rings 50\n  number 5556677 3\n";
  Program prog;
  ASSERT_TRUE(prog.start({"--transcript", transcript, scenario}));
  int fd = openSerial(prog.path);
  ASSERT_GE(fd, 0) << prog.path;

  writeAll(fd, "ATZ\r");
  EXPECT_NE(readFor(fd, 2000, "OK\r\n").find("ATZ\r\r\nOK\r\n"), std::string::npos);
  writeAll(fd, "ATE0Q0\r");
  EXPECT_EQ(readFor(fd, 2000, "OK\r\n"), "ATE0Q0\r\r\nOK\r\n") << "echoed while echo was on";
  writeAll(fd, "AT#CLS=8\r");
  EXPECT_EQ(readFor(fd, 2000, "OK\r\n"), "\r\nOK\r\n");
  EXPECT_NE(readFor(fd, 3000, "RING\r\n").find("\r\nRING\r\n"), std::string::npos) << "the scenario's call";
  writeAll(fd, "ATA\r");
  EXPECT_NE(readFor(fd, 2000, "VCON\r\n").find("VCON"), std::string::npos);

  // One second of voice reception: about fifty frames, spread over the second.
  writeAll(fd, "AT#VRX\r");
  EXPECT_EQ(readFor(fd, 2000, "CONNECT\r\n"), "\r\nCONNECT\r\n");
  std::vector<std::pair<double, size_t>> times;
  std::string voice = readFor(fd, 1000, "", &times);
  size_t frames = simtest::unshield(voice).data.size() / 38;
  // Fifty are due; a loaded machine may hand over the last few late.
  EXPECT_GE(frames, 40u);
  EXPECT_LE(frames, 52u);
  ASSERT_FALSE(times.empty());
  size_t byHalf = 0;
  for (auto& [t, n] : times)
    if (t < 0.5) byHalf = n;
  EXPECT_GT(byHalf, voice.size() / 5) << "frames come at their pace, not in one burst";
  EXPECT_LT(byHalf, voice.size() * 4 / 5);
  writeAll(fd, "\r");
  EXPECT_NE(readFor(fd, 2000, "VCON\r\n").find(std::string("\x10\x03\r\nVCON\r\n", 10)), std::string::npos);

  // The caller played by hand: keys reported as shielded codes.
  std::string cmd = "dtmf 42\n";
  ASSERT_EQ(write(prog.in, cmd.data(), cmd.size()), static_cast<ssize_t>(cmd.size()));
  EXPECT_EQ(prog.readLine(2000), "sent");
  EXPECT_EQ(readFor(fd, 2000, "\x10" "2"), "\x10" "4\x10" "2");
  writeAll(fd, "ATH0\r");
  EXPECT_EQ(readFor(fd, 2000, "OK\r\n"), "\r\nOK\r\n");

  close(fd);
  EXPECT_EQ(prog.stop(), 0);
  std::ifstream t(transcript);
  std::stringstream ss;
  ss << t.rdbuf();
  EXPECT_NE(ss.str().find("command ATZ"), std::string::npos);
  EXPECT_NE(ss.str().find("call 1: answered"), std::string::npos);
  EXPECT_NE(ss.str().find("by hand: dtmf 42"), std::string::npos);
  std::remove(scenario.c_str());
  std::remove(transcript.c_str());
}

TEST(LinesimProgram, RefusesABadScenarioAndBadOptions) {
  std::string bin = std::string(KESTRUN_BINARY_DIR) + "/linesim";
  std::string bad = simtest::tempPath("bad.scn");
  std::ofstream(bad) << "call soon\n";
  EXPECT_EQ(WEXITSTATUS(std::system((bin + " " + bad + " </dev/null >/dev/null 2>&1").c_str())), 1);
  EXPECT_EQ(WEXITSTATUS(std::system((bin + " --frobnicate </dev/null >/dev/null 2>&1").c_str())), 2);
  EXPECT_EQ(WEXITSTATUS(std::system((bin + " --help >/dev/null").c_str())), 0);
  std::remove(bad.c_str());
}

// A V.253 modem on the terminal (--modem v253): its commands, caller ID of a call rung by
// hand, and the transcript on the disk while the program runs.
TEST(LinesimProgram, V253PresetOnItsTerminal) {
  std::string transcript = simtest::tempPath("pty-v253-transcript.txt");
  Program prog;
  ASSERT_TRUE(prog.start({"--modem", "v253", "--transcript", transcript}));
  int fd = openSerial(prog.path);
  ASSERT_GE(fd, 0) << prog.path;
  writeAll(fd, "ATE0\r");
  readFor(fd, 2000, "OK\r\n");
  writeAll(fd, "AT#CLS=8\r");
  EXPECT_EQ(readFor(fd, 2000, "\r\n\r\n"), "\r\nERROR\r\n");
  writeAll(fd, "AT+FCLASS=8;+VCID=1\r");
  EXPECT_EQ(readFor(fd, 2000, "OK\r\n"), "\r\nOK\r\n");
  writeAll(fd, "AT+VSM=?\r");
  std::string list = readFor(fd, 2000, "OK\r\n");
  EXPECT_NE(list.find("\r\n131,\"ULAW\",8,0,(8000),(0),(0)\r\n"), std::string::npos) << list;
  std::string cmd = "cid 4951234567 LINESIM\nring\n";
  ASSERT_EQ(write(prog.in, cmd.data(), cmd.size()), static_cast<ssize_t>(cmd.size()));
  std::string rings = readFor(fd, 6000, "NAME = LINESIM\r\n");
  EXPECT_NE(rings.find("\r\nRING\r\n\r\nDATE = "), std::string::npos) << rings;
  EXPECT_NE(rings.find("\r\nNMBR = 4951234567\r\nNAME = LINESIM\r\n"), std::string::npos) << rings;
  // Already on the disk, a second or so behind at most.
  std::string seen;
  for (int i = 0; i < 40 && seen.find("caller ID 4951234567") == std::string::npos; ++i) {
    usleep(100000);
    std::ifstream t(transcript);
    std::stringstream ss;
    ss << t.rdbuf();
    seen = ss.str();
  }
  EXPECT_NE(seen.find("command AT+FCLASS=8;+VCID=1"), std::string::npos) << seen;
  EXPECT_NE(seen.find("caller ID 4951234567 LINESIM"), std::string::npos) << seen;
  close(fd);
  EXPECT_EQ(prog.stop(), 0);
  std::remove(transcript.c_str());
}

TEST(LinesimProgram, AnUnknownModemPresetIsBadUsage) {
  std::string bin = std::string(KESTRUN_BINARY_DIR) + "/linesim";
  EXPECT_EQ(WEXITSTATUS(std::system((bin + " --modem hayes </dev/null >/dev/null 2>&1").c_str())), 2);
}

// The scenario for playing the caller by hand has no end: the line waits for the person
// at the keyboard.
TEST(LinesimProgram, TheByHandScenarioWaitsForThePersonAtTheKeyboard) {
  Program prog;
  ASSERT_TRUE(prog.start({std::string(KESTRUN_SOURCE_DIR) + "/scenarios/by-hand.scn"}));
  int fd = openSerial(prog.path);
  ASSERT_GE(fd, 0) << prog.path;
  writeAll(fd, "ATE0Q0#CLS=8\r");
  readFor(fd, 2000, "OK\r\n");
  EXPECT_EQ(readFor(fd, 1500), "") << "nobody rings by the scenario";
  auto say = [&](const std::string& line, const std::string& reply) {
    std::string l = line + "\n";
    ASSERT_EQ(write(prog.in, l.data(), l.size()), static_cast<ssize_t>(l.size()));
    EXPECT_EQ(prog.readLine(2000), reply) << line;
  };
  say("number 7654321 2", "next caller: 765-43-21:2");
  say("ring", "ringing: 765-43-21:2");
  EXPECT_NE(readFor(fd, 3000, "RING\r\n").find("RING"), std::string::npos);
  writeAll(fd, "ATA\r");
  EXPECT_NE(readFor(fd, 2000, "VCON\r\n").find("VCON"), std::string::npos);
  say("dtmf 5", "sent");
  EXPECT_EQ(readFor(fd, 2000, "\x10" "5"), "\x10" "5");
  say("hangup", "the caller hangs up");
  EXPECT_EQ(readFor(fd, 2000, "\x10" "b"), "\x10" "b");
  close(fd);
  EXPECT_EQ(prog.stop(), 0);
}

}  // namespace

namespace {

std::string linkTarget(const std::string& path) {
  char buf[4096];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

// --link keeps a fixed name for the terminal while linesim runs: a stale link left by a
// killed run is replaced, the link goes at the end, and what is not a link is never touched.
TEST(LinesimProgram, LinkNamesTheTerminalWhileItRuns) {
  const std::string link = simtest::tempPath("modem-link");
  unlink(link.c_str());
  ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);  // as a killed run leaves it
  {
    Program prog;
    ASSERT_TRUE(prog.start({"--link", link}));
    EXPECT_EQ(prog.readLine(2000), "linesim: linked as " + link);
    EXPECT_EQ(linkTarget(link), prog.path);
    int fd = openSerial(link);
    ASSERT_GE(fd, 0);
    writeAll(fd, "AT\r");
    EXPECT_NE(readFor(fd, 2000, "OK").find("OK"), std::string::npos);
    close(fd);
    EXPECT_EQ(prog.stop(), 0);
  }
  EXPECT_EQ(linkTarget(link), "");  // gone with the run

  std::ofstream(link) << "keep me\n";
  Program refused;
  EXPECT_FALSE(refused.start({"--link", link}));
  EXPECT_EQ(refused.stop(), 1);
  std::ifstream kept(link);
  std::string line;
  std::getline(kept, line);
  EXPECT_EQ(line, "keep me");
  unlink(link.c_str());
}

}  // namespace

namespace {

// The V.253 families on the terminal: their identity, the caller ID of a call rung by hand
// in the family's spacing, and a reception of unsigned 8-bit silence ended by DLE !.
TEST(LinesimProgram, TheV253FamiliesOnTheirTerminal) {
  struct {
    const char* preset;
    const char* product;  // ATI0
    const char* nmbr;     // the caller-ID line of the number
    const char* format;   // unsigned 8-bit, as the family wants it chosen
  } cases[] = {{"conexant", "56000", "NMBR = 84951234567", "AT+VSM=1,8000,0,0"},
               {"usr-usb", "5601", "NMBR=84951234567", "AT+VSM=128,8000"}};
  for (const auto& c : cases) {
    Program prog;
    ASSERT_TRUE(prog.start({"--modem", c.preset}));
    int fd = openSerial(prog.path);
    ASSERT_GE(fd, 0) << prog.path;
    writeAll(fd, "ATE0\r");
    readFor(fd, 2000, "OK\r\n");
    writeAll(fd, "ATI0\r");
    EXPECT_EQ(readFor(fd, 2000, "OK\r\n"), std::string("\r\n") + c.product + "\r\n\r\nOK\r\n") << c.preset;
    writeAll(fd, "AT#CLS=8\r");
    EXPECT_EQ(readFor(fd, 2000, "ERROR\r\n"), "\r\nERROR\r\n") << c.preset;
    writeAll(fd, std::string("AT+FCLASS=8;+VCID=1;") + (c.format + 2) + "\r");
    EXPECT_EQ(readFor(fd, 2000, "OK\r\n"), "\r\nOK\r\n") << c.preset;
    std::string cmd = "cid 84951234567 PETROV\nring\n";
    ASSERT_EQ(write(prog.in, cmd.data(), cmd.size()), static_cast<ssize_t>(cmd.size()));
    std::string rings = readFor(fd, 6000, "PETROV\r\n");
    EXPECT_NE(rings.find(std::string("\r\n") + c.nmbr + "\r\n"), std::string::npos) << c.preset << ": " << rings;
    writeAll(fd, "ATA\r");
    EXPECT_NE(readFor(fd, 2000, "OK\r\n").find("OK"), std::string::npos) << c.preset;
    writeAll(fd, "AT+VRX\r");
    EXPECT_EQ(readFor(fd, 2000, "CONNECT\r\n"), "\r\nCONNECT\r\n") << c.preset;
    std::string audio = readFor(fd, 500);
    EXPECT_GE(audio.size(), 1600u) << c.preset;
    EXPECT_TRUE(audio.find_first_not_of('\x80') == std::string::npos) << c.preset << ": silence is 0x80";
    writeAll(fd, "\x10!");
    std::string end = readFor(fd, 2000, "OK\r\n");
    EXPECT_NE(end.find(std::string("\x10\x03\r\nOK\r\n", 8)), std::string::npos) << c.preset;
    writeAll(fd, "ATH\r");
    EXPECT_NE(readFor(fd, 2000, "OK\r\n").find("OK"), std::string::npos) << c.preset;
    close(fd);
    EXPECT_EQ(prog.stop(), 0);
  }
}

// linesim and aondecode say the project's version and end at once.
TEST(Programs, PrintTheProjectsVersion) {
  std::ifstream cmake(std::string(KESTRUN_SOURCE_DIR) + "/CMakeLists.txt");
  std::string text((std::istreambuf_iterator<char>(cmake)), std::istreambuf_iterator<char>());
  size_t at = text.find("VERSION ", text.find("project("));
  ASSERT_NE(at, std::string::npos);
  const std::string version = text.substr(at + 8, text.find_first_of(" )", at + 8) - at - 8);
  for (const char* program : {"linesim", "aondecode"}) {
    std::string command = std::string(KESTRUN_BINARY_DIR) + "/" + program + " --version </dev/null 2>&1; echo rc=$?";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    char buf[256];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    EXPECT_EQ(out, std::string(program) + " " + version + "\nrc=0\n");
  }
}

}  // namespace
