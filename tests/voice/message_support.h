// Helpers of the recording and mailbox tests: a messages folder made before the run, GSM
// tone files made with libgsm, decoding of recordings and of the simulator's played.wav,
// and a measure of how long a tone sounds in decoded audio.
#pragma once
#include <gsm.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/run_sim.h"

using namespace kestrun;

namespace msgtest {

// A fresh folder for messages, outside the run's folder so that binary files can be put
// in it before the run (run_sim writes its extra files as CP866 text).
inline std::string messagesFolder() {
  char tmpl[] = "/tmp/kestrun-msg-XXXXXX";
  return mkdtemp(tmpl);
}

// The files a run left in a folder, sorted by name, and whether one of them is there.
inline std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}
inline bool fileThere(const std::string& path) { return std::filesystem::is_regular_file(path); }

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

// A 16-bit mono WAV file of a sine of hz at the given rate.
inline std::string wavTone(double hz, double seconds, uint32_t rate = 8000) {
  int n = static_cast<int>(seconds * rate);
  std::string data;
  for (int i = 0; i < n; ++i) {
    auto s = static_cast<int16_t>(10000 * std::sin(2 * M_PI * hz * i / rate));
    data += static_cast<char>(s & 0xFF);
    data += static_cast<char>((s >> 8) & 0xFF);
  }
  auto u32 = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  std::string h = "RIFF" + u32(36 + static_cast<uint32_t>(data.size())) + "WAVEfmt " + u32(16);
  h += std::string("\x01\x00\x01\x00", 4) + u32(rate) + u32(rate * 2) + std::string("\x02\x00\x10\x00", 4);
  return h + "data" + u32(static_cast<uint32_t>(data.size())) + data;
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

// A timed line of the simulator's transcript or of the speaker record.
struct Timed {
  double t;          // seconds into the run
  std::string text;  // the rest of the line
};

// The lines of a transcript or speaker record whose text starts with prefix (prefix removed).
inline std::vector<Timed> timedLines(const std::string& record, const std::string& prefix) {
  std::vector<Timed> out;
  for (const std::string& l : simrun::lines(record)) {
    size_t blank = l.find(' ');
    if (blank == std::string::npos || l.compare(blank + 1, prefix.size(), prefix) != 0) continue;
    out.push_back({std::stod(l.substr(0, blank)), l.substr(blank + 1 + prefix.size())});
  }
  return out;
}

// Time of the first of lines at or after the time after whose text starts with text; -1 when none.
inline double firstAt(const std::vector<Timed>& lines, const std::string& text, double after = -1) {
  for (const Timed& l : lines)
    if (l.t >= after && l.text.compare(0, text.size(), text) == 0) return l.t;
  return -1;
}

inline std::vector<std::string> logLines(const simrun::Result& r) { return simrun::lines(r.log); }

inline bool hasLine(const simrun::Result& r, const std::string& text) {
  return r.log.find(text) != std::string::npos;
}

}  // namespace msgtest
