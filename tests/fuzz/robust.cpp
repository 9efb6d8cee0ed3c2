// Fuzz target: the robust caller-number reading on arbitrary audio, fed in arbitrary pieces,
// on audio of arbitrary tone pairs, and on arbitrary runs of window symbols. Whatever comes
// in, the detector counts its windows right, the result is seven digits and a category
// digit or nothing and agrees with its verdict and its identity text, and the debug text
// stays inside its buffer.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aon/decoder.h"
#include "aon/robust.h"

using namespace kestrun;

namespace {

RobustDetector detector;
RobustTrace trace;

bool digit(char c) { return c >= '0' && c <= '9'; }

void check(const RobustResult& r, RobustVerdict verdict) {
  if (r.found != (verdict == RobustVerdict::Found)) std::abort();
  char text[12];
  robustCallerIdText(r, text, sizeof text);
  if (r.found) {
    for (int i = 0; i < 7; ++i)
      if (!digit(r.digits[i])) std::abort();
    if (r.digits[7] != 0 || !digit(r.category)) std::abort();
    if (std::strlen(text) != 11 || text[3] != '-' || text[6] != '-' || text[9] != ':') std::abort();
  } else {
    if (r.digits[0] != 0 || r.category != 0 || text[0] != 0) std::abort();
  }
  if (trace.length < 0 || trace.length >= kRobustTraceSize) std::abort();
  if (std::strlen(trace.text) != static_cast<size_t>(trace.length)) std::abort();
}


// A block of 80 samples of each of the six tones (whole cycles in 80 samples), for audio
// of signals from a few bytes.
struct ToneTable {
  float at[kRobustTones][80];
  ToneTable() {
    for (int i = 0; i < kRobustTones; ++i)
      for (int j = 0; j < 80; ++j) at[i][j] = static_cast<float>(std::sin(2 * M_PI * (7 + 2 * i) * j / 80.0));
  }
};
const ToneTable tones;

constexpr size_t kMaxSamples = 16000;  // 2 s of audio: a reception and more, and each run stays quick
constexpr size_t kMaxRuns = 600;        // windows of symbols: 3 s

// Raw audio: the bytes as 16-bit samples, repeated up to 16 times so that short inputs make
// longer audio.
std::vector<int16_t> rawAudio(uint8_t mode, const uint8_t* data, size_t size) {
  const size_t samples = size / 2;
  std::vector<int16_t> audio;
  if (samples == 0) return audio;
  audio.resize(std::min(kMaxSamples, samples * (1 + (mode >> 2) % 16)));
  for (size_t k = 0; k < audio.size(); ++k) {
    size_t at = k % samples * 2;
    audio[k] = static_cast<int16_t>(data[at] | data[at + 1] << 8);
  }
  return audio;
}

// Signals: three bytes each, two tones (any two of the six, or one, or none), the length in
// steps of 1 ms and the amplitude; a fourth of the first byte adds noise of that size.
std::vector<int16_t> signalAudio(const uint8_t* data, size_t size) {
  std::vector<int16_t> audio;
  uint32_t noise = 1;
  for (size_t i = 0; i + 2 < size && audio.size() < kMaxSamples; i += 3) {
    int a = data[i] % 7, b = data[i] / 7 % 7;  // 6: no tone
    size_t length = 8 * (1 + data[i + 1] % 64);
    float amplitude = static_cast<float>(data[i + 2]) * 64;
    float spread = static_cast<float>(data[i] >> 6) * amplitude / 8;
    for (size_t j = 0; j < length && audio.size() < kMaxSamples; ++j) {
      size_t phase = audio.size() % 80;
      float v = 0;
      if (a < kRobustTones) v += amplitude * tones.at[a][phase];
      if (b < kRobustTones) v += amplitude * tones.at[b][phase];
      noise = noise * 1664525u + 1013904223u;
      v += spread * (static_cast<float>(noise >> 16) / 32768.0f - 1.0f);
      audio.push_back(static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f)));
    }
  }
  return audio;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  RobustVerdict verdict;
  if ((mode & 3) == 1) {
    // Runs: a symbol (any byte may come, not only the alphabet) and its length in windows.
    std::string windows;
    for (size_t i = 0; i + 1 < size; i += 2) {
      static const char kAlphabet[] = "0123456789_R?.";
      char symbol = data[i] < 0xF0 ? kAlphabet[data[i] % 14] : static_cast<char>(data[i]);
      if (windows.size() < kMaxRuns) windows.append(1 + data[i + 1] % 16, symbol);
    }
    check(robustDecodeSymbols(windows, &trace, &verdict), verdict);
    return 0;
  }
  std::vector<int16_t> audio = (mode & 3) == 3 ? signalAudio(data, size) : rawAudio(mode, data, size);
  // Fed in pieces of 1..128 samples, or all at once.
  const size_t piece = mode >> 5 == 0 ? std::max<size_t>(audio.size(), 1) : size_t{1} << (mode >> 5);
  robustReset(detector);
  for (size_t at = 0; at < audio.size(); at += piece)
    robustFeed(detector, std::span<const int16_t>(audio.data() + at, std::min(piece, audio.size() - at)));
  if (detector.count != static_cast<int>(audio.size() >= 80 ? audio.size() / 40 - 1 : 0) ||
      detector.halfFill != static_cast<int>(audio.size() % 40))
    std::abort();
  check(robustDecode(detector, &trace, &verdict), verdict);
  return 0;
}
