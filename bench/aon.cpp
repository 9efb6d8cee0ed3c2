// Caller-number readings side by side: the original detector and decoder, and the robust
// reading, on the same receptions of random numbers and categories, through the GSM codec
// (encoded as the modem does, decoded as Kestrun does), as plain PCM (a modem without the
// codec) and through mu-law: first over a grid of noise, signal-length jitter, frequency
// offset and twist from the simulated exchange; then over an adversarial set made by the
// bench's own generator (sound over the reply, steady tones and hum, offset and twist
// beyond the grid, short and cut replies, clock drift, clipping, and no reply at all);
// then the CPU per second of audio.
//
//   bench_aon [--quick] [--trials N] [--threads N] [--cells] [--only grid|set|cpu]
//
//   --quick       a tenth of the receptions (30 per grid condition), for a look in seconds
//   --trials N    receptions per grid condition (default 300); the set scales with it
//   --threads N   threads that read receptions, 1..4 (default 4); the figures do not
//                 depend on it: every reception has its own seed
//   --seed N      another draw of the same conditions (default 0)
//   --cells       every grid condition, not only the rows of each SNR
//   --only WHAT   only the grid, the adversarial set or the CPU figures
//   --show NAME PATH  the robust reading's trace of each reception it does not read right,
//                 of the set's conditions whose name holds NAME (or of the grid, for NAME
//                 grid), on PATH (GSM, PCM, ULAW)
#include <gsm.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "aon/decoder.h"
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
constexpr double kRate = 8000.0;

// What a reading makes of a reception: the identity text "ddd-dd-dd:c", empty for none.
using Identity = std::array<char, 12>;
using Blocks = std::vector<SampleBlock>;

// ---- The original reading: all the bench uses of it ----------------------------------------

using OriginalSymbols = SymbolString;

// Its detector over blocks[first, first + count).
void originalDetect(const Blocks& blocks, size_t first, size_t count, OriginalSymbols& out) {
  // A new detector for each call, so nothing heard in an earlier reception leaks into this one.
  ToneDetector detector;
  startDetector(&detector);
  // The second bound matters in costPerSecond: 10000 blocks are not a multiple of 72, so its last
  // range starts at block 9936 and ends after 64 blocks.
  for (size_t i = first; i < first + count && i < blocks.size(); ++i) stepDetector(&detector, blocks[i]);
  out = detector.heard;
}

// Its decoder: a function of the symbols heard.
Identity originalDecode(const OriginalSymbols& symbols) {
  // Zeroed first, so the text is empty unless the call below writes into it. Twelve characters
  // hold the eleven of "ddd-dd-dd:c" and the terminator.
  Identity id{};
  callerIdentity(decodeCallerNumber(symbols, false), id.data(), id.size());
  return id;
}

// Detection and decoding are separate functions so that costPerSecond can time each of them alone;
// here they simply run one after the other over the whole reception.
Identity originalReading(const Blocks& blocks) {
  OriginalSymbols symbols;
  originalDetect(blocks, 0, blocks.size(), symbols);
  return originalDecode(symbols);
}

// ---- The robust reading ---------------------------------------------------------------------

Identity robustReading(const Blocks& blocks) {
  thread_local RobustDetector detector;  // about 30 KB: one per thread, not on the stack
  robustReset(detector);
  for (const SampleBlock& b : blocks) robustFeedBlock(detector, b);
  Identity id{};
  robustCallerIdText(robustDecode(detector), id.data(), id.size());
  return id;
}

// The last enumerator of Reading, Path and Outcome is the count of the others: it sizes the tables
// and bounds the loops. A new value goes before it, with its entry in the name tables at the same
// position.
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

// The order of the tests decides the outcome. An empty text is kNone even when no number was sent,
// and one wrong digit outweighs any '?': against "234-56-78:1", "234-5?-78:1" is partial, but
// "23?-56-79:1" is wrong at index 8.
Outcome judge(const Identity& id, const char* expected) {
  if (!id[0]) return kNone;
  if (!expected) return kWrong;  // there was no number to find
  bool unknown = false;
  // Eleven characters, the hyphens and the colon included, so a misplaced separator counts as
  // wrong too.
  for (int i = 0; i < 11; ++i) {
    // Remember the gap and go on: a later place may still hold a wrong digit.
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

// Counts of outcomes for each reading on each path. The grid keeps one per condition and sums them
// with add, so percentages are worked out from the summed counts and not averaged.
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
  // Gives 0 for an empty tally instead of dividing by zero; 297 right of 300 give 99.
  double rightPercent(int r, int p) const {
    long t = total(r, p);
    return t ? 100.0 * n[r][p][kRight] / t : 0;
  }
};

// --show: the robust reading's trace of every reception of the conditions so named that it
// does not read right, on the path so named.
std::string showCondition;
int showPath = kGsm;
thread_local bool showing = false;

void showTrace(const Blocks& blocks, const char* expected, Outcome outcome) {
  thread_local RobustDetector detector;
  robustReset(detector);
  for (const SampleBlock& b : blocks) robustFeedBlock(detector, b);
  static RobustTrace trace;  // written and printed under the lock
  static std::mutex lock;
  std::lock_guard<std::mutex> held(lock);
  robustDecode(detector, &trace);
  static const char* const kOutcome[] = {"right", "partial", "none", "WRONG"};
  std::printf("--- %s (sent %s):\n", kOutcome[outcome], expected ? expected : "no number");
  for (int i = 0; i < trace.length; ++i)
    if (trace.text[i] != '\r') std::putchar(trace.text[i]);
}

// One reception through every path and both readings.
void receive(const std::vector<int16_t>& audio, const char* expected, Tally& tally) {
  for (int p = 0; p < kPaths; ++p) {
    Blocks blocks = toBlocks(audio, static_cast<Path>(p));
    for (int r = 0; r < kReadings; ++r) {
      Outcome o = judge(readWith(static_cast<Reading>(r), blocks), expected);
      ++tally.n[r][p][o];
      if (showing && r == kRobust && p == showPath && o != kRight) showTrace(blocks, expected, o);
    }
  }
}

// ---- Running receptions on a few threads ------------------------------------------------------

int threadCount = 4;  // the machine is shared: never more than 4
uint32_t seedBase = 0;  // --seed: another draw of every condition

// A reception to read: its audio and the number it holds (empty: none).
struct Trial {
  std::vector<int16_t> audio;
  std::string expected;
};

// Runs trials 0..count-1 of a condition, each made from its own generator seeded by the
// condition's seed and the trial's index, and tallies them: the same whatever the threads.
Tally runTrials(int count, uint32_t seed, const std::function<Trial(std::mt19937&, int)>& make,
                bool shown = false) {
  std::vector<Tally> perThread(static_cast<size_t>(threadCount));
  std::atomic<int> next{0};
  auto work = [&](int t) {
    showing = shown;
    for (int i; (i = next++) < count;) {
      std::seed_seq seq{seed, static_cast<uint32_t>(i), seedBase};
      std::mt19937 rng(seq);
      Trial trial = make(rng, i);
      receive(trial.audio, trial.expected.empty() ? nullptr : trial.expected.c_str(),
              perThread[static_cast<size_t>(t)]);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 1; t < threadCount; ++t) threads.emplace_back(work, t);
  work(0);
  for (std::thread& th : threads) th.join();
  Tally all;
  for (const Tally& t : perThread) all.add(t);
  return all;
}

// ---- The simulated exchange's replies (the grid) -----------------------------------------------

std::string expectedText(const std::string& number, int category) {
  char text[16];
  std::snprintf(text, sizeof text, "%.3s-%.2s-%.2s:%d", number.c_str(), number.c_str() + 3,
                number.c_str() + 5, category);
  return text;
}

// The reply from `skip` samples in, `offset` samples of silence first, for one reception.
std::vector<int16_t> replyAudio(const linesim::AonReplyParams& p, int skip, int offset) {
  double ms = (kReceptionSamples + skip) / 8.0 + 1;
  std::vector<int16_t> audio = linesim::synthesizeAonReply(p, ms, offset);
  audio.erase(audio.begin(), audio.begin() + skip);
  audio.resize(kReceptionSamples);
  return audio;
}

std::string randomNumber(std::mt19937& rng) {
  std::string number;
  for (int d = 0; d < 7; ++d) number += static_cast<char>('0' + rng() % 10);
  return number;
}

struct Condition {
  // jitter and freqOffset are fractions: 0.10 is 10% and -0.015 is -1.5%. They are multiplied by
  // 100 for printing alone.
  double snrDb, jitter, freqOffset, twistDb;
};

constexpr int kLabelWidth = 40;

// The widths here and in printCounts must agree. One reading takes 25 characters in both, and a
// path takes 52: the bar of 2 and two readings, or " | " and a title of 49.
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
  std::fflush(stdout);
}

Tally runGrid(int trials, bool cells) {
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
  Tally all, row;
  std::vector<Tally> perCell(grid.size());
  auto started = std::chrono::steady_clock::now();
  for (size_t c = 0; c < grid.size(); ++c) {
    const Condition cond = grid[c];
    perCell[c] = runTrials(trials, 20261223u + static_cast<uint32_t>(c), [&](std::mt19937& rng, int) {
      linesim::AonReplyParams p;
      p.number = randomNumber(rng);
      p.category = static_cast<int>(rng() % 10);
      p.seed = rng() | 1;
      p.snrDb = cond.snrDb;
      p.jitter = cond.jitter;
      p.freqOffset = cond.freqOffset;
      p.twistDb = cond.twistDb;
      int skip = static_cast<int>(rng() % 2880);  // anywhere in the first packet
      int offset = static_cast<int>(rng() % 80);  // against the windows
      return Trial{replyAudio(p, skip, offset), expectedText(p.number, p.category)};
    }, showCondition == "grid");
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
      std::printf("  %-4s %-9s %7.2f%% right, %ld wrong, %ld part, %ld none  at SNR %.0f dB, "
                  "jitter %.0f%%, offset %+.1f%%, twist %.0f dB\n",
                  kPathName[p], kReadingName[r], t.rightPercent(r, p), t.n[r][p][kWrong],
                  t.n[r][p][kPartial], t.n[r][p][kNone], w.snrDb, w.jitter * 100,
                  w.freqOffset * 100, w.twistDb);
    }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("  (%ld receptions, each read %d ways, in %.1f s on %d threads)\n", all.total(0, 0),
              static_cast<int>(kReadings) * static_cast<int>(kPaths), wall, threadCount);
  return all;
}

// ---- The bench's own generator --------------------------------------------------------------
//
// Independent of the simulated exchange, so that the set does not share its habits: the
// reply with a clock that may drift (tones and lengths together), phases that run on or
// restart with each signal, a reply of a given number of signals from any point of the
// packet; and the sounds laid over it or heard instead of it.

double uniform(std::mt19937& rng, double lo, double hi) {
  return lo + (hi - lo) * std::uniform_real_distribution<double>(0.0, 1.0)(rng);
}
double amplitudeOf(double dbfs) { return 32767.0 * std::pow(10.0, dbfs / 20.0); }

struct ReplySpec {
  std::string number;
  int category = 1;
  double levelDb = -10;       // each tone, dB below full scale
  double twistDb = 0;         // the higher tone this much weaker
  double offsetStart = 0;     // the exchange's clock off by this fraction at the start,
  double offsetEnd = 0;       //   and at the end of the reception (drift between)
  double jitter = 0;          // each signal's length off by up to this fraction
  double startMs = 0;         // silence before the reply
  int firstSignal = 0;        // the reply starts with this signal of the packet (0: start)
  int signals = -1;           // signals sent, -1: as many as the reception holds
  double snrDb = 100;         // noise against the two tones' power; 100: none
  bool phaseRunsOn = false;   // the tones' phases run on across signals, or restart
};

// The reply in a mix of 1.44 s, noise included.
void addReply(std::vector<double>& mix, const ReplySpec& r, std::mt19937& rng) {
  linesim::AonReplyParams p;
  p.number = r.number;
  p.category = r.category;
  const std::string packet = linesim::aonReplySymbols(p, 1);
  static const int kTones[12][2] = {{3, 4}, {0, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3},
                                    {2, 3}, {0, 4}, {1, 4}, {2, 4}, {2, 5}, {3, 5}};
  auto pairOf = [](char c) { return static_cast<int>(std::strchr("0123456789_R", c) - "0123456789_R"); };
  const double low = amplitudeOf(r.levelDb), high = low * std::pow(10.0, -r.twistDb / 20.0);
  const size_t n = mix.size();
  size_t at = static_cast<size_t>(r.startMs * 8) + rng() % 80;
  double phase[6] = {};
  for (double& ph : phase) ph = uniform(rng, 0, 2 * kPi);
  double clock = 0;  // the exchange's time in samples, against ours
  for (int k = 0; at < n && (r.signals < 0 || k < r.signals); ++k) {
    const int* tones = kTones[pairOf(packet[static_cast<size_t>(r.firstSignal + k) % packet.size()])];
    const double length = 320 * (1 + r.jitter * uniform(rng, -1, 1));
    if (!r.phaseRunsOn) phase[tones[0]] = phase[tones[1]] = 0;
    const double end = clock + length;
    for (; at < n && clock < end; ++at) {
      double rate = 1 + r.offsetStart + (r.offsetEnd - r.offsetStart) * static_cast<double>(at) / n;
      for (int i = 0; i < 2; ++i) {
        int t = tones[i];
        mix[at] += (i ? high : low) * std::sin(phase[t]);
      }
      for (int t = 0; t < 6; ++t) phase[t] += 2 * kPi * (700 + 200 * t) * rate / kRate;
      clock += rate;
    }
  }
  if (r.snrDb < 100) {
    std::normal_distribution<double> g(0, std::sqrt((low * low + high * high) / 2 / std::pow(10.0, r.snrDb / 10)));
    for (double& v : mix) v += g(rng);
  }
}

void addTone(std::vector<double>& mix, double hz, double amplitude, double phase) {
  for (size_t i = 0; i < mix.size(); ++i) mix[i] += amplitude * std::sin(2 * kPi * hz * i / kRate + phase);
}

// Mains hum: 50 Hz (a little off, as the mains are), alone or with the harmonics of a
// saturated transformer up to 3.4 kHz (odd ones 1/n, even ones 1/2n), at an RMS of `rms`.
void addHum(std::vector<double>& mix, double rms, bool harmonics, std::mt19937& rng) {
  const double base = uniform(rng, 49.8, 50.2);
  const int top = harmonics ? 68 : 1;
  double power = 0;
  std::vector<double> weight(static_cast<size_t>(top) + 1), phase(static_cast<size_t>(top) + 1);
  for (int h = 1; h <= top; ++h) {
    weight[static_cast<size_t>(h)] = h % 2 ? 1.0 / h : 0.5 / h;
    phase[static_cast<size_t>(h)] = uniform(rng, 0, 2 * kPi);
    power += weight[static_cast<size_t>(h)] * weight[static_cast<size_t>(h)] / 2;
  }
  const double scale = rms / std::sqrt(power);
  for (int h = 1; h <= top; ++h)
    addTone(mix, base * h, scale * weight[static_cast<size_t>(h)], phase[static_cast<size_t>(h)]);
}

// A two-pole resonator, for formants.
struct Resonator {
  double a1 = 0, a2 = 0, gain = 0, y1 = 0, y2 = 0;
  void tune(double hz, double bandwidth) {
    double r = std::exp(-kPi * bandwidth / kRate);
    a1 = 2 * r * std::cos(2 * kPi * hz / kRate);
    a2 = -r * r;
    gain = 1 - r;
  }
  double step(double x) {
    double y = gain * x + a1 * y1 + a2 * y2;
    y2 = y1;
    y1 = y;
    return y;
  }
};

void scaleTo(std::vector<double>& sound, double rms) {
  double sum = 0;
  for (double v : sound) sum += v * v;
  double now = std::sqrt(sum / static_cast<double>(sound.size()));
  if (now > 0)
    for (double& v : sound) v *= rms / now;
}

void addInto(std::vector<double>& mix, const std::vector<double>& sound) {
  for (size_t i = 0; i < mix.size() && i < sound.size(); ++i) mix[i] += sound[i];
}

// Speech-like sound: voiced syllables (a pulse train of a gliding pitch, 85..260 Hz, through
// three formants that move from syllable to syllable), hissed consonants and short pauses.
std::vector<double> speech(size_t n, double rms, std::mt19937& rng) {
  std::vector<double> out(n, 0.0);
  Resonator f[3];
  double pitch = uniform(rng, 85, 260), glottal = 0;
  std::normal_distribution<double> hiss(0, 1);
  Resonator fricative;
  for (size_t at = 0; at < n;) {
    const double kind = uniform(rng, 0, 1);
    const size_t length = static_cast<size_t>(uniform(rng, kind < 0.7 ? 80 : 30, kind < 0.7 ? 300 : 120) * 8);
    if (kind < 0.7) {  // a vowel
      const double f1 = uniform(rng, 300, 850), f2 = uniform(rng, 850, 2400), f3 = uniform(rng, 2300, 3200);
      f[0].tune(f1, 80);
      f[1].tune(f2, 110);
      f[2].tune(f3, 160);
      const double glide = uniform(rng, -0.4, 0.4);  // the pitch over the syllable
      for (size_t j = 0; j < length && at < n; ++j, ++at) {
        double x = static_cast<double>(j) / length;
        double hz = std::clamp(pitch * (1 + glide * x), 85.0, 260.0);
        glottal += hz / kRate;
        double pulse = 0;
        if (glottal >= 1) {
          glottal -= 1;
          pulse = 1;
        }
        double envelope = std::sin(kPi * x);
        out[at] = envelope * (f[0].step(pulse) + 0.6 * f[1].step(pulse) + 0.3 * f[2].step(pulse));
      }
      pitch = std::clamp(pitch * (1 + glide), 85.0, 260.0);
    } else if (kind < 0.9) {  // a hissed consonant
      fricative.tune(uniform(rng, 2000, 3600), 900);
      for (size_t j = 0; j < length && at < n; ++j, ++at) out[at] = 0.3 * fricative.step(hiss(rng));
    } else {  // a pause
      at += length;
    }
  }
  scaleTo(out, rms);
  return out;
}

// Music-like sound: a melody of high notes (equal temperament from 600 Hz to 2.1 kHz, with a
// few harmonics, a vibrato now and then, 80..400 ms each) over chords of lower notes.
std::vector<double> music(size_t n, double rms, std::mt19937& rng) {
  std::vector<double> out(n, 0.0);
  auto note = [](int semitones) { return 440.0 * std::pow(2.0, semitones / 12.0); };
  for (size_t at = 0; at < n;) {
    size_t length = static_cast<size_t>(uniform(rng, 80, 400) * 8);
    double hz = note(static_cast<int>(rng() % 22) + 5);  // D5..G7 region: 587..2093 Hz
    double vibrato = rng() % 3 == 0 ? uniform(rng, 0.003, 0.01) : 0;
    double phase = 0;
    for (size_t j = 0; j < length && at + j < n; ++j) {
      double x = static_cast<double>(j) / length;
      double envelope = std::min(1.0, j / 80.0) * (1 - 0.6 * x);
      double f = hz * (1 + vibrato * std::sin(2 * kPi * 5.5 * j / kRate));
      phase += 2 * kPi * f / kRate;
      out[at + j] += envelope * (std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.25 * std::sin(3 * phase));
    }
    at += length;
  }
  for (size_t at = 0; at < n;) {  // the chords, a bar each
    size_t length = static_cast<size_t>(uniform(rng, 300, 700) * 8);
    int root = static_cast<int>(rng() % 12) - 24;  // 110..208 Hz
    for (int interval : {0, 4, 7, 12}) {
      double hz = note(root + interval + (rng() % 2 ? 12 : 0));
      for (size_t j = 0; j < length && at + j < n; ++j)
        out[at + j] += 0.3 * std::exp(-3.0 * j / length) * std::sin(2 * kPi * hz * j / kRate);
    }
    at += length;
  }
  scaleTo(out, rms);
  return out;
}

// DTMF key presses, 40..120 ms each with pauses of 30..200 ms, each tone of the given
// amplitude.
void addKeys(std::vector<double>& mix, double amplitude, std::mt19937& rng) {
  static const double kLow[] = {697, 770, 852, 941}, kHigh[] = {1209, 1336, 1477, 1633};
  for (size_t at = static_cast<size_t>(uniform(rng, 0, 200) * 8); at < mix.size();) {
    double lo = kLow[rng() % 4], hi = kHigh[rng() % 4];
    size_t length = static_cast<size_t>(uniform(rng, 40, 120) * 8);
    double twist = uniform(rng, 0.7, 1.4);
    for (size_t j = 0; j < length && at + j < mix.size(); ++j)
      mix[at + j] += amplitude * (std::sin(2 * kPi * lo * j / kRate) + twist * std::sin(2 * kPi * hi * j / kRate));
    at += length + static_cast<size_t>(uniform(rng, 30, 200) * 8);
  }
}

std::vector<int16_t> toSamples(const std::vector<double>& mix) {
  std::vector<int16_t> out(mix.size());
  for (size_t i = 0; i < mix.size(); ++i)
    out[i] = static_cast<int16_t>(std::clamp(std::lround(mix[i]), -32768L, 32767L));
  return out;
}

// A reply of random number and category under the grid's milder conditions, for the
// conditions that add one difficulty to it.
ReplySpec ordinaryReply(std::mt19937& rng) {
  ReplySpec r;
  r.number = randomNumber(rng);
  r.category = static_cast<int>(rng() % 10);
  r.snrDb = uniform(rng, 20, 40);
  r.jitter = rng() % 2 ? 0.1 : 0.0;
  r.offsetStart = r.offsetEnd = (static_cast<int>(rng() % 3) - 1) * 0.01;
  r.twistDb = rng() % 2 ? 2.0 : 0.0;
  r.firstSignal = static_cast<int>(rng() % 9);
  r.phaseRunsOn = rng() % 2;
  return r;
}

struct Adversary {
  std::string name;
  int trials;  // per 300 grid trials
  // A trial: the audio, and the number it holds ("" for none).
  std::function<Trial(std::mt19937&)> make;
};

Trial withReply(const ReplySpec& r, std::vector<double>& mix, std::mt19937& rng) {
  addReply(mix, r, rng);
  return Trial{toSamples(mix), expectedText(r.number, r.category)};
}

std::vector<Adversary> adversaries() {
  std::vector<Adversary> set;
  const size_t n = kReceptionSamples;
  char name[64];

  // Sound over the reply; its level against the reply's (speech, music) or each key tone
  // against each reply tone.
  for (int kind = 0; kind < 3; ++kind)
    for (double db : {-10.0, -6.0, -3.0, 0.0, 3.0, 6.0}) {
      static const char* const kKind[] = {"speech", "music, high notes", "DTMF keys"};
      std::snprintf(name, sizeof name, "%s over the reply %+.0f dB", kKind[kind], db);
      set.push_back({name, 400, [=](std::mt19937& rng) {
                       ReplySpec r = ordinaryReply(rng);
                       r.levelDb = uniform(rng, -20, -12);
                       std::vector<double> mix(n, 0.0);
                       double tone = amplitudeOf(r.levelDb), rms = tone * std::pow(10.0, db / 20);
                       if (kind == 0) addInto(mix, speech(n, rms, rng));
                       if (kind == 1) addInto(mix, music(n, rms, rng));
                       if (kind == 2) addKeys(mix, tone * std::pow(10.0, db / 20), rng);
                       return withReply(r, mix, rng);
                     }});
    }
  // Steady sound through the reception, against one reply tone (the tones at -20 dB, so
  // that the loudest hum still fits the samples).
  for (int kind = 0; kind < 5; ++kind)
    for (double db : {-3.0, 0.0, 3.0, 6.0, 10.0}) {
      static const double kHz[] = {425, 500, 1000};
      if (kind < 3)
        std::snprintf(name, sizeof name, "steady %.0f Hz %+.0f dB", kHz[kind], db);
      else
        std::snprintf(name, sizeof name, "hum 50 Hz%s %+.0f dB", kind == 4 ? " harmonics" : "", db);
      set.push_back({name, 400, [=](std::mt19937& rng) {
                       ReplySpec r = ordinaryReply(rng);
                       r.levelDb = -20;
                       std::vector<double> mix(n, 0.0);
                       double tone = amplitudeOf(r.levelDb) * std::pow(10.0, db / 20);
                       if (kind < 3)
                         addTone(mix, kHz[kind], tone, uniform(rng, 0, 2 * kPi));
                       else
                         addHum(mix, tone / std::sqrt(2.0), kind == 4, rng);
                       return withReply(r, mix, rng);
                     }});
    }
  // Offset and twist beyond the grid, at SNR 15..40 dB.
  for (double offset : {0.02, 0.025, 0.03, 0.035})
    for (double twist : {3.0, 4.5, 6.0, 9.0}) {
      std::snprintf(name, sizeof name, "offset +-%.1f%% twist %.1f dB", offset * 100, twist);
      set.push_back({name, 300, [=](std::mt19937& rng) {
                       ReplySpec r = ordinaryReply(rng);
                       r.snrDb = uniform(rng, 15, 40);
                       r.offsetStart = r.offsetEnd = rng() % 2 ? offset : -offset;
                       r.twistDb = twist;
                       std::vector<double> mix(n, 0.0);
                       return withReply(r, mix, rng);
                     }});
    }
  // Short and cut replies.
  struct Cut {
    const char* name;
    int signals;        // how many are sent
    double startMs[2];  // silence before them, from..to
  };
  static const Cut kCuts[] = {
      {"one packet", 9, {0, 1000}},
      {"1.5 packets", 13, {0, 900}},
      {"two packets", 18, {0, 700}},
      {"late start 0.4..1.1 s", -1, {400, 1100}},
      {"early end 0.35..1 s", 0, {0, 0}},
  };
  for (const Cut& c : kCuts)
    set.push_back({c.name, 400, [=](std::mt19937& rng) {
                     ReplySpec r = ordinaryReply(rng);
                     r.startMs = uniform(rng, c.startMs[0], c.startMs[1]);
                     // An early end: 0.35..1 s of signals.
                     r.signals = c.signals ? c.signals : static_cast<int>(uniform(rng, 8.75, 25));
                     std::vector<double> mix(n, 0.0);
                     return withReply(r, mix, rng);
                   }});
  // The exchange's clock drifting over the reception.
  for (double drift : {0.01, 0.02, 0.03}) {
    std::snprintf(name, sizeof name, "clock drift %.0f%% over the reception", drift * 100);
    set.push_back({name, 400, [=](std::mt19937& rng) {
                     ReplySpec r = ordinaryReply(rng);
                     double from = uniform(rng, -0.015, 0.015);
                     r.offsetStart = from;
                     r.offsetEnd = from + (rng() % 2 ? drift : -drift);
                     std::vector<double> mix(n, 0.0);
                     return withReply(r, mix, rng);
                   }});
  }
  // A reply too loud for the line: clipped.
  for (double over : {3.0, 9.0, 15.0}) {
    std::snprintf(name, sizeof name, "clipped, %.0f dB over full scale", over);
    set.push_back({name, 400, [=](std::mt19937& rng) {
                     ReplySpec r = ordinaryReply(rng);
                     r.levelDb = over - 6;  // two tones: a peak twice one tone's
                     std::vector<double> mix(n, 0.0);
                     return withReply(r, mix, rng);
                   }});
  }
  // No reply at all.
  set.push_back({"no reply: speech", 800, [=](std::mt19937& rng) {
                   std::vector<double> mix(n, 0.0);
                   addInto(mix, speech(n, amplitudeOf(uniform(rng, -30, -8)), rng));
                   return Trial{toSamples(mix), ""};
                 }});
  set.push_back({"no reply: music", 800, [=](std::mt19937& rng) {
                   std::vector<double> mix(n, 0.0);
                   addInto(mix, music(n, amplitudeOf(uniform(rng, -30, -8)), rng));
                   return Trial{toSamples(mix), ""};
                 }});
  set.push_back({"no reply: DTMF keys", 800, [=](std::mt19937& rng) {
                   std::vector<double> mix(n, 0.0);
                   addKeys(mix, amplitudeOf(uniform(rng, -30, -10)), rng);
                   std::normal_distribution<double> g(0, amplitudeOf(-50));
                   for (double& v : mix) v += g(rng);
                   return Trial{toSamples(mix), ""};
                 }});
  set.push_back({"no reply: noise -10..-50 dB", 800, [=](std::mt19937& rng) {
                   std::vector<double> mix(n, 0.0);
                   std::normal_distribution<double> g(0, amplitudeOf(uniform(rng, -50, -10)));
                   for (double& v : mix) v += g(rng);
                   return Trial{toSamples(mix), ""};
                 }});
  set.push_back({"no reply: silence", 1, [=](std::mt19937&) {
                   return Trial{std::vector<int16_t>(n, 0), ""};
                 }});
  set.push_back({"no reply: one tone 300..3400 Hz", 400, [=](std::mt19937& rng) {
                   std::vector<double> mix(n, 0.0);
                   // The six tones and 500 Hz (the request) more often than the rest.
                   static const double kHz[] = {500, 700, 900, 1100, 1300, 1500, 1700};
                   double hz = rng() % 2 ? kHz[rng() % 7] : uniform(rng, 300, 3400);
                   addTone(mix, hz, amplitudeOf(uniform(rng, -36, -6)), uniform(rng, 0, 2 * kPi));
                   std::normal_distribution<double> g(0, amplitudeOf(-50));
                   for (double& v : mix) v += g(rng);
                   return Trial{toSamples(mix), ""};
                 }});
  set.push_back({"no reply: one tone pair held", 400, [=](std::mt19937& rng) {
                   std::vector<double> mix(n, 0.0);
                   int a = static_cast<int>(rng() % 6), b = static_cast<int>(rng() % 5);
                   if (b >= a) ++b;
                   double level = amplitudeOf(uniform(rng, -30, -10));
                   addTone(mix, 700 + 200 * a, level, uniform(rng, 0, 2 * kPi));
                   addTone(mix, 700 + 200 * b, level, uniform(rng, 0, 2 * kPi));
                   std::normal_distribution<double> g(0, amplitudeOf(-45));
                   for (double& v : mix) v += g(rng);
                   return Trial{toSamples(mix), ""};
                 }});
  set.push_back({"no reply: random signals", 800, [=](std::mt19937& rng) {
                   // Signals of the code 40 ms each in random order, no two alike in a row:
                   // starts come by chance, but no packet repeats.
                   std::string signals;
                   for (char last = 0; signals.size() < 40;) {
                     char s = "0123456789_R"[rng() % 12];
                     if (s != last) signals += s;
                     last = s;
                   }
                   ReplySpec r;
                   r.number = "0000000";
                   std::vector<double> mix(n, 0.0);
                   static const int kTones[12][2] = {{3, 4}, {0, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3},
                                                     {2, 3}, {0, 4}, {1, 4}, {2, 4}, {2, 5}, {3, 5}};
                   double level = amplitudeOf(uniform(rng, -25, -10));
                   for (size_t k = 0; k * 320 < n; ++k) {
                     const int* t = kTones[std::strchr("0123456789_R", signals[k]) - "0123456789_R"];
                     for (size_t i = k * 320; i < (k + 1) * 320 && i < n; ++i)
                       mix[i] = level * (std::sin(2 * kPi * (700 + 200 * t[0]) * i / kRate) +
                                         std::sin(2 * kPi * (700 + 200 * t[1]) * i / kRate));
                   }
                   std::normal_distribution<double> g(0, amplitudeOf(-45));
                   for (double& v : mix) v += g(rng);
                   return Trial{toSamples(mix), ""};
                 }});
  return set;
}

Tally runAdversaries(int gridTrials) {
  std::vector<Adversary> set = adversaries();
  long receptions = 0;
  for (const Adversary& a : set) receptions += std::max(1L, static_cast<long>(a.trials) * gridTrials / 300);
  std::printf("\nAdversarial set: %ld receptions of 1.44 s, %zu conditions, from the bench's own\n"
              "generator. The reply: a random number and category, SNR 20..40 dB, jitter 0 or\n"
              "10%%, offset 0 or +-1%%, twist 0 or 2 dB, from any signal of the packet, the phases\n"
              "running on or restarting; its tones at -20..-12 dB under sound, -20 dB under\n"
              "steady tones and hum. Levels: speech and music against the reply's, keys, steady\n"
              "tones and hum against one tone of the reply. Without a reply any number is\n"
              "wrong; with one, wrong counts the receptions that showed a wrong digit.\n\n",
              receptions, set.size());
  printHeader("condition");
  Tally all, withNumber, without;
  auto started = std::chrono::steady_clock::now();
  for (size_t c = 0; c < set.size(); ++c) {
    const Adversary& a = set[c];
    int trials = std::max(1, a.trials * gridTrials / 300);
    bool shown = !showCondition.empty() && a.name.find(showCondition) != std::string::npos;
    Tally t = runTrials(trials, 7000u + static_cast<uint32_t>(c), [&](std::mt19937& rng, int) { return a.make(rng); },
                        shown);
    printCounts(a.name.c_str(), t);
    all.add(t);
    (a.name.rfind("no reply", 0) == 0 ? without : withNumber).add(t);
  }
  printCounts("with a reply, all", withNumber);
  printCounts("without a reply, all", without);
  printCounts("whole set", all);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("  (%ld receptions, each read %d ways, in %.1f s on %d threads)\n", all.total(0, 0),
              static_cast<int>(kReadings) * static_cast<int>(kPaths), wall, threadCount);
  return all;
}

// ---- CPU ----------------------------------------------------------------------------------------

double cpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Least CPU time of a few runs of `work`: the others were disturbed by the machine.
double leastOf(int runs, const std::function<void()>& work) {
  // Larger than any real time, so the first run replaces it.
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    // std::clock counts the processor time of this process, so time spent waiting for others is
    // not included.
    double t0 = cpuSeconds();
    work();
    double t = cpuSeconds() - t0;
    if (t < best) best = t;
  }
  return best;
}

void costPerSecond() {
  // 200 s of reply audio, encoded once; GSM decoding and each detector timed alone, the
  // detectors restarted for every reception of 72 frames as in a call. One thread.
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
  // The robust decoder where it does most: a reception under a steady tone and hum, whose
  // loudest bins it follows window by window.
  static RobustDetector steady;
  {
    linesim::AonReplyParams q = p;
    q.levelDb = -20;
    std::vector<int16_t> under = linesim::synthesizeAonReply(q, kReceptionFrames * 20.0 + 1, 0);
    under.resize(kReceptionSamples);
    for (size_t i = 0; i < under.size(); ++i) {
      double v = under[i] + amplitudeOf(-14) * std::sin(2 * kPi * 1000 * i / kRate) +
                 amplitudeOf(-16) * std::sin(2 * kPi * 425 * i / kRate) + amplitudeOf(-12) * std::sin(2 * kPi * 50 * i / kRate);
      under[i] = static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
    }
    Blocks heard = toBlocks(under, kGsm);
    robustReset(steady);
    for (const SampleBlock& b : heard) robustFeedBlock(steady, b);
  }
  double robustSteadyS = leastOf(3, [&] {
    for (int i = 0; i < receptions / 5; ++i) robustDecode(steady);
  }) * 5;

  double audioS = frames * 0.02;
  const double receptionS = kReceptionFrames * 0.02;
  std::printf("\nCPU time per second of audio (%d frames, %.0f s of audio, least of 5 runs):\n",
              frames, audioS);
  std::printf("  GSM decoding                 %8.3f ms\n", decodeS / audioS * 1000);
  std::printf("  original tone detector       %8.3f ms   with GSM decoding %8.3f ms\n",
              originalS / audioS * 1000, (decodeS + originalS) / audioS * 1000);
  std::printf("  robust tone detector         %8.3f ms   with GSM decoding %8.3f ms\n",
              robustS / audioS * 1000, (decodeS + robustS) / audioS * 1000);
  std::printf("Decoding what the detector heard, once per reception of %.2f s:\n", receptionS);
  std::printf("  original decoder             %8.3f ms   per second of audio %8.3f ms\n",
              originalDecodeS / receptions * 1000, originalDecodeS / receptions / receptionS * 1000);
  std::printf("  robust decoder               %8.3f ms   per second of audio %8.3f ms\n",
              robustDecodeS / receptions * 1000, robustDecodeS / receptions / receptionS * 1000);
  std::printf("  robust, under a steady tone  %8.3f ms   per second of audio %8.3f ms\n",
              robustSteadyS / receptions * 1000, robustSteadyS / receptions / receptionS * 1000);
  std::printf("Each reading in all, detector and decoder, per second of audio (without GSM decoding):\n");
  std::printf("  original reading             %8.3f ms\n",
              (originalS / audioS + originalDecodeS / receptions / receptionS) * 1000);
  std::printf("  robust reading               %8.3f ms   under a steady tone %8.3f ms\n",
              (robustS / audioS + robustDecodeS / receptions / receptionS) * 1000,
              (robustS / audioS + robustSteadyS / receptions / receptionS) * 1000);
}

int usage(const char* error) {
  if (error) std::fprintf(stderr, "bench_aon: %s\n", error);
  std::fputs("usage: bench_aon [--quick] [--trials N] [--threads N] [--seed N] [--cells]\n"
             "                 [--only grid|set|cpu] [--show NAME GSM|PCM|ULAW]\n",
             error ? stderr : stdout);
  return error ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  int trials = 300;
  bool cells = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto number = [&](int lo, int hi, int& out) {
      char* end = nullptr;
      long v = i + 1 < argc ? std::strtol(argv[++i], &end, 10) : 0;
      if (!end || *end || v < lo || v > hi) return false;
      out = static_cast<int>(v);
      return true;
    };
    if (a == "--quick") {
      trials = 30;
    } else if (a == "--cells") {
      cells = true;
    } else if (a == "--trials") {
      if (!number(1, 100000, trials)) return usage("--trials takes 1 to 100000");
    } else if (a == "--seed") {
      int seed = 0;
      if (!number(0, 1000000, seed)) return usage("--seed takes 0 to 1000000");
      seedBase = static_cast<uint32_t>(seed);
    } else if (a == "--threads") {
      if (!number(1, 4, threadCount)) return usage("--threads takes 1 to 4");
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
      if (only != "grid" && only != "set" && only != "cpu") return usage("--only takes grid, set or cpu");
    } else if (a == "--show" && i + 2 < argc) {
      showCondition = argv[++i];
      std::string path = argv[++i];
      if (path != "GSM" && path != "PCM" && path != "ULAW") return usage("--show takes a name and GSM, PCM or ULAW");
      showPath = path == "PCM" ? kPcm : path == "ULAW" ? kUlaw : kGsm;
    } else if (a == "--help" || a == "-h") {
      return usage(nullptr);
    } else {
      return usage(("unknown argument " + a).c_str());
    }
  }
  platform = quietBackend();
  if (buildToneTables() != 0) return 1;
  Tally grid, set;
  if (only.empty() || only == "grid") grid = runGrid(trials, cells);
  if (only.empty() || only == "set") set = runAdversaries(trials);
  if (only.empty()) {
    Tally both = grid;
    both.add(set);
    std::printf("\nGrid and set together: %ld receptions\n", both.total(0, 0));
    printHeader("");
    printCounts("grid and set", both);
  }
  if (only.empty() || only == "cpu") costPerSecond();
  return 0;
}
