// WAV and raw GSM sound files: the header reader and writer, sample blocks both ways,
// the creator trailer, and the frames of a sound for playback. No console here: sondrel
// links this file alone (with libgsm).
#include "voice/soundfile.h"

#include <bit>
#include <cstring>

namespace {

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

}  // namespace

// The trailers follow the data chunk as plain text; the notes are blank-padded.
#define KESTRUN_TRAILER "Created by Kestrun, voice answering machine, 8000 Hz GSM    "
#define SONDREL_TRAILER "Created by Sondrel, GSM 06.10 <-> 8 kHz WAV            "
static_assert(sizeof(KESTRUN_TRAILER) == kKestrunTrailerBytes + 1);
static_assert(sizeof(SONDREL_TRAILER) == kSondrelTrailerBytes + 1);
const char creatorTrailer[kKestrunTrailerBytes + 1] = KESTRUN_TRAILER;
const char sondrelTrailer[kSondrelTrailerBytes + 1] = SONDREL_TRAILER;

int wavRules = kWavRulesKestrun;
WavHeader wavHeader;
int32_t wavDataRead;
uint32_t wavDataWritten;

int parseWavHeader(const uint8_t* raw, WavHeader* out) {
  WavHeader& h = *out;
  std::memcpy(h.riffTag, raw + 0, 4);
  h.riffSize = get32(raw + 4);
  std::memcpy(h.waveTag, raw + 8, 4);
  std::memcpy(h.fmtTag, raw + 12, 4);
  h.fmtSize = get32(raw + 16);
  h.formatTag = get16(raw + 20);
  h.channels = static_cast<int16_t>(get16(raw + 22));
  h.sampleRate = get32(raw + 24);
  h.byteRate = get32(raw + 28);
  h.blockAlign = get16(raw + 32);
  h.bitsPerSample = get16(raw + 34);
  std::memcpy(h.dataTag, raw + 36, 4);
  h.dataSize = static_cast<int32_t>(get32(raw + 40));
  if (std::memcmp(h.riffTag, "RIFF", 4) != 0 || std::memcmp(h.waveTag, "WAVE", 4) != 0)
    return kWavNotWav;
  if (h.sampleRate != 8000) return wavRules == kWavRulesSondrel ? kWavWrongRate : kWavUnsupported;
  if (h.channels > 2) return kWavUnsupported;
  if (h.bitsPerSample != 16 && h.bitsPerSample != 8) return kWavUnsupported;
  return kWavOk;
}

int readWavHeader(FILE* file) {
  uint8_t raw[kWavHeaderBytes];
  std::size_t got = std::fread(raw, 1, sizeof raw, file);
  if (got < sizeof raw) return kWavNotWav;
  int rc = parseWavHeader(raw, &wavHeader);
  if (rc == kWavOk) wavDataRead = 0;
  return rc;
}

int readWavBlock(FILE* file, SampleBlock* block) {
  const int d = wavHeader.bitsPerSample / 8;
  if (d != 1 && d != 2) return 0;  // no supported header was read
  if (wavDataRead >= wavHeader.dataSize) return 0;
  const bool stereo = wavHeader.channels == 2;
  const int step = stereo ? 2 * d : d;  // bytes taken per sample
  // The data-size test comes before each sample only, so a sample is read whole once
  // started; samples after the data size stay 0.
  const int64_t remaining = static_cast<int64_t>(wavHeader.dataSize) - wavDataRead;
  const int count = remaining >= int64_t{kBlockSamples} * step
                        ? kBlockSamples
                        : static_cast<int>((remaining + step - 1) / step);
  const std::size_t want = static_cast<std::size_t>(count) * step;
  // Counted in 64 bits and held at the top so that a huge data size cannot wrap the count.
  const int64_t read = static_cast<int64_t>(wavDataRead) + static_cast<int64_t>(want);
  wavDataRead = read > INT32_MAX ? INT32_MAX : static_cast<int32_t>(read);

  SampleBlock& out = *block;
  if (std::endian::native == std::endian::little && d == 2 && !stereo) {
    // 16-bit mono lies in the file as the block holds it.
    auto* bytes = reinterpret_cast<uint8_t*>(out.data());
    std::size_t got = std::fread(bytes, 1, want, file);
    std::memset(bytes + got, 0, sizeof(SampleBlock) - got);  // past the end, and the rest
    return 1;
  }
  uint8_t raw[kBlockSamples * 4];
  std::size_t got = std::fread(raw, 1, want, file);
  if (got < want) std::memset(raw + got, 0, want - got);  // past the end: zero bytes
  const uint8_t* p = raw;
  int i = 0;
  if (d == 1) {
    for (; i < count; ++i) {
      int32_t a = p[0];
      if (stereo) a = (a + p[1]) >> 1;
      p += step;
      out[i] = static_cast<int16_t>((a - 128) * 256);
    }
  } else {
    for (; i < count; ++i) {
      int32_t a = static_cast<int16_t>(get16(p));
      if (stereo) a = (a + static_cast<int16_t>(get16(p + 2))) >> 1;
      p += step;
      out[i] = static_cast<int16_t>(a);
    }
  }
  for (; i < kBlockSamples; ++i) out[i] = 0;
  return 1;
}

void buildWavHeader(uint8_t* raw, int bytesPerSample, uint32_t dataBytes, uint32_t riffBytes) {
  std::memcpy(raw + 0, "RIFF", 4);
  put32(raw + 4, riffBytes);
  std::memcpy(raw + 8, "WAVE", 4);
  std::memcpy(raw + 12, "fmt ", 4);
  put32(raw + 16, 16);
  put16(raw + 20, 1);
  put16(raw + 22, 1);
  put32(raw + 24, 8000);
  put32(raw + 28, 8000u * static_cast<uint32_t>(bytesPerSample));
  put16(raw + 32, static_cast<uint32_t>(bytesPerSample));
  put16(raw + 34, 8u * static_cast<uint32_t>(bytesPerSample));
  std::memcpy(raw + 36, "data", 4);
  put32(raw + 40, dataBytes);
}

void writeWavHeader(FILE* file, int bytesPerSample) {
  uint8_t raw[kWavHeaderBytes];
  buildWavHeader(raw, bytesPerSample, 0, 0);  // sizes patched by finishWavFile
  std::fwrite(raw, 1, sizeof raw, file);
  wavDataWritten = 0;
}

void wavBlockBytes(const SampleBlock& in, int bytesPerSample, uint8_t* raw) {
  if (bytesPerSample == 1) {
    // Integer division truncates toward zero: -255..255 all become 128.
    for (int i = 0; i < kBlockSamples; ++i) raw[i] = static_cast<uint8_t>(in[i] / 256 + 128);
  } else if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(raw, in.data(), kBlockSamples * 2);  // already the file's order
  } else {
    for (int i = 0; i < kBlockSamples; ++i) put16(raw + 2 * i, static_cast<uint16_t>(in[i]));
  }
}

int writeWavBlock(FILE* file, const SampleBlock* block, int bytesPerSample) {
  uint8_t raw[kBlockSamples * 2];
  const int bytes = kBlockSamples * bytesPerSample;
  wavBlockBytes(*block, bytesPerSample, raw);
  std::fwrite(raw, 1, static_cast<std::size_t>(bytes), file);
  wavDataWritten += static_cast<uint32_t>(bytes);
  return bytes;
}

void finishWavFile(FILE* file) {
  const bool sondrel = wavRules == kWavRulesSondrel;
  const char* trailer = sondrel ? sondrelTrailer : creatorTrailer;
  const uint32_t trailerBytes = sondrel ? kSondrelTrailerBytes : kKestrunTrailerBytes;
  std::fwrite(trailer, 1, trailerBytes, file);
  // An output that cannot seek (a pipe) keeps its placeholder sizes: writing them where
  // the seek failed would put eight stray bytes after the trailer.
  uint8_t size[4];
  put32(size, wavDataWritten + 36 + trailerBytes);
  if (std::fseek(file, 4, SEEK_SET) != 0) return;
  std::fwrite(size, 1, 4, file);
  put32(size, wavDataWritten);
  if (std::fseek(file, 40, SEEK_SET) != 0) return;
  std::fwrite(size, 1, 4, file);
}

bool nextPlaybackFrame(FILE* file, SoundKind kind, gsm codec, uint8_t* frame) {
  if (kind == kSoundKindGsm) return std::fread(frame, 1, kGsmFrameBytes, file) == kGsmFrameBytes;
  SampleBlock block;
  if (readWavBlock(file, &block) == 0) return false;
  gsm_encode(codec, block.data(), frame);
  return true;
}
