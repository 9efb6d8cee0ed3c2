// Fuzz target: any byte stream from the modem through the voice stream reader; the first
// byte chooses bare or full frames. Frames must lie inside the reader's buffer, and every
// frame must survive shielding and reading again unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "voice/voicestream.h"

using namespace kestrun;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  VoiceStreamReader reader{};
  reader.bareFrames = (data[0] & 1) != 0;
  for (size_t i = 1; i < size; ++i) {
    VoiceEvent e = feedVoiceByte(&reader, data[i]);
    if (reader.fill < 0 || reader.fill >= kVoiceFrameBytes) std::abort();
    if (frameInProgress(reader) != (reader.fill != 0)) std::abort();
    if (e.kind == VoiceEventKind::Code && e.code == kVoiceDle) std::abort();
    if (e.kind != VoiceEventKind::Frame) continue;
    if (e.frame < reader.buffer || e.frame + kGsmFrameBytes > reader.buffer + kVoiceFrameBytes) std::abort();
    uint8_t frame[kGsmFrameBytes], line[2 * kVoiceFrameBytes];
    std::memcpy(frame, e.frame, sizeof frame);
    int n = shieldVoiceFrame(frame, line);
    VoiceStreamReader again{};
    int frames = 0;
    for (int j = 0; j < n; ++j) {
      VoiceEvent f = feedVoiceByte(&again, line[j]);
      if (f.kind == VoiceEventKind::Code) std::abort();
      if (f.kind == VoiceEventKind::Frame) {
        ++frames;
        if (j != n - 1 || std::memcmp(f.frame, frame, sizeof frame) != 0) std::abort();
      }
    }
    if (frames != 1) std::abort();
  }
  return 0;
}
