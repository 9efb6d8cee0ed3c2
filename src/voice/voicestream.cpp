// The voice stream in both directions: DLE-shielded frames to the modem, the reader that
// collects GsmFrames and shielded codes from the modem's bytes, the end of a transmission,
// pacing by an absolute schedule, and the request tone encoded once at start-up.
#include "voice/voicestream.h"

#include <cmath>
#include <cstring>
#include <gsm.h>
#include <vector>

#include "core/config.h"
#include "core/console.h"
#include "core/text.h"
#include "modem/command.h"
#include "modem/dialect.h"
#include "modem/serial.h"
#include "platform/platform.h"
#include "voice/pcm.h"

GsmFrame requestToneFrames[kRequestToneFrameCount];

VoiceStreamReader newVoiceStreamReader() {
  VoiceStreamReader reader{};
  reader.bareFrames = config.FullGSMFrame == 0;
  if (pcmAudio()) reader.pcmBytes = audioFormat().blockBytes;
  return reader;
}

VoiceEvent feedVoiceByte(VoiceStreamReader* reader, uint8_t b) {
  VoiceEvent event{kVoiceNone, 0, nullptr};
  if (reader->escapePending) {
    reader->escapePending = false;
    if (b != kVoiceDle) {
      // A shielded code: the frame being collected stays as it was.
      event.kind = kVoiceCode;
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
      event.kind = kVoiceFrame;
      event.frame = reader->buffer;
      reader->fill = 0;
    }
  } else if (!reader->bareFrames) {
    if (reader->fill == kVoiceFrameBytes) {
      // Only the closing A5 A5 is relied on; a frame without it is dropped whole and
      // counting starts again with the next byte (no search for the trailer).
      // The header (FE FE voice, B6 B6 silence) is not looked at: both carry a frame.
      if (reader->previous == 0xA5 && b == 0xA5) {
        event.kind = kVoiceFrame;
        event.frame = reader->buffer + 2;
        setGsmSignature(event.frame);
      }
      reader->fill = 0;
    }
  } else if (reader->fill == kGsmFrameBytes) {
    event.kind = kVoiceFrame;
    event.frame = reader->buffer;
    setGsmSignature(event.frame);
    reader->fill = 0;
  }
  reader->previous = b;
  return event;
}

bool frameInProgress(const VoiceStreamReader* reader) { return reader->fill != 0; }

bool busyConfirmed(BusyWatch* watch) {
  uint64_t now = nowUs();
  if (watch->count > 0 && now - watch->lastUs > kBusyRepeatWithinUs) watch->count = 0;
  ++watch->count;
  watch->lastUs = now;
  return watch->count >= config.BusyReports;
}

VoiceEnd awaitVoiceEnd(VoiceStreamReader* reader, uint64_t deadlineUs, VoiceTail tail) {
  while (nowUs() < deadlineUs) {
    uint8_t b;
    if (receiveByte(&b) != 0) {
      if (portLost()) return VoiceEnd::PortLost;
      waitEvent(deadlineUs, kWakeOnByte);
      continue;
    }
    VoiceEvent event = feedVoiceByte(reader, b);
    if (event.kind == kVoiceCode && event.code == kVoiceEtx) return VoiceEnd::Ended;
    if (event.kind == kVoiceFrame && tail.onFrame) tail.onFrame(tail.context, event.frame);
  }
  return VoiceEnd::TimedOut;
}

void drainVoiceData(uint64_t deadlineUs) {
  uint8_t b;
  while (nowUs() < deadlineUs && receiveByte(&b) == 0) {
    while (receiveByte(&b) == 0) {
    }
    delayMs(1);
  }
}

namespace {

PcmEncoding pcmEncoding(AudioEncoding e) {
  switch (e) {
    case AudioEncoding::S16: return PcmEncoding::S16;
    case AudioEncoding::Ulaw: return PcmEncoding::Ulaw;
    case AudioEncoding::S8: return PcmEncoding::S8;
    case AudioEncoding::Alaw: return PcmEncoding::Alaw;
    case AudioEncoding::U8:
    case AudioEncoding::Gsm: break;
  }
  return PcmEncoding::U8;
}

// Shields DLE in n bytes of voice data into out (room for 2 x n); returns the bytes.
int shieldBytes(const uint8_t* data, int n, uint8_t* out) {
  int k = 0;
  for (int i = 0; i < n; ++i) {
    if (data[i] == kVoiceDle) out[k++] = kVoiceDle;
    out[k++] = data[i];
  }
  return k;
}

}  // namespace

bool frameSamples(gsm codec, const uint8_t* frame, SampleBlock* block) {
  if (!pcmAudio()) return gsm_decode(codec, const_cast<uint8_t*>(frame), block->data()) == 0;
  PcmDecoder decoder;
  decoder.encoding = pcmEncoding(audioFormat().encoding);
  int n = 0;
  for (int i = 0; i < audioFormat().blockBytes && n < kBlockSamples; ++i) {
    int16_t s[2];
    int got = decodePcmByte(&decoder, frame[i], s);
    for (int k = 0; k < got && n < kBlockSamples; ++k) (*block)[n++] = s[k];
  }
  return true;
}

void encodeModemFrame(gsm codec, const SampleBlock& block, ModemFrame* frame) {
  if (!pcmAudio()) {
    gsm_encode(codec, const_cast<int16_t*>(block.data()), frame->bytes);
    frame->size = kGsmFrameBytes;
    return;
  }
  PcmEncoder encoder;
  encoder.encoding = pcmEncoding(audioFormat().encoding);
  std::vector<uint8_t> bytes;
  bytes.reserve(kMaxBlockBytes);
  encodePcm(&encoder, block.data(), kBlockSamples, &bytes);
  frame->size = static_cast<int>(bytes.size() < kMaxBlockBytes ? bytes.size() : kMaxBlockBytes);
  std::memcpy(frame->bytes, bytes.data(), static_cast<size_t>(frame->size));
}

void sendModemFrame(const ModemFrame& frame) {
  if (!pcmAudio()) {
    sendVoiceFrame(frame.bytes);
    return;
  }
  uint8_t out[2 * kMaxBlockBytes];
  int n = shieldBytes(frame.bytes, frame.size, out);
  sendBytes(out, static_cast<size_t>(n));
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

void sendVoiceFrame(const uint8_t* gsmFrame) {
  uint8_t out[2 * kVoiceFrameBytes];
  int n = shieldVoiceFrame(gsmFrame, out);
  sendBytes(out, static_cast<size_t>(n));
}

int endVoiceTransmit(char* buffer) {
  static const char kDleEtx[3] = {static_cast<char>(kVoiceDle), static_cast<char>(kVoiceEtx), 0};
  // Each read waits at most the response time-out (about 2.3 s), so a modem that never
  // answers holds the program for some 9 s before it goes on without it.
  int reads = 0;
  for (int round = 0; reads < kEndTransmitReads; ++round) {
    sendCommand(kDleEtx);
    // The first DLE ETX waits out the modem's buffered second as well; a word other than
    // the answer (ERROR, CONNECT) sends DLE ETX again at once.
    for (int n = 0; n < (round == 0 ? 2 : 1) && reads < kEndTransmitReads; ++n) {
      ++reads;
      ModemAnswer answer = readAnswer(buffer);
      if (answer == ModemAnswer::Vcon || answer == ModemAnswer::Ok) return 0;
      if (answer != ModemAnswer::None) break;
    }
  }
  logMessage("%s", CP866("! Модем не подтвердил конец передачи (нет VCON)\r\n"));
  return -1;
}

void startFramePacer(FramePacer* pacer, int periodMs) {
  pacer->t0Us = nowUs();
  pacer->next = 0;
  pacer->periodUs = static_cast<uint32_t>(periodMs) * 1000u;
}

static uint64_t frameDueUs(const FramePacer* pacer) {
  return pacer->t0Us + static_cast<uint64_t>(pacer->next) * pacer->periodUs;
}

int frameDueInMs(const FramePacer* pacer) {
  uint64_t now = nowUs();
  uint64_t due = frameDueUs(pacer);
  if (due <= now) return 0;
  return static_cast<int>((due - now + 999) / 1000);
}

void awaitFrameSlot(FramePacer* pacer) {
  uint64_t now = nowUs();
  uint64_t due = frameDueUs(pacer);
  if (due > now) {
    delayMs(static_cast<int>((due - now + 999) / 1000));
  } else if (now - due > static_cast<uint64_t>(kPacerSlackFrames) * pacer->periodUs) {
    // Far behind (the program was held up): start a new schedule at this frame.
    pacer->t0Us = now;
    pacer->next = 0;
  }
  ++pacer->next;
}

void sendPacedFrame(FramePacer* pacer, const uint8_t* gsmFrame) {
  awaitFrameSlot(pacer);
  sendVoiceFrame(gsmFrame);
}

void sendPacedFrame(FramePacer* pacer, const ModemFrame& frame) {
  awaitFrameSlot(pacer);
  sendModemFrame(frame);
}

// Block k of the request tone: 500 Hz at 8000 samples per second, a period of 16 samples,
// ten periods per block.
static void requestToneBlock(int16_t amplitude, int k, SampleBlock* block) {
  constexpr double kPhaseStep = 0.39269908169872414;  // pi / 8
  for (int j = 0; j < kBlockSamples; ++j) {
    int i = k * kBlockSamples + j;
    (*block)[j] = static_cast<int16_t>(std::sin(i * kPhaseStep) * amplitude);
  }
}

int encodeRequestTone(int16_t amplitude, GsmFrame* frames) {
  gsm codec = gsm_create();
  if (codec == nullptr) return -1;
  SampleBlock block;
  for (int k = 0; k < kRequestToneFrameCount; ++k) {
    requestToneBlock(amplitude, k, &block);
    gsm_encode(codec, block.data(), frames[k].data());
  }
  gsm_destroy(codec);
  return 0;
}

void requestToneFrame(int k, ModemFrame* frame) {
  if (!pcmAudio()) {
    std::memcpy(frame->bytes, requestToneFrames[k].data(), kGsmFrameBytes);
    frame->size = kGsmFrameBytes;
    return;
  }
  SampleBlock block;
  requestToneBlock(config.Amplitude, k, &block);
  encodeModemFrame(nullptr, block, frame);
}

int buildRequestToneFrames() { return encodeRequestTone(config.Amplitude, requestToneFrames); }
