// The message folder for the web page, and GSM or WAV messages served as WAV: frames decoded
// as sondrel decodes them (a frame the codec refuses repeats the block before it), header and
// trailer from the shared sound-file code with the real length.
#include "web/messages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "voice/mailbox.h"

namespace kestrun {

namespace {

bool endsWithNoCase(std::string_view name, std::string_view ext) {
  if (name.size() < ext.size()) return false;
  for (size_t i = 0; i < ext.size(); ++i) {
    char c = name[name.size() - ext.size() + i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != ext[i]) return false;
  }
  return true;
}

std::string folderPrefix(const std::string& folder) {
  if (folder.empty()) return {};
  return folder.back() == '/' ? folder : folder + "/";
}

// What a WAV message holds: where its sample data starts, how many bytes it has and their
// size, walking the chunks as playback does; false for a file the page cannot serve.
struct WavFacts {
  uint64_t dataOffset;
  uint64_t dataBytes;
  int bytesPerSample;
};

bool wavFacts(const std::string& path, uint64_t fileBytes, WavFacts* facts) {
  int file = fileOpen(path.c_str(), FileMode::Read);
  if (file < 0) return false;
  uint8_t buffer[512];
  FileStream stream;
  startStream(&stream, file, buffer, sizeof buffer);
  WavReader reader{};
  bool ok = readWavHeader(&reader, &stream, WavRules::Kestrun) == WavHeaderResult::Ok &&
            reader.channels != 2;
  uint64_t at = streamTell(&stream);
  fileClose(file);
  if (!ok || at > fileBytes) return false;
  facts->dataOffset = at;
  facts->bytesPerSample = reader.bitsPerSample / 8;
  // A recording cut short keeps the placeholder size 0: its data is what the file holds.
  uint64_t inFile = fileBytes - facts->dataOffset;
  uint64_t claimed = reader.dataSize > 0 ? reader.dataSize : inFile;
  facts->dataBytes = std::min(claimed, inFile);
  return true;
}

double secondsOf(const MessageFile& m) {
  if (m.kind == SoundKind::Gsm) return static_cast<double>(m.bytes / kGsmFrameBytes) * 0.02;
  WavFacts f;
  if (!wavFacts(m.path, m.bytes, &f)) return 0;
  return static_cast<double>(f.dataBytes) / (8000.0 * f.bytesPerSample);
}

bool describe(const std::string& folder, const ListedFile& file, MessageFile* m) {
  const std::string& name = file.name;
  if (!isMessageName(name.c_str())) return false;
  if (endsWithNoCase(name, ".GSM")) m->kind = SoundKind::Gsm;
  else if (endsWithNoCase(name, ".WAV")) m->kind = SoundKind::Wav;
  else return false;
  m->name = name;
  m->path = folderPrefix(folder) + name;
  m->bytes = file.info.size;
  m->modifiedUs = file.info.modifiedUs;
  m->seconds = m->kind == SoundKind::Gsm ? secondsOf(*m) : -1;
  return true;
}

int twoDigits(const std::string& s, size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

}  // namespace

std::vector<MessageFile> listMessages(const std::string& folder) {
  std::vector<MessageFile> out;
  for (const ListedFile& file : listFiles(folder)) {
    MessageFile m;
    if (describe(folder, file, &m)) out.push_back(std::move(m));
  }
  std::stable_sort(out.begin(), out.end(), [](const MessageFile& a, const MessageFile& b) {
    return a.modifiedUs != b.modifiedUs ? a.modifiedUs > b.modifiedUs : a.name > b.name;
  });
  return out;
}

bool findMessage(const std::string& folder, std::string_view name, MessageFile* out) {
  // Only a name the folder itself lists is used; the request's text never makes a path.
  for (const ListedFile& listed : listFiles(folder))
    if (listed.name == name) return describe(folder, listed, out);
  return false;
}

double messageSeconds(MessageFile* m) {
  if (m->seconds < 0) m->seconds = secondsOf(*m);
  return m->seconds;
}

std::string messageNameTime(const MessageFile& m, int utcOffsetMinutes) {
  int64_t localSeconds = m.modifiedUs / 1000000 + static_cast<int64_t>(utcOffsetMinutes) * 60;
  long days = static_cast<long>(localSeconds >= 0 ? localSeconds / 86400 : (localSeconds - 86399) / 86400);
  int year, month, day;
  dateFromDays(days, &year, &month, &day);
  int nameMonth = twoDigits(m.name, 0), nameDay = twoDigits(m.name, 2);
  // Recorded before the file was last changed: a name later in the year than the change is
  // of the year before (a recording across New Year's midnight).
  if (nameMonth * 100 + nameDay > month * 100 + day) --year;
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:00", year, nameMonth, nameDay, twoDigits(m.name, 4),
                twoDigits(m.name, 6));
  return text;
}

StreamOpen openWavStream(const MessageFile& m, WavStream* s) {
  *s = WavStream{};
  s->fd = openForReading(m.path, nullptr);
  if (s->fd < 0) return StreamOpen::Unreadable;
  s->kind = m.kind;
  uint64_t data = 0;
  if (m.kind == SoundKind::Gsm) {
    s->frames = m.bytes / kGsmFrameBytes;
    data = s->frames * kBlockSamples * kStreamBytesPerSample;
    s->codec = gsm_create();
    if (!s->codec) {
      closeWavStream(s);
      return StreamOpen::Unreadable;
    }
  } else {
    WavFacts f;
    if (!wavFacts(m.path, m.bytes, &f)) {
      closeWavStream(s);
      return StreamOpen::Unsupported;
    }
    data = f.dataBytes;
    s->sourceOffset = f.dataOffset;
    s->sourceBytesPerSample = f.bytesPerSample;
    data -= data % static_cast<uint64_t>(s->sourceBytesPerSample);
  }
  if (data > UINT32_MAX - 100) data = (UINT32_MAX - 100) / 320 * 320;  // what a WAV can hold
  s->dataBytes = static_cast<uint32_t>(data);
  int bytesPerSample = m.kind == SoundKind::Gsm ? kStreamBytesPerSample : s->sourceBytesPerSample;
  buildWavHeader(s->header, bytesPerSample, s->dataBytes, s->dataBytes + 36 + kKestrunTrailerBytes);
  return StreamOpen::Ok;
}

uint64_t wavStreamLength(const WavStream& s) {
  return kWavHeaderBytes + static_cast<uint64_t>(s.dataBytes) + kKestrunTrailerBytes;
}

// Decodes GSM frame k into the cache, stepping the codec from where it stands or, after a
// seek, from a few frames before k.
static void decodeFrame(WavStream* s, uint64_t k) {
  if (static_cast<int64_t>(k) == s->cachedFrame) return;
  if (k != s->nextFrame) {
    gsm_destroy(s->codec);
    s->codec = gsm_create();
    s->block.fill(0);
    s->nextFrame = k > kStreamWarmUpFrames ? k - kStreamWarmUpFrames : 0;
  }
  uint8_t frame[kGsmFrameBytes];
  for (; s->nextFrame <= k; ++s->nextFrame) {
    long got = readFileAt(s->fd, s->nextFrame * kGsmFrameBytes, frame, kGsmFrameBytes);
    if (got != kGsmFrameBytes) {
      s->block.fill(0);  // the file was cut short since it was opened: silence
      continue;
    }
    setGsmSignature(frame);  // a real modem's frames lack it
    if (s->codec) gsm_decode(s->codec, frame, s->block.data());
  }
  wavBlockBytes(s->block, kStreamBytesPerSample, s->cache);
  s->cachedFrame = static_cast<int64_t>(k);
}

size_t readWavStream(WavStream* s, uint64_t offset, uint8_t* out, size_t count) {
  const uint64_t total = wavStreamLength(*s);
  const uint64_t dataEnd = kWavHeaderBytes + static_cast<uint64_t>(s->dataBytes);
  size_t filled = 0;
  while (filled < count && offset < total) {
    size_t n;
    if (offset < kWavHeaderBytes) {
      n = std::min<uint64_t>(count - filled, kWavHeaderBytes - offset);
      std::memcpy(out + filled, s->header + offset, n);
    } else if (offset < dataEnd) {
      uint64_t at = offset - kWavHeaderBytes;
      n = std::min<uint64_t>(count - filled, dataEnd - offset);
      if (s->kind == SoundKind::Gsm) {
        constexpr uint64_t kFrameBytes = kBlockSamples * kStreamBytesPerSample;
        decodeFrame(s, at / kFrameBytes);
        n = std::min<uint64_t>(n, kFrameBytes - at % kFrameBytes);
        std::memcpy(out + filled, s->cache + at % kFrameBytes, n);
      } else {
        long got = readFileAt(s->fd, s->sourceOffset + at, out + filled, n);
        if (got < 0) got = 0;
        // A file cut short since it was opened: silence keeps the promised length.
        uint8_t quiet = s->sourceBytesPerSample == 1 ? 128 : 0;
        std::memset(out + filled + got, quiet, n - static_cast<size_t>(got));
      }
    } else {
      uint64_t at = offset - dataEnd;
      n = std::min<uint64_t>(count - filled, kKestrunTrailerBytes - at);
      std::memcpy(out + filled, creatorTrailer + at, n);
    }
    filled += n;
    offset += n;
  }
  return filled;
}

void closeWavStream(WavStream* s) {
  closeFile(s->fd);
  s->fd = -1;
  if (s->codec) gsm_destroy(s->codec);
  s->codec = nullptr;
}

}  // namespace kestrun
