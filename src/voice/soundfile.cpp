// WAV and raw GSM sound files: the chunk walk and block reader, the header writer with
// its size limit and creator trailer, and the frames of a sound for playback. No console
// here: sondrel uses this file without Kestrun's screen and log.
#include "voice/soundfile.h"

#include "voice/voicestream.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kestrun {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// KSDATAFORMAT_SUBTYPE_PCM as it lies in an extensible fmt chunk.
constexpr uint8_t kPcmSubformat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr uint32_t kFmtBaseBytes = 16;        // tag, channels, rate, byte rate, align, bits
constexpr uint32_t kFmtExtensibleBytes = 40;  // ... cbSize, valid bits, mask, subformat
constexpr uint32_t kFmtSubformatOffset = 24;
constexpr uint32_t kHeaderAfterRiffSize = kWavHeaderBytes - 8;  // counted by the RIFF size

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

bool readExactly(FileStream* stream, uint8_t* into, std::size_t n) { return streamRead(stream, into, n) == n; }

uint32_t trailerBytes(WavRules rules) {
  return rules == WavRules::Sondrel ? kSondrelTrailerBytes : kKestrunTrailerBytes;
}

}  // namespace

// The trailers follow the data chunk as plain text; the notes are blank-padded.
#define KESTRUN_TRAILER "Created by Kestrun, voice answering machine, 8000 Hz GSM    "
#define SONDREL_TRAILER "Created by Sondrel, GSM 06.10 <-> 8 kHz WAV            "
static_assert(sizeof(KESTRUN_TRAILER) == kKestrunTrailerBytes + 1);
static_assert(sizeof(SONDREL_TRAILER) == kSondrelTrailerBytes + 1);
const char creatorTrailer[kKestrunTrailerBytes + 1] = KESTRUN_TRAILER;
const char sondrelTrailer[kSondrelTrailerBytes + 1] = SONDREL_TRAILER;

WavHeaderResult readWavHeader(WavReader* reader, FileStream* file, WavRules rules) {
  *reader = WavReader{};
  reader->stream = file;
  uint8_t riff[12];
  if (!readExactly(file, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0)
    return WavHeaderResult::NotWav;

  // The chunks up to "data": other programs put LIST, fact and others before it. The RIFF
  // size is not trusted (streaming writers leave it wrong).
  uint8_t fmt[kFmtExtensibleBytes] = {};
  uint32_t fmtSize = 0;
  bool haveFmt = false, haveData = false;
  uint32_t dataSize = 0;
  uint8_t chunk[8];
  while (readExactly(file, chunk, sizeof chunk)) {
    const uint32_t size = get32(chunk + 4);
    if (std::memcmp(chunk, "data", 4) == 0) {
      haveData = true;
      dataSize = size;
      break;
    }
    const uint64_t padded = uint64_t{size} + (size & 1);  // odd chunks carry a pad byte
    uint64_t skip = padded;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      const uint32_t take = std::min(size, kFmtExtensibleBytes);
      std::memset(fmt, 0, sizeof fmt);
      if (!readExactly(file, fmt, take)) break;
      haveFmt = true;
      fmtSize = size;
      skip -= take;
    }
    if (!streamSkip(file, skip)) break;
  }

  // Data before the format cannot be read in one pass: as if there were none.
  if (!haveFmt || fmtSize < kFmtBaseBytes) return WavHeaderResult::Unsupported;
  const uint16_t formatTag = get16(fmt + 0);
  const int16_t channels = static_cast<int16_t>(get16(fmt + 2));
  const uint32_t sampleRate = get32(fmt + 4);
  const uint16_t bits = get16(fmt + 14);
  // The rate first: sondrel names a wrong rate even when more is wrong.
  if (sampleRate != 8000)
    return rules == WavRules::Sondrel ? WavHeaderResult::WrongRate : WavHeaderResult::Unsupported;
  if (channels > 2) return WavHeaderResult::Unsupported;
  if (bits != 16 && bits != 8) return WavHeaderResult::Unsupported;
  const bool pcm = formatTag == kFormatPcm ||
                   (formatTag == kFormatExtensible && fmtSize >= kFmtExtensibleBytes &&
                    std::memcmp(fmt + kFmtSubformatOffset, kPcmSubformat, sizeof kPcmSubformat) == 0);
  if (!pcm || !haveData) return WavHeaderResult::Unsupported;
  reader->formatTag = formatTag;
  reader->channels = channels;
  reader->sampleRate = sampleRate;
  reader->bitsPerSample = bits;
  reader->dataSize = dataSize;
  return WavHeaderResult::Ok;
}

bool readWavBlock(WavReader* reader, SampleBlock* block) {
  const int d = reader->bitsPerSample / 8;
  if ((d != 1 && d != 2) || reader->stream == nullptr) return false;  // no header accepted
  if (reader->dataRead >= reader->dataSize) return false;
  const bool stereo = reader->channels == 2;
  const int step = stereo ? 2 * d : d;  // bytes of one sample frame
  // A sample begun inside the data is read whole.
  const uint64_t remaining = reader->dataSize - reader->dataRead;
  const int count = remaining >= uint64_t{kBlockSamples} * static_cast<uint64_t>(step)
                        ? kBlockSamples
                        : static_cast<int>((remaining + static_cast<uint64_t>(step) - 1) / step);
  const std::size_t want = static_cast<std::size_t>(count) * static_cast<std::size_t>(step);

  // Read aside first: the block is touched only when a whole sample came.
  uint8_t raw[kBlockSamples * 4];
  const std::size_t got = streamRead(reader->stream, raw, want);
  reader->dataRead += got;
  // The data ends at the end of the file, whatever its size said.
  if (got < want) reader->dataSize = reader->dataRead;
  const int whole = static_cast<int>(got / static_cast<std::size_t>(step));
  if (whole == 0) return false;

  SampleBlock& out = *block;
  const uint8_t* p = raw;
  int i = 0;
  if (std::endian::native == std::endian::little && d == 2 && !stereo) {
    std::memcpy(out.data(), raw, static_cast<std::size_t>(whole) * 2);  // the file's order
    i = whole;
  } else if (d == 1) {
    for (; i < whole; ++i, p += step) {
      int32_t a = p[0];
      if (stereo) a = (a + p[1]) >> 1;  // the mean rounds toward minus infinity
      out[i] = static_cast<int16_t>((a - 128) * 256);
    }
  } else {
    for (; i < whole; ++i, p += step) {
      int32_t a = static_cast<int16_t>(get16(p));
      if (stereo) a = (a + static_cast<int16_t>(get16(p + 2))) >> 1;
      out[i] = static_cast<int16_t>(a);
    }
  }
  for (; i < kBlockSamples; ++i) out[i] = 0;  // silence after the data
  return true;
}

uint32_t wavDataLimit(WavRules rules, int bytesPerSample) {
  const uint32_t room = UINT32_MAX - kHeaderAfterRiffSize - trailerBytes(rules);
  const uint32_t blockBytes = kBlockSamples * static_cast<uint32_t>(bytesPerSample == 1 ? 1 : 2);
  return room / blockBytes * blockBytes;
}

void buildWavHeader(uint8_t* out, int bytesPerSample, uint32_t dataBytes, uint32_t riffBytes) {
  const uint32_t b = bytesPerSample == 1 ? 1 : 2;
  std::memcpy(out + 0, "RIFF", 4);
  put32(out + 4, riffBytes);
  std::memcpy(out + 8, "WAVE", 4);
  std::memcpy(out + 12, "fmt ", 4);
  put32(out + 16, kFmtBaseBytes);
  put16(out + 20, kFormatPcm);
  put16(out + 22, 1);
  put32(out + 24, 8000);
  put32(out + 28, 8000u * b);
  put16(out + 32, b);
  put16(out + 34, 8u * b);
  std::memcpy(out + 36, "data", 4);
  put32(out + 40, dataBytes);
}

WavWrite writeWavHeader(WavWriter* writer, FileStream* stream, int bytesPerSample, WavRules rules) {
  const int b = bytesPerSample == 1 ? 1 : 2;
  *writer = WavWriter{stream, rules, b, 0};
  uint8_t raw[kWavHeaderBytes];
  buildWavHeader(raw, b, 0, 0);  // both sizes patched by finishWavFile
  return streamWrite(stream, raw, sizeof raw) ? WavWrite::Ok : WavWrite::Failed;
}

void wavBlockBytes(const SampleBlock& block, int bytesPerSample, uint8_t* out) {
  if (bytesPerSample == 1) {
    // Integer division truncates toward zero: -255..255 all become 128.
    for (int i = 0; i < kBlockSamples; ++i) out[i] = static_cast<uint8_t>(block[i] / 256 + 128);
  } else {
    for (int i = 0; i < kBlockSamples; ++i) put16(out + 2 * i, static_cast<uint16_t>(block[i]));
  }
}

WavWrite writeWavBlock(WavWriter* writer, const SampleBlock& block) {
  const int b = writer->bytesPerSample;
  const uint32_t bytes = kBlockSamples * static_cast<uint32_t>(b);
  if (writer->dataWritten > wavDataLimit(writer->rules, b) - bytes) return WavWrite::Full;
  uint8_t raw[kBlockSamples * 2];
  const void* from = raw;
  if (b == 2 && std::endian::native == std::endian::little)
    from = block.data();  // already the file's order
  else
    wavBlockBytes(block, b, raw);
  // A refused block counts too: a disk that filled up may have taken part of it.
  writer->dataWritten += bytes;
  return streamWrite(writer->stream, from, bytes) ? WavWrite::Ok : WavWrite::Failed;
}

WavWrite finishWavFile(WavWriter* writer) {
  FileStream* stream = writer->stream;
  const char* trailer = writer->rules == WavRules::Sondrel ? sondrelTrailer : creatorTrailer;
  const uint32_t length = trailerBytes(writer->rules);
  bool ok = streamWrite(stream, trailer, length);
  ok = streamFlush(stream) && ok;
  // An output that cannot seek (a pipe) keeps its placeholder sizes: writing them where
  // the seek failed would put eight stray bytes after the trailer.
  if (!streamSeekable(stream)) return ok ? WavWrite::Ok : WavWrite::Failed;
  // The sizes count what the file holds: after a failed write (a disk that filled up) that
  // is less than was handed over, and the trailer may be missing or cut.
  uint32_t data = writer->dataWritten;
  uint32_t riff = data + kHeaderAfterRiffSize + length;
  if (!ok) {
    const uint64_t end = streamTell(stream);
    if (end < kWavHeaderBytes) return WavWrite::Failed;  // not even the header got in
    data = static_cast<uint32_t>(std::min<uint64_t>(end - kWavHeaderBytes, data));
    riff = static_cast<uint32_t>(std::min<uint64_t>(end - 8, riff));
  }
  uint8_t size[4];
  put32(size, riff);
  bool patched = streamOverwrite(stream, 4, size, 4);
  put32(size, data);
  patched = streamOverwrite(stream, 40, size, 4) && patched;
  return ok && patched ? WavWrite::Ok : WavWrite::Failed;
}

WavHeaderResult startSoundFile(int file, SoundFile* sound) {
  sound->file = file;
  startStream(&sound->stream, file, sound->buffer, sizeof sound->buffer);
  WavHeaderResult rc = readWavHeader(&sound->wav, &sound->stream, WavRules::Kestrun);
  sound->kind = rc == WavHeaderResult::Ok ? SoundKind::Wav : SoundKind::Gsm;
  // Any other file is played as raw GSM frames from its first byte.
  if (rc == WavHeaderResult::NotWav) streamSeek(&sound->stream, 0);
  return rc;
}

bool nextPlaybackFrame(SoundFile* sound, gsm codec, uint8_t* frame) {
  if (sound->kind == SoundKind::Gsm)
    return streamRead(&sound->stream, frame, kGsmFrameBytes) == kGsmFrameBytes;
  SampleBlock block;
  if (!readWavBlock(&sound->wav, &block)) return false;
  gsm_encode(codec, block.data(), frame);
  return true;
}

bool nextModemFrame(SoundFile* sound, gsm codec, const AudioFormat& format, ModemFrame* frame) {
  if (format.encoding == AudioEncoding::Gsm) {
    frame->size = kGsmFrameBytes;
    return nextPlaybackFrame(sound, codec, frame->bytes);
  }
  SampleBlock block{};
  if (sound->kind == SoundKind::Wav) {
    if (!readWavBlock(&sound->wav, &block)) return false;
  } else {
    uint8_t gsmFrame[kGsmFrameBytes];
    if (streamRead(&sound->stream, gsmFrame, kGsmFrameBytes) != kGsmFrameBytes) return false;
    setGsmSignature(gsmFrame);  // a file a real Sportster recorded lacks it
    if (gsm_decode(codec, gsmFrame, block.data()) != 0) block.fill(0);
  }
  encodeModemFrame(nullptr, format, block, frame);
  return true;
}

void closeSoundFile(SoundFile* sound) {
  if (sound->file >= 0) fileClose(sound->file);
  sound->file = kNoFile;
  sound->wav = WavReader{};
}

}  // namespace kestrun
