// The tone detector: every tone pair of the code, through the codec as well; the choice
// of the pair when the two strongest tones form no symbol; the gain; the symbol buffer.
#include <gtest/gtest.h>

#include <cmath>

#include "aon/detector.h"
#include "aon_support.h"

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

TEST_F(Detector, TablesHoldSinAndCosOfEachToneRowByRow) {
  for (int i : {0, 3, 5})
    for (int j : {0, 1, 40, 79}) {
      double angle = j * 0.0007853981633974483 * (700 + 200 * i);
      EXPECT_EQ(toneTables.sine[i * 80 + j], static_cast<float>(std::sin(angle)));
      EXPECT_EQ(toneTables.cosine[i * 80 + j], static_cast<float>(std::cos(angle)));
    }
}

TEST_F(Detector, EveryPairOfTheCodeGivesItsSymbolAndOtherPairsNone) {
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
      // Each of the twelve symbols comes from exactly one pair.
      if (symbol != '?') {
        int found = 0;
        for (const char* s = kSymbols; *s; ++s) found += *s == symbol;
        EXPECT_EQ(found, 1);
      }
    }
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
  clearSymbolString();
  processVoiceBlock(block);
  ASSERT_EQ(symbolString.count, 2);
  EXPECT_EQ(symbolString.text[0], '_');
  EXPECT_EQ(symbolString.text[1], 'R');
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
    clearSymbolString();
    for (auto& f : frames) {
      SampleBlock block{};
      gsm_decode(g, f.data(), block.data());
      processVoiceBlock(block);
    }
    gsm_destroy(g);
    // Windows 5 and 6 lie inside the middle signal (windows 4..7).
    EXPECT_EQ(symbolString.text[5], *s) << "symbol " << *s;
    EXPECT_EQ(symbolString.text[6], *s) << "symbol " << *s;
  }
}

TEST_F(Detector, SymbolBufferKeepsRoomForThePaddingAndIsNeverOverrun) {
  clearSymbolString();
  SampleBlock silence{};
  for (int i = 0; i < 300; ++i) processVoiceBlock(silence);  // 600 symbols offered
  EXPECT_EQ(symbolString.count, kMaxSymbols);
  EXPECT_EQ(kMaxSymbols + 4 + 1, kSymbolBufferSize);
  terminateSymbolString();
  EXPECT_EQ(symbolString.text[kMaxSymbols], 0);
  EXPECT_EQ(std::string(symbolString.text), std::string(kMaxSymbols, '1'));
}

}  // namespace
