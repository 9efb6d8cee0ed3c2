// The voice data on the serial line: the reader that collects frames and shielded codes
// from the modem's bytes, and DLE shielding of what goes to the modem.
#include "modem/voiceframe.h"

#include <algorithm>
#include <cstring>

namespace kestrun {

VoiceStreamReader newVoiceStreamReader(const AudioFormat& format, bool fullGsmFrames) {
  VoiceStreamReader reader{};
  reader.bareFrames = !fullGsmFrames;
  if (format.encoding != AudioEncoding::Gsm) reader.pcmBytes = format.blockBytes;
  return reader;
}

VoiceEvent feedVoiceByte(VoiceStreamReader* reader, uint8_t b) {
  VoiceEvent event{VoiceEventKind::None, 0, nullptr};
  if (reader->escapePending) {
    reader->escapePending = false;
    if (b != kVoiceDle) {
      // A shielded code: the frame being collected stays as it was.
      event.kind = VoiceEventKind::Code;
      event.code = b;
      return event;
    }
  } else if (b == kVoiceDle) {
    reader->escapePending = true;
    return event;
  }
  reader->buffer[reader->fill++] = b;
  if (reader->pcmBytes > 0) {
    // PCM has no framing: every 20 ms of bytes is a frame.
    if (reader->fill >= reader->pcmBytes || reader->fill >= kMaxBlockBytes) {
      event.kind = VoiceEventKind::Frame;
      event.frame = reader->buffer;
      reader->fill = 0;
    }
  } else if (!reader->bareFrames) {
    if (reader->fill == kVoiceFrameBytes) {
      // Only the closing A5 A5 is relied on; a frame without it is dropped whole and
      // counting starts again with the next byte (no search for the trailer).
      // The header (FE FE voice, B6 B6 silence) is not looked at: both carry a frame.
      if (reader->previous == 0xA5 && b == 0xA5) {
        event.kind = VoiceEventKind::Frame;
        event.frame = reader->buffer + 2;
        setGsmSignature(event.frame);
      }
      reader->fill = 0;
    }
  } else if (reader->fill == kGsmFrameBytes) {
    event.kind = VoiceEventKind::Frame;
    event.frame = reader->buffer;
    setGsmSignature(event.frame);
    reader->fill = 0;
  }
  reader->previous = b;
  return event;
}

VoiceEvent feedVoiceBytes(VoiceStreamReader* reader, const uint8_t* bytes, size_t count, size_t* used) {
  size_t i = 0;
  while (i < count) {
    if (reader->pcmBytes > 0 && !reader->escapePending) {
      // The samples up to the frame's end or the next DLE, in one copy.
      const int frameBytes = reader->pcmBytes < kMaxBlockBytes ? reader->pcmBytes : kMaxBlockBytes;
      size_t run = std::min(count - i, static_cast<size_t>(frameBytes - reader->fill));
      if (const void* dle = std::memchr(bytes + i, kVoiceDle, run))
        run = static_cast<size_t>(static_cast<const uint8_t*>(dle) - (bytes + i));
      if (run > 0) {
        std::memcpy(reader->buffer + reader->fill, bytes + i, run);
        reader->fill += static_cast<int>(run);
        i += run;
        reader->previous = bytes[i - 1];
        if (reader->fill >= frameBytes) {
          reader->fill = 0;
          *used = i;
          return VoiceEvent{VoiceEventKind::Frame, 0, reader->buffer};
        }
        continue;
      }
    }
    VoiceEvent event = feedVoiceByte(reader, bytes[i++]);
    if (event.kind != VoiceEventKind::None) {
      *used = i;
      return event;
    }
  }
  *used = i;
  return VoiceEvent{VoiceEventKind::None, 0, nullptr};
}

int shieldBytes(const uint8_t* data, int n, uint8_t* out) {
  int k = 0;
  for (int i = 0; i < n; ++i) {
    if (data[i] == kVoiceDle) out[k++] = kVoiceDle;
    out[k++] = data[i];
  }
  return k;
}

int shieldVoiceFrame(const uint8_t* gsmFrame, uint8_t* out) {
  int n = 0;
  out[n++] = 0xFE;
  out[n++] = 0xFE;
  n += shieldBytes(gsmFrame, kGsmFrameBytes, out + n);
  out[n++] = 0x00;
  out[n++] = 0xA5;
  out[n++] = 0xA5;
  return n;
}

int shieldModemFrame(const ModemFrame& frame, bool gsm, uint8_t* out) {
  if (gsm) return shieldVoiceFrame(frame.bytes, out);
  return shieldBytes(frame.bytes, frame.size, out);
}

}  // namespace kestrun
