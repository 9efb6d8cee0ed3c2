// The linesim program: the line simulator on a pseudo-terminal in real time, so that
// kestrun (or any terminal program) can open it as its modem. A person can play the
// caller by typing commands on standard input.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/cmdline.h"
#include "linesim.h"

#ifndef KESTRUN_VERSION
#define KESTRUN_VERSION "2.0"
#endif

namespace {

volatile sig_atomic_t stopSignal = 0;
void onSignal(int sig) { stopSignal = sig; }

const char kUsage[] =
    "usage: linesim [--verbose] [--modem PRESET] [--link PATH] [--transcript FILE]\n"
    "               [--played FILE] [SCENARIO]\n"
    "\n"
    "A USR Sportster Voice modem and the telephone line behind it, in software, on a\n"
    "pseudo-terminal. Prints the terminal's path, runs the scenario (see\n"
    "docs/scenarios.md) in real time and takes commands on standard input to play the\n"
    "caller by hand (type help). Without a scenario the line is quiet until you ring.\n"
    "\n"
    "  --verbose          show everything the modem sees and does as it happens\n"
    "  --modem PRESET     the modem: sportster (the default), real-sportster (as the\n"
    "                     real modem behaves), v253 (our V.253 voice modem),\n"
    "                     conexant or usr-usb (the two V.253 families sold today);\n"
    "                     the scenario's own modem lines apply after it\n"
    "  --link PATH        keep a symbolic link at PATH to the pseudo-terminal while\n"
    "                     running, so that a configuration can name a fixed path (an\n"
    "                     old link there is replaced; any other file is refused)\n"
    "  --transcript FILE  write everything the modem sees and does, with times, as it\n"
    "                     happens\n"
    "  --played FILE      write the audio the host plays (8 kHz WAV) as it is played\n"
    "  --help             show this text\n"
    "  --version          show the version\n"
    "\n"
    "Exit status: 0 ended, 1 bad scenario or a file or terminal that cannot be made,\n"
    "2 bad usage.\n";

uint64_t monotonicUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

long baudOf(speed_t s) {
  static const struct { speed_t s; long baud; } kRates[] = {
      {B300, 300},     {B1200, 1200},   {B2400, 2400},   {B4800, 4800},     {B9600, 9600},
      {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400}};
  for (const auto& r : kRates)
    if (r.s == s) return r.baud;
  return 0;
}

// A symbolic link at path to target, made beside it under a temporary name and renamed
// over path, so that a program opening path sees the old link or the new one, never none.
// A stale link is replaced; anything else at path (a file, a folder, a device) is refused.
bool placeLink(const std::string& path, const std::string& target, std::string* error) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    *error = "exists and is not a symbolic link";
    return false;
  }
  const std::string temporary = path + ".linesim-" + std::to_string(getpid());
  unlink(temporary.c_str());
  if (symlink(target.c_str(), temporary.c_str()) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
    *error = std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

// Removes the link at the end, unless it now points elsewhere (another linesim took it).
void removeLink(const std::string& path, const std::string& target) {
  char buf[4096];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  if (n < 0) return;
  buf[n] = 0;
  if (target == buf) unlink(path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  enum Option { kHelp, kVersion, kVerbose, kLink, kTranscript, kPlayed, kModem };
  static constexpr kestrun::OptionSpec kOptions[] = {
      {"-h", "--help", false},           {nullptr, "--version", false}, {"-v", "--verbose", false},
      {nullptr, "--link", true},         {nullptr, "--transcript", true}, {nullptr, "--played", true},
      {nullptr, "--modem", true},
  };
  static constexpr int kStops[] = {kHelp, kVersion};
  const kestrun::ParsedOptions p = kestrun::parseOptions(argc, argv, kOptions, {}, kStops);
  if (p.error != kestrun::OptionError::None) {
    std::fprintf(stderr, "linesim: unknown option %s\n%s", p.typed.c_str(), kUsage);
    return 2;
  }
  if (p.has(kHelp)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (p.has(kVersion)) {
    std::puts("linesim " KESTRUN_VERSION);
    return 0;
  }
  const bool verbose = p.has(kVerbose);
  const std::string linkPath = p.value(kLink), transcriptPath = p.value(kTranscript), playedPath = p.value(kPlayed);
  const std::string preset = p.value(kModem);
  if (p.has(kModem) && !linesim::LineSim::knownPreset(preset)) {
    std::fprintf(stderr, "linesim: unknown modem preset %s (%s)\n", preset.c_str(), linesim::LineSim::presetNames());
    return 2;
  }
  if (p.plain.size() > 1) {
    std::fprintf(stderr, "linesim: one scenario only\n%s", kUsage);
    return 2;
  }
  const std::string scenario = p.plain.empty() ? "" : p.plain[0];

  std::string error;
  std::unique_ptr<linesim::LineSim> sim = scenario.empty() ? linesim::LineSim::fromText("", &error, preset)
                                                           : linesim::LineSim::load(scenario, &error, preset);
  if (!sim) {
    std::fprintf(stderr, "linesim: %s\n", error.c_str());
    return 1;
  }
  // The run's files grow as it goes, so that nothing is lost however it ends.
  if (!sim->streamTo(transcriptPath, playedPath, &error)) {
    std::fprintf(stderr, "linesim: cannot write %s\n", error.c_str());
    return 1;
  }
  if (verbose)
    sim->onTranscriptLine([](const std::string& line) {
      std::fputs(line.c_str(), stdout);
      std::fflush(stdout);
    });

  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::fprintf(stderr, "linesim: cannot create a pseudo-terminal: %s\n", std::strerror(errno));
    return 1;
  }
  const char* name = ptsname(master);
  std::string slavePath = name ? name : "";
  // Holding the terminal side open keeps the line up between the host's opens; it is
  // made raw so that the terminal driver neither echoes nor translates the modem's bytes.
  int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
  if (slave < 0) {
    std::fprintf(stderr, "linesim: cannot open %s: %s\n", slavePath.c_str(), std::strerror(errno));
    return 1;
  }
  termios tio;
  if (tcgetattr(slave, &tio) == 0) {
    cfmakeraw(&tio);
    cfsetspeed(&tio, B115200);
    tcsetattr(slave, TCSANOW, &tio);
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  if (!linkPath.empty() && !placeLink(linkPath, slavePath, &error)) {
    std::fprintf(stderr, "linesim: --link %s: %s\n", linkPath.c_str(), error.c_str());
    return 1;
  }

  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::printf("linesim: modem on %s\n", slavePath.c_str());
  if (!linkPath.empty()) std::printf("linesim: linked as %s\n", linkPath.c_str());
  std::fflush(stdout);
  // A pseudo-terminal carries no modem lines to its master side.
  std::fprintf(stderr, "linesim: DTR is not seen on a pseudo-terminal; it counts as raised\n");

  const uint64_t t0 = monotonicUs();
  auto now = [&] { return monotonicUs() - t0; };
  sim->setDtr(true, 0);
  long baud = 0;
  std::vector<uint8_t> pendingOut;
  std::vector<uint8_t> fresh;
  std::string stdinLine;
  bool stdinOpen = true;
  bool quit = false;

  uint64_t synced = 0;  // when the files were last brought up to date
  while (!quit && !stopSignal) {
    uint64_t t = now();
    if (t >= synced + 1000000) {
      // Someone may be watching the files grow: at most a second behind.
      synced = t;
      sim->finishStreams();
    }
    if (sim->endTime() != linesim::kNever && t >= sim->endTime()) break;

    if (tcgetattr(slave, &tio) == 0) {
      long b = baudOf(cfgetospeed(&tio));
      if (b && b != baud) {
        baud = b;
        sim->setBaud(b);
      }
    }

    fresh.clear();
    sim->advance(t, fresh);
    pendingOut.insert(pendingOut.end(), fresh.begin(), fresh.end());
    if (!pendingOut.empty()) {
      ssize_t n = write(master, pendingOut.data(), pendingOut.size());
      if (n > 0) pendingOut.erase(pendingOut.begin(), pendingOut.begin() + n);
      // Nobody reads the terminal: keep only the latest bytes, as a modem's buffer would.
      if (pendingOut.size() > 65536) pendingOut.erase(pendingOut.begin(), pendingOut.end() - 65536);
    }

    uint64_t next = sim->nextEventTime();
    int timeoutMs = 200;
    if (next != linesim::kNever) {
      uint64_t tt = now();
      timeoutMs = next <= tt ? 0 : static_cast<int>(std::min<uint64_t>((next - tt + 999) / 1000, 200));
    }
    if (!pendingOut.empty()) timeoutMs = std::min(timeoutMs, 10);
    pollfd fds[2] = {{master, POLLIN, 0}, {0, POLLIN, 0}};
    int rc = poll(fds, stdinOpen ? 2 : 1, timeoutMs);
    if (rc < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "linesim: poll: %s\n", std::strerror(errno));
      break;
    }
    if (fds[0].revents & POLLIN) {
      uint8_t buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) sim->fromHost(buf, static_cast<size_t>(n), now());
    }
    if (stdinOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
      char buf[512];
      ssize_t n = read(0, buf, sizeof buf);
      if (n <= 0) {
        stdinOpen = false;  // no more typing; the scenario goes on
        continue;
      }
      stdinLine.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = stdinLine.find('\n')) != std::string::npos) {
        std::string cmd = stdinLine.substr(0, nl);
        stdinLine.erase(0, nl + 1);
        if (!cmd.empty() && cmd.back() == '\r') cmd.pop_back();
        std::string reply;
        int r = sim->control(cmd, now(), &reply);
        if (r == 1) {
          quit = true;
          break;
        }
        if (!reply.empty()) std::printf("%s%s\n", r < 0 ? "linesim: " : "", reply.c_str());
        std::fflush(stdout);
      }
    }
  }

  int status = 0;
  if (!sim->finishStreams()) {
    std::fprintf(stderr, "linesim: cannot write the transcript or the played audio\n");
    status = 1;
  }
  if (!linkPath.empty()) removeLink(linkPath, slavePath);
  close(slave);
  close(master);
  std::printf("linesim: ended\n");
  return status;
}
