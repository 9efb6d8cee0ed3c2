// AON tone detector: six correlations per 10 ms window against precomputed sine and
// cosine tables, a gain that favours the higher tones, a stable ranking and the choice
// of the pair that forms one of the twelve symbols of the 2-of-6 code.
#include "aon/detector.h"

#include <cmath>
#include <new>

namespace kestrun {

namespace {

// sin and cos of j * 2pi/8000 * f(i), entry [i][j] at i*80 + j (480 values each).
struct ToneTables {
  float sine[kToneCount * kWindowSamples];
  float cosine[kToneCount * kWindowSamples];
};

constexpr double kAngleStep = 0.0007853981633974483;  // 2pi / 8000, rad per sample

struct SymbolEntry {
  int code;
  char symbol;
};
// Stored order: the digits 0..9, then start and repeat.
constexpr SymbolEntry kSymbolTable[12] = {
    {24, '0'}, {3, '1'},  {5, '2'},  {6, '3'},  {9, '4'},  {10, '5'},
    {12, '6'}, {17, '7'}, {18, '8'}, {20, '9'}, {36, '_'}, {40, 'R'},
};

bool inSymbolTable(int code) {
  for (const SymbolEntry& e : kSymbolTable)
    if (e.code == code) return true;
  return false;
}

}  // namespace

namespace {

// Made once, the first time they are needed, and only read after that.
const ToneTables& toneTables() {
  static const ToneTables tables = [] {
    ToneTables t{};
    for (int i = 0; i < kToneCount; ++i) {
      for (int j = 0; j < kWindowSamples; ++j) {
        double angle = j * kAngleStep * (700 + 200 * i);
        t.sine[i * kWindowSamples + j] = static_cast<float>(std::sin(angle));
        t.cosine[i * kWindowSamples + j] = static_cast<float>(std::cos(angle));
      }
    }
    return t;
  }();
  return tables;
}

}  // namespace

int buildToneTables() {
  toneTables();
  return 0;
}

int detectTonePair(const float* window) {
  const ToneTables& tables = toneTables();
  float energy[kToneCount];
  for (int i = 0; i < kToneCount; ++i) {
    const float* sine = tables.sine + i * kWindowSamples;
    const float* cosine = tables.cosine + i * kWindowSamples;
    // Single-precision sums: each product is added in double and the sum rounded back
    // to single precision after every sample.
    float s = 0.0f, c = 0.0f;
    for (int j = 0; j < kWindowSamples; ++j) {
      s = static_cast<float>(static_cast<double>(s) +
                             static_cast<double>(window[j]) * static_cast<double>(sine[j]));
      c = static_cast<float>(static_cast<double>(c) +
                             static_cast<double>(window[j]) * static_cast<double>(cosine[j]));
    }
    double gain = 1.0 + i * 0.217 / 5.0;
    energy[i] = static_cast<float>(
        (static_cast<double>(std::fabs(s)) + static_cast<double>(std::fabs(c))) * gain);
  }
  // Stable descending ranking: a tone moves up only past a strictly weaker one.
  int rank[kToneCount] = {0, 1, 2, 3, 4, 5};
  for (int a = 1; a < kToneCount; ++a) {
    int tone = rank[a];
    int b = a;
    while (b > 0 && energy[tone] > energy[rank[b - 1]]) {
      rank[b] = rank[b - 1];
      --b;
    }
    rank[b] = tone;
  }
  int strongest = 1 << rank[0];
  int code = strongest | (1 << rank[1]);
  if (inSymbolTable(code)) return code;
  code = strongest | (1 << rank[2]);
  if (inSymbolTable(code)) return code;
  return strongest | (1 << rank[3]);
}

char pairCodeToSymbol(int code) {
  for (const SymbolEntry& e : kSymbolTable)
    if (e.code == code) return e.symbol;
  return '?';
}

void appendSymbol(SymbolString* symbols, char symbol) {
  if (symbols->count < 0) symbols->count = 0;
  if (symbols->count >= kMaxSymbols) return;  // room stays for the decoder's padding
  symbols->text[symbols->count++] = symbol;
  symbols->text[symbols->count] = 0;
}

void startDetector(ToneDetector* detector) {
  detector->heard.count = 0;
  detector->heard.text[0] = 0;
}

void stepDetector(ToneDetector* detector, const SampleBlock& block) {
  float x[kBlockSamples];
  for (int i = 0; i < kBlockSamples; ++i) x[i] = static_cast<float>(block[i] / 32767.0);
  appendSymbol(&detector->heard, pairCodeToSymbol(detectTonePair(x)));
  appendSymbol(&detector->heard, pairCodeToSymbol(detectTonePair(x + kWindowSamples)));
}

}  // namespace kestrun
