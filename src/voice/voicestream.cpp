// The voice stream above the line: conversion between the modem's frames and samples, the
// end of a reception and of a transmission, pacing by an absolute schedule, and the request
// tone encoded once at start-up.
#include "voice/voicestream.h"

#include <cmath>
#include <cstring>
#include <gsm.h>
#include <vector>

#include "core/console.h"
#include "core/text.h"
#include "modem/dialect.h"
#include "platform/platform.h"
#include "voice/pcm.h"

namespace kestrun {

bool busyConfirmed(BusyWatch* watch, int reportsNeeded) {
  uint64_t now = nowUs();
  if (watch->count > 0 && now - watch->lastUs > kBusyRepeatWithinUs) watch->count = 0;
  ++watch->count;
  watch->lastUs = now;
  return watch->count >= reportsNeeded;
}

bool callerGone(BusyWatch* watch, const Settings& s, uint8_t code) {
  if (code == 'b') return busyConfirmed(watch, s.BusyReports);
  return (code == 'd' || code == 'l') && s.ModemType == ModemKind::V253;
}

SilenceWatch newSilenceWatch(const Settings& s, bool pcmAudio) {
  SilenceWatch w{};
  w.on = pcmAudio && s.SilenceTime > 0;
  const double limit = 32768.0 * std::pow(10.0, -s.SilenceLevel / 20.0);
  w.limitSquare = limit * limit;
  w.blocksNeeded = s.SilenceTime * (1000 / kFramePeriodMs);
  return w;
}

bool silenceHeard(SilenceWatch* w, const SampleBlock& block) {
  if (!w->on) return false;
  // The level around the block's mean: an 8-bit modem's rounding may leave the silence a
  // step off zero, which is no sound.
  double sum = 0, square = 0;
  for (int16_t x : block) {
    sum += x;
    square += static_cast<double>(x) * x;
  }
  const double mean = sum / kBlockSamples;
  if (square / kBlockSamples - mean * mean < w->limitSquare) ++w->quietBlocks;
  else w->quietBlocks = 0;
  return w->quietBlocks >= w->blocksNeeded;
}

VoiceEnd awaitVoiceEnd(ModemLink& link, uint64_t deadlineUs, VoiceTail tail) {
  for (;;) {
    LinkEvent e = link.next(deadlineUs, kWakeOnByte | kWakeOnLoss);
    switch (e.kind) {
      case LinkEventKind::Code:
        if (e.code == kVoiceEtx) return VoiceEnd::Ended;
        break;
      case LinkEventKind::Frame:
        if (tail.onFrame) tail.onFrame(tail.context, e.frame);
        break;
      case LinkEventKind::Lost: return VoiceEnd::PortLost;
      default: return VoiceEnd::TimedOut;
    }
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

}  // namespace

bool frameSamples(gsm codec, const AudioFormat& format, const uint8_t* frame, SampleBlock* block) {
  if (format.encoding == AudioEncoding::Gsm) return gsm_decode(codec, const_cast<uint8_t*>(frame), block->data()) == 0;
  PcmDecoder decoder;
  decoder.encoding = pcmEncoding(format.encoding);
  decodePcm(&decoder, frame, static_cast<size_t>(format.blockBytes), block->data(), kBlockSamples);
  return true;
}

void encodeModemFrame(gsm codec, const AudioFormat& format, const SampleBlock& block, ModemFrame* frame) {
  if (format.encoding == AudioEncoding::Gsm) {
    gsm_encode(codec, const_cast<int16_t*>(block.data()), frame->bytes);
    frame->size = kGsmFrameBytes;
    return;
  }
  PcmEncoder encoder;
  encoder.encoding = pcmEncoding(format.encoding);
  std::vector<uint8_t> bytes;
  bytes.reserve(kMaxBlockBytes);
  encodePcm(&encoder, block.data(), kBlockSamples, &bytes);
  frame->size = static_cast<int>(bytes.size() < kMaxBlockBytes ? bytes.size() : kMaxBlockBytes);
  std::memcpy(frame->bytes, bytes.data(), static_cast<size_t>(frame->size));
}

int endVoiceTransmit(ModemLink& link, char* buffer) {
  // Each read waits at most the response time-out (about 2.3 s), so a modem that never
  // answers holds the program for some 9 s before it goes on without it.
  int reads = 0;
  for (int round = 0; reads < kEndTransmitReads; ++round) {
    link.command(transmitEndCommand(link.settings()));
    // The first DLE ETX waits out the modem's buffered second as well; a word other than
    // the answer (ERROR, CONNECT) sends DLE ETX again at once.
    for (int n = 0; n < (round == 0 ? 2 : 1) && reads < kEndTransmitReads; ++n) {
      ++reads;
      ModemAnswer answer = link.readAnswer(buffer);
      if (answer == ModemAnswer::Vcon || answer == ModemAnswer::Ok) return 0;
      if (answer != ModemAnswer::None) break;
    }
  }
  logMessage("%s", CP866("! Модем не подтвердил конец передачи (нет VCON)\r\n"));
  dropVoiceByDtr(link);  // a V.253 modem still in +VTX leaves it so
  return -1;
}

void startFramePacer(FramePacer* pacer, int periodMs) {
  pacer->t0Us = nowUs();
  pacer->next = 0;
  pacer->periodUs = static_cast<uint32_t>(periodMs) * 1000u;
}

uint64_t frameDueUs(const FramePacer& pacer) { return pacer.t0Us + static_cast<uint64_t>(pacer.next) * pacer.periodUs; }

void awaitFrameSlot(ModemLink& link, FramePacer* pacer) {
  uint64_t now = nowUs();
  uint64_t due = frameDueUs(*pacer);
  if (due > now) {
    link.next(due, 0);  // the deadline alone: keys and bytes are looked at between frames
  } else if (now - due > static_cast<uint64_t>(kPacerSlackFrames) * pacer->periodUs) {
    // Far behind (the program was held up): start a new schedule at this frame.
    pacer->t0Us = now;
    pacer->next = 0;
  }
  ++pacer->next;
}

void sendPacedFrame(ModemLink& link, FramePacer* pacer, const ModemFrame& frame) {
  awaitFrameSlot(link, pacer);
  link.sendFrame(frame);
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

int buildRequestTone(RequestTone* tone, int amplitude) {
  tone->amplitude = amplitude;
  return encodeRequestTone(static_cast<int16_t>(amplitude), tone->frames);
}

void requestToneFrame(const RequestTone& tone, const AudioFormat& format, int k, ModemFrame* frame) {
  if (format.encoding == AudioEncoding::Gsm) {
    std::memcpy(frame->bytes, tone.frames[k].data(), kGsmFrameBytes);
    frame->size = kGsmFrameBytes;
    return;
  }
  SampleBlock block;
  requestToneBlock(static_cast<int16_t>(tone.amplitude), k, &block);
  encodeModemFrame(nullptr, format, block, frame);
}

}  // namespace kestrun
