// Fuzz target: any bytes as a sound file through the chunk walk and the block reader, under
// both programs' rules and as a playback file; it must end and never claim more than the file held.
// Corpus: tests/fuzz/corpus/wavreader/ (build-fuzz/fuzz_wavreader tests/fuzz/corpus/wavreader).
// The file is the input itself, served from memory by file services of this target's own.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "voice/soundfile.h"

using namespace kestrun;

namespace {

const uint8_t* input = nullptr;
size_t inputSize = 0;
uint64_t at = 0;  // the memory file's offset

long readInput(int, void* buffer, size_t size) {
  size_t n = at >= inputSize ? 0 : std::min<uint64_t>(size, inputSize - at);
  std::memcpy(buffer, input + at, n);
  at += n;
  return static_cast<long>(n);
}

int64_t seekInput(int, int64_t offset, FileOrigin from, std::string*) {
  int64_t base = from == FileOrigin::Start ? 0 : from == FileOrigin::Current ? static_cast<int64_t>(at) : static_cast<int64_t>(inputSize);
  if (offset > INT64_MAX - base || base + offset < 0) return -1;
  at = static_cast<uint64_t>(base + offset);
  return static_cast<int64_t>(at);
}

const PlatformBackend* memoryFiles() {
  static PlatformBackend table = [] {
    PlatformBackend t = *quietBackend();
    t.fileRead = readInput;
    t.fileSeek = seekInput;
    t.fileClose = [](int) {};
    return t;
  }();
  return &table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static gsm codec = gsm_create();
  platform = memoryFiles();
  input = data;
  inputSize = size;
  for (WavRules rules : {WavRules::Kestrun, WavRules::Sondrel}) {
    at = 0;
    static SoundFile sound;
    startStream(&sound.stream, 0, sound.buffer, sizeof sound.buffer);
    WavHeaderResult rc = readWavHeader(&sound.wav, &sound.stream, rules);
    sound.kind = SoundKind::Wav;
    if (rc == WavHeaderResult::WrongRate && rules == WavRules::Kestrun) std::abort();
    if (rc == WavHeaderResult::Ok) {
      const WavReader& w = sound.wav;
      if (w.sampleRate != 8000 || w.channels > 2 || (w.bitsPerSample != 8 && w.bitsPerSample != 16))
        std::abort();
    }
    if (rc == WavHeaderResult::NotWav) {
      if (!streamSeek(&sound.stream, 0)) std::abort();
      sound.kind = SoundKind::Gsm;
    }
    if (rc == WavHeaderResult::Ok || rc == WavHeaderResult::NotWav) {
      // Every block takes at least one sample from the file, so the loop is bounded by
      // the input's size; a data size beyond the file ends where the file does.
      uint8_t frame[kGsmFrameBytes];
      uint64_t before = sound.wav.dataRead;
      size_t frames = 0;
      while (nextPlaybackFrame(&sound, codec, frame)) {
        if (++frames > size) std::abort();
        if (sound.kind == SoundKind::Wav) {
          if (sound.wav.dataRead <= before || sound.wav.dataRead > size) std::abort();
          before = sound.wav.dataRead;
        }
      }
      SampleBlock block;
      if (sound.kind == SoundKind::Wav && readWavBlock(&sound.wav, &block)) std::abort();  // ended for good
    }
  }
  return 0;
}
