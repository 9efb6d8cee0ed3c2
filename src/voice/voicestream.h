// The voice data stream between Kestrun and the modem in voice mode: the audio types,
// the 38-byte voice frame with DLE shielding both ways, the end-of-transmission handshake,
// the paced frame sender and the 500 Hz request-tone frames built at start-up.
#pragma once
#include <array>
#include <cstdint>
#include <gsm.h>

#include "modem/dialect.h"

namespace kestrun {

constexpr int kBlockSamples = 160;      // samples in one SampleBlock (20 ms at 8000 Hz)
constexpr int kGsmFrameBytes = 33;      // bytes in one GsmFrame
constexpr int kVoiceFrameBytes = 38;    // bytes in one VoiceFrame before shielding
constexpr int kFramePeriodMs = 20;      // one frame of sound
constexpr int kRequestToneFrameCount = 20;
constexpr uint8_t kVoiceDle = 0x10;     // escape of the voice stream
constexpr uint8_t kVoiceEtx = 0x03;     // DLE ETX: end of voice data

// 160 signed 16-bit linear samples, 20 ms of 8000 Hz audio.
using SampleBlock = std::array<int16_t, kBlockSamples>;
// One GSM 06.10 frame in libgsm's packed layout (first nibble 0xD), 160 samples.
using GsmFrame = std::array<uint8_t, kGsmFrameBytes>;
// libgsm's signature in the high nibble of a frame's first byte. A real Sportster leaves
// it 0 and libgsm rejects such a frame, so frames from a modem (or from a file it
// recorded) get it set before they are decoded; a frame that has it is unchanged.
constexpr uint8_t kGsmSignature = 0xD0;
inline void setGsmSignature(uint8_t* gsmFrame) { gsmFrame[0] |= kGsmSignature; }
// The unit on the line: FE FE, the GsmFrame, 00, A5 A5 (before DLE shielding).
using VoiceFrame = std::array<uint8_t, kVoiceFrameBytes>;

// Receive side of one voice reception. All zero is a fresh reader expecting full
// 38-byte frames; newVoiceStreamReader() also applies the FullGSMFrame setting and the
// modem's audio format.
struct VoiceStreamReader {
  uint8_t buffer[kMaxBlockBytes];    // bytes of the frame being collected
  int fill;                          // bytes collected for the current frame
  uint8_t previous;                  // last byte stored as data (0 at start)
  bool escapePending;                // a DLE came and the byte after it not yet
  bool bareFrames;                   // true: the modem sends bare 33-byte GsmFrames
  int pcmBytes;                      // PCM: bytes of 20 ms of samples (no framing); 0 for GSM
};

enum VoiceEventKind : int {
  kVoiceNone = 0,   // nothing complete yet
  kVoiceFrame = 1,  // frame points at a complete GsmFrame (33 bytes, until the next call),
                    // its signature set: what the modem left out is put back here, once;
                    // or at 20 ms of PCM samples in the modem's format
  kVoiceCode = 2,   // code is the byte that followed a single DLE (a shielded event code)
};

struct VoiceEvent {
  int kind;        // VoiceEventKind
  uint8_t code;    // kVoiceCode: the shielded code ('b', 'q', 's', DTMF digit, kVoiceEtx...)
  uint8_t* frame;  // kVoiceFrame: 33 bytes inside the reader's buffer (gsm_decode takes it)
};

// A fresh reader for one reception; bare frames when config.FullGSMFrame is 0.
VoiceStreamReader newVoiceStreamReader();
// Feeds one byte taken from the receive ring.
VoiceEvent feedVoiceByte(VoiceStreamReader* reader, uint8_t b);
// True while part of a frame has been collected (stop receiving only at a frame boundary).
bool frameInProgress(const VoiceStreamReader* reader);
// The 160 samples of a received frame (kVoiceFrame): GSM decoded with codec, PCM converted
// from the modem's format. false when the codec rejects the frame.
bool frameSamples(gsm codec, const uint8_t* frame, SampleBlock* block);

// 20 ms of sound as the modem takes it: a GsmFrame, or 160 samples in its PCM format.
struct ModemFrame {
  uint8_t bytes[kMaxBlockBytes];
  int size;  // bytes used: 33, 160 or 320
};
// Samples to the modem's format; a GSM modem's frame is encoded with codec.
void encodeModemFrame(gsm codec, const SampleBlock& block, ModemFrame* frame);
// Sends one frame shielded, in one write: GSM in its 38-byte VoiceFrame, PCM as it is.
void sendModemFrame(const ModemFrame& frame);

// The modem's busy reports (DLE b). A real Sportster gives a false one now and then and
// repeats a true one every 4 s, so config.BusyReports reports, each within
// kBusyRepeatWithinUs of the one before, are taken as the busy tone (1: the first is).
constexpr uint64_t kBusyRepeatWithinUs = 10000000;
struct BusyWatch {
  int count;        // reports in a row so far
  uint64_t lastUs;  // time of the last one
};
// Counts one busy report now; true when it is the BusyReports-th in a row.
bool busyConfirmed(BusyWatch* watch);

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
VoiceEnd awaitVoiceEnd(VoiceStreamReader* reader, uint64_t deadlineUs, VoiceTail tail);
// Before a DTR drop: takes every waiting byte on each pass, 1 ms apart, and ends at the
// first pass that finds none, or at the deadline.
void drainVoiceData(uint64_t deadlineUs);

// Builds the 38-byte VoiceFrame around a 33-byte GsmFrame, DLE-shielded, into out (room
// for 2 x 38 bytes); returns the number of bytes.
int shieldVoiceFrame(const uint8_t* gsmFrame, uint8_t* out);
// Sends one VoiceFrame around the 33-byte GsmFrame, shielded, in one write. No pacing.
void sendVoiceFrame(const uint8_t* gsmFrame);

// Response times that endVoiceTransmit waits in all before it gives up on the answer.
constexpr int kEndTransmitReads = 4;
// Ends a voice transmission: sends DLE ETX as a command and reads the answer into buffer
// (kResponseSize bytes) until the modem reports VCON or OK (a real Sportster says OK). The
// modem first plays what it has buffered (about a second), so the first DLE ETX is given
// two response times before it is sent again; later ones one each. 0 on the answer; -1
// after kEndTransmitReads response times without it (reported with a "! " line; the caller
// goes on).
int endVoiceTransmit(char* buffer);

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
// Milliseconds until the next frame is due (0 when it is due now or late), rounded up;
// for callers that wait on input meanwhile (waitForInput).
int frameDueInMs(const FramePacer* pacer);
// Waits (delayMs) until the next frame is due and counts it.
void awaitFrameSlot(FramePacer* pacer);
// awaitFrameSlot, then sendVoiceFrame.
void sendPacedFrame(FramePacer* pacer, const uint8_t* gsmFrame);
// awaitFrameSlot, then sendModemFrame.
void sendPacedFrame(FramePacer* pacer, const ModemFrame& frame);

// 20 frames, 0.4 s of a 500 Hz sine of amplitude Amplitude; read-only after start-up.
extern GsmFrame requestToneFrames[kRequestToneFrameCount];
// Encodes the request tone of the given amplitude into frames (one encoder state, in
// order). 0 ok, -1 when no codec state could be created.
int encodeRequestTone(int16_t amplitude, GsmFrame* frames);
// Fills requestToneFrames from config.Amplitude at start-up: 0, or -1 without a codec.
int buildRequestToneFrames();
// Frame k of the request tone in the modem's format: the GSM frame built at start-up, or
// the same 500 Hz sine as PCM.
void requestToneFrame(int k, ModemFrame* frame);

}  // namespace kestrun
