// The tone detector: every tone pair of the code, through the codec as well; the choice
// of the pair when the two strongest tones form no symbol; the gain; the symbols heard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "aon/detector.h"
#include "aon_support.h"

using namespace kestrun;

using aontest::toneHz;

namespace {

constexpr const char* kSymbols = "0123456789_R";

// A window of sines at the given amplitudes (-1..1 scale), phase 0: over 80 samples the
// six tones are whole periods, so each correlates only with its own table row.
std::vector<float> window(const double (&amp)[6]) {
  std::vector<float> x(kWindowSamples);
  for (int j = 0; j < kWindowSamples; ++j) {
    double v = 0;
    for (int i = 0; i < 6; ++i) v += amp[i] * std::sin(2 * M_PI * toneHz(i) * j / 8000.0);
    x[j] = static_cast<float>(v);
  }
  return x;
}

class Detector : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(buildToneTables(), 0); }
};

TEST_F(Detector, EveryPairOfTheCodeGivesItsSymbolAndOtherPairsNone) {
  std::string fromPairs;  // the symbol of each of the fifteen pairs
  for (int a = 0; a < 6; ++a)
    for (int b = a + 1; b < 6; ++b) {
      double amp[6] = {};
      amp[a] = amp[b] = 0.3;
      auto x = window(amp);
      int code = detectTonePair(x.data());
      char symbol = pairCodeToSymbol((1 << a) | (1 << b));
      if (symbol != '?') {
        EXPECT_EQ(code, (1 << a) | (1 << b)) << toneHz(a) << "+" << toneHz(b);
      }
      fromPairs += symbol;
    }
  // Each of the twelve symbols comes from exactly one pair, and three pairs are none.
  for (const char* s = kSymbols; *s; ++s)
    EXPECT_EQ(std::count(fromPairs.begin(), fromPairs.end(), *s), 1) << *s;
  EXPECT_EQ(std::count(fromPairs.begin(), fromPairs.end(), '?'), 3);
  // The three pairs that are not symbols.
  EXPECT_EQ(pairCodeToSymbol(1 | 32), '?');
  EXPECT_EQ(pairCodeToSymbol(2 | 32), '?');
  EXPECT_EQ(pairCodeToSymbol(16 | 32), '?');
  EXPECT_EQ(pairCodeToSymbol(0), '?');
  EXPECT_EQ(pairCodeToSymbol(63), '?');
}

TEST_F(Detector, PairChoiceWhenTheStrongestTwoAreNoSymbol) {
  struct Case {
    const char* what;
    double amp[6];  // 700 900 1100 1300 1500 1700
    int code;
  };
  const Case cases[] = {
      {"silence: equal energies keep the lowest tones first", {0, 0, 0, 0, 0, 0}, 3},
      {"1500+1700 strongest, third is 1300", {0, 0, 0, 0.2, 0.5, 0.4}, 24},
      {"1700+1500 strongest, third 1100: start", {0, 0, 0.2, 0, 0.4, 0.5}, 36},
      {"1700, 1500, 700, 900: the fourth is taken unchecked", {0.3, 0.2, 0, 0, 0.4, 0.5}, 34},
      {"gain: 700 at 1.0 beats 1700 at 0.8", {1.0, 0, 0.5, 0, 0, 0.8}, 5},
      {"gain: 1700 at 0.83 beats 700 at 1.0", {1.0, 0, 0.5, 0, 0, 0.83}, 36},
  };
  for (const Case& c : cases) {
    auto x = window(c.amp);
    EXPECT_EQ(detectTonePair(x.data()), c.code) << c.what;
  }
}

// Two windows recorded where the ranking of 1300 and 1500 Hz hangs on the last bit of the
// sums (1100 Hz strongest, so the pair is '6' or '9'). Summed in single precision the first
// gives two equal energies, and the lower tone ranks first; double sums, or products rounded
// to single precision before the adding, would give '9' for it. The second is '9' only with
// double sums.
TEST_F(Detector, RankingFollowsTheSinglePrecisionSums) {
  const uint32_t windows[2][80] = {
     {
      0xbe93b281, 0x3f067386, 0x3f76fe5c, 0x3f0d2ce1, 0xbecb269b, 0xbf80b296, 0xbf325c4e, 0x3e62b43c,
      0x3f5e2055, 0x3f2de5c2, 0xbd7efb2a, 0xbf18fd98, 0xbefecbc2, 0xbcccd5a1, 0x3e8c151e, 0x3e48dce7,
      0x3c2fa8ef, 0x3c86c260, 0x3e153077, 0x3dca25a1, 0xbe4c5ad9, 0xbede5f4b, 0xbe8647e5, 0x3e72ee1c,
      0x3f167125, 0x3ed5795c, 0xbe099606, 0xbf0edb07, 0xbefecbc2, 0xbd8449f5, 0x3eb100bb, 0x3eeac09b,
      0x3e94dba7, 0x3a1e6c0d, 0xbe93d87b, 0xbef1e1a3, 0xbecb269b, 0x3c9710e6, 0x3f0e8e4c, 0x3f3ef8fa,
      0x3e93b281, 0xbf067386, 0xbf76fe5c, 0xbf0d2ce1, 0x3ecb269b, 0x3f80b296, 0x3f325c4e, 0xbe62b43c,
      0xbf5e2055, 0xbf2de5c2, 0x3d7efb2a, 0x3f18fd98, 0x3efecbc2, 0x3cccd5a1, 0xbe8c151e, 0xbe48dce8,
      0xbc2fa8ef, 0xbc86c260, 0xbe153077, 0xbdca25a1, 0x3e4c5ad9, 0x3ede5f4b, 0x3e8647e5, 0xbe72ee1c,
      0xbf167125, 0xbed5795c, 0x3e099606, 0x3f0edb07, 0x3efecbc2, 0x3d8449f5, 0xbeb100bb, 0xbeeac09b,
      0xbe94dba7, 0xba1e6c0d, 0x3e93d87b, 0x3ef1e1a3, 0x3ecb269b, 0xbc9710e6, 0xbf0e8e4c, 0xbf3ef8fa
     },
     {
      0x3e9364fc, 0x3f3f4298, 0x3f0eed66, 0x3c96f667, 0xbecbe613, 0xbef27287, 0xbe9387e7, 0x3b0ee2ef,
      0x3e95292c, 0x3eea2d60, 0x3eb04287, 0xbd844355, 0xbefe0c49, 0xbf0e9295, 0xbe0a372d, 0x3ed4aacc,
      0x3f164a62, 0x3e741493, 0xbe8589b1, 0xbede60f3, 0xbe4dd9cb, 0x3dc7e211, 0x3e15d19e, 0x3c93ab5d,
      0x3c395981, 0x3e47b671, 0x3e8b56ea, 0xbcccbb22, 0xbefe0c49, 0xbf18b527, 0xbd80bfe5, 0x3f2d7e7a,
      0x3f5df992, 0x3e63dab3, 0xbf31fd34, 0xbf80b300, 0xbecbe613, 0x3f0ce46f, 0x3f7726a6, 0x3f06dace,
      0xbe9364fc, 0xbf3f4298, 0xbf0eed66, 0xbc96f667, 0x3ecbe613, 0x3ef27287, 0x3e9387e7, 0xbb0ee2ef,
      0xbe95292c, 0xbeea2d60, 0xbeb04287, 0x3d844355, 0x3efe0c49, 0x3f0e9295, 0x3e0a372d, 0xbed4aacc,
      0xbf164a63, 0xbe741493, 0x3e8589b1, 0x3ede60f3, 0x3e4dd9cb, 0xbdc7e211, 0xbe15d19e, 0xbc93ab5d,
      0xbc395981, 0xbe47b671, 0xbe8b56ea, 0x3cccbb22, 0x3efe0c49, 0x3f18b527, 0x3d80bfe5, 0xbf2d7e7a,
      0xbf5df992, 0xbe63dab3, 0x3f31fd34, 0x3f80b300, 0x3ecbe613, 0xbf0ce46f, 0xbf7726a6, 0xbf06dace
     },
  };
  for (const auto& bits : windows) {
    float x[80];
    std::memcpy(x, bits, sizeof x);
    EXPECT_EQ(detectTonePair(x), 12);
  }
}

TEST_F(Detector, OneToneWithTwoWeakCompanionsRanksByEnergy) {
  // 1700 strong; 1300 weaker than 1500 makes 1500 the second: 48 is no symbol, so
  // the third (1300) is paired: 'R'.
  double amp[6] = {0, 0, 0, 0.1, 0.2, 0.9};
  auto x = window(amp);
  EXPECT_EQ(pairCodeToSymbol(detectTonePair(x.data())), 'R');
}

TEST_F(Detector, BlockGivesTwoSymbolsFromItsHalves) {
  SampleBlock block{};
  auto first = aontest::signalAudio("_", 10, 8000);
  auto second = aontest::signalAudio("R", 10, 8000);
  std::copy(first.begin(), first.end(), block.begin());
  std::copy(second.begin(), second.end(), block.begin() + 80);
  ToneDetector d;
  startDetector(&d);
  stepDetector(&d, block);
  EXPECT_STREQ(d.heard.text, "_R");
}

TEST_F(Detector, EverySymbolSurvivesTheCodec) {
  // 40 ms signals at the exchange's usual level, encoded and decoded by libgsm: the
  // windows inside a signal (not at its edges) give its symbol.
  for (const char* s = kSymbols; *s; ++s) {
    std::string signals = std::string("1") + *s + "1";
    if (*s == '1') signals = std::string("2") + *s + "2";
    auto audio = aontest::signalAudio(signals, 40, 4000);
    auto frames = aontest::encodeFrames(audio);
    gsm g = gsm_create();
    ToneDetector d;
    startDetector(&d);
    for (auto& f : frames) {
      SampleBlock block{};
      gsm_decode(g, f.data(), block.data());
      stepDetector(&d, block);
    }
    gsm_destroy(g);
    // Windows 5 and 6 lie inside the middle signal (windows 4..7).
    EXPECT_EQ(d.heard.text[5], *s) << "symbol " << *s;
    EXPECT_EQ(d.heard.text[6], *s) << "symbol " << *s;
  }
}

TEST_F(Detector, SymbolBufferKeepsRoomForThePaddingAndIsNeverOverrun) {
  ToneDetector d;
  startDetector(&d);
  SampleBlock silence{};
  for (int i = 0; i < 300; ++i) stepDetector(&d, silence);  // 600 symbols offered
  EXPECT_EQ(d.heard.count, kMaxSymbols);
  EXPECT_EQ(std::string(d.heard.text), std::string(kMaxSymbols, '1'));
}

}  // namespace
