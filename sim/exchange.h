// The exchange's caller-number reply (Russian AON): packets of 2-of-6 multi-frequency
// signals, synthesised as 8 kHz audio. Used by the line simulator and by benchmarks.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace linesim {

struct AonReplyParams {
  std::string number = "1234567";  // seven digits, first to last
  int category = 1;                // 0..9
  double levelDb = -10.0;          // level of each tone, dB below full scale
  double snrDb = 100.0;            // signal-to-noise ratio; 100 = no noise
  double jitter = 0.0;             // signal length varies by up to +-jitter (0.10 = 10 %)
  double freqOffset = 0.0;         // every tone off by this fraction (0.015 = 1.5 %)
  double twistDb = 0.0;            // the higher tone this many dB below the lower one
  double signalMs = 40.0;          // nominal length of one signal
  uint32_t seed = 1;               // noise and jitter
};

// Samples of `durationMs` of reply, starting with a start signal at sample 0 + startOffset
// (silence before it).
std::vector<int16_t> synthesizeAonReply(const AonReplyParams& params, double durationMs,
                                        int startOffsetSamples = 0);

// The symbols of the reply in time order ("_1765432R..." style: start, category, digits
// last to first, repeats as 'R'), for checking a detector against what was sent.
std::string aonReplySymbols(const AonReplyParams& params, int packets);

}  // namespace linesim
