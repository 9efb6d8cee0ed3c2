// Helpers of the recording and mailbox tests: a messages folder made before the run, GSM
// tone files made with libgsm, decoding of recordings and of the simulator's played.wav,
// and a measure of how long a tone sounds in decoded audio.
#pragma once
#include <gsm.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/run_sim.h"

namespace msgtest {

// A fresh folder for messages, outside the run's folder so that binary files can be put
// in it before the run (run_sim writes its extra files as CP866 text).
inline std::string messagesFolder() {
  char tmpl[] = "/tmp/kestrun-msg-XXXXXX";
  return mkdtemp(tmpl);
}

inline void removeFolder(const std::string& dir) {
  std::string cmd = "rm -rf '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
}

// Raw GSM frames of a sine of hz at about -10 dB, seconds long.
inline std::string gsmTone(double hz, double seconds) {
  gsm codec = gsm_create();
  std::string out;
  int frames = static_cast<int>(seconds * 50 + 0.5);
  long n = 0;
  for (int f = 0; f < frames; ++f) {
    gsm_signal block[160];
    for (int i = 0; i < 160; ++i, ++n)
      block[i] = static_cast<gsm_signal>(10000 * std::sin(2 * M_PI * hz * n / 8000.0));
    gsm_byte frame[33];
    gsm_encode(codec, block, frame);
    out.append(reinterpret_cast<char*>(frame), 33);
  }
  gsm_destroy(codec);
  return out;
}

// Decodes raw GSM frames; frames the decoder rejects are counted in *rejected.
inline std::vector<int16_t> decodeGsm(const std::string& bytes, int* rejected = nullptr) {
  gsm codec = gsm_create();
  std::vector<int16_t> out;
  int bad = 0;
  for (size_t p = 0; p + 33 <= bytes.size(); p += 33) {
    gsm_signal block[160];
    if (gsm_decode(codec, reinterpret_cast<gsm_byte*>(const_cast<char*>(bytes.data() + p)),
                   block) != 0) {
      ++bad;
      continue;
    }
    out.insert(out.end(), block, block + 160);
  }
  gsm_destroy(codec);
  if (rejected) *rejected = bad;
  return out;
}

inline uint32_t le32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

inline uint16_t le16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

// Samples of a canonical 44-byte-header WAV file of 8 or 16 bits (its data size obeyed).
inline std::vector<int16_t> wavSamples(const std::string& file) {
  std::vector<int16_t> out;
  if (file.size() < 44) return out;
  int bits = le16(file, 34);
  size_t size = le32(file, 40);
  if (size > file.size() - 44) size = file.size() - 44;
  if (bits == 8) {
    for (size_t i = 0; i < size; ++i)
      out.push_back(static_cast<int16_t>((static_cast<uint8_t>(file[44 + i]) - 128) * 256));
  } else {
    for (size_t i = 0; i + 1 < size; i += 2)
      out.push_back(static_cast<int16_t>(le16(file, 44 + i)));
  }
  return out;
}

// Seconds of audio (in 20 ms blocks) in which hz carries most of the block's energy.
inline double toneSeconds(const std::vector<int16_t>& s, double hz) {
  int blocks = 0;
  const double w = 2 * M_PI * hz / 8000.0;
  for (size_t b = 0; b + 160 <= s.size(); b += 160) {
    double s1 = 0, s2 = 0, energy = 0;
    for (size_t i = 0; i < 160; ++i) {
      double x = s[b + i];
      energy += x * x;
      double s0 = x + 2 * std::cos(w) * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;  // |X|^2
    // A pure tone of the block gives |X|^2 = energy x N / 2.
    if (energy > 160.0 * 100 * 100 && power > 0.5 * energy * 80) ++blocks;
  }
  return blocks * 0.02;
}

inline std::vector<std::string> logLines(const simrun::Result& r) { return simrun::lines(r.log); }

inline bool hasLine(const simrun::Result& r, const std::string& text) {
  return r.log.find(text) != std::string::npos;
}

}  // namespace msgtest
