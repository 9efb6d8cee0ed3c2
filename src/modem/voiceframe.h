// The voice data on the serial line: the audio formats a modem carries, the 38-byte voice
// frame of the Sportster around a GSM frame, PCM blocks of V.253 modems, DLE shielding both
// ways, and the reader that is the one parser of the modem's shielded codes.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrun {

constexpr int kBlockSamples = 160;      // samples in one SampleBlock (20 ms at 8000 Hz)
constexpr int kGsmFrameBytes = 33;      // bytes in one GsmFrame
constexpr int kVoiceFrameBytes = 38;    // bytes in one VoiceFrame before shielding
constexpr int kFramePeriodMs = 20;      // one frame of sound
constexpr int kMaxBlockBytes = 320;     // 20 ms of 16-bit samples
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

// How the modem carries audio on the serial line.
enum class AudioEncoding : uint8_t {
  Gsm,   // GSM 06.10 frames (the Sportster)
  S16,   // 16-bit signed linear, little-endian
  Ulaw,  // G.711 mu-law
  U8,    // 8-bit unsigned linear
  S8,    // 8-bit signed linear
  Alaw,  // G.711 A-law
};

// The audio format of the voice stream.
struct AudioFormat {
  AudioEncoding encoding;
  int number;      // V.253: the +VSM number of the format (0 for the Sportster's GSM)
  int blockBytes;  // bytes of 20 ms before shielding: 33 (a GsmFrame), 160 or 320
};
constexpr AudioFormat kGsmFormat = {AudioEncoding::Gsm, 0, kGsmFrameBytes};

// 20 ms of sound as the modem takes it: a GsmFrame, or 160 samples in its PCM format.
struct ModemFrame {
  uint8_t bytes[kMaxBlockBytes];
  int size;  // bytes used: 33, 160 or 320
};

// Receive side of one voice reception. All zero is a fresh reader expecting full
// 38-byte GSM frames.
struct VoiceStreamReader {
  uint8_t buffer[kMaxBlockBytes];    // bytes of the frame being collected
  int fill;                          // bytes collected for the current frame
  uint8_t previous;                  // last byte stored as data (0 at start)
  bool escapePending;                // a DLE came and the byte after it not yet
  bool bareFrames;                   // true: the modem sends bare 33-byte GsmFrames
  int pcmBytes;                      // PCM: bytes of 20 ms of samples (no framing); 0 for GSM
};
// A fresh reader for one reception in the format given; bare GSM frames when fullGsmFrames
// is false (FullGSMFrame No).
VoiceStreamReader newVoiceStreamReader(const AudioFormat& format, bool fullGsmFrames);

enum class VoiceEventKind : uint8_t {
  None,   // nothing complete yet
  Frame,  // frame points at a complete GsmFrame (33 bytes, until the next call), its
          // signature set: what the modem left out is put back here, once; or at 20 ms of
          // PCM samples in the modem's format
  Code,   // code is the byte that followed a single DLE (a shielded event code)
};

struct VoiceEvent {
  VoiceEventKind kind;
  uint8_t code;    // Code: the shielded code ('b', 'q', 's', DTMF digit, kVoiceEtx...)
  uint8_t* frame;  // Frame: inside the reader's buffer (gsm_decode takes it)
};

// Feeds one byte taken from the receive ring.
VoiceEvent feedVoiceByte(VoiceStreamReader* reader, uint8_t b);
// Feeds count bytes (at least one) as feedVoiceByte would take them one by one, up to the
// first event; *used says how many were taken (all of them when none came). PCM is taken
// in runs between DLEs.
VoiceEvent feedVoiceBytes(VoiceStreamReader* reader, const uint8_t* bytes, size_t count, size_t* used);
// True while part of a frame has been collected (stop receiving only at a frame boundary).
inline bool frameInProgress(const VoiceStreamReader& reader) { return reader.fill != 0; }

// Shields DLE in n bytes of voice data into out (room for 2 x n); returns the bytes.
int shieldBytes(const uint8_t* data, int n, uint8_t* out);
// Builds the 38-byte VoiceFrame around a 33-byte GsmFrame, DLE-shielded, into out (room
// for 2 x 38 bytes); returns the number of bytes.
int shieldVoiceFrame(const uint8_t* gsmFrame, uint8_t* out);
// One frame as it goes on the line, shielded: a GSM frame in its 38-byte VoiceFrame, PCM as
// it is; out has room for 2 x kMaxBlockBytes + 10. Returns the bytes.
int shieldModemFrame(const ModemFrame& frame, bool gsm, uint8_t* out);
constexpr int kShieldedFrameBytes = 2 * kMaxBlockBytes + 10;

}  // namespace kestrun
