// Caller-number readings side by side: the original detector and decoder, and the robust
// reading, on the same receptions of random numbers and categories from the simulated
// exchange, through the GSM codec (encoded as the modem does, decoded as Kestrun does) and
// as plain PCM (a modem without the codec), over a grid of noise, signal-length jitter,
// frequency offset and twist; then an adversarial set, and the CPU per second of audio.
//
//   bench_aon [TRIALS] [--cells]   (TRIALS receptions per condition, default 300;
//                                   --cells prints every condition, not only the rows)
#include <gsm.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "aon/decoder.h"
#include "aon/request.h"
#include "calls/caller.h"
#include "aon/detector.h"
#include "aon/robust.h"
#include "exchange.h"
#include "voice/pcm.h"
#include "platform/platform.h"

using namespace kestrun;

namespace {

constexpr int kReceptionFrames = 72;  // 26.2 ticks of 18.2 a second: 1.44 s
constexpr int kReceptionSamples = kReceptionFrames * kBlockSamples;
constexpr double kPi = 3.14159265358979323846;

// What a reading makes of a reception: the identity text "ddd-dd-dd:c", empty for none.
using Identity = std::array<char, 12>;
using Blocks = std::vector<SampleBlock>;

// ---- The original reading: all the bench uses of it ----------------------------------------

using OriginalSymbols = SymbolString;

// Its detector over blocks[first, first + count).
void originalDetect(const Blocks& blocks, size_t first, size_t count, OriginalSymbols& out) {
  ToneDetector detector;
  startDetector(&detector);
  for (size_t i = first; i < first + count && i < blocks.size(); ++i) stepDetector(&detector, blocks[i]);
  out = detector.heard;
}

// Its decoder: a function of the symbols heard.
Identity originalDecode(const OriginalSymbols& symbols) {
  Identity id{};
  callerIdentity(decodeCallerNumber(symbols, false), id.data(), id.size());
  return id;
}

Identity originalReading(const Blocks& blocks) {
  OriginalSymbols symbols;
  originalDetect(blocks, 0, blocks.size(), symbols);
  return originalDecode(symbols);
}

// ---- The robust reading ---------------------------------------------------------------------

Identity robustReading(const Blocks& blocks) {
  static RobustDetector detector;
  robustReset(detector);
  for (const SampleBlock& b : blocks) robustFeedBlock(detector, b);
  Identity id{};
  robustCallerIdText(robustDecode(detector), id.data(), id.size());
  return id;
}

enum Reading { kOriginal, kRobust, kReadings };
enum Path { kGsm, kPcm, kUlaw, kPaths };
const char* const kReadingName[kReadings] = {"original", "robust"};
const char* const kPathName[kPaths] = {"GSM", "PCM", "ULAW"};
const char* const kPathTitle[kPaths] = {"through GSM", "PCM, no codec", "mu-law (a V.253 modem at 115200)"};

Identity readWith(Reading r, const Blocks& blocks) {
  return r == kOriginal ? originalReading(blocks) : robustReading(blocks);
}

// right: the whole number and category; partial: right but with '?' places; none:
// no number; wrong: some place shows a wrong digit.
enum Outcome { kRight, kPartial, kNone, kWrong, kOutcomes };

Outcome judge(const Identity& id, const char* expected) {
  if (!id[0]) return kNone;
  if (!expected) return kWrong;  // there was no number to find
  bool unknown = false;
  for (int i = 0; i < 11; ++i) {
    if (id[static_cast<size_t>(i)] == '?') {
      unknown = true;
      continue;
    }
    if (id[static_cast<size_t>(i)] != expected[i]) return kWrong;
  }
  return unknown ? kPartial : kRight;
}

// Audio into blocks as it reaches Kestrun: through a fresh GSM encoder and decoder (a
// modem and a call's codec), as it is, or through G.711 mu-law (a V.253 modem's format).
Blocks toBlocks(const std::vector<int16_t>& audio, Path path) {
  Blocks blocks(audio.size() / kBlockSamples);
  gsm encoder = path == kGsm ? gsm_create() : nullptr;
  gsm decoder = path == kGsm ? gsm_create() : nullptr;
  for (size_t f = 0; f < blocks.size(); ++f) {
    const int16_t* at = audio.data() + f * kBlockSamples;
    if (path == kPcm) {
      std::memcpy(blocks[f].data(), at, sizeof(SampleBlock));
      continue;
    }
    if (path == kUlaw) {
      for (int i = 0; i < kBlockSamples; ++i) blocks[f][i] = ulawToLinear(linearToUlaw(at[i]));
      continue;
    }
    gsm_signal block[kBlockSamples];
    std::memcpy(block, at, sizeof block);
    gsm_byte frame[kGsmFrameBytes];
    gsm_encode(encoder, block, frame);
    gsm_decode(decoder, frame, blocks[f].data());
  }
  if (encoder) gsm_destroy(encoder);
  if (decoder) gsm_destroy(decoder);
  return blocks;
}

struct Tally {
  long n[kReadings][kPaths][kOutcomes] = {};
  void add(const Tally& o) {
    for (int r = 0; r < kReadings; ++r)
      for (int p = 0; p < kPaths; ++p)
        for (int k = 0; k < kOutcomes; ++k) n[r][p][k] += o.n[r][p][k];
  }
  long total(int r, int p) const {
    long t = 0;
    for (long v : n[r][p]) t += v;
    return t;
  }
  double rightPercent(int r, int p) const {
    long t = total(r, p);
    return t ? 100.0 * n[r][p][kRight] / t : 0;
  }
};

// One reception through both paths and both readings.
void receive(const std::vector<int16_t>& audio, const char* expected, Tally& tally) {
  for (int p = 0; p < kPaths; ++p) {
    Blocks blocks = toBlocks(audio, static_cast<Path>(p));
    for (int r = 0; r < kReadings; ++r)
      ++tally.n[r][p][judge(readWith(static_cast<Reading>(r), blocks), expected)];
  }
}

std::string expectedText(const linesim::AonReplyParams& p) {
  char text[16];
  std::snprintf(text, sizeof text, "%.3s-%.2s-%.2s:%d", p.number.c_str(), p.number.c_str() + 3,
                p.number.c_str() + 5, p.category);
  return text;
}

// The reply from `skip` samples in, `offset` samples of silence first, for one reception;
// `replyMs` of it (then silence) when given.
std::vector<int16_t> replyAudio(const linesim::AonReplyParams& p, int skip, int offset,
                                double replyMs = 0) {
  double ms = (kReceptionSamples + skip) / 8.0 + 1;
  std::vector<int16_t> audio = linesim::synthesizeAonReply(p, ms, offset);
  audio.erase(audio.begin(), audio.begin() + skip);
  audio.resize(kReceptionSamples);
  if (replyMs > 0) {
    size_t keep = static_cast<size_t>(replyMs * 8);
    for (size_t i = keep; i < audio.size(); ++i) audio[i] = 0;
  }
  return audio;
}

linesim::AonReplyParams randomReply(std::mt19937& rng) {
  linesim::AonReplyParams p;
  p.number.clear();
  for (int d = 0; d < 7; ++d) p.number += static_cast<char>('0' + rng() % 10);
  p.category = static_cast<int>(rng() % 10);
  p.seed = rng() | 1;
  return p;
}

// ---- The grid ---------------------------------------------------------------------------------

struct Condition {
  double snrDb, jitter, freqOffset, twistDb;
};

constexpr int kLabelWidth = 34;

void printHeader(const char* first) {
  std::printf("%-*s", kLabelWidth, "");
  for (int p = 0; p < kPaths; ++p) std::printf(" | %-49s", kPathTitle[p]);
  std::printf("\n%-*s", kLabelWidth, "");
  for (int p = 0; p < kPaths; ++p)
    for (int r = 0; r < kReadings; ++r) std::printf("%s %-24s", r == 0 ? " |" : "", kReadingName[r]);
  std::printf("\n%-*s", kLabelWidth, first);
  for (int p = 0; p < kPaths; ++p)
    for (int r = 0; r < kReadings; ++r)
      std::printf("%s %8s %5s %4s %4s", r == 0 ? " |" : "", "right", "wrong", "part", "none");
  std::printf("\n");
}

void printCounts(const char* label, const Tally& t) {
  std::printf("%-*s", kLabelWidth, label);
  for (int p = 0; p < kPaths; ++p)
    for (int r = 0; r < kReadings; ++r)
      std::printf("%s %7.2f%% %5ld %4ld %4ld", r == 0 ? " |" : "", t.rightPercent(r, p),
                  t.n[r][p][kWrong], t.n[r][p][kPartial], t.n[r][p][kNone]);
  std::printf("\n");
}

void runGrid(int trials, bool cells) {
  std::vector<Condition> grid;
  for (double snr : {40.0, 30.0, 20.0, 15.0, 10.0})
    for (double jitter : {0.0, 0.10})
      for (double offset : {0.0, 0.015, -0.015})
        for (double twist : {0.0, 3.0}) grid.push_back({snr, jitter, offset, twist});

  std::printf("Grid: %d receptions of 1.44 s per condition, %zu conditions; random number,\n"
              "category, seed, start point in the reply (0..360 ms) and offset against the\n"
              "10 ms windows. Tone level -10 dB each; jitter: each signal's length varies by up\n"
              "to that much; twist: the higher tone weaker. right: number and category right\n"
              "(percent); wrong: some place shows a wrong digit; part: right but with '?'\n"
              "places; none: no number (counts).\n\n",
              trials, grid.size());
  printHeader(cells ? "SNR  jitter offset twist" : "SNR dB");
  std::mt19937 rng(20261223);
  Tally all, row;
  std::vector<Tally> perCell(grid.size());
  auto started = std::chrono::steady_clock::now();
  for (size_t c = 0; c < grid.size(); ++c) {
    const Condition& cond = grid[c];
    for (int t = 0; t < trials; ++t) {
      linesim::AonReplyParams p = randomReply(rng);
      p.snrDb = cond.snrDb;
      p.jitter = cond.jitter;
      p.freqOffset = cond.freqOffset;
      p.twistDb = cond.twistDb;
      int skip = static_cast<int>(rng() % 2880);  // anywhere in the first packet
      int offset = static_cast<int>(rng() % 80);  // against the windows
      receive(replyAudio(p, skip, offset), expectedText(p).c_str(), perCell[c]);
    }
    if (cells) {
      char label[64];
      std::snprintf(label, sizeof label, "%3.0f %5.0f%% %+5.1f%% %3.0f dB", cond.snrDb,
                    cond.jitter * 100, cond.freqOffset * 100, cond.twistDb);
      printCounts(label, perCell[c]);
    }
    row.add(perCell[c]);
    if (c + 1 == grid.size() || grid[c + 1].snrDb != cond.snrDb) {
      char label[32];
      std::snprintf(label, sizeof label, cells ? "%.0f dB, all" : "%.0f", cond.snrDb);
      printCounts(label, row);
      all.add(row);
      row = Tally{};
    }
    std::fflush(stdout);
  }
  printCounts("whole grid", all);
  std::printf("\nWorst condition (lowest right):\n");
  for (int p = 0; p < kPaths; ++p)
    for (int r = 0; r < kReadings; ++r) {
      size_t worst = 0;
      for (size_t c = 1; c < grid.size(); ++c)
        if (perCell[c].rightPercent(r, p) < perCell[worst].rightPercent(r, p)) worst = c;
      const Condition& w = grid[worst];
      const Tally& t = perCell[worst];
      std::printf("  %-3s %-9s  %7.2f%% right, %ld wrong, %ld part, %ld none  at SNR %.0f dB, "
                  "jitter %.0f%%, offset %+.1f%%, twist %.0f dB\n",
                  kPathName[p], kReadingName[r], t.rightPercent(r, p), t.n[r][p][kWrong],
                  t.n[r][p][kPartial], t.n[r][p][kNone], w.snrDb, w.jitter * 100,
                  w.freqOffset * 100, w.twistDb);
    }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("  (%ld receptions, each read %d ways, in %.1f s)\n", all.total(0, 0), int{kReadings} * int{kPaths}, wall);
}

// ---- The adversarial set ----------------------------------------------------------------------

// Gaussian noise of the given RMS, from a seeded generator.
void addNoise(std::vector<double>& mix, double rms, std::mt19937& rng) {
  std::normal_distribution<double> g(0.0, rms);
  for (double& v : mix) v += g(rng);
}

void addTone(std::vector<double>& mix, double hz, double amplitude, double phase) {
  for (size_t i = 0; i < mix.size(); ++i) mix[i] += amplitude * std::sin(2 * kPi * hz * i / 8000.0 + phase);
}

std::vector<int16_t> toSamples(const std::vector<double>& mix) {
  std::vector<int16_t> out(mix.size());
  for (size_t i = 0; i < mix.size(); ++i) {
    long v = std::lround(mix[i]);
    out[i] = static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
  }
  return out;
}

double fromDb(double db) { return 32767.0 * std::pow(10.0, db / 20.0); }

struct Adversary {
  const char* name;
  bool hasNumber;  // a number was sent: right or none are both acceptable, wrong is not
  int trials;
  // Audio of trial t; `expected` receives the number's text when hasNumber.
  std::function<std::vector<int16_t>(std::mt19937&, int, std::string&)> make;
};

std::vector<Adversary> adversaries() {
  std::vector<Adversary> set;
  set.push_back({"silence", false, 1, [](std::mt19937&, int, std::string&) {
                   return std::vector<int16_t>(kReceptionSamples, 0);
                 }});
  set.push_back({"white noise -10..-50 dB", false, 200, [](std::mt19937& rng, int, std::string&) {
                   std::vector<double> mix(kReceptionSamples, 0.0);
                   addNoise(mix, fromDb(-10.0 - 40.0 * (rng() % 1000) / 1000.0), rng);
                   return toSamples(mix);
                 }});
  set.push_back({"one tone 300..3400 Hz", false, 300, [](std::mt19937& rng, int, std::string&) {
                   std::vector<double> mix(kReceptionSamples, 0.0);
                   // The six tones and 500 Hz (the request) more often than the rest.
                   static const double kHz[] = {500, 700, 900, 1100, 1300, 1500, 1700};
                   double hz = rng() % 2 ? kHz[rng() % 7] : 300 + rng() % 3100;
                   addTone(mix, hz, fromDb(-6.0 - 30.0 * (rng() % 100) / 100.0), rng() % 628 / 100.0);
                   addNoise(mix, fromDb(-50), rng);
                   return toSamples(mix);
                 }});
  set.push_back({"one tone pair held", false, 300, [](std::mt19937& rng, int, std::string&) {
                   std::vector<double> mix(kReceptionSamples, 0.0);
                   int a = static_cast<int>(rng() % 6), b = static_cast<int>(rng() % 5);
                   if (b >= a) ++b;
                   double level = fromDb(-10.0 - 20.0 * (rng() % 100) / 100.0);
                   addTone(mix, 700 + 200 * a, level, rng() % 628 / 100.0);
                   addTone(mix, 700 + 200 * b, level, rng() % 628 / 100.0);
                   addNoise(mix, fromDb(-45), rng);
                   return toSamples(mix);
                 }});
  set.push_back({"random signals, no packets", false, 300, [](std::mt19937& rng, int, std::string&) {
                   // Signals of the code 40 ms each in random order, no two alike in a row.
                   std::vector<double> mix(kReceptionSamples, 0.0);
                   static const int kMasks[12][2] = {{3, 4}, {0, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3},
                                                     {2, 3}, {0, 4}, {1, 4}, {2, 4}, {2, 5}, {3, 5}};
                   int last = -1;
                   for (size_t at = 0; at < mix.size(); at += 320) {
                     int s;
                     do s = static_cast<int>(rng() % 12); while (s == last);
                     last = s;
                     for (size_t i = at; i < at + 320 && i < mix.size(); ++i)
                       mix[i] = fromDb(-10) * (std::sin(2 * kPi * (700 + 200 * kMasks[s][0]) * i / 8000.0) +
                                               std::sin(2 * kPi * (700 + 200 * kMasks[s][1]) * i / 8000.0));
                   }
                   addNoise(mix, fromDb(-40), rng);
                   return toSamples(mix);
                 }});
  auto cut = [](double minMs, double maxMs, bool lateStart) {
    return [=](std::mt19937& rng, int, std::string& expected) {
      linesim::AonReplyParams p = randomReply(rng);
      p.snrDb = 20 + rng() % 20;
      p.jitter = 0.1;
      expected = expectedText(p);
      double ms = minMs + (maxMs - minMs) * (rng() % 1000) / 1000.0;
      int skip = static_cast<int>(rng() % 2880);
      std::vector<int16_t> audio = replyAudio(p, skip, static_cast<int>(rng() % 80), lateStart ? 0 : ms);
      if (lateStart) {  // silence first, then the reply from its start
        size_t silent = static_cast<size_t>(ms * 8);
        audio.insert(audio.begin(), silent, 0);
        audio.resize(kReceptionSamples);
      }
      return audio;
    };
  };
  set.push_back({"truncated: 40..350 ms of reply", true, 300, cut(40, 350, false)});
  set.push_back({"signal then silence: 0.35..1 s", true, 300, cut(350, 1000, false)});
  set.push_back({"silence then signal: 0.4..1.1 s", true, 300, cut(400, 1100, true)});
  set.push_back({"quiet reply: tones at -30..-45 dB", true, 300,
                 [](std::mt19937& rng, int, std::string& expected) {
                   linesim::AonReplyParams p = randomReply(rng);
                   p.levelDb = -30.0 - rng() % 16;
                   p.snrDb = 20 + rng() % 20;
                   p.jitter = 0.1;
                   expected = expectedText(p);
                   return replyAudio(p, static_cast<int>(rng() % 2880), static_cast<int>(rng() % 80));
                 }});
  set.push_back({"one digit repeated, every category", true, 300,
                 [](std::mt19937& rng, int trial, std::string& expected) {
                   // Every digit with every category, three times each.
                   linesim::AonReplyParams p = randomReply(rng);
                   p.number = std::string(7, static_cast<char>('0' + trial % 10));
                   p.category = trial / 10 % 10;
                   p.snrDb = 10 + rng() % 30;
                   p.jitter = rng() % 2 ? 0.1 : 0.0;
                   p.freqOffset = (static_cast<int>(rng() % 3) - 1) * 0.015;
                   p.twistDb = rng() % 2 ? 3.0 : 0.0;
                   expected = expectedText(p);
                   return replyAudio(p, static_cast<int>(rng() % 2880), static_cast<int>(rng() % 80));
                 }});
  return set;
}

void runAdversaries() {
  std::printf("\nAdversarial set (1.44 s each). Without a number any number is wrong; with one,\n"
              "wrong counts the receptions that showed a wrong digit.\n\n");
  printHeader("case");
  std::mt19937 rng(7);
  for (const Adversary& a : adversaries()) {
    Tally t;
    for (int i = 0; i < a.trials; ++i) {
      std::string expected;
      std::vector<int16_t> audio = a.make(rng, i, expected);
      receive(audio, a.hasNumber ? expected.c_str() : nullptr, t);
    }
    printCounts(a.name, t);
    std::fflush(stdout);
  }
}

// ---- CPU ----------------------------------------------------------------------------------------

double cpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Least CPU time of a few runs of `work`: the others were disturbed by the machine.
double leastOf(int runs, const std::function<void()>& work) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    double t0 = cpuSeconds();
    work();
    double t = cpuSeconds() - t0;
    if (t < best) best = t;
  }
  return best;
}

void costPerSecond() {
  // 200 s of reply audio, encoded once; GSM decoding and each detector timed alone, the
  // detectors restarted for every reception of 72 frames as in a call.
  linesim::AonReplyParams p;
  p.snrDb = 20;
  p.jitter = 0.1;
  const int frames = 10000;
  std::vector<int16_t> audio = linesim::synthesizeAonReply(p, frames * 20.0 + 1, 0);
  std::vector<gsm_byte> coded(static_cast<size_t>(frames) * kGsmFrameBytes);
  gsm encoder = gsm_create();
  for (int f = 0; f < frames; ++f)
    gsm_encode(encoder, audio.data() + f * kBlockSamples, coded.data() + f * kGsmFrameBytes);
  gsm_destroy(encoder);
  Blocks blocks(frames);

  double decodeS = leastOf(5, [&] {
    gsm decoder = gsm_create();
    for (int f = 0; f < frames; ++f) gsm_decode(decoder, coded.data() + f * kGsmFrameBytes, blocks[f].data());
    gsm_destroy(decoder);
  });
  OriginalSymbols symbols;
  double originalS = leastOf(5, [&] {
    for (int f = 0; f < frames; f += kReceptionFrames) originalDetect(blocks, f, kReceptionFrames, symbols);
  });
  static RobustDetector detector;
  double robustS = leastOf(5, [&] {
    for (int f = 0; f < frames; ++f) {
      if (f % kReceptionFrames == 0) robustReset(detector);
      robustFeedBlock(detector, blocks[f]);
    }
  });
  // The decoders, once per reception, on what the detectors heard of the last one.
  const int receptions = 5000;
  double originalDecodeS = leastOf(3, [&] {
    for (int i = 0; i < receptions; ++i) originalDecode(symbols);
  });
  double robustDecodeS = leastOf(3, [&] {
    for (int i = 0; i < receptions; ++i) robustDecode(detector);
  });

  double audioS = frames * 0.02;
  std::printf("\nCPU time per second of audio (%d frames, %.0f s of audio, least of 5 runs):\n",
              frames, audioS);
  std::printf("  GSM decoding                 %8.3f ms\n", decodeS / audioS * 1000);
  std::printf("  original tone detector       %8.3f ms   with GSM decoding %8.3f ms\n",
              originalS / audioS * 1000, (decodeS + originalS) / audioS * 1000);
  std::printf("  robust tone detector         %8.3f ms   with GSM decoding %8.3f ms\n",
              robustS / audioS * 1000, (decodeS + robustS) / audioS * 1000);
  const double receptionS = kReceptionFrames * 0.02;
  std::printf("Decoding what the detector heard, once per reception of %.2f s:\n", receptionS);
  std::printf("  original decoder             %8.3f ms   per second of audio %8.3f ms\n",
              originalDecodeS / receptions * 1000, originalDecodeS / receptions / receptionS * 1000);
  std::printf("  robust decoder               %8.3f ms   per second of audio %8.3f ms\n",
              robustDecodeS / receptions * 1000, robustDecodeS / receptions / receptionS * 1000);
}

}  // namespace

int main(int argc, char** argv) {
  int trials = 300;
  bool cells = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cells") == 0)
      cells = true;
    else
      trials = std::atoi(argv[i]);
  }
  if (trials < 1) trials = 1;
  platform = quietBackend();
  if (buildToneTables() != 0) return 1;
  runGrid(trials, cells);
  runAdversaries();
  costPerSecond();
  return 0;
}
