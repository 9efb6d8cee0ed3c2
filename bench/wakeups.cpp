// How often a running kestrun wakes up and how much of a core it takes: kestrun headless on
// a pseudo-terminal whose modem end this program plays, first 10 s waiting for a call, then
// 10 s of recording a message while the modem sends 50 voice frames a second, each 38-byte
// frame in one write. Figures from /proc for all of kestrun's threads: CPU share (from the
// scheduler's nanoseconds, with stat's 10 ms ticks beside them), and
// voluntary context switches (the thread went to sleep and was woken) per second. For
// scale, the same figures of a process that does nothing but take those frames from a pty.
//   bench_wakeups [SECONDS]   (default 10 per figure)
#include <fcntl.h>
#include <gsm.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/support/processes.h"
#include "../tests/support/run_sim.h"

namespace {

using Clock = std::chrono::steady_clock;

uint64_t nowUs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count());
}

// One shielded voice frame as the modem sends it: FE FE, a GSM frame of quiet noise, 00 A5 A5.
std::vector<uint8_t> voiceFrame() {
  gsm codec = gsm_create();
  gsm_signal block[160];
  for (int i = 0; i < 160; ++i) block[i] = static_cast<gsm_signal>(300 * std::sin(i * 0.37) + (i * 7919 % 61) - 30);
  gsm_byte data[33];
  gsm_encode(codec, block, data);
  gsm_destroy(codec);
  std::vector<uint8_t> raw = {0xFE, 0xFE};
  raw.insert(raw.end(), data, data + 33);
  raw.insert(raw.end(), {0x00, 0xA5, 0xA5});
  std::vector<uint8_t> out;
  for (uint8_t b : raw) {
    if (b == 0x10) out.push_back(0x10);
    out.push_back(b);
  }
  return out;
}

// The modem end of the pseudo-terminal: OK to every command line, CONNECT and a stream of
// frames on AT#VRX until the host stops it, DLE ETX and VCON then.
struct Modem {
  int master = -1;
  std::string slave;
  std::string line;
  std::vector<std::string> commands;
  std::vector<uint8_t> frame = voiceFrame();
  bool streaming = false;
  uint64_t nextFrameUs = 0;
  uint64_t streamStartUs = 0;
  long framesSent = 0;

  Modem() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = ptsname(master);
  }
  ~Modem() {
    if (master >= 0) close(master);
  }
  void say(const char* text) { (void)!write(master, text, std::strlen(text)); }
  void take(const uint8_t* bytes, ssize_t n) {
    for (ssize_t i = 0; i < n; ++i) {
      uint8_t b = bytes[i];
      if (streaming) {
        if (b == 0x18 || b == '\r') {  // 0x03 0x18 or a CR ends the reception
          streaming = false;
          say("\x10\x03\r\nVCON\r\n");
        }
        continue;
      }
      if (b == '\n') continue;
      if (b != '\r') {
        line += static_cast<char>(b);
        continue;
      }
      commands.push_back(line);
      if (line.find("#VRX") != std::string::npos) {
        say("\r\nCONNECT\r\n");
        streaming = true;
        streamStartUs = nowUs();
        nextFrameUs = streamStartUs + 20000;
      } else if (!line.empty()) {
        say("\r\nOK\r\n");
      }
      line.clear();
    }
  }
  // Answers and streams until the time, or until done() holds.
  template <typename Done>
  bool pumpUntil(uint64_t untilUs, Done done) {
    for (;;) {
      if (done()) return true;
      uint64_t now = nowUs();
      if (now >= untilUs) return false;
      if (streaming && now >= nextFrameUs) {
        (void)!write(master, frame.data(), frame.size());  // the whole frame at once
        ++framesSent;
        nextFrameUs += 20000;
        continue;
      }
      uint64_t wake = streaming && nextFrameUs < untilUs ? nextFrameUs : untilUs;
      uint64_t left = wake - now;
      timespec ts{static_cast<time_t>(left / 1000000), static_cast<long>(left % 1000000) * 1000};
      pollfd p{master, POLLIN, 0};
      if (ppoll(&p, 1, &ts, nullptr) > 0 && (p.revents & POLLIN)) {
        uint8_t buf[512];
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) take(buf, n);
      }
    }
  }
  void pump(uint64_t forUs) {
    pumpUntil(nowUs() + forUs, [] { return false; });
  }
  bool saw(const std::string& command) const {
    for (const std::string& c : commands)
      if (c.find(command) != std::string::npos) return true;
    return false;
  }
};

// A process that only takes what comes on the pty's slave side: poll, read, nothing else.
pid_t startBareReader(const std::string& slave) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) _exit(127);
    termios t;
    if (tcgetattr(fd, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(fd, TCSANOW, &t);
    }
    uint8_t buf[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, -1) < 0) continue;
      if (read(fd, buf, sizeof buf) <= 0) _exit(0);
    }
  }
  return pid;
}

void report(const char* what, const procs::Usage& a, const procs::Usage& b, double seconds, long frames = 0) {
  double ticks = b.cpuSeconds - a.cpuSeconds;
  double ns = static_cast<double>(b.cpuNs - a.cpuNs);
  double wakes = static_cast<double>(b.voluntary - a.voluntary) / seconds;
  double forced = static_cast<double>(b.involuntary - a.involuntary) / seconds;
  std::printf("%-38s %6.3f%% of a core (schedstat; %.1f%% in stat's ticks), %7.1f wake-ups a second "
              "(voluntary switches, %d threads), %.1f involuntary a second\n",
              what, 100.0 * ns / 1e9 / seconds, 100.0 * ticks / seconds, wakes, b.threads, forced);
  if (frames > 0) std::printf("%-38s %6.1f us of CPU a frame\n", "", ns / 1e3 / static_cast<double>(frames));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  if (seconds <= 0) seconds = 10;
  const uint64_t spanUs = static_cast<uint64_t>(seconds) * 1000000u;
  Modem modem;
  if (modem.slave.empty()) {
    std::fprintf(stderr, "bench_wakeups: no pseudo-terminal\n");
    return 1;
  }
  char tmpl[] = "/tmp/kestrun-bench-wakeups-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  mkdir((dir + "/msgs").c_str(), 0755);
  simrun::writeFile(dir + "/KESTRUN.CFG",
                    simrun::dosText("PortDevice " + modem.slave +
                                    "\nLogFile kestrun.log\nRings 1\nMode 4\nSounds 0\nCallCircle 0\n"
                                    "VoiceInbound msgs\nVoiceMaxTime " +
                                    std::to_string(seconds + 10) + "\n"));
  procs::Child k;
  k.pid = procs::startKestrun(simrun::binaryDir(), dir);
  std::printf("kestrun on a pseudo-terminal, headless, %d s per figure\n", seconds);

  // Start-up: the three stages answered; then a moment for the event loop to settle.
  if (!modem.pumpUntil(nowUs() + 10000000, [&] { return modem.saw("#CLS=8"); })) {
    std::fprintf(stderr, "bench_wakeups: kestrun did not set the modem up (%s)\n", dir.c_str());
    return 1;
  }
  modem.pump(1000000);
  procs::Usage a = procs::usageOf(k.pid);
  modem.pump(spanUs);
  procs::Usage b = procs::usageOf(k.pid);
  report("waiting for a call:", a, b, static_cast<double>(seconds));

  // A call: answered on its first ring, warning tone, then the reception of the message.
  modem.say("\r\nRING\r\n");
  if (!modem.pumpUntil(nowUs() + 10000000, [&] { return modem.streaming; })) {
    std::fprintf(stderr, "bench_wakeups: kestrun did not start recording (%s)\n", dir.c_str());
    return 1;
  }
  modem.pump(1000000);
  long frames0 = modem.framesSent;
  a = procs::usageOf(k.pid);
  uint64_t t0 = nowUs();
  modem.pump(spanUs);
  double span = static_cast<double>(nowUs() - t0) / 1e6;
  b = procs::usageOf(k.pid);
  char what[64];
  std::snprintf(what, sizeof what, "recording (%.1f frames a second):",
                static_cast<double>(modem.framesSent - frames0) / span);
  report(what, a, b, span, modem.framesSent - frames0);

  kill(k.pid, SIGTERM);
  modem.pumpUntil(nowUs() + 10000000, [&] { return k.poll(); });
  if (!k.exited || !WIFEXITED(k.status) || WEXITSTATUS(k.status) != 0)
    std::fprintf(stderr, "bench_wakeups: kestrun did not end cleanly (%s)\n", dir.c_str());

  // The same frames to a process that takes them and does nothing else: what waking up for
  // each frame costs on this machine, the floor under the recording's figures.
  Modem bare;
  procs::Child reader;
  reader.pid = startBareReader(bare.slave);
  bare.pump(500000);
  bare.streaming = true;
  bare.nextFrameUs = nowUs();
  bare.pump(500000);
  a = procs::usageOf(reader.pid);
  long bareFrames0 = bare.framesSent;
  t0 = nowUs();
  bare.pump(spanUs);
  span = static_cast<double>(nowUs() - t0) / 1e6;
  b = procs::usageOf(reader.pid);
  report("a bare reader of the same frames:", a, b, span, bare.framesSent - bareFrames0);
  std::string cmd = "rm -rf '" + dir + "'";
  if (k.exited && std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", dir.c_str());
  return 0;
}
