// Caller-number decoding under line conditions: random numbers and categories from the
// simulated exchange, through the GSM codec (encoded as the modem does, decoded as Kestrun
// does), into the tone detector and the decoder; a table of decode rates and wrong
// numbers for a grid of noise, signal-length jitter, frequency offset and twist, each
// reception starting at a random point of the reply. Then the CPU cost per second of audio.
//
//   bench_aon [TRIALS]     (default 200 receptions per condition)
#include <gsm.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "aon/callerid.h"
#include "aon/detector.h"
#include "exchange.h"
#include "platform/platform.h"

namespace {

constexpr int kReceptionFrames = 72;  // 26.2 ticks of 18.2 a second: 1.44 s

enum Outcome { kRight, kPartial, kNone, kWrong };

// One reception: the reply from a random point, encoded, decoded, detected, decoded.
Outcome receive(const linesim::AonReplyParams& p, int skipSamples, int startOffset) {
  double ms = (kReceptionFrames * 160 + skipSamples) / 8.0 + 1;
  std::vector<int16_t> audio = linesim::synthesizeAonReply(p, ms, startOffset);
  audio.erase(audio.begin(), audio.begin() + skipSamples);
  audio.resize(kReceptionFrames * 160);
  gsm encoder = gsm_create();
  gsm decoder = gsm_create();
  ToneDetector detector;
  startDetector(&detector);
  for (int f = 0; f < kReceptionFrames; ++f) {
    gsm_signal block[160];
    std::memcpy(block, audio.data() + f * 160, sizeof block);
    gsm_byte frame[33];
    gsm_encode(encoder, block, frame);
    SampleBlock decoded{};
    gsm_decode(decoder, frame, decoded.data());
    stepDetector(&detector, decoded);
  }
  gsm_destroy(encoder);
  gsm_destroy(decoder);
  char callerIdText[kCallerIdSize];
  callerIdentity(decodeCallerNumber(detector.heard, false), callerIdText, sizeof callerIdText);
  if (!callerIdText[0]) return kNone;
  char expected[12];
  std::snprintf(expected, sizeof expected, "%.3s-%.2s-%.2s:%d", p.number.c_str(),
                p.number.c_str() + 3, p.number.c_str() + 5, p.category);
  bool unknown = false;
  for (int i = 0; i < 11; ++i) {
    if (callerIdText[i] == '?') {
      unknown = true;
      continue;
    }
    if (callerIdText[i] != expected[i]) return kWrong;
  }
  return unknown ? kPartial : kRight;
}

struct Condition {
  double snrDb, jitter, freqOffset, twistDb;
};

void costPerSecond() {
  // 200 s of reply audio, encoded once; then decode + detect timed, and each alone.
  linesim::AonReplyParams p;
  p.snrDb = 20;
  p.jitter = 0.1;
  const int frames = 10000;
  std::vector<int16_t> audio = linesim::synthesizeAonReply(p, frames * 20.0 + 1, 0);
  std::vector<gsm_byte> coded(static_cast<size_t>(frames) * 33);
  gsm encoder = gsm_create();
  for (int f = 0; f < frames; ++f) gsm_encode(encoder, audio.data() + f * 160, coded.data() + f * 33);
  gsm_destroy(encoder);
  std::vector<SampleBlock> blocks(frames);

  auto cpu = [] { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; };
  gsm decoder = gsm_create();
  double t0 = cpu();
  for (int f = 0; f < frames; ++f) gsm_decode(decoder, coded.data() + f * 33, blocks[f].data());
  double decodeS = cpu() - t0;
  gsm_destroy(decoder);
  t0 = cpu();
  ToneDetector detector;
  for (int f = 0; f < frames; ++f) {
    if (f % 150 == 0) startDetector(&detector);
    stepDetector(&detector, blocks[f]);
  }
  double detectS = cpu() - t0;
  double audioS = frames * 0.02;
  std::printf("\nCPU time per second of audio (%d frames, %.0f s of audio):\n", frames, audioS);
  std::printf("  GSM decoding      %8.3f ms\n", decodeS / audioS * 1000);
  std::printf("  tone detection    %8.3f ms\n", detectS / audioS * 1000);
  std::printf("  together          %8.3f ms  (%.3f %% of one core in real time)\n",
              (decodeS + detectS) / audioS * 1000, (decodeS + detectS) / audioS * 100);
}

}  // namespace

int main(int argc, char** argv) {
  int trials = argc > 1 ? std::atoi(argv[1]) : 200;
  if (trials < 1) trials = 1;
  platform = quietBackend();
  if (buildToneTables() != 0) return 1;

  std::vector<Condition> grid;
  for (double snr : {40.0, 30.0, 20.0, 15.0, 10.0})
    for (double jitter : {0.0, 0.10})
      for (double offset : {0.0, 0.015, -0.015})
        for (double twist : {0.0, 3.0}) grid.push_back({snr, jitter, offset, twist});

  std::printf("Caller-number decoding through the GSM codec: %d receptions of 1.44 s per condition,\n"
              "random number, category, seed, start point in the reply (0..360 ms) and offset\n"
              "against the 10 ms windows. Tone level -10 dB each; twist: the higher tone weaker.\n"
              "right: the whole number and category; partial: right but with '?' places;\n"
              "none: \"---------\"; wrong: some place shows a wrong digit.\n\n",
              trials);
  std::printf("  SNR dB  jitter  offset  twist dB |  right  partial   none   wrong\n");
  std::printf("  -------------------------------------+---------------------------------\n");
  std::mt19937 rng(20261223);
  long totals[4] = {};
  auto started = std::chrono::steady_clock::now();
  for (const Condition& c : grid) {
    int counts[4] = {};
    for (int t = 0; t < trials; ++t) {
      linesim::AonReplyParams p;
      p.number.clear();
      for (int d = 0; d < 7; ++d) p.number += static_cast<char>('0' + rng() % 10);
      p.category = static_cast<int>(rng() % 10);
      p.snrDb = c.snrDb;
      p.jitter = c.jitter;
      p.freqOffset = c.freqOffset;
      p.twistDb = c.twistDb;
      p.seed = rng() | 1;
      int skip = static_cast<int>(rng() % 2880);  // anywhere in the first packet
      int offset = static_cast<int>(rng() % 80);  // against the windows
      ++counts[receive(p, skip, offset)];
    }
    for (int k = 0; k < 4; ++k) totals[k] += counts[k];
    std::printf("  %6.0f  %5.0f%%  %+5.1f%%  %8.0f |  %5.1f%%  %5.1f%%  %5.1f%%  %5.1f%%\n", c.snrDb,
                c.jitter * 100, c.freqOffset * 100, c.twistDb, 100.0 * counts[kRight] / trials,
                100.0 * counts[kPartial] / trials, 100.0 * counts[kNone] / trials,
                100.0 * counts[kWrong] / trials);
    std::fflush(stdout);
  }
  long all = static_cast<long>(grid.size()) * trials;
  std::printf("  all conditions                    |  %5.1f%%  %5.1f%%  %5.1f%%  %5.1f%%\n",
              100.0 * totals[kRight] / all, 100.0 * totals[kPartial] / all,
              100.0 * totals[kNone] / all, 100.0 * totals[kWrong] / all);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("  (%ld receptions in %.1f s)\n", all, wall);
  costPerSecond();
  return 0;
}
