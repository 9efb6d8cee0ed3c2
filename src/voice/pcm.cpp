// The voice modem's PCM encodings: linear samples scaled to 8 or 16 bits, G.711 (the
// classic bias-and-segment form of mu-law, the segment table of A-law) and IMA ADPCM.
#include "voice/pcm.h"

#include <algorithm>
#include <array>

namespace kestrun {

namespace {

// One row ties an encoding to its text name and its bits per sample. The three lookups below scan
// the same table, so a new encoding needs its row here as well as its cases in encodePcm and
// decodePcmByte.
struct EncodingName {
  PcmEncoding encoding;
  const char* name;
  int bits;
};
constexpr std::array<EncodingName, 6> kEncodings = {{{PcmEncoding::U8, "u8", 8},
                                                     {PcmEncoding::S8, "s8", 8},
                                                     {PcmEncoding::S16, "s16", 16},
                                                     {PcmEncoding::Ulaw, "ulaw", 8},
                                                     {PcmEncoding::Alaw, "alaw", 8},
                                                     {PcmEncoding::Adpcm, "adpcm", 4}}};

// Quantizer step sizes, indexed by AdpcmState::index; the 89 entries are why adpcmApply clamps the
// index to 0..88.
constexpr std::array<int, 89> kStep = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Indexed by the nibble without its sign bit: small differences shrink the step slowly, large ones
// grow it fast.
constexpr std::array<int, 8> kIndexStep = {-1, -1, -1, -1, 2, 4, 6, 8};

// One ADPCM step: the new predictor and index after the nibble.
void adpcmApply(AdpcmState* st, int nibble) {
  int step = kStep[static_cast<size_t>(st->index)];
  // The extra eighth of a step puts the result near the middle of the quantized interval. At index
  // 8 (step 16) nibble 7 gives 2 + 16 + 8 + 4 = 30, and the index moves to 16 (step 34).
  int delta = step >> 3;
  if (nibble & 4) delta += step;
  if (nibble & 2) delta += step >> 1;
  if (nibble & 1) delta += step >> 2;
  st->predictor = std::clamp(st->predictor + ((nibble & 8) ? -delta : delta), -32768, 32767);
  st->index = std::clamp(st->index + kIndexStep[static_cast<size_t>(nibble & 7)], 0, 88);
}

// Successive approximation: the difference is tried against the step, its half and its quarter.
// From predictor 0 and index 0 (step 7), sample 100 takes all three bits, so nibble 7 moves the
// predictor only to 11; the growing step catches up over later samples.
int adpcmNibble(AdpcmState* st, int16_t sample) {
  int step = kStep[static_cast<size_t>(st->index)];
  int diff = sample - st->predictor;
  int nibble = 0;
  if (diff < 0) {
    nibble = 8;
    diff = -diff;
  }
  for (int bit = 4; bit; bit >>= 1, step >>= 1)
    if (diff >= step) {
      nibble |= bit;
      diff -= step;
    }
  adpcmApply(st, nibble);  // the decoder's view, so that both sides stay in step
  return nibble;
}

}  // namespace

// The match is exact and case-sensitive; *e stays untouched when no name fits.
bool pcmEncodingFromName(std::string_view name, PcmEncoding* e) {
  for (const EncodingName& k : kEncodings)
    if (name == k.name) {
      *e = k.encoding;
      return true;
    }
  return false;
}

const char* pcmEncodingName(PcmEncoding e) {
  for (const EncodingName& k : kEncodings)
    if (k.encoding == e) return k.name;
  return "?";
}

int pcmEncodingBits(PcmEncoding e) {
  for (const EncodingName& k : kEncodings)
    if (k.encoding == e) return k.bits;
  return 8;
}

// The classic 14-bit form: the sample's top 14 bits, biased, then segment and step.
uint8_t linearToUlaw(int16_t s) {
  int v = s >> 2;
  int mask = 0xFF;
  if (v < 0) {
    v = -v;
    mask = 0x7F;
  }
  // The clip comes before the bias (33 at this scale), so the largest sum is 8192, which falls
  // past the last segment and takes the full-scale code. Sample 1000 gives 250 + 33 = 283, segment
  // 3, step 1, code 0xCE.
  v = std::min(v, 8159) + (0x84 >> 2);
  int segment = 0;
  while (segment < 8 && v > (0x40 << segment) - 1) ++segment;
  if (segment >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  return static_cast<uint8_t>((segment << 4 | ((v >> (segment + 1)) & 0x0F)) ^ mask);
}

// Undoes the inversion, rebuilds the biased magnitude at 16-bit scale and removes the bias: 0xCE
// becomes (8 + 132) << 3, less 132, or 988.
int16_t ulawToLinear(uint8_t u) {
  int x = static_cast<uint8_t>(~u);
  int exponent = (x >> 4) & 7;
  int v = (((x & 0x0F) << 3) + 0x84) << exponent;
  v -= 0x84;
  return static_cast<int16_t>((x & 0x80) ? -v : v);
}

uint8_t linearToAlaw(int16_t s) {
  int v = s >> 3;  // 13 significant bits
  int mask = 0xD5;
  if (v < 0) {
    mask = 0x55;
    // One's complement folds -1..-4096 onto 0..4095, so the most negative sample needs no
    // clipping.
    v = -v - 1;
  }
  int segment = 0;
  while (segment < 8 && v > (0x20 << segment) - 1) ++segment;
  if (segment >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  // Segments 0 and 1 share one step size, hence the same shift. Sample 1000 gives 125, segment 2,
  // step 15, code 0xFA.
  int a = segment << 4 | ((segment < 2 ? v >> 1 : v >> segment) & 0x0F);
  return static_cast<uint8_t>(a ^ mask);
}

int16_t alawToLinear(uint8_t a) {
  int x = a ^ 0x55;
  int t = (x & 0x0F) << 4;
  int segment = (x & 0x70) >> 4;
  // Adding 8 picks the middle of the step, so no code decodes to zero: silence comes back as 8.
  // The other segments also restore the implied leading bit (0x100); 0xFA decodes to 1008.
  if (segment == 0) t += 8;
  else t = (t + 0x108) << (segment - 1);
  return static_cast<int16_t>((x & 0x80) ? t : -t);
}

// Appends to out without clearing it. The state in enc carries over between calls, so one stream
// may be encoded in blocks of any length.
void encodePcm(PcmEncoder* enc, const int16_t* x, size_t n, std::vector<uint8_t>* out) {
  for (size_t i = 0; i < n; ++i) {
    int16_t s = x[i];
    switch (enc->encoding) {
      case PcmEncoding::U8:
        out->push_back(static_cast<uint8_t>((s >> 8) + 128));
        break;
      case PcmEncoding::S8:
        out->push_back(static_cast<uint8_t>(s >> 8));
        break;
      case PcmEncoding::S16:
        out->push_back(static_cast<uint8_t>(s));
        out->push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
        break;
      case PcmEncoding::Ulaw:
        out->push_back(linearToUlaw(s));
        break;
      case PcmEncoding::Alaw:
        out->push_back(linearToAlaw(s));
        break;
      case PcmEncoding::Adpcm: {
        int nibble = adpcmNibble(&enc->adpcm, s);
        if (enc->half < 0) {
          enc->half = nibble;
        } else {
          // The earlier sample takes the low nibble: 3 then 10 make 0xA3. After an odd number of
          // samples the last nibble waits in half for the next call.
          out->push_back(static_cast<uint8_t>(enc->half | nibble << 4));
          enc->half = -1;
        }
        break;
      }
    }
  }
}

// Returns how many samples the byte completed: 0 for the first half of a 16-bit pair, 2 for ADPCM,
// otherwise 1.
int decodePcmByte(PcmDecoder* dec, uint8_t b, int16_t out[2]) {
  switch (dec->encoding) {
    case PcmEncoding::U8:
      out[0] = static_cast<int16_t>((b - 128) * 256);
      return 1;
    case PcmEncoding::S8:
      out[0] = static_cast<int16_t>(static_cast<int8_t>(b) * 256);
      return 1;
    case PcmEncoding::S16:
      // A negative low means no byte is pending; the low byte arrives first.
      if (dec->low < 0) {
        dec->low = b;
        return 0;
      }
      out[0] = static_cast<int16_t>(static_cast<uint16_t>(dec->low | b << 8));
      dec->low = -1;
      return 1;
    case PcmEncoding::Ulaw:
      out[0] = ulawToLinear(b);
      return 1;
    case PcmEncoding::Alaw:
      out[0] = alawToLinear(b);
      return 1;
    case PcmEncoding::Adpcm:
      adpcmApply(&dec->adpcm, b & 0x0F);
      out[0] = static_cast<int16_t>(dec->adpcm.predictor);
      adpcmApply(&dec->adpcm, b >> 4);
      out[1] = static_cast<int16_t>(dec->adpcm.predictor);
      return 2;
  }
  return 0;
}

// Samples beyond room are dropped, though their bytes still advance the decoder's state. Room for
// two samples per byte suffices for every encoding.
size_t decodePcm(PcmDecoder* dec, const uint8_t* bytes, size_t count, int16_t* out, size_t room) {
  size_t n = 0, i = 0;
  // 16-bit samples, the common case at speed: whole pairs without the byte-wise state.
  if (dec->encoding == PcmEncoding::S16 && dec->low < 0)
    for (; i + 1 < count && n < room; i += 2)
      out[n++] = static_cast<int16_t>(static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8));
  // Also takes the odd last byte of a 16-bit block, which is kept in low until the next call.
  for (; i < count; ++i) {
    int16_t s[2];
    const int got = decodePcmByte(dec, bytes[i], s);
    for (int k = 0; k < got && n < room; ++k) out[n++] = s[k];
  }
  return n;
}

}  // namespace kestrun
