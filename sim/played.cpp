// The played-audio file: a 44-byte WAV header kept up to date on sync, then 16-bit
// samples at 44 + 2 x their index, written with a seek wherever they do not follow on.
#include "played.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace linesim {

namespace {

// Keeps a WAV file of played samples that can be written at any sample position. playedOpen lays
// down a header for zero samples, playedPut seeks if it must and writes, and playedSync rewrites
// the header from the length reached; playedCopy and playedClose go through playedSync first. The
// cached position pos saves seeks, so code that moves the file by other means must set it to
// kNowhere. Once failed is set, playedPut takes nothing more.
constexpr long kHeaderBytes = 44;
constexpr uint64_t kNowhere = UINT64_MAX;  // the file position is not known

void makeHeader(uint8_t h[44], uint64_t samples) {
  // Fits 32 bits while samples stays within kMaxWavSamples: 8000 samples give 16000 data bytes and
  // a RIFF size of 16036.
  uint32_t data = static_cast<uint32_t>(samples * 2);
  auto put32 = [&](int o, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[o + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  auto put16 = [&](int o, uint32_t v) {
    h[o] = static_cast<uint8_t>(v);
    h[o + 1] = static_cast<uint8_t>(v >> 8);
  };
  std::memcpy(h, "RIFF", 4);
  put32(4, 36 + data);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);      // PCM
  put16(22, 1);      // mono
  put32(24, 8000);
  put32(28, 16000);  // bytes a second
  put16(32, 2);
  put16(34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(40, data);
}

bool seekTo(PlayedFile* p, uint64_t sample) {
  if (p->pos == sample) return true;
  if (std::fseek(p->f, kHeaderBytes + static_cast<long>(sample * 2), SEEK_SET) != 0) {
    p->failed = true;
    return false;
  }
  p->pos = sample;
  return true;
}

}  // namespace

bool playedOpen(PlayedFile* p, const std::string& path, std::string* error) {
  *p = PlayedFile();
  p->f = path.empty() ? std::tmpfile() : std::fopen(path.c_str(), "w+b");
  if (!p->f) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  p->path = path;
  uint8_t h[44];
  makeHeader(h, 0);
  // This leaves the file at byte 44, which is sample 0, the value pos starts with.
  if (std::fwrite(h, 1, sizeof h, p->f) != sizeof h) p->failed = true;
  return true;
}

uint64_t playedPut(PlayedFile* p, uint64_t at, const int16_t* s, uint64_t n) {
  if (!p->f || p->failed || n == 0) return 0;
  // Tested before the subtraction below, which would wrap around for a start past the limit.
  if (at >= p->limit) {
    p->full = true;
    return 0;
  }
  // With limit 100, a put of 30 samples at 90 keeps 10 and sets full.
  uint64_t keep = std::min(n, p->limit - at);
  if (keep < n) p->full = true;
  if (!seekTo(p, at)) return 0;
  uint8_t buf[4096];
  for (uint64_t done = 0; done < keep;) {
    // At most 2048 samples a round: 5000 go out as 2048, 2048 and 904.
    uint64_t k = std::min<uint64_t>(keep - done, sizeof buf / 2);
    for (uint64_t i = 0; i < k; ++i) {
      uint16_t v = s ? static_cast<uint16_t>(s[done + i]) : 0;
      buf[2 * i] = static_cast<uint8_t>(v);
      buf[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    if (std::fwrite(buf, 1, static_cast<size_t>(2 * k), p->f) != 2 * k) {
      p->failed = true;
      p->pos = kNowhere;
      return done;
    }
    done += k;
  }
  p->pos = at + keep;
  // Writing over earlier audio must not shorten the file, so end only grows.
  p->end = std::max(p->end, p->pos);
  return keep;
}

void playedSilence(PlayedFile* p, uint64_t at, uint64_t n) { playedPut(p, at, nullptr, n); }

bool playedSync(PlayedFile* p) {
  if (!p->f) return false;
  uint8_t h[44];
  makeHeader(h, p->end);
  p->pos = kNowhere;
  if (std::fseek(p->f, 0, SEEK_SET) != 0 || std::fwrite(h, 1, sizeof h, p->f) != sizeof h) p->failed = true;
  if (std::fflush(p->f) != 0) p->failed = true;
  return !p->failed;
}

bool playedCopy(PlayedFile* p, const std::string& path) {
  if (!p->f) return false;
  if (!playedSync(p)) return false;
  // The sync has already completed this file, and opening it again with "wb" would empty it.
  if (!p->path.empty() && path == p->path) return true;
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  uint8_t h[44];
  makeHeader(h, p->end);
  bool ok = std::fwrite(h, 1, sizeof h, out) == sizeof h && std::fseek(p->f, kHeaderBytes, SEEK_SET) == 0;
  static const uint8_t kZeros[65536] = {};
  uint8_t buf[65536];
  for (uint64_t left = p->end * 2; ok && left > 0;) {
    size_t k = static_cast<size_t>(std::min<uint64_t>(left, sizeof buf));
    ok = std::fread(buf, 1, k, p->f) == k;
    // Reduced before the test below, so that left > 0 there means "not the last block".
    left -= k;
    // Long silence stays a hole, as in the file it comes from; the last block is written
    // so that the file has its full length.
    if (ok && left > 0 && std::memcmp(buf, kZeros, k) == 0) ok = std::fseek(out, static_cast<long>(k), SEEK_CUR) == 0;
    else if (ok) ok = std::fwrite(buf, 1, k, out) == k;
  }
  p->pos = kNowhere;
  // fclose comes first in the condition so that the copy is closed even after an earlier error.
  return std::fclose(out) == 0 && ok;
}

bool playedClose(PlayedFile* p) {
  if (!p->f) return true;
  bool ok = playedSync(p);
  ok = std::fclose(p->f) == 0 && ok;
  p->f = nullptr;
  return ok;
}

}  // namespace linesim
