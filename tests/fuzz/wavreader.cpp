// Fuzz target: any bytes as a sound file through the chunk walk and the block reader, under
// both programs' rules and as a playback file; it must end and never claim more than the file held.
// Corpus: tests/fuzz/corpus/wavreader/ (build-fuzz/fuzz_wavreader tests/fuzz/corpus/wavreader).
#include <stdio.h>

#include <cstdint>
#include <cstdlib>

#include "voice/soundfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static gsm codec = gsm_create();
  for (WavRules rules : {WavRules::Kestrun, WavRules::Sondrel}) {
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (f == nullptr) return 0;  // fmemopen refuses an empty buffer
    SoundFile sound{f, SoundKind::Wav, {}};
    WavHeaderResult rc = readWavHeader(&sound.wav, f, rules);
    if (rc == WavHeaderResult::WrongRate && rules == WavRules::Kestrun) std::abort();
    if (rc == WavHeaderResult::Ok) {
      const WavReader& w = sound.wav;
      if (w.sampleRate != 8000 || w.channels > 2 || (w.bitsPerSample != 8 && w.bitsPerSample != 16))
        std::abort();
    }
    if (rc == WavHeaderResult::NotWav) {
      std::fseek(f, 0, SEEK_SET);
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
    std::fclose(f);
  }
  return 0;
}
