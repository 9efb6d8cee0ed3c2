// AON tone detector: measures the six tones of the exchange's 2-of-6 caller-number code
// in each 10 ms half of a 20 ms sample block and appends one symbol per half to
// symbolString ("0123456789_R?").
#pragma once
#include <cstdint>

#include "voice/voicestream.h"

constexpr int kToneCount = 6;         // 700 + 200*i Hz, i = 0..5
constexpr int kWindowSamples = 80;    // 10 ms at 8000 Hz
constexpr int kSymbolBufferSize = 400;  // symbols plus the terminating NUL
// Decoding appends four '?' of padding, so a reception keeps at most this many symbols;
// later ones are dropped.
constexpr int kMaxSymbols = kSymbolBufferSize - 1 - 4;

// sin and cos of j * 2pi/8000 * f(i), entry [i][j] at i*80 + j (480 values each), built
// once at start-up and kept for the whole run.
struct ToneTables {
  float* sine;
  float* cosine;
};
extern ToneTables toneTables;

// The symbols of one reception in time order; text[count] is NUL once terminated.
struct SymbolString {
  char text[kSymbolBufferSize];
  int count;
};
extern SymbolString symbolString;

// Allocates and fills the tables: 0 when done, 1 when memory ran out.
int buildToneTables();
// One window of 80 samples scaled to about -1..+1 -> tone-pair code (bit i = tone i).
int detectTonePair(const float* window);
// The symbol of a pair code, '?' when the code is none of the twelve.
char pairCodeToSymbol(int code);
// Two symbols from one block of 160 samples, then the block goes to the capture file.
void processVoiceBlock(const SampleBlock& block);
// Appends one symbol (dropped once kMaxSymbols are held).
void appendSymbol(char symbol);
// Empties the string (count 0, text NUL).
void clearSymbolString();
// Writes the NUL after the last symbol.
void terminateSymbolString();
