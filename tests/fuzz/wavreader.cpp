// Fuzz target: any bytes as a sound file through the WAV header and block reader, under
// both programs' rules, and as a playback file (raw GSM when it is not a WAV file).
#include <stdio.h>

#include <cstdint>
#include <cstdlib>

#include "voice/soundfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static gsm codec = gsm_create();
  for (int rules : {kWavRulesKestrun, kWavRulesSondrel}) {
    wavRules = rules;
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (f == nullptr) return 0;  // fmemopen refuses an empty buffer
    int rc = readWavHeader(f);
    if (rc < 0 || rc > 3 || (rules == kWavRulesKestrun && rc == 3)) std::abort();
    SoundKind kind = rc == kWavOk ? kSoundKindWav : kSoundKindGsm;
    if (rc == kWavNotWav) std::fseek(f, 0, SEEK_SET);
    if (rc == kWavOk || rc == kWavNotWav) {
      // A header may claim 2 GB past the end of the file; a few hundred blocks show the
      // reader's behaviour there without making each input slow.
      uint8_t frame[kGsmFrameBytes];
      int32_t before = wavDataRead;
      for (int k = 0; k < 300 && nextPlaybackFrame(f, kind, codec, frame); ++k) {
        if (kind == kSoundKindWav && wavDataRead <= before) std::abort();  // always moves on
        before = wavDataRead;
      }
    }
    std::fclose(f);
  }
  wavRules = kWavRulesKestrun;
  return 0;
}
