// AON tone detector: measures the six tones of the exchange's 2-of-6 caller-number code
// in each 10 ms half of a 20 ms sample block and hears one symbol per half
// ("0123456789_R?"). A detector run is a record stepped block by block.
#pragma once
#include <cstdint>

#include "voice/voicestream.h"

namespace kestrun {

constexpr int kToneCount = 6;         // 700 + 200*i Hz, i = 0..5
constexpr int kWindowSamples = 80;    // 10 ms at 8000 Hz
constexpr int kSymbolBufferSize = 400;  // symbols plus the terminating NUL
// Decoding appends four '?' of padding, so a reception keeps at most this many symbols;
// later ones are dropped.
constexpr int kMaxSymbols = kSymbolBufferSize - 1 - 4;

// The symbols of one reception in time order; text[count] is NUL.
struct SymbolString {
  char text[kSymbolBufferSize];
  int count;  // 0..kMaxSymbols
};

// One detection run: what it has heard so far.
struct ToneDetector {
  SymbolString heard;
};

// Fills the sine and cosine tables of the six tones, kept for the whole run and only read
// after: 0 when done. The detector makes them itself when it first needs them; start-up
// makes them before the first call.
int buildToneTables();
// One window of 80 samples scaled to about -1..+1 -> tone-pair code (bit i = tone i).
int detectTonePair(const float* window);
// The symbol of a pair code, '?' when the code is none of the twelve.
char pairCodeToSymbol(int code);
// A run that has heard nothing yet.
void startDetector(ToneDetector* detector);
// Hears the two halves of one block of 160 samples: their symbols are added to what the
// run has heard.
void stepDetector(ToneDetector* detector, const SampleBlock& block);
// Appends one symbol (dropped once kMaxSymbols are held); the text stays terminated.
void appendSymbol(SymbolString* symbols, char symbol);

}  // namespace kestrun
