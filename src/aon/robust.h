// The robust reading of the exchange's caller-number reply: the six tones measured over
// 5 ms half blocks, in a 10 ms window every 5 ms, at the frequencies of the exchange's clock
// as measured; the steady sound of the reception (tones, hum) measured and taken out, the
// windows cut into signals of 25..65 ms, packets framed by their start signals, and a vote
// per place over all packets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "voice/voicestream.h"

namespace kestrun {

constexpr int kRobustTones = 6;          // 700 + 200*i Hz, i = 0..5
constexpr int kRobustHalfSamples = 40;   // 5 ms: one hop of the windows
constexpr int kRobustMaxWindows = 1024;  // 5.12 s of audio; windows past it are dropped
constexpr int kRobustPacketSignals = 9;  // start, category, seven digits
// Besides the six tones each half measures 100 to 600 Hz, which the windows' energy leaves
// out with the mean: below the lowest tone (700 Hz) hum, its harmonics and the low partials
// of a voice or a tune are no signal.
constexpr int kRobustBins = kRobustTones + 6;
// The samples are kept as well, so that the reading can measure the steady sound outside the
// six tones, wherever it is, once the reception is over.
constexpr int kRobustMaxSamples = (kRobustMaxWindows + 1) * kRobustHalfSamples;
// The six tones are measured on the samples less their sliding mean over 29 samples (two
// means over 15, one after the other), which takes out hum and the low harmonics that a
// window of 80 samples would leak into every tone's bin.
constexpr int kRobustMeanSamples = 15;

// One detector per reception, owned by its caller; all zero (or robustReset) is fresh. About
// 135 KB: not for the stack.
struct RobustDetector {
  int64_t position;                            // samples taken since the reset
  int halfFill;                                // samples in the current half block, 0..39
  float sums[2 * kRobustBins];                 // current half: correlation with the tones'
                                               //   cosines, their sines, then 100..600 Hz's
                                               //   alike, so far
  float sum;                                   //   and the samples' sum and sum of squares
  float squares;
  float lastSums[2 * kRobustBins];             // the completed half before it
  float lastSum;
  float lastSquares;
  int32_t meanIn[kRobustMeanSamples];          // the last samples, and their sums over 15, in
  int32_t meanOnce[kRobustMeanSamples];        //   rings at meanAt
  int32_t sumOnce;                             // the last 15 samples' sum
  int32_t sumTwice;                            //   and the last 15 such sums' sum
  int meanAt;
  bool haveLast;                               // a completed half is in the last* fields
  int count;                                   // windows in phasor and energy
  // Each tone's correlation per window, in time order: the cosines' sums, then the sines'
  // (its power is the sum of their squares). The reading needs their phases: a tone off its
  // frequency turns from window to window, and leaks into its neighbours' bins.
  float phasor[kRobustMaxWindows][2 * kRobustTones];
  float energy[kRobustMaxWindows];             // energy of each window from 650 Hz (without
                                               //   its mean and 100..600 Hz)
  int16_t samples[kRobustMaxSamples];          // the audio of the windows, from position 0
};

// What the reading found. Found only when every place was decided.
struct RobustResult {
  bool found;
  char digits[8];  // the seven digits in reading order, NUL-terminated ("" when not found)
  char category;   // '0'..'9', 0 when not found
};

// Why there is no number, or kFound: for the debug text, tests and the bench.
enum class RobustVerdict : uint8_t {
  Found,
  NoPacket,         // no start signal framed any signals
  EmptyPlace,       // some place of the packet was never heard
  Tie,              // two symbols had the most votes at some place
  Unconfirmed,      // a place was not heard alike in two packets
  CarriedTone,      // a place may hold the tone of the signal before instead of its own
  EqualNeighbours,  // two neighbours in time are equal, which the exchange never sends
  LeadingRepeat,    // the first digit is a repeat of nothing
  FadedRepeat,      // a place heard as a repeat is read as a digit a repeat fades into
};

// The debug text of a reading: the strongest pair of every window, the signals, the votes
// and the verdict, in lines ending in CR LF, cut at the buffer's end.
constexpr int kRobustTraceSize = 4096;
struct RobustTrace {
  char text[kRobustTraceSize];
  int length;
};

void robustReset(RobustDetector& detector);
// Audio of any length at 8000 Hz, in time order: a block, a part of one, several.
void robustFeed(RobustDetector& detector, std::span<const int16_t> samples);
void robustFeedBlock(RobustDetector& detector, const SampleBlock& block);

// The reading of what the detector heard; the trace, when given, receives the debug text
// and the verdict says why there is no number.
RobustResult robustDecode(const RobustDetector& detector, RobustTrace* trace = nullptr,
                          RobustVerdict* verdict = nullptr);

// The same from one symbol per window instead of audio, as the debug text shows them:
// '0'..'9' digits, '_' start, 'R' repeat, '?' a window of no pair, '.' silence (any other
// byte counts as '?'). A window holds exactly its pair, at one level.
RobustResult robustDecodeSymbols(std::string_view windows, RobustTrace* trace = nullptr,
                                 RobustVerdict* verdict = nullptr);


}  // namespace kestrun
