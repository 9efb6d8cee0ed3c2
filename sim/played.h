// The audio the host played, as an 8 kHz 16-bit mono WAV file from time 0. Each stretch
// is written straight to its place in the file as it is played (the silence between
// stretches stays a hole), so memory stays small however long the run; the file stops
// at the largest data size a WAV header can hold.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace linesim {

// Samples a WAV data chunk can hold: the RIFF size (36 + data bytes) must fit 32 bits.
constexpr uint64_t kMaxWavSamples = (0xFFFFFFFFull - 36) / 2;

struct PlayedFile {
  FILE* f = nullptr;
  std::string path;        // "" while it is an anonymous temporary file
  uint64_t pos = 0;        // samples: where the file position stands
  uint64_t end = 0;        // samples: the length of the data so far
  uint64_t limit = kMaxWavSamples;
  bool full = false;       // something was cut at the limit
  bool failed = false;     // a write failed
};

// Opens path (created or emptied) for the audio, or an anonymous temporary file when
// path is empty. false with the system's reason.
bool playedOpen(PlayedFile* p, const std::string& path, std::string* error);
// Puts n samples at sample index at, over whatever was there. Returns how many were
// kept (fewer once the limit is reached).
uint64_t playedPut(PlayedFile* p, uint64_t at, const int16_t* s, uint64_t n);
// The same number of zeros.
void playedSilence(PlayedFile* p, uint64_t at, uint64_t n);
// Brings the header up to date and flushes; the file stays open for more.
bool playedSync(PlayedFile* p);
// Writes a WAV file of the same audio at path (holes for long silence).
bool playedCopy(PlayedFile* p, const std::string& path);
bool playedClose(PlayedFile* p);

}  // namespace linesim
