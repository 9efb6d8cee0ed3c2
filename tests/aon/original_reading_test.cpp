// The original reading (AONDecoder 1) symbol for symbol: its detector's symbols, the
// decoder's working and the Caller line of a fixed set of receptions, as PCM and through
// the codec, folded into one digest that was recorded from the reading as it stands. Any
// change to the described detector or decoder, however small, shows here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "aon/decoder.h"
#include "aon/detector.h"
#include "aon_support.h"

using namespace kestrun;

namespace {

// The receptions' own generator, so that the digest depends on nothing but the reading
// and the codec: tone pairs of the packets with a start point, an offset against the
// windows, signal lengths that vary, a frequency offset, a twist and noise from an LCG.
struct Lcg {
  uint32_t s;
  uint32_t next() { return s = s * 1664525u + 1013904223u; }
  double uniform() { return (next() >> 8) / 16777216.0; }  // [0, 1)
};

std::vector<int16_t> reception(int index) {
  Lcg rng{static_cast<uint32_t>(index) * 2654435761u + 17};
  std::string number;
  for (int d = 0; d < 7; ++d) number += static_cast<char>('0' + rng.next() % 10);
  char category = static_cast<char>('0' + rng.next() % 10);
  const double offset = (static_cast<int>(rng.next() % 5) - 2) * 0.01;  // -2..+2 %
  const double twist = (rng.next() % 4) * 1.5;                          // 0..4.5 dB
  const double level = 32767.0 * std::pow(10.0, -(10 + rng.next() % 20) / 20.0);
  const double noise = level * std::pow(10.0, -(10 + rng.next() % 30) / 20.0);
  const double jitter = rng.next() % 2 ? 0.1 : 0.0;
  std::string signals;
  for (int p = 0; p < 6; ++p) signals += aontest::packetSignals(number, category);
  std::vector<double> mix(72 * kBlockSamples, 0.0);
  size_t at = rng.next() % 80;
  for (size_t k = rng.next() % 9; at < mix.size(); ++k) {
    auto [a, b] = aontest::tonesOf(signals[k]);
    size_t length = static_cast<size_t>(320 * (1 + jitter * (2 * rng.uniform() - 1)));
    for (size_t j = 0; j < length && at < mix.size(); ++j, ++at) {
      double t = static_cast<double>(j) / 8000.0 * (1 + offset);
      mix[at] = level * (std::sin(2 * M_PI * aontest::toneHz(a) * t) +
                         std::pow(10.0, -twist / 20) * std::sin(2 * M_PI * aontest::toneHz(b) * t));
    }
  }
  std::vector<int16_t> out(mix.size());
  for (size_t i = 0; i < mix.size(); ++i) {
    double v = mix[i] + noise * (rng.uniform() + rng.uniform() + rng.uniform() - 1.5) * 2;
    out[i] = static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v))));
  }
  return out;
}

uint64_t fold(uint64_t digest, const char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) digest = (digest ^ static_cast<uint8_t>(bytes[i])) * 1099511628211ull;
  return digest;
}

TEST(OriginalReading, UnchangedSymbolForSymbol) {
  ASSERT_EQ(buildToneTables(), 0);
  uint64_t digest = 14695981039346656037ull;
  int numbers = 0;
  for (int i = 0; i < 200; ++i) {
    const std::vector<int16_t> pcm = reception(i);
    for (bool codec : {false, true}) {
      gsm encoder = gsm_create(), decoder = gsm_create();
      ToneDetector detector;
      startDetector(&detector);
      for (size_t at = 0; at < pcm.size(); at += kBlockSamples) {
        SampleBlock block;
        std::memcpy(block.data(), pcm.data() + at, sizeof block);
        if (codec) {
          gsm_byte frame[kGsmFrameBytes];
          gsm_encode(encoder, block.data(), frame);
          gsm_decode(decoder, frame, block.data());
        }
        stepDetector(&detector, block);
      }
      gsm_destroy(encoder);
      gsm_destroy(decoder);
      const SymbolString& heard = detector.heard;
      digest = fold(digest, heard.text, static_cast<size_t>(heard.count));
      CallerNumber number = decodeCallerNumber(heard, true);
      digest = fold(digest, number.debug, std::strlen(number.debug));
      char line[64];
      callerLine(number, 7, line, sizeof line);
      digest = fold(digest, line, std::strlen(line));
      numbers += number.found;
    }
  }
  // Recorded from the original reading; the harder receptions give no number, or a wrong one.
  EXPECT_EQ(numbers, 149);
  EXPECT_EQ(digest, 2532655744977651264ull);
}

}  // namespace
