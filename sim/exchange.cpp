// The exchange's caller-number reply: packets of a start signal, the category and the
// seven digits from the last to the first, each signal a pair of the six tones
// 700..1700 Hz, sent back to back. A digit equal to its neighbour goes out as the
// repeat signal.
#include "exchange.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace linesim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 8000.0;

struct TonePair {
  char symbol;
  int low, high;  // indices into 700 + 200 * i Hz
};

// Which two tones make each signal.
constexpr std::array<TonePair, 12> kPairs = {{
    {'0', 3, 4}, {'1', 0, 1}, {'2', 0, 2}, {'3', 1, 2}, {'4', 0, 3}, {'5', 1, 3},
    {'6', 2, 3}, {'7', 0, 4}, {'8', 1, 4}, {'9', 2, 4}, {'_', 2, 5}, {'R', 3, 5},
}};

const TonePair* pairOf(char symbol) {
  for (const TonePair& p : kPairs)
    if (p.symbol == symbol) return &p;
  return nullptr;
}

// Small deterministic generator (xorshift32), one stream for lengths and one for noise
// so that a longer reply starts exactly like a shorter one.
struct Rng {
  uint32_t s;
  explicit Rng(uint32_t seed) : s(seed ? seed : 0x9E3779B9u) {}
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  double uniform() { return (next() >> 8) * (1.0 / 16777216.0); }  // [0, 1)
  double gauss() {  // sum of uniforms: close enough to normal, and bounded
    double sum = 0;
    for (int i = 0; i < 12; ++i) sum += uniform();
    return sum - 6.0;
  }
};

// One packet in time order: start, category, digits last to first. The repeat is
// decided in reading order (digits first to last, then the category), where it stands
// for the signal before it; never two repeats in a row.
std::string packet(const AonReplyParams& p) {
  std::string reading;
  for (char c : p.number)
    if (c >= '0' && c <= '9') reading += c;
  while (reading.size() < 7) reading += '0';
  reading.resize(7);
  int cat = std::clamp(p.category, 0, 9);
  reading += static_cast<char>('0' + cat);
  std::string sent = reading;
  for (size_t i = 1; i < reading.size(); ++i)
    if (reading[i] == reading[i - 1] && sent[i - 1] != 'R') sent[i] = 'R';
  std::string out = "_";
  out += sent[7];
  for (int i = 6; i >= 0; --i) out += sent[static_cast<size_t>(i)];
  return out;
}

}  // namespace

std::string aonReplySymbols(const AonReplyParams& params, int packets) {
  std::string one = packet(params);
  std::string out;
  for (int i = 0; i < packets; ++i) out += one;
  return out;
}

std::vector<int16_t> synthesizeAonReply(const AonReplyParams& params, double durationMs,
                                        int startOffsetSamples) {
  size_t total = durationMs > 0 ? static_cast<size_t>(durationMs * kRate / 1000.0) : 0;
  std::vector<double> mix(total, 0.0);
  const std::string symbols = packet(params);
  const double amp = 32767.0 * std::pow(10.0, params.levelDb / 20.0);
  const double ampHigh = amp * std::pow(10.0, -params.twistDb / 20.0);
  Rng lengths(params.seed);
  Rng noise(params.seed * 2654435761u + 1);

  size_t pos = startOffsetSamples > 0 ? static_cast<size_t>(startOffsetSamples) : 0;
  for (size_t k = 0; pos < total; ++k) {
    const TonePair* tp = pairOf(symbols[k % symbols.size()]);
    double ms = params.signalMs;
    if (params.jitter > 0) ms *= 1.0 + params.jitter * (2.0 * lengths.uniform() - 1.0);
    size_t len = static_cast<size_t>(std::max(1.0, std::round(ms * kRate / 1000.0)));
    double f1 = (700.0 + 200.0 * tp->low) * (1.0 + params.freqOffset);
    double f2 = (700.0 + 200.0 * tp->high) * (1.0 + params.freqOffset);
    for (size_t j = 0; j < len && pos + j < total; ++j) {
      double t = static_cast<double>(j) / kRate;
      mix[pos + j] = amp * std::sin(2 * kPi * f1 * t) + ampHigh * std::sin(2 * kPi * f2 * t);
    }
    pos += len;
  }

  if (params.snrDb < 100.0) {
    // Noise power relative to the power of the two tones together.
    double signalPower = (amp * amp + ampHigh * ampHigh) / 2.0;
    double sigma = std::sqrt(signalPower / std::pow(10.0, params.snrDb / 10.0));
    for (double& v : mix) v += sigma * noise.gauss();
  }

  std::vector<int16_t> out(total);
  for (size_t i = 0; i < total; ++i)
    out[i] = static_cast<int16_t>(std::clamp(std::lround(mix[i]), -32768L, 32767L));
  return out;
}

}  // namespace linesim
