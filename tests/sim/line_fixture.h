// A line simulator driven the way a host drives it: bytes written at the current time,
// the clock moved from event to event, every byte the modem sends kept with its time.
#pragma once
#include <gsm.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "linesim.h"

namespace simtest {

using linesim::Micros;

inline Micros us(double seconds) { return static_cast<Micros>(std::llround(seconds * 1e6)); }

// A file name in the test folder that no other test process uses at the same time.
inline std::string tempPath(const std::string& name) {
  return testing::TempDir() + "/linesim-" + std::to_string(getpid()) + "-" + name;
}

struct Line {
  std::unique_ptr<linesim::LineSim> sim;
  Micros now = 0;
  std::vector<std::pair<Micros, uint8_t>> timed;  // every byte received, with its time
  size_t taken = 0;                               // bytes already handed out by take()

  explicit Line(const std::string& scenario = "") {
    std::string error;
    sim = linesim::LineSim::fromText(scenario, &error);
    EXPECT_TRUE(sim) << error;
    if (sim) sim->setDtr(true, 0);
  }

  void send(const std::string& s) {
    sim->fromHost(reinterpret_cast<const uint8_t*>(s.data()), s.size(), now);
  }
  void send(const std::vector<uint8_t>& b) { sim->fromHost(b.data(), b.size(), now); }

  // Moves the clock on by `seconds`, stopping at every time the modem has something due.
  void run(double seconds) {
    Micros end = now + us(seconds);
    for (int guard = 0; guard < 10000000; ++guard) {
      Micros t = sim->nextEventTime();
      ASSERT_GT(t, now) << "the simulator asks to be woken in the past";
      if (t > end) t = end;
      std::vector<uint8_t> out;
      sim->advance(t, out);
      for (uint8_t b : out) timed.push_back({t, b});
      now = t;
      if (t == end) return;
    }
    FAIL() << "the simulator never let the clock reach its end";
  }

  // Bytes received since the last take().
  std::string take() {
    std::string s;
    for (; taken < timed.size(); ++taken) s += static_cast<char>(timed[taken].second);
    return s;
  }

  // Sends a command line and returns what came back within `seconds`.
  std::string command(const std::string& line, double seconds = 0.1) {
    take();
    send(line + "\r");
    run(seconds);
    return take();
  }
};

// Brings a call up on the line: voice mode, waits for the ring, answers quietly.
// Returns the time of the answer.
inline Micros answer(Line& line) {
  line.command("ATE0");
  line.command("AT#CLS=8");
  line.run(1.0);
  EXPECT_NE(line.take().find("RING"), std::string::npos);
  Micros at = line.now;
  line.command("ATQ1A");
  return at;
}

// The samples of a 16-bit WAV file with the 44-byte header the simulator writes.
inline std::vector<int16_t> readWav(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<int16_t> s;
  if (d.size() < 44) return s;
  EXPECT_EQ(std::string(d.data(), 4), "RIFF");
  EXPECT_EQ(std::string(d.data() + 8, 8), "WAVEfmt ");
  for (size_t i = 44; i + 1 < d.size(); i += 2)
    s.push_back(static_cast<int16_t>(static_cast<uint8_t>(d[i]) | static_cast<uint8_t>(d[i + 1]) << 8));
  return s;
}

// The audio played on the line so far, from time 0.
inline std::vector<int16_t> playedAudio(Line& line) {
  std::string path = tempPath("played-audio.wav");
  EXPECT_TRUE(line.sim->writePlayedWav(path));
  std::vector<int16_t> s = readWav(path);
  std::remove(path.c_str());
  return s;
}

// Voice data from the modem, undone: DLE DLE is one 0x10, DLE x a shielded code.
struct Unshielded {
  std::vector<uint8_t> data;
  std::string codes;
};

inline Unshielded unshield(const std::string& s) {
  Unshielded u;
  for (size_t i = 0; i < s.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(s[i]);
    if (b == 0x10 && i + 1 < s.size()) {
      uint8_t n = static_cast<uint8_t>(s[++i]);
      if (n == 0x10) u.data.push_back(0x10);
      else u.codes += static_cast<char>(n);
    } else {
      u.data.push_back(b);
    }
  }
  return u;
}

// Decodes 38-byte voice frames into 8 kHz samples; frames must follow each other exactly.
inline std::vector<int16_t> decodeFrames(const std::vector<uint8_t>& data, size_t frameSize = 38) {
  std::vector<int16_t> out;
  gsm g = gsm_create();
  size_t offset = frameSize == 38 ? 2 : 0;
  for (size_t p = 0; p + frameSize <= data.size(); p += frameSize) {
    gsm_signal block[160];
    gsm_byte frame[33];
    std::copy(data.begin() + static_cast<long>(p + offset), data.begin() + static_cast<long>(p + offset + 33), frame);
    EXPECT_EQ(gsm_decode(g, frame, block), 0);
    out.insert(out.end(), block, block + 160);
  }
  gsm_destroy(g);
  return out;
}

// 38-byte frames of a tone (or silence when hz is 0), shielded, as the host sends them.
inline std::vector<std::vector<uint8_t>> toneFrames(double hz, int count, double amplitude = 16000) {
  std::vector<std::vector<uint8_t>> frames;
  gsm g = gsm_create();
  for (int k = 0; k < count; ++k) {
    gsm_signal block[160];
    for (int i = 0; i < 160; ++i)
      block[i] = static_cast<gsm_signal>(amplitude * std::sin(2 * M_PI * hz * (k * 160 + i) / 8000.0));
    gsm_byte g33[33];
    gsm_encode(g, block, g33);
    std::vector<uint8_t> f = {0xFE, 0xFE};
    for (gsm_byte b : g33) {
      if (b == 0x10) f.push_back(0x10);
      f.push_back(b);
    }
    f.insert(f.end(), {0x00, 0xA5, 0xA5});
    frames.push_back(f);
  }
  gsm_destroy(g);
  return frames;
}

// Energy of one frequency in a stretch of samples (Goertzel), scaled so that a sine of
// amplitude A gives about A.
inline double toneLevel(const int16_t* x, size_t n, double hz) {
  double coeff = 2 * std::cos(2 * M_PI * hz / 8000.0);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < n; ++i) {
    double s0 = x[i] + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(n);
}

}  // namespace simtest
