// The PCM codec of the voice stream: the encodings a V.253 voice modem carries on the
// serial line (8-bit unsigned and signed linear, 16-bit linear little-endian, G.711 mu-law
// and A-law, 4-bit IMA ADPCM, all of 8 kHz samples), encoded and decoded one stream at a
// time. Pure computation: the simulated modem uses it too.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kestrun {

enum class PcmEncoding { U8, S8, S16, Ulaw, Alaw, Adpcm };

// The short name of an encoding (u8, s8, s16, ulaw, alaw, adpcm) and back.
bool pcmEncodingFromName(std::string_view name, PcmEncoding* e);
const char* pcmEncodingName(PcmEncoding e);
// Bits per sample on the line (4, 8 or 16).
int pcmEncodingBits(PcmEncoding e);

// The state of one ADPCM stream (the other encodings have none).
struct AdpcmState {
  int predictor = 0;  // the last sample decoded, -32768..32767
  int index = 0;      // into the step table, 0..88
};

// Appends the bytes of n samples. An ADPCM stream packs two samples a byte, the first
// in the low half; an odd n leaves its last sample in *half for the next call.
struct PcmEncoder {
  PcmEncoding encoding = PcmEncoding::U8;
  AdpcmState adpcm;
  int half = -1;  // ADPCM: the low nibble still waiting for its partner (-1: none)
};
void encodePcm(PcmEncoder* enc, const int16_t* x, size_t n, std::vector<uint8_t>* out);

// Takes one byte of a stream; writes the samples it completes (0, 1 or 2) to out and
// returns their number.
struct PcmDecoder {
  PcmEncoding encoding = PcmEncoding::U8;
  AdpcmState adpcm;
  int low = -1;  // 16-bit: the low byte still waiting for its high byte (-1: none)
};
int decodePcmByte(PcmDecoder* dec, uint8_t b, int16_t out[2]);
// The same for count bytes at once, as decodePcmByte would take them one by one; at most
// room samples are written (the rest are dropped). Returns the samples written.
size_t decodePcm(PcmDecoder* dec, const uint8_t* bytes, size_t count, int16_t* out, size_t room);

// G.711, as the modem's mu-law and A-law formats use it.
uint8_t linearToUlaw(int16_t s);
int16_t ulawToLinear(uint8_t u);
uint8_t linearToAlaw(int16_t s);
int16_t alawToLinear(uint8_t a);

}  // namespace kestrun
