// The fuzz input as a script of what the modem sends and the operator types, played on the
// scripted platform's virtual clock: modem lines, raw bytes, voice frames, shielded codes and
// keys at their times. Every wait is bounded by the script's end, after which a stop is
// requested, so that a run always ends; a scratch folder holds the files a run writes.
#pragma once
#include <dirent.h>
#include <gsm.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "../support/fake_platform.h"
#include "../support/program_state.h"
#include "core/config.h"
#include "core/screen.h"
#include "modem/link.h"
#include "voice/voicestream.h"

using namespace kestrun;

namespace fuzzscript {

// The run goes on this long after the script's last event, then a stop is requested.
constexpr uint64_t kTailUs = 15000000;

struct Run {
  uint64_t endUs = 0;   // the stop comes here
  bool bareFrames = false;
};

inline Run& run() {
  static Run r;
  return r;
}

// The one wait, never past the stop time; from then on every wait sees the stop.
inline WaitEvent boundedWait(uint64_t deadlineUs, unsigned wakeOn) {
  fake::State& s = fake::state();
  if (s.nowUs >= run().endUs) s.stop = true;
  // After the stop a wait that does not end on it still ends: a second later.
  uint64_t bound = s.stop ? s.nowUs + 1000000 : run().endUs;
  WaitEvent e = fake::waitEvent(deadlineUs < bound ? deadlineUs : bound, wakeOn);
  if (s.nowUs >= run().endUs) s.stop = true;
  return e;
}

inline bool stopped() {
  fake::State& s = fake::state();
  if (s.nowUs >= run().endUs) s.stop = true;
  return s.stop;
}

// 2027-01-05 09:03:07 at time 0, moving with the virtual clock.
inline DateTime wallClock() {
  long s = 9 * 3600 + 3 * 60 + 7 + static_cast<long>(fake::state().nowUs / 1000000);
  return DateTime{2027, 1, 5 + static_cast<int>(s / 86400), static_cast<int>(s / 3600 % 24),
                  static_cast<int>(s / 60 % 60), static_cast<int>(s % 60), static_cast<int>((2 + s / 86400) % 7)};
}

inline PlatformBackend& backend() {
  static PlatformBackend b = [] {
    PlatformBackend t = *fake::backend();
    t.name = "fuzz";
    t.waitEvent = boundedWait;
    t.stopRequested = stopped;
    t.localTime = wallClock;
    return t;
  }();
  return b;
}

// A GSM frame of a tone, for bursts of well-formed voice frames.
inline const uint8_t* toneFrame() {
  static uint8_t frame[kGsmFrameBytes];
  static bool made = [] {
    gsm g = gsm_create();
    SampleBlock block;
    for (int i = 0; i < kBlockSamples; ++i) block[i] = static_cast<int16_t>((i % 16 < 8) ? 8000 : -8000);
    gsm_encode(g, block.data(), frame);
    gsm_destroy(g);
    return true;
  }();
  (void)made;
  return frame;
}

// What the modem sends for one GSM frame: the shielded 38-byte frame, or the bare frame.
inline std::string frameBytes(const uint8_t* gsmFrame) {
  if (run().bareFrames) {
    std::string out;
    for (int i = 0; i < kGsmFrameBytes; ++i) {
      out += static_cast<char>(gsmFrame[i]);
      if (gsmFrame[i] == kVoiceDle) out += static_cast<char>(kVoiceDle);
    }
    return out;
  }
  uint8_t line[2 * kVoiceFrameBytes];
  int n = shieldVoiceFrame(gsmFrame, line);
  return std::string(reinterpret_cast<const char*>(line), static_cast<size_t>(n));
}

// Reads the script: each event is an op byte (its high five bits the pause before it in
// 20 ms steps, its low three bits the kind) and what the kind takes. The keys end with ESC.
inline void load(const uint8_t* data, size_t size) {
  static const char* const kLines[] = {"RING",       "OK",        "ERROR",        "VCON",
                                       "CONNECT",    "BUSY",      "NO CARRIER",   "NO ANSWER",
                                       "NO DIAL TONE", "RINGING", "RING\r\nRING", ""};
  static const char kCodes[] = "0123456789#*ABCDbqs\x03\x10RX";
  static const int kExtended[] = {0x3B, 0x3C, 0x3D, 0x3E, 0x48, 0x50, 0x4B, 0x4D, 0x3F, 0x47, 0x4F, 0x53};
  fake::State& s = fake::state();
  uint64_t t = 0;
  size_t i = 0;
  auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
  while (i < size) {
    uint8_t op = next();
    t += static_cast<uint64_t>(op >> 3) * 20000;
    switch (op & 7) {
      case 0: {  // raw bytes
        size_t n = next() % 40 + 1;
        std::string bytes;
        for (size_t k = 0; k < n && i < size; ++k) bytes += static_cast<char>(next());
        s.due.emplace_back(t, bytes);
        break;
      }
      case 1:  // a modem line
        s.due.emplace_back(t, std::string("\r\n") + kLines[next() % (sizeof kLines / sizeof *kLines)] + "\r\n");
        break;
      case 2: {  // a shielded code
        uint8_t c = next();
        char code = c < 0xE0 ? kCodes[c % (sizeof kCodes - 1)] : static_cast<char>(c);
        s.due.emplace_back(t, std::string(1, static_cast<char>(kVoiceDle)) + code);
        break;
      }
      case 3: {  // one voice frame with the script's bytes
        uint8_t frame[kGsmFrameBytes] = {};
        for (int k = 0; k < kGsmFrameBytes && i < size; ++k) frame[k] = next();
        s.due.emplace_back(t, frameBytes(frame));
        break;
      }
      case 4: {  // a burst of well-formed frames, 20 ms apart
        int n = next() % 128 + 1;
        for (int k = 0; k < n; ++k, t += 20000) s.due.emplace_back(t, frameBytes(toneFrame()));
        break;
      }
      case 5: {  // a key; a keyboard sends 0 only before a scan code
        uint8_t k = next();
        if (k >= 0xF0 || k == 0) {
          s.timedKeys.emplace_back(t, 0);
          s.timedKeys.emplace_back(t, kExtended[(k - 0xF0) % (sizeof kExtended / sizeof *kExtended)]);
        } else {
          s.timedKeys.emplace_back(t, k);
        }
        break;
      }
      case 6:  // a key among those the program knows
        s.timedKeys.emplace_back(t, static_cast<int>("aAdDlLsS \t\r\x1b" "0123456789rRiIhH"[next() % 28]));
        break;
      default:  // a single byte
        s.due.emplace_back(t, std::string(1, static_cast<char>(next())));
        break;
    }
  }
  // The fake platform delivers in list order: events come sorted by time already, but a
  // burst may reach past later events.
  std::stable_sort(s.due.begin(), s.due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::stable_sort(s.timedKeys.begin(), s.timedKeys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  s.timedKeys.emplace_back(t + kTailUs / 2, 27);
  run().endUs = t + kTailUs;
}

// Fresh fake platform, ring, configuration (the modem sending bare frames or full ones)
// and screen; the backend in use.
inline void start(bool bareFrames) {
  fake::install();
  platform = &backend();
  run() = Run{};
  run().bareFrames = bareFrames;
  testprogram::resetProgram();  // a fresh link: its ring empty
  config.FullGSMFrame = bareFrames ? 0 : 1;
}

// A folder of this process for the files runs write; removeAllBut empties it but for the
// names given.
inline const std::string& scratch() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/kestrun-fuzz-XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (!made) std::abort();
    std::string d = made;
    static std::string removeAtExit = d;
    std::atexit([] { std::system(("rm -rf '" + removeAtExit + "'").c_str()); });
    return d;
  }();
  return dir;
}

inline void removeAllBut(const std::set<std::string>& keep) {
  DIR* d = opendir(scratch().c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || keep.count(name)) continue;
    unlink((scratch() + "/" + name).c_str());
  }
  closedir(d);
}

}  // namespace fuzzscript
