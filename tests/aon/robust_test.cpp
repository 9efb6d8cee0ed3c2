// The robust reading: its rules on window symbols (clean packets, shifted and partial
// packets, repeats, smeared edges, lost and added signals, ties, packets not trusted and the
// other refusals), the detector's measurements, and whole receptions of audio as PCM and
// through the codec, under steady sound, and everything that must give no number.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "aon/decoder.h"
#include "aon/robust.h"
#include "aon_support.h"
#include "exchange.h"

using namespace kestrun;

namespace {

using aontest::packetSignals;
using aontest::tonesOf;
using aontest::toneHz;

constexpr int kPer = 8;  // windows (5 ms hops) in a 40 ms signal

struct Reading {
  RobustResult result;
  RobustVerdict verdict;
  std::string trace;
};

Reading readSymbols(const std::string& windows) {
  static RobustTrace trace;
  Reading r;
  r.result = robustDecodeSymbols(windows, &trace, &r.verdict);
  r.trace.assign(trace.text, static_cast<size_t>(trace.length));
  return r;
}

// Window symbols of a sequence of signals, `per` windows each.
std::string windowsOf(const std::string& signals, int per = kPer) {
  std::string out;
  for (char s : signals) out.append(static_cast<size_t>(per), s);
  return out;
}

std::string packets(const std::string& number, char category, int count) {
  std::string signals;
  for (int i = 0; i < count; ++i) signals += packetSignals(number, category);
  return signals;
}

// ---- Rules, on window symbols ------------------------------------------------------------------

struct SymbolCase {
  const char* what;
  std::string windows;
  const char* number;  // nullptr: no number
  char category;
  RobustVerdict verdict;
};

std::vector<SymbolCase> symbolCases() {
  std::vector<SymbolCase> cases;
  const std::string four = packets("1234567", '1', 4);
  cases.push_back({"four clean packets", windowsOf(four), "1234567", '1', RobustVerdict::Found});
  cases.push_back({"the reception begins and ends inside packets",
                   windowsOf(packets("7654321", '3', 5)).substr(37, 260), "7654321", '3',
                   RobustVerdict::Found});
  cases.push_back({"repeat signals stand for the digit before them in reading order",
                   windowsOf(packets("1223345", '5', 4)), "1223345", '5', RobustVerdict::Found});
  cases.push_back({"a category equal to the last digit is sent as a repeat",
                   windowsOf(packets("1234567", '7', 4)), "1234567", '7', RobustVerdict::Found});
  cases.push_back({"one digit repeated, category alike", windowsOf(packets("0000000", '0', 4)),
                   "0000000", '0', RobustVerdict::Found});
  {
    // Signal lengths of 6..11 windows (30..55 ms), as with jitter.
    std::string w, s = packets("5550123", '2', 4);
    for (size_t i = 0; i < s.size(); ++i) w.append(6 + i % 6, s[i]);
    cases.push_back({"signals of 30 to 55 ms", w, "5550123", '2', RobustVerdict::Found});
  }
  {
    // At every change a window of no pair and one of a pair mixed from both signals.
    std::string w, s = packets("9081726", '4', 4);
    for (size_t i = 0; i < s.size(); ++i) {
      w.append(6, s[i]);
      w += '?';
      auto [a, b] = tonesOf(s[i]);
      w += a == 0 ? '7' : '1';  // shares no more than a tone with most signals
    }
    cases.push_back({"smeared edges", w, "9081726", '4', RobustVerdict::Found});
  }
  {
    // Two windows of some third pair at every change, as the codec makes of some changes.
    std::string w, s = packets("3141592", '6', 4);
    for (size_t i = 0; i < s.size(); ++i) {
      w.append(7, s[i]);
      w.append(2, s[i] == '6' ? '9' : '6');
    }
    cases.push_back({"a short stray pair at every change", w, "3141592", '6', RobustVerdict::Found});
  }
  {
    // Three packets between the first start and a last one, the two starts inside them not
    // heard (their windows read as the signals beside them, or as no pair): 24 signals
    // between two starts.
    std::string signals = packets("1234567", '9', 3) + "_";
    std::string w = windowsOf(signals);
    for (int lost : {9, 18})
      w.replace(static_cast<size_t>(lost * kPer), kPer,
                std::string(2, signals[static_cast<size_t>(lost - 1)]) + "????" +
                    std::string(2, signals[static_cast<size_t>(lost + 1)]));
    cases.push_back({"starts not heard between packets", w, "1234567", '9', RobustVerdict::Found});
  }
  {
    // A digit read as a start at each edge: the pieces beside such a start do not vote, as it
    // disagrees with its neighbour start. The packet of 1234567:1 is _1765432 1.
    cases.push_back({"a false start in the piece before the first start",
                     windowsOf("17_54321_17654321_17654321_1765"), "1234567", '1', RobustVerdict::Found});
    cases.push_back({"a false start in the piece after the last start",
                     windowsOf("54321_17654321_17654321_17_54"), "1234567", '1', RobustVerdict::Found});
  }
  {
    // A digit of the second packet not heard: that packet has 7 signals and does not vote.
    std::string w = windowsOf(four);
    w.replace(13 * kPer, kPer, std::string(kPer, '?'));
    cases.push_back({"a signal lost in one packet", w, "1234567", '1', RobustVerdict::Found});
  }
  {
    // Silence inside the second packet: each side is aligned to its own start.
    std::string w = windowsOf(four);
    w.replace(13 * kPer + 2, 12, std::string(12, '.'));
    cases.push_back({"silence across a signal", w, "1234567", '1', RobustVerdict::Found});
  }
  {
    // The repeat of 1123456:7 (_76543 2R1) read as '0' in five windows of nine: such a
    // signal fits '0' hardly better than 'R' and does not vote. One of four packets so is
    // outvoted; three of four leave the place heard clearly once only.
    for (int unclear : {1, 3}) {
      std::string signals = packets("1123456", '7', 4) + "_";
      std::string w;
      int seen = 0;
      for (char c : signals) w += c == 'R' && seen++ < unclear ? "0R0R0R0R0" : std::string(kPer, c);
      if (unclear == 1)
        cases.push_back({"one unclear signal among four", w, "1123456", '7', RobustVerdict::Found});
      else
        cases.push_back({"three unclear signals among four", w, nullptr, 0, RobustVerdict::Unconfirmed});
    }
  }
  {
    // 4338126:5 goes out as _5 6218 R34: the repeat after the 8 read as '0' (its 1500 Hz for
    // the repeat's 1700 Hz) in three packets of four. The vote alone would make it 4308126.
    std::string signals = packets("4338126", '5', 4) + "_";
    std::string w;
    int seen = 0;
    for (char c : signals) w += std::string(kPer, c == 'R' && seen++ < 3 ? '0' : c);
    cases.push_back({"the tone of the signal before standing in", w, nullptr, 0, RobustVerdict::CarriedTone});
  }
  cases.push_back({"two packets are enough", windowsOf(packets("2718281", '8', 2) + "_"), "2718281",
                   '8', RobustVerdict::Found});
  cases.push_back({"one packet alone is not", windowsOf(packetSignals("2718281", '8') + "_"), nullptr,
                   0, RobustVerdict::Unconfirmed});
  {
    // The same packet twice, but one digit differs: one vote each.
    std::string a = packetSignals("1234567", '1'), b = packetSignals("1234867", '1');
    cases.push_back({"two packets that disagree at a place", windowsOf(a + b + "_"), nullptr, 0,
                     RobustVerdict::Tie});
  }
  {
    // Two pieces after a start, each followed by silence: places 0..4 only.
    std::string piece = windowsOf(packetSignals("1234567", '1').substr(0, 6)) + std::string(20, '.');
    cases.push_back({"places never heard", piece + piece + piece, nullptr, 0, RobustVerdict::EmptyPlace});
  }
  {
    // Four packets whose category and last digit would win alike, _53.., _25.., _54.., _15..:
    // neither wins twice over, as no packet holds two equal neighbours.
    std::string s = "_53210987_25210987_54210987_15210987_";
    cases.push_back({"two equal neighbours do not both win", windowsOf(s), nullptr, 0,
                     RobustVerdict::Unconfirmed});
  }
  {
    // Two packets of 1123456:7 (_76543 2R1), the repeat unclear in the second: that place was
    // heard alike once only, however well the others were.
    std::string w;
    int seen = 0;
    for (char c : packets("1123456", '7', 2) + "_") w += c == 'R' && seen++ == 1 ? "0R0R0R0R0" : std::string(kPer, c);
    cases.push_back({"a place heard once among two packets", w, nullptr, 0, RobustVerdict::Unconfirmed});
  }
  {
    // The repeat of 1123456:7 heard as 0 (its 1700 Hz lost) in three packets of four.
    std::string w;
    int seen = 0;
    for (char c : packets("1123456", '7', 4) + "_") w += std::string(kPer, c == 'R' && seen++ > 0 ? '0' : c);
    cases.push_back({"a digit where a repeat was heard", w, nullptr, 0, RobustVerdict::FadedRepeat});
  }
  {
    // 1123456:7 is _76543 2R1, three packets. The repeat of the third heard as a signal of
    // 0 that holds the repeat's 1700 Hz in three of its windows in seven, as when the codec
    // has lost part of the 1700 Hz: over the three packets the 1700 Hz outweighs the 1500 Hz,
    // and the signal is the repeat, heard unclearly. A clean 0 there is another signal and
    // the place stays unconfirmed.
    for (bool faded : {true, false}) {
      std::string w;
      int seen = 0;
      for (char c : packets("1123456", '7', 3) + "_")
        w += c == 'R' && seen++ == 2 ? (faded ? "0R0R0R0R0" : std::string(kPer, '0')) : std::string(kPer, c);
      if (faded)
        cases.push_back({"a faded repeat heard as the digit of its 1300 Hz", w, "1123456", '7', RobustVerdict::Found});
      else
        cases.push_back({"a clean digit where two packets heard a repeat", w, nullptr, 0, RobustVerdict::Unconfirmed});
    }
  }
  {
    // 1223345:5 is _R54R 3R21. After four packets a piece that lost its 5: aligned to its
    // start, it puts a repeat on the 4's place. It is not trusted, and the 4 stands beside a
    // repeat, which the exchange never sends twice in a row, so it hides none.
    std::string w = windowsOf(packets("1223345", '5', 4) + "_R4R3R21");
    cases.push_back({"a repeat heard beside a repeat", w, "1223345", '5', RobustVerdict::Found});
  }
  {
    // 1234567:1 is _1765 4321. The first packet is wrong at the category, the 7 and the 4,
    // the second at the 4 alike; pieces after and before a silence hear the other places. The
    // first packet is not trusted, so the 4 was heard wrong once only.
    std::string w = windowsOf("_89650321_17650321_1765") + std::string(12, '.') + windowsOf("321_1765");
    cases.push_back({"a packet wrong at three places is not trusted", w, nullptr, 0, RobustVerdict::Unconfirmed});
    // Wrong at one place only, it is outvoted.
    w = windowsOf("_87654321_17654321_17654321_1765");
    cases.push_back({"a packet wrong at one place is outvoted", w, "1234567", '1', RobustVerdict::Found});
  }
  {
    // The 5 of each packet lasts 70 ms: two signals alike in part, or a sound over one.
    std::string w, s = packets("1234567", '1', 4) + "_";
    for (char c : s) w.append(c == '5' ? 14 : kPer, c);
    cases.push_back({"a signal much longer than the exchange sends", w, nullptr, 0, RobustVerdict::EmptyPlace});
  }
  cases.push_back({"a repeat as the first digit", windowsOf("_1765432R_1765432R_1765432R_"), nullptr, 0,
                   RobustVerdict::LeadingRepeat});
  cases.push_back({"digits without a start", windowsOf("12345678912345678912345678"), nullptr, 0,
                   RobustVerdict::NoPacket});
  cases.push_back({"silence", std::string(288, '.'), nullptr, 0, RobustVerdict::NoPacket});
  cases.push_back({"no pair anywhere", std::string(288, '?'), nullptr, 0, RobustVerdict::NoPacket});
  cases.push_back({"nothing at all", "", nullptr, 0, RobustVerdict::NoPacket});
  cases.push_back({"a pair held", std::string(288, '5'), nullptr, 0, RobustVerdict::NoPacket});
  cases.push_back({"the start pair held", std::string(288, '_'), nullptr, 0, RobustVerdict::NoPacket});
  return cases;
}

TEST(RobustRules, SymbolStrings) {
  for (const SymbolCase& c : symbolCases()) {
    Reading r = readSymbols(c.windows);
    EXPECT_EQ(r.verdict, c.verdict) << c.what << "\n" << r.trace;
    EXPECT_EQ(r.result.found, c.number != nullptr) << c.what;
    if (c.number) {
      EXPECT_STREQ(r.result.digits, c.number) << c.what;
      EXPECT_EQ(r.result.category, c.category) << c.what;
    } else {
      EXPECT_STREQ(r.result.digits, "") << c.what;
      EXPECT_EQ(r.result.category, 0) << c.what;
    }
  }
}

TEST(RobustRules, RandomSymbolsNeverMakeANumber) {
  // Random windows, and random signals of the code (40 ms each, no two alike in a row):
  // starts come by chance, but their packets do not repeat.
  std::mt19937 rng(12);
  const char* alphabet = "0123456789_R?.";
  for (int t = 0; t < 300; ++t) {
    std::string windows, signals;
    for (int w = 0; w < 288; ++w) windows += alphabet[rng() % 14];
    EXPECT_FALSE(readSymbols(windows).result.found) << windows;
    char last = 0;
    while (signals.size() < 36) {
      char s = "0123456789_R"[rng() % 12];
      if (s != last) signals += s;
      last = s;
    }
    EXPECT_FALSE(readSymbols(windowsOf(signals)).result.found) << signals;
  }
}

TEST(RobustRules, TraceShowsWhatWasHeard) {
  Reading r = readSymbols(windowsOf(packets("1234567", '1', 4)));
  EXPECT_NE(r.trace.find("   Windows (288, in time order):\r\n   ________11111111"), std::string::npos)
      << r.trace;
  EXPECT_NE(r.trace.find("   Signals: _8 18 78 68"), std::string::npos) << r.trace;
  // A signal that does not vote is marked.
  Reading unsure = readSymbols(windowsOf("_1234") + "0R0R0R0R0" + windowsOf("567_"));
  EXPECT_NE(unsure.trace.find(" 48 09? 58"), std::string::npos) << unsure.trace;
  EXPECT_NE(r.trace.find("     1:4\r\n"), std::string::npos) << r.trace;
  EXPECT_NE(r.trace.find("   Steady sound, dB of full scale: tones - - - - - -, other -\r\n   Reading: number\r\n"),
            std::string::npos)
      << r.trace;
  // A packet not trusted is counted apart.
  Reading dropped = readSymbols(windowsOf("_89650321_17650321_1765") + std::string(12, '.') + windowsOf("321_1765"));
  EXPECT_NE(dropped.trace.find(" packets, 1 dropped; category, then digits last to first):\r\n"), std::string::npos)
      << dropped.trace;
  // Near silence (the codec's output of a quiet line) shows as '.', noise as windows of no
  // pair; neither makes a signal.
  std::vector<int16_t> quiet(800), noise(800);
  std::mt19937 g(9);
  for (int16_t& q : quiet) q = static_cast<int16_t>(16 + g() % 7);
  std::normal_distribution<double> gauss(0, 2000);
  for (int16_t& v : noise) v = static_cast<int16_t>(std::lround(gauss(g)));
  static RobustDetector d;
  const std::pair<const std::vector<int16_t>*, char> shown[] = {{&quiet, '.'}, {&noise, '?'}};
  for (auto [audio, symbol] : shown) {
    robustReset(d);
    robustFeed(d, *audio);
    static RobustTrace t;
    robustDecode(d, &t);
    std::string text(t.text, static_cast<size_t>(t.length));
    EXPECT_NE(text.find("   " + std::string(19, symbol) + "\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("   Signals:\r\n"), std::string::npos) << text;
  }
  // The longest input keeps to the buffer.
  std::mt19937 rng(3);
  std::string many;
  for (int w = 0; w < 2 * kRobustMaxWindows; ++w) many += "0123456789_R"[rng() % 12];
  static RobustTrace trace;
  robustDecodeSymbols(many, &trace);
  EXPECT_LT(trace.length, kRobustTraceSize);
  EXPECT_EQ(std::strlen(trace.text), static_cast<size_t>(trace.length));
}

TEST(RobustRules, CallerIdTextAsTheDescribedDecoderLeavesIt) {
  RobustResult found = {true, "1234567", '1'};
  char text[21];
  robustCallerIdText(found, text, sizeof text);
  EXPECT_STREQ(text, "123-45-67:1");
  for (size_t i = 11; i < sizeof text; ++i) EXPECT_EQ(text[i], 0);
  RobustResult odd = {true, "12x4567", 'y'};
  robustCallerIdText(odd, text, sizeof text);
  EXPECT_STREQ(text, "12?-45-67:?");
  RobustResult none = {};
  std::memset(text, 'x', sizeof text);
  robustCallerIdText(none, text, sizeof text);
  for (char c : text) EXPECT_EQ(c, 0);
  std::memset(text, 'x', sizeof text);
  robustCallerIdText(found, text, 11);  // too small for the whole text: nothing half-written
  for (int i = 0; i < 11; ++i) EXPECT_EQ(text[i], 0);
  EXPECT_EQ(text[11], 'x');
}

// ---- The detector --------------------------------------------------------------------------------

std::vector<int16_t> toneAudio(const std::vector<double>& hz, double amplitude, int samples,
                               double phase = 0.3) {
  std::vector<int16_t> out(static_cast<size_t>(samples));
  for (int n = 0; n < samples; ++n) {
    double v = 0;
    for (double f : hz) v += amplitude * std::sin(2 * M_PI * f * n / 8000.0 + phase);
    out[static_cast<size_t>(n)] = static_cast<int16_t>(std::lround(v));
  }
  return out;
}

// The power of tone i in window w: its correlation's cosine and sine sums squared.
float tonePower(const RobustDetector& d, int w, int i) {
  return d.phasor[w][i] * d.phasor[w][i] + d.phasor[w][kRobustTones + i] * d.phasor[w][kRobustTones + i];
}

RobustDetector& detectorOf(const std::vector<int16_t>& audio, size_t chunk = kBlockSamples) {
  static RobustDetector detector;
  robustReset(detector);
  for (size_t at = 0; at < audio.size(); at += chunk)
    robustFeed(detector, std::span<const int16_t>(audio.data() + at, std::min(chunk, audio.size() - at)));
  return detector;
}

TEST(RobustDetector, EachToneFallsInItsOwnRowOnly) {
  for (int tone = 0; tone < kRobustTones; ++tone) {
    const RobustDetector& d = detectorOf(toneAudio({toneHz(tone)}, 1000, 800));
    ASSERT_EQ(d.count, 800 / kRobustHalfSamples - 1);  // a window every 40 samples after the first
    // The tones' rows see the samples through the high-pass, whose means fill over the first
    // 28 samples: the first window is not yet the tone alone.
    for (int w = 1; w < d.count; ++w) {
      for (int i = 0; i < kRobustTones; ++i) {
        if (i == tone)
          EXPECT_NEAR(tonePower(d, w, i), 40000.0 * 40000.0, 40000.0 * 40000.0 * 1e-3) << tone << " " << w;
        else
          EXPECT_LT(tonePower(d, w, i), 40000.0 * 40000.0 * 1e-6) << tone << " " << w << " " << i;
      }
      EXPECT_NEAR(d.energy[w], 40.0 * 1000 * 1000, 40.0 * 1000 * 1000 * 1e-3);
    }
  }
}

TEST(RobustDetector, AnySplitOfTheAudioMeasuresAlike) {
  auto audio = aontest::signalAudio(packets("1234567", '1', 2), 40, 5000);
  static RobustDetector whole;  // about 110 KB
  whole = detectorOf(audio);
  for (size_t chunk : {1, 7, 40, 41, 333, 5000}) {
    const RobustDetector& part = detectorOf(audio, chunk);
    ASSERT_EQ(part.count, whole.count) << chunk;
    EXPECT_EQ(std::memcmp(part.phasor, whole.phasor, sizeof(float) * 2 * kRobustTones * whole.count), 0) << chunk;
    EXPECT_EQ(std::memcmp(part.energy, whole.energy, sizeof(float) * whole.count), 0) << chunk;
  }
}

TEST(RobustDetector, KeepsItsWindowsAndDropsTheRest) {
  std::vector<int16_t> audio = toneAudio({1100, 1700}, 3000, (kRobustMaxWindows + 50) * kRobustHalfSamples);
  const RobustDetector& d = detectorOf(audio);
  EXPECT_EQ(d.count, kRobustMaxWindows);
  EXPECT_GT(tonePower(d, kRobustMaxWindows - 1, 2), 0);
}

TEST(RobustDetector, EnergyCountsFrom650HzAndTheSamplesAreKept) {
  // Below the lowest tone (700 Hz) is no signal: hum, its harmonics, a voice's low partials.
  for (double hz : {100.0, 300.0, 600.0}) {
    const RobustDetector& d = detectorOf(toneAudio({hz}, 8000, 800));
    for (int w = 0; w < d.count; ++w) EXPECT_LT(d.energy[w], 40.0 * 8000 * 8000 * 1e-4) << hz << " " << w;
  }
  std::vector<int16_t> audio = toneAudio({800, 1000}, 3000, 800);
  const RobustDetector& d = detectorOf(audio, 7);
  for (int w = 0; w < d.count; ++w) EXPECT_NEAR(d.energy[w], 80.0 * 3000 * 3000, 80.0 * 3000 * 3000 * 1e-3);
  EXPECT_EQ(std::memcmp(d.samples, audio.data(), audio.size() * sizeof(int16_t)), 0);
}

TEST(RobustDetector, DcOffsetIsNotEnergy) {
  std::vector<int16_t> audio = toneAudio({1300, 1500}, 2000, 800);
  for (int16_t& s : audio) s = static_cast<int16_t>(s + 5000);
  const RobustDetector& d = detectorOf(audio);
  for (int w = 0; w < d.count; ++w) EXPECT_NEAR(d.energy[w], 80.0 * 2000 * 2000, 80.0 * 2000 * 2000 * 1e-3);
}

// ---- Whole receptions ----------------------------------------------------------------------------

constexpr int kReceptionSamples = 72 * kBlockSamples;  // 1.44 s

// Through a fresh encoder and decoder, as from the modem.
std::vector<int16_t> throughCodec(const std::vector<int16_t>& audio) {
  std::vector<int16_t> out(audio.size() / kBlockSamples * kBlockSamples);
  gsm encoder = gsm_create(), decoder = gsm_create();
  for (size_t at = 0; at + kBlockSamples <= audio.size(); at += kBlockSamples) {
    gsm_signal block[kBlockSamples];
    std::memcpy(block, audio.data() + at, sizeof block);
    gsm_byte frame[kGsmFrameBytes];
    gsm_encode(encoder, block, frame);
    gsm_decode(decoder, frame, out.data() + at);
  }
  gsm_destroy(encoder);
  gsm_destroy(decoder);
  return out;
}

RobustResult readAudio(const std::vector<int16_t>& audio, RobustTrace* trace = nullptr) {
  return robustDecode(detectorOf(audio), trace);
}

std::vector<int16_t> exchangeReply(const linesim::AonReplyParams& p, int skip, int offset) {
  auto audio = linesim::synthesizeAonReply(p, (kReceptionSamples + skip) / 8.0 + 1, offset);
  audio.erase(audio.begin(), audio.begin() + skip);
  audio.resize(kReceptionSamples);
  return audio;
}

TEST(RobustReception, ExchangeRepliesAsPcmAndThroughTheCodec) {
  struct Case {
    const char* number;
    int category;
    double snrDb, jitter, freqOffset, twistDb;
    int skip, offset;  // samples into the reply; silence before it
    double levelDb = -10;
  };
  const Case cases[] = {
      {"1234567", 1, 100, 0, 0, 0, 0, 0},
      {"1234567", 1, 100, 0, 0, 0, 0, 1},
      {"1234567", 1, 100, 0, 0, 0, 0, 39},
      {"1234567", 1, 100, 0, 0, 0, 0, 79},
      {"9876543", 0, 40, 0.1, 0.015, 3, 1000, 40},
      {"5550000", 5, 20, 0.1, -0.015, 3, 2100, 17},
      {"2468024", 9, 10, 0.1, 0.015, 0, 2879, 63},
      {"1122334", 4, 15, 0, -0.015, 3, 555, 5},
      {"7000007", 7, 30, 0.1, 0, 0, 1234, 12, -45},  // a quiet line
  };
  for (const Case& c : cases) {
    linesim::AonReplyParams p;
    p.number = c.number;
    p.category = c.category;
    p.snrDb = c.snrDb;
    p.jitter = c.jitter;
    p.freqOffset = c.freqOffset;
    p.twistDb = c.twistDb;
    p.levelDb = c.levelDb;
    p.seed = 77;
    auto pcm = exchangeReply(p, c.skip, c.offset);
    for (bool codec : {false, true}) {
      static RobustTrace trace;
      RobustResult r = readAudio(codec ? throughCodec(pcm) : pcm, &trace);
      ASSERT_TRUE(r.found) << c.number << (codec ? " GSM" : " PCM") << "\n" << trace.text;
      EXPECT_STREQ(r.digits, c.number);
      EXPECT_EQ(r.category, '0' + c.category);
    }
  }
}

TEST(RobustReception, TonesOffTheirFrequencies) {
  // The exchange's clock a few percent off, the higher tone of each pair weaker: through the
  // codec, the strong tone's leak into the bins beside it, measured at the tones' own
  // frequencies, would stand beside the weak one like a third tone. The reading measures the
  // offset and takes the tones apart at the offset frequencies.
  struct Case {
    const char* number;
    int category;
    double freqOffset, twistDb;
    uint32_t seed;  // of the noise and the signals' lengths
  };
  const Case cases[] = {
      {"2718281", 8, 0.03, 6, 1},    {"3141592", 6, -0.03, 6, 3}, {"1123581", 3, 0.025, 4.5, 2},
      {"9990001", 2, -0.035, 3, 1}, {"5550123", 4, 0.03, 4.5, 2},
  };
  for (const Case& c : cases) {
    linesim::AonReplyParams p;
    p.number = c.number;
    p.category = c.category;
    p.snrDb = 30;
    p.jitter = 0.1;
    p.freqOffset = c.freqOffset;
    p.twistDb = c.twistDb;
    p.seed = c.seed;
    static RobustTrace trace;
    RobustResult r = readAudio(throughCodec(exchangeReply(p, 700, 30)), &trace);
    const std::string text = trace.text;
    const size_t at = text.find("   Tones off their frequencies by ");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NEAR(std::atof(text.c_str() + at + 34), 100 * c.freqOffset, 0.3) << text;
    EXPECT_TRUE(r.found) << c.number << "\n" << text;
    EXPECT_STREQ(r.digits, r.found ? c.number : "") << c.number;
    EXPECT_EQ(r.category, r.found ? '0' + c.category : 0) << c.number;
  }
}

TEST(RobustReception, SteadySoundIsTakenOutBeforeThePairsAreWeighed) {
  // Louder than each tone of the reply, through the whole reception: a tone (the dial tone's
  // 425 Hz, the request's 500 Hz, 1000 Hz between two tones of the code) or mains hum. The
  // share of a pair in a window's energy alone would put every window below the cut.
  struct Case {
    const char* what;
    double hz;      // 0: hum at 50 Hz
    double db;      // against one tone of the reply
    bool harmonics; // the hum's odd harmonics 1/n and even ones 1/2n up to 3.4 kHz
  };
  const Case cases[] = {
      {"425 Hz", 425, 6, false}, {"500 Hz", 500, 6, false}, {"1000 Hz", 1000, 6, false},
      {"1000 Hz louder", 1000, 10, false}, {"hum", 0, 10, false}, {"hum and harmonics", 0, 6, true},
      {"louder hum and harmonics", 0, 10, true},
  };
  linesim::AonReplyParams p;
  p.number = "5550000";
  p.category = 5;
  p.levelDb = -20;
  p.snrDb = 30;
  p.jitter = 0.1;
  p.seed = 31;
  const std::vector<int16_t> reply = exchangeReply(p, 1234, 17);
  const double tone = 32767 * std::pow(10.0, -20 / 20.0);
  for (const Case& c : cases) {
    std::vector<int16_t> audio = reply;
    for (size_t n = 0; n < audio.size(); ++n) {
      double v = 0, a = tone * std::pow(10.0, c.db / 20);
      if (c.hz > 0) {
        v = a * std::sin(2 * M_PI * c.hz * n / 8000.0 + 1.0);
      } else {
        double sum = 0, power = 0;
        for (int h = 1; h <= (c.harmonics ? 68 : 1); ++h) {
          double weight = h % 2 ? 1.0 / h : 0.5 / h;
          sum += weight * std::sin(2 * M_PI * 50 * h * n / 8000.0 + h);
          power += weight * weight;
        }
        v = a * sum / std::sqrt(power);
      }
      audio[n] = static_cast<int16_t>(std::lround(std::clamp(audio[n] + v, -32768.0, 32767.0)));
    }
    for (bool codec : {false, true}) {
      static RobustTrace trace;
      RobustResult r = readAudio(codec ? throughCodec(audio) : audio, &trace);
      ASSERT_TRUE(r.found) << c.what << (codec ? " GSM" : " PCM") << "\n" << trace.text;
      EXPECT_STREQ(r.digits, "5550000") << c.what;
      EXPECT_EQ(r.category, '5') << c.what;
      if (c.hz == 1000 && c.db == 6 && !codec) {
        EXPECT_NE(std::string(trace.text).find(", 1000 Hz -14, other "), std::string::npos) << trace.text;
      }
    }
  }
}

TEST(RobustReception, ADigitWithSomeRepeatToneInOnePacket) {
  // 1234506:7 is _7605 4321, no repeat in it. Some 1700 Hz through the 0 of one packet (at
  // 0.6 of its tones) makes that signal maybe a repeat whose 1700 Hz faded; summed over the
  // four packets the 1700 Hz is far below the 1500 Hz, and the place is the 0. Through three
  // packets of four it would be the 0 of one packet only.
  const std::string signals = packets("1234506", '7', 4) + "_";
  for (int through : {1, 3}) {
    std::vector<int16_t> audio;
    int zeros = 0;
    for (char c : signals) {
      auto [a, b] = tonesOf(c);
      std::vector<double> hz = {toneHz(a), toneHz(b)};
      auto sig = toneAudio(hz, 5000, kPer * kRobustHalfSamples, 0.0);
      if (c == '0' && zeros++ < through) {
        auto high = toneAudio({1700}, 3000, kPer * kRobustHalfSamples, 0.0);
        for (size_t n = 0; n < sig.size(); ++n) sig[n] = static_cast<int16_t>(sig[n] + high[n]);
      }
      audio.insert(audio.end(), sig.begin(), sig.end());
    }
    static RobustTrace trace;
    RobustVerdict verdict;
    RobustResult r = robustDecode(detectorOf(audio), &trace, &verdict);
    if (through == 1) {
      ASSERT_TRUE(r.found) << trace.text;
      EXPECT_STREQ(r.digits, "1234506");
      EXPECT_NE(std::string(trace.text).find("  (1700 Hz 0.15 of the digit's tone)"), std::string::npos) << trace.text;
    } else {
      EXPECT_FALSE(r.found) << trace.text;
    }
  }
}

TEST(RobustReception, AThirdToneThatMakesNoSignalWithThePair) {
  // 1238567:4 is _4765 8321, three packets; through the 8 (900 + 1500 Hz) of two of them a
  // third tone at 0.6 of its pair. 1700 Hz makes no signal with either tone, so the 8 cannot
  // be another signal under it; 700 Hz would make a 1 or a 7, and those two 8s do not vote.
  const std::string signals = packets("1238567", '4', 3) + "_";
  for (double third : {1700.0, 700.0}) {
    std::vector<int16_t> audio;
    int eights = 0;
    for (char c : signals) {
      auto [a, b] = tonesOf(c);
      auto sig = toneAudio({toneHz(a), toneHz(b)}, 5000, kPer * kRobustHalfSamples, 0.0);
      if (c == '8' && eights++ < 2) {
        auto extra = toneAudio({third}, 3000, kPer * kRobustHalfSamples, 0.0);
        for (size_t n = 0; n < sig.size(); ++n) sig[n] = static_cast<int16_t>(sig[n] + extra[n]);
      }
      audio.insert(audio.end(), sig.begin(), sig.end());
    }
    static RobustTrace trace;
    RobustResult r = robustDecode(detectorOf(audio), &trace);
    EXPECT_EQ(r.found, third == 1700) << third << "\n" << trace.text;
    EXPECT_STREQ(r.digits, third == 1700 ? "1238567" : "") << third;
  }
}

TEST(RobustReception, SmearedChangesAndAReplyThatEnds) {
  // Each change of signal as a 5 ms cross-fade of the two.
  std::string signals = packets("3141592", '6', 4);
  std::vector<int16_t> fade;
  std::vector<int16_t> previous;
  for (char s : signals) {
    auto [a, b] = tonesOf(s);
    auto sig = toneAudio({toneHz(a), toneHz(b)}, 5000, 320, 0.0);
    for (int k = 0; k < 40 && !previous.empty(); ++k) {
      double x = k / 40.0;
      fade[fade.size() - 40 + static_cast<size_t>(k)] =
          static_cast<int16_t>(std::lround((1 - x) * fade[fade.size() - 40 + k] + x * sig[static_cast<size_t>(k)]));
    }
    fade.insert(fade.end(), sig.begin() + (previous.empty() ? 0 : 40), sig.end());
    previous = sig;
  }
  RobustResult r = readAudio(fade);
  EXPECT_TRUE(r.found);
  EXPECT_STREQ(r.digits, "3141592");
  // The reply stops after 1.1 s: the codec's tail after it adds no signal.
  linesim::AonReplyParams p;
  p.number = "8005553";
  p.category = 2;
  p.snrDb = 30;
  auto audio = exchangeReply(p, 300, 0);
  std::fill(audio.begin() + 8800, audio.end(), 0);
  for (bool codec : {false, true}) {
    RobustResult e = readAudio(codec ? throughCodec(audio) : audio);
    EXPECT_TRUE(e.found) << codec;
    EXPECT_STREQ(e.digits, "8005553") << codec;
  }
}

TEST(RobustReception, NoNumberFromWhatIsNoReply) {
  struct Case {
    std::string what;
    std::vector<int16_t> audio;
  };
  std::vector<Case> cases;
  cases.push_back({"silence", std::vector<int16_t>(kReceptionSamples, 0)});
  {
    std::mt19937 rng(5);
    for (double rms : {3000.0, 300.0}) {
      std::normal_distribution<double> g(0, rms);
      std::vector<int16_t> noise(kReceptionSamples);
      for (int16_t& s : noise) s = static_cast<int16_t>(std::lround(std::clamp(g(rng), -32768.0, 32767.0)));
      cases.push_back({"noise " + std::to_string(rms), noise});
    }
  }
  for (double hz : {500.0, 700.0, 900.0, 1000.0, 1100.0, 1300.0, 1500.0, 1700.0, 2700.0})
    cases.push_back({"tone " + std::to_string(hz), toneAudio({hz}, 8000, kReceptionSamples)});
  for (int a = 0; a < kRobustTones; ++a)
    for (int b = a + 1; b < kRobustTones; ++b)
      cases.push_back({"pair " + std::to_string(a) + "+" + std::to_string(b),
                       toneAudio({toneHz(a), toneHz(b)}, 6000, kReceptionSamples)});
  for (const Case& c : cases)
    for (bool codec : {false, true}) {
      static RobustTrace trace;
      RobustResult r = readAudio(codec ? throughCodec(c.audio) : c.audio, &trace);
      EXPECT_FALSE(r.found) << c.what << (codec ? " GSM" : " PCM") << "\n" << trace.text;
    }
}

}  // namespace
