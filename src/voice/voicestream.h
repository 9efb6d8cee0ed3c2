// The voice stream above the line: frames turned into samples and back in the modem's
// format, the busy reports, the end of a reception and of a transmission, pacing by an
// absolute schedule, and the 500 Hz request tone.
#pragma once
#include <cstdint>
#include <gsm.h>

#include "core/limits.h"
#include "modem/link.h"
#include "modem/voiceframe.h"

namespace kestrun {

constexpr int kRequestToneFrameCount = 20;

// The 160 samples of a received frame: GSM decoded with codec, PCM converted from the
// format. false when the codec rejects the frame.
bool frameSamples(gsm codec, const AudioFormat& format, const uint8_t* frame, SampleBlock* block);
// Samples to the format; a GSM modem's frame is encoded with codec.
void encodeModemFrame(gsm codec, const AudioFormat& format, const SampleBlock& block, ModemFrame* frame);

// The modem's busy reports (DLE b). A real Sportster gives a false one now and then and
// repeats a true one every 4 s, so BusyReports reports, each within kBusyRepeatWithinUs of
// the one before, are taken as the busy tone (1: the first is).
constexpr uint64_t kBusyRepeatWithinUs = toUs(limits::kBusyRepeatWithin);
struct BusyWatch {
  int count;        // reports in a row so far
  uint64_t lastUs;  // time of the last one
};
// Counts one busy report now; true when it is the reportsNeeded-th in a row.
bool busyConfirmed(BusyWatch* watch, int reportsNeeded);
// Whether a code of the modem says that the caller has gone: the busy tone ('b', counted by
// BusyReports), and on V.253 the dial tone back on the line ('d') or the loop current broken
// ('l'), which come once and are taken at once. The Sportster's 'd' is ignored as before (it
// reports one where there is none).
bool callerGone(BusyWatch* watch, const Settings& s, uint8_t code);
// The codes callerGone takes.
constexpr bool lineEndCode(uint8_t code) { return code == 'b' || code == 'd' || code == 'l'; }

// Silence measured in the audio itself, for modems that report none (the Conexant class sends
// no DLE s or q): SilenceTime seconds of 20 ms blocks, each below SilenceLevel dB under full
// scale, are the silence the Sportster reports. On for PCM audio (V.253) with SilenceTime set.
struct SilenceWatch {
  bool on;
  double limitSquare;  // mean square of a block's samples below which it is quiet
  int blocksNeeded;    // quiet blocks in a row that make silence
  int quietBlocks;     // quiet blocks in a row so far
};
SilenceWatch newSilenceWatch(const Settings& s, bool pcmAudio);
// Counts one received block; true once the silence is complete.
bool silenceHeard(SilenceWatch* watch, const SampleBlock& block);

// How the wait for the end of a reception's voice data ended.
enum class VoiceEnd {
  Ended,     // DLE ETX came
  TimedOut,  // the deadline passed first: the modem is taken to have hung up
  PortLost,  // the device went away
};
// Where the frames that still come before DLE ETX go: onFrame(context, frame) for each, or
// nowhere when onFrame is null.
struct VoiceTail {
  void (*onFrame)(void* context, const uint8_t* frame);
  void* context;
};
// After a reception was told to stop: takes the modem's bytes through the reception's own
// reader (so a byte 0x03 inside the data is data) until the end code DLE ETX or the deadline.
VoiceEnd awaitVoiceEnd(ModemLink& link, uint64_t deadlineUs, VoiceTail tail);

// Response times that endVoiceTransmit waits in all before it gives up on the answer.
constexpr int kEndTransmitReads = 4;
// Ends a voice transmission: sends DLE ETX as a command and reads the answer into buffer
// (kResponseSize bytes) until the modem reports VCON or OK (a real Sportster says OK). The
// modem first plays what it has buffered (about a second), so the first DLE ETX is given
// two response times before it is sent again; later ones one each. 0 on the answer; -1
// after kEndTransmitReads response times without it (reported with a "! " line; the caller
// goes on).
int endVoiceTransmit(ModemLink& link, char* buffer);

// Paces frames by an absolute schedule: frame k is due at t0 + 20 ms x k, so the time a
// write takes never accumulates. A sender far behind (more than kPacerSlackFrames) starts
// a new schedule instead of bursting the backlog at a modem without flow control.
constexpr int kPacerSlackFrames = 10;
struct FramePacer {
  uint64_t t0Us;      // time frame 0 was due, in microseconds (nowUs)
  uint32_t next;      // index of the next frame to send
  uint32_t periodUs;  // frame period in microseconds
};
// Starts a schedule at now; frame 0 is due at once.
void startFramePacer(FramePacer* pacer, int periodMs = kFramePeriodMs);
// When the next frame is due (nowUs).
uint64_t frameDueUs(const FramePacer& pacer);
// Waits to the microsecond until the next frame is due and counts it.
void awaitFrameSlot(ModemLink& link, FramePacer* pacer);
// awaitFrameSlot, then the frame sent.
void sendPacedFrame(ModemLink& link, FramePacer* pacer, const ModemFrame& frame);

// The request tone: 20 frames, 0.4 s of a 500 Hz sine, GSM-encoded once at start-up.
struct RequestTone {
  GsmFrame frames[kRequestToneFrameCount];
  int amplitude;  // its peak amplitude (Amplitude)
};
// Encodes the request tone of the given amplitude into frames (one encoder state, in
// order). 0 ok, -1 when no codec state could be created.
int encodeRequestTone(int16_t amplitude, GsmFrame* frames);
// The tone of Amplitude amplitude: 0, or -1 without a codec.
int buildRequestTone(RequestTone* tone, int amplitude);
// Frame k of the request tone in the format: the GSM frame built at start-up, or the same
// 500 Hz sine as PCM.
void requestToneFrame(const RequestTone& tone, const AudioFormat& format, int k, ModemFrame* frame);

}  // namespace kestrun
