// The two sound-file formats: 8000 Hz WAV files (read in several variants, written in one)
// and raw GSM files (bare 33-byte frames). Shared by Kestrun and sondrel, which differ
// only in the trailer written and in the result for a wrong sample rate (WavRules).
#pragma once
#include <cstdint>
#include <cstdio>
#include <gsm.h>

#include "voice/voicestream.h"

// The 44-byte header as it lies in the file, field for field (little-endian).
struct WavHeader {
  char riffTag[4];         // "RIFF"
  uint32_t riffSize;       // data size + 36 + trailer length
  char waveTag[4];         // "WAVE"
  char fmtTag[4];          // "fmt " (not checked when reading)
  uint32_t fmtSize;        // 16
  uint16_t formatTag;      // 1 = PCM
  int16_t channels;        // 0 or 1 mono, 2 stereo
  uint32_t sampleRate;     // samples per second
  uint32_t byteRate;       // bytes per second
  uint16_t blockAlign;     // bytes per sample frame
  uint16_t bitsPerSample;  // 8 or 16
  char dataTag[4];         // "data" (not checked when reading)
  int32_t dataSize;        // bytes of sample data from offset 44
};
constexpr int kWavHeaderBytes = 44;

// Which program's rules the WAV functions follow (one program, one setting, for the run).
enum WavRules : int {
  kWavRulesKestrun = 0,  // 60-byte trailer; wrong rate gives 1
  kWavRulesSondrel = 1,  // 55-byte trailer; wrong rate gives 3
};
extern int wavRules;

// Trailer texts, exactly kKestrunTrailerBytes / kSondrelTrailerBytes long, no terminator.
constexpr int kKestrunTrailerBytes = 60;
constexpr int kSondrelTrailerBytes = 55;
extern const char creatorTrailer[kKestrunTrailerBytes + 1];
extern const char sondrelTrailer[kSondrelTrailerBytes + 1];

extern WavHeader wavHeader;   // the WAV file being read (writing leaves it alone)
extern int32_t wavDataRead;   // data bytes consumed by readWavBlock
extern uint32_t wavDataWritten;  // data bytes counted by writeWavBlock

enum WavHeaderResult : int {
  kWavOk = 0,           // supported, positioned at the sample data
  kWavUnsupported = 1,  // channels or bits (and, under Kestrun's rules, the rate)
  kWavNotWav = 2,       // fewer than 44 bytes, or no RIFF / WAVE tags
  kWavWrongRate = 3,    // sondrel's rules: the rate is not 8000
};
int readWavHeader(FILE* file);
// The checks of readWavHeader on the first 44 bytes of a file, into *out; no reader state.
int parseWavHeader(const uint8_t* raw, WavHeader* out);
// The 44 header bytes as written, with the two sizes given (writeWavHeader writes 0s).
void buildWavHeader(uint8_t* out, int bytesPerSample, uint32_t dataBytes, uint32_t riffBytes);
// One block as it lies in the data chunk: 160 x bytesPerSample bytes.
void wavBlockBytes(const SampleBlock& block, int bytesPerSample, uint8_t* out);
// 1 when a block was produced (the rest of the last block is silence), 0 when the data
// was used up before the call (block untouched). Bytes past the end of the file read as 0.
int readWavBlock(FILE* file, SampleBlock* block);
// bytesPerSample 1 (8-bit unsigned) or 2 (16-bit signed).
void writeWavHeader(FILE* file, int bytesPerSample);
// Appends one block; returns the bytes counted (160 x bytesPerSample), written or not.
int writeWavBlock(FILE* file, const SampleBlock* block, int bytesPerSample);
// Appends the trailer of the current rules and patches both sizes. The caller closes.
void finishWavFile(FILE* file);

// Playback support. The kind of a file is decided by its content.
enum SoundKind : int { kSoundKindWav = 0, kSoundKindGsm = 1 };
// Opens name for playback; nullptr after reporting the problem with logMessage (Kestrun
// only: defined in soundopen.cpp so that sondrel does not link the console).
FILE* openSoundFile(const char* name, SoundKind* kind);
// The next GsmFrame of the sound (a WAV file is encoded with codec); false at the end.
bool nextPlaybackFrame(FILE* file, SoundKind kind, gsm codec, uint8_t* frame);
