// How often a running kestrun wakes up, how much of a core it takes and how closely it
// paces what it plays: kestrun headless on a pseudo-terminal whose modem end this program
// plays, in real time.
//   1. 10 s waiting for a call.
//   2. 10 s of recording a message on the Sportster (50 GSM frames a second, each 38-byte
//      frame in one write), and the same on a V.253 modem (16-bit PCM, 320 bytes each 20 ms);
//      for scale, a process that does nothing but take those frames from a pty.
//   3. A greeting played to a caller: how late each frame reaches the modem against the
//      20 ms grid (the 50th, 99th percentile and the worst), and the same for an ideal
//      pacer (a process that sleeps to each frame's due time with an absolute
//      clock_nanosleep and writes it).
// CPU figures come from /proc for all of the process's threads: the scheduler's nanoseconds
// (with stat's 10 ms ticks beside them) and voluntary context switches (the thread went to
// sleep and was woken) per second.
//   bench_wakeups [SECONDS]   (default 10 per figure)
#include <fcntl.h>
#include <gsm.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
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

constexpr uint8_t kDle = 0x10;
constexpr uint64_t kFrameUs = 20000;

uint64_t nowUs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count());
}

std::vector<uint8_t> shielded(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> out;
  for (uint8_t b : raw) {
    if (b == kDle) out.push_back(kDle);
    out.push_back(b);
  }
  return out;
}

// One shielded voice frame as the Sportster sends it: FE FE, a GSM frame of quiet noise, 00 A5 A5.
std::vector<uint8_t> gsmVoiceFrame() {
  gsm codec = gsm_create();
  gsm_signal block[160];
  for (int i = 0; i < 160; ++i) block[i] = static_cast<gsm_signal>(300 * std::sin(i * 0.37) + (i * 7919 % 61) - 30);
  gsm_byte data[33];
  gsm_encode(codec, block, data);
  gsm_destroy(codec);
  std::vector<uint8_t> raw = {0xFE, 0xFE};
  raw.insert(raw.end(), data, data + 33);
  raw.insert(raw.end(), {0x00, 0xA5, 0xA5});
  return shielded(raw);
}

// 20 ms of 16-bit linear PCM (little-endian) as a V.253 modem sends it, DLE doubled.
std::vector<uint8_t> pcmVoiceFrame() {
  std::vector<uint8_t> raw;
  for (int i = 0; i < 160; ++i) {
    auto s = static_cast<int16_t>(300 * std::sin(i * 0.37) + (i * 7919 % 61) - 30);
    raw.push_back(static_cast<uint8_t>(s & 0xFF));
    raw.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
  }
  return shielded(raw);
}

// An 8 kHz mono 16-bit WAV file of seconds of a quiet tone: the greeting.
void writeGreeting(const std::string& path, int seconds) {
  const uint32_t samples = static_cast<uint32_t>(seconds) * 8000u;
  std::string w = "RIFF";
  auto u32 = [&w](uint32_t v) { for (int i = 0; i < 4; ++i) w += static_cast<char>((v >> (8 * i)) & 0xFF); };
  auto u16 = [&w](uint16_t v) { w += static_cast<char>(v & 0xFF); w += static_cast<char>(v >> 8); };
  u32(36 + samples * 2);
  w += "WAVEfmt ";
  u32(16); u16(1); u16(1); u32(8000); u32(16000); u16(2); u16(16);
  w += "data";
  u32(samples * 2);
  for (uint32_t i = 0; i < samples; ++i) u16(static_cast<uint16_t>(static_cast<int16_t>(2000 * std::sin(i * 0.3))));
  simrun::writeFile(path, w);
}

// The modem end of the pseudo-terminal: OK to every command line; on a reception command
// CONNECT and a stream of frames until the host stops it, then DLE ETX and VCON (OK on
// V.253); on a transmission command CONNECT, then it takes frames (noting when each one
// arrived) until DLE ETX and answers VCON (OK). As a V.253 modem it lists its formats for
// AT+VSM=?.
struct Modem {
  int master = -1;
  std::string slave;
  bool v253 = false;
  std::string line;
  std::vector<std::string> commands;
  std::vector<uint8_t> frame = gsmVoiceFrame();
  bool streaming = false;
  uint64_t nextFrameUs = 0;
  long framesSent = 0;
  // Transmission: unshielded bytes of the frame being taken, and when each frame was complete.
  bool taking = false;
  bool dleHeld = false;
  size_t frameBytes = 38;
  size_t frameHave = 0;
  std::vector<uint64_t> arrivals;

  Modem() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = ptsname(master);
  }
  ~Modem() {
    if (master >= 0) close(master);
  }
  void say(const char* text) { (void)!write(master, text, std::strlen(text)); }
  const char* endWord() const { return v253 ? "\r\nOK\r\n" : "\r\nVCON\r\n"; }
  void takeVoice(uint8_t b, uint64_t at) {
    if (dleHeld) {
      dleHeld = false;
      if (b == 0x03) {  // DLE ETX: the end of the transmission
        taking = false;
        frameHave = 0;
        say(endWord());
        return;
      }
      if (b != kDle) return;  // another shielded code
    } else if (b == kDle) {
      dleHeld = true;
      return;
    }
    if (++frameHave == frameBytes) {
      frameHave = 0;
      arrivals.push_back(at);
    }
  }
  void take(const uint8_t* bytes, ssize_t n, uint64_t at) {
    for (ssize_t i = 0; i < n; ++i) {
      uint8_t b = bytes[i];
      if (taking) {
        takeVoice(b, at);
        continue;
      }
      if (streaming) {
        // 0x03 0x18 or a CR ends the Sportster's reception, DLE ! a V.253 one.
        if (b == 0x18 || b == '\r' || (v253 && b == '!')) {
          streaming = false;
          std::string end = "\x10\x03";
          end += endWord();
          say(end.c_str());
        }
        continue;
      }
      if (b == '\n') continue;
      if (b != '\r') {
        line += static_cast<char>(b);
        continue;
      }
      commands.push_back(line);
      if (line.find("VRX") != std::string::npos) {
        say("\r\nCONNECT\r\n");
        streaming = true;
        nextFrameUs = nowUs() + kFrameUs;
      } else if (line.find("VTX") != std::string::npos) {
        say("\r\nCONNECT\r\n");
        taking = true;
        dleHeld = false;
        frameHave = 0;
      } else if (line.find("+VSM=?") != std::string::npos) {
        say("\r\n128,\"8-BIT LINEAR\",8,0,(8000),(0),(0)\r\n"
            "129,\"16-BIT LINEAR\",16,0,(8000),(0),(0)\r\n\r\nOK\r\n");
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
        nextFrameUs += kFrameUs;
        continue;
      }
      uint64_t wake = streaming && nextFrameUs < untilUs ? nextFrameUs : untilUs;
      uint64_t left = wake - now;
      timespec ts{static_cast<time_t>(left / 1000000), static_cast<long>(left % 1000000) * 1000};
      pollfd p{master, POLLIN, 0};
      if (ppoll(&p, 1, &ts, nullptr) > 0 && (p.revents & POLLIN)) {
        uint8_t buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) take(buf, n, nowUs());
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

// The pty's slave side in raw mode, for the processes below.
int openRaw(const std::string& slave) {
  int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return -1;
  termios t;
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

// A process that only takes what comes on the pty's slave side: poll, read, nothing else.
pid_t startBareReader(const std::string& slave) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = openRaw(slave);
    if (fd < 0) _exit(127);
    uint8_t buf[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, -1) < 0) continue;
      if (read(fd, buf, sizeof buf) <= 0) _exit(0);
    }
  }
  return pid;
}

// A process that sends count Sportster frames on an ideal schedule: frame k written when
// clock_nanosleep (absolute, to the nanosecond) wakes it at t0 + 20 ms x k; then DLE ETX.
pid_t startIdealPacer(const std::string& slave, int count) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = openRaw(slave);
    if (fd < 0) _exit(127);
    std::vector<uint8_t> frame = gsmVoiceFrame();
    timespec due;
    clock_gettime(CLOCK_MONOTONIC, &due);
    for (int k = 0; k < count; ++k) {
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) != 0) {
      }
      (void)!write(fd, frame.data(), frame.size());
      due.tv_nsec += static_cast<long>(kFrameUs) * 1000;
      if (due.tv_nsec >= 1000000000) {
        due.tv_nsec -= 1000000000;
        ++due.tv_sec;
      }
    }
    (void)!write(fd, "\x10\x03", 2);
    sleep(1);
    _exit(0);
  }
  return pid;
}

void report(const char* what, const procs::Usage& a, const procs::Usage& b, double seconds, long frames = 0) {
  double ticks = b.cpuSeconds - a.cpuSeconds;
  double ns = static_cast<double>(b.cpuNs - a.cpuNs);
  double wakes = static_cast<double>(b.voluntary - a.voluntary) / seconds;
  double forced = static_cast<double>(b.involuntary - a.involuntary) / seconds;
  std::printf("%-40s %6.3f%% of a core (schedstat; %.1f%% in stat's ticks), %7.1f wake-ups a second "
              "(voluntary switches, %d threads), %.1f involuntary a second\n",
              what, 100.0 * ns / 1e9 / seconds, 100.0 * ticks / seconds, wakes, b.threads, forced);
  if (frames > 0) std::printf("%-40s %6.1f us of CPU a frame\n", "", ns / 1e3 / static_cast<double>(frames));
  std::fflush(stdout);
}

// How late each frame arrived against the 20 ms grid that the earliest of them defines
// (that frame is 0 late), in microseconds: the median, the 99th percentile and the worst.
// The first frames are left out (kestrun reads the file and the modem settles).
void reportLateness(const char* what, const std::vector<uint64_t>& arrivals) {
  constexpr size_t kSkip = 5;
  if (arrivals.size() < kSkip + 20) {
    std::printf("%-40s only %zu frames arrived\n", what, arrivals.size());
    return;
  }
  std::vector<int64_t> offset;
  for (size_t k = kSkip; k < arrivals.size(); ++k)
    offset.push_back(static_cast<int64_t>(arrivals[k]) - static_cast<int64_t>(k * kFrameUs));
  const int64_t grid = *std::min_element(offset.begin(), offset.end());
  std::vector<double> late;
  for (int64_t o : offset) late.push_back(static_cast<double>(o - grid) / 1000.0);
  std::sort(late.begin(), late.end());
  auto at = [&late](double q) { return late[static_cast<size_t>(q * static_cast<double>(late.size() - 1))]; };
  std::printf("%-40s lateness p50 %.3f ms, p99 %.3f ms, worst %.3f ms (%zu frames)\n", what, at(0.5), at(0.99),
              late.back(), late.size());
  std::fflush(stdout);
}

std::string makeDir() {
  char tmpl[] = "/tmp/kestrun-bench-wakeups-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  mkdir((dir + "/msgs").c_str(), 0755);
  return dir;
}

void removeDir(const std::string& dir) {
  std::string cmd = "rm -rf '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", dir.c_str());
}

// Kestrun on the modem with the extra settings, set up and settled; ends it at the end.
struct Run {
  Modem& modem;
  std::string dir = makeDir();
  procs::Child k;
  bool ok = false;
  Run(Modem& m, const std::string& extra) : modem(m) {
    simrun::writeFile(dir + "/KESTRUN.CFG",
                      simrun::dosText("PortDevice " + modem.slave +
                                      "\nLogFile kestrun.log\nRings 1\nSounds 0\nCallCircle 0\n" + extra));
    k.pid = procs::startKestrun(simrun::binaryDir(), dir);
    const char* voice = modem.v253 ? "+FCLASS=8" : "#CLS=8";
    if (!modem.pumpUntil(nowUs() + 10000000, [&] { return modem.saw(voice); })) {
      std::fprintf(stderr, "bench_wakeups: kestrun did not set the modem up (%s)\n", dir.c_str());
      return;
    }
    modem.pump(1000000);
    ok = true;
  }
  ~Run() {
    kill(k.pid, SIGTERM);
    modem.pumpUntil(nowUs() + 10000000, [&] { return k.poll(); });
    if (!k.exited || !WIFEXITED(k.status) || WEXITSTATUS(k.status) != 0)
      std::fprintf(stderr, "bench_wakeups: kestrun did not end cleanly (%s)\n", dir.c_str());
    else
      removeDir(dir);
  }
};

// A call answered on its first ring that records a message: the CPU of spanUs of it.
bool recordingFigure(Modem& modem, const char* name, const std::string& extra, uint64_t spanUs, int seconds) {
  Run run(modem, "Mode 4\nVoiceInbound msgs\nVoiceMaxTime " + std::to_string(seconds + 10) + "\n" + extra);
  if (!run.ok) return false;
  modem.say("\r\nRING\r\n");
  if (!modem.pumpUntil(nowUs() + 10000000, [&] { return modem.streaming; })) {
    std::fprintf(stderr, "bench_wakeups: kestrun did not start recording (%s)\n", run.dir.c_str());
    return false;
  }
  modem.pump(1000000);
  long frames0 = modem.framesSent;
  procs::Usage a = procs::usageOf(run.k.pid);
  uint64_t t0 = nowUs();
  modem.pump(spanUs);
  double span = static_cast<double>(nowUs() - t0) / 1e6;
  procs::Usage b = procs::usageOf(run.k.pid);
  char what[80];
  std::snprintf(what, sizeof what, "recording, %s (%.1f frames a second):", name,
                static_cast<double>(modem.framesSent - frames0) / span);
  report(what, a, b, span, modem.framesSent - frames0);
  return true;
}

// The same frames to a process that takes them and does nothing else: what waking up for
// each frame costs on this machine, the floor under the recording's figures.
void bareFigure(const std::vector<uint8_t>& frame, const char* name, uint64_t spanUs) {
  Modem bare;
  bare.frame = frame;
  procs::Child reader;
  reader.pid = startBareReader(bare.slave);
  bare.pump(500000);
  bare.streaming = true;
  bare.nextFrameUs = nowUs();
  bare.pump(500000);
  procs::Usage a = procs::usageOf(reader.pid);
  long frames0 = bare.framesSent;
  uint64_t t0 = nowUs();
  bare.pump(spanUs);
  double span = static_cast<double>(nowUs() - t0) / 1e6;
  procs::Usage b = procs::usageOf(reader.pid);
  char what[80];
  std::snprintf(what, sizeof what, "a bare reader of the same, %s:", name);
  report(what, a, b, span, bare.framesSent - frames0);
}

// A call answered on its first ring that hears a greeting of seconds: when its frames came.
void playbackFigure(int seconds) {
  Modem modem;
  std::vector<uint64_t> arrivals;
  {
    Run run(modem, "Mode 2\nAnswerFile greeting.wav\n");
    writeGreeting(run.dir + "/greeting.wav", seconds);
    if (!run.ok) return;
    modem.say("\r\nRING\r\n");
    if (!modem.pumpUntil(nowUs() + 10000000, [&] { return modem.taking; })) {
      std::fprintf(stderr, "bench_wakeups: kestrun did not start playing (%s)\n", run.dir.c_str());
      return;
    }
    modem.pumpUntil(nowUs() + static_cast<uint64_t>(seconds + 10) * 1000000u, [&] { return !modem.taking; });
    arrivals = modem.arrivals;
    modem.pump(500000);
  }
  reportLateness("playback, kestrun:", arrivals);

  Modem ideal;
  ideal.taking = true;
  procs::Child pacer;
  pacer.pid = startIdealPacer(ideal.slave, seconds * 50);
  ideal.pumpUntil(nowUs() + static_cast<uint64_t>(seconds + 5) * 1000000u, [&] { return !ideal.taking; });
  reportLateness("playback, an ideal pacer:", ideal.arrivals);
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
  std::printf("kestrun on a pseudo-terminal, headless, %d s per figure\n", seconds);
  {
    Run run(modem, "Mode 4\nVoiceInbound msgs\n");
    if (!run.ok) return 1;
    procs::Usage a = procs::usageOf(run.k.pid);
    modem.pump(spanUs);
    procs::Usage b = procs::usageOf(run.k.pid);
    report("waiting for a call:", a, b, static_cast<double>(seconds));
  }

  if (!recordingFigure(modem, "Sportster, GSM", "", spanUs, seconds)) return 1;
  bareFigure(gsmVoiceFrame(), "GSM", spanUs);

  // 16-bit samples are chosen only on a line fast enough for them.
  Modem v253;
  v253.v253 = true;
  v253.frame = pcmVoiceFrame();
  if (!recordingFigure(v253, "V.253, 16-bit PCM", "ModemType V253\nBaud 230400\n", spanUs, seconds)) return 1;
  bareFigure(pcmVoiceFrame(), "16-bit PCM", spanUs);

  playbackFigure(seconds);
  return 0;
}
