// WAV files built byte by byte for tests: RIFF chunks in any order, with any sizes
// claimed, fmt chunks of 16, 18 or 40 bytes (extensible), and the 44-byte layout that
// Kestrun and sondrel write.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace wavfiles {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, int v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
  put16(b, static_cast<int>(v & 0xFFFF));
  put16(b, static_cast<int>(v >> 16));
}
inline void putTag(Bytes& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }
inline uint32_t at32(const Bytes& b, size_t offset) {
  return b[offset] | (b[offset + 1] << 8) | (b[offset + 2] << 16) | (uint32_t{b[offset + 3]} << 24);
}

// One chunk. declared < 0: the size of body; else the size field says declared whatever
// the body holds. An odd body gets its pad byte.
struct Chunk {
  const char* id;
  Bytes body;
  int64_t declared = -1;
};

inline Bytes riffFile(const std::vector<Chunk>& chunks, const char* riff = "RIFF", const char* form = "WAVE") {
  Bytes b;
  putTag(b, riff);
  put32(b, 0);
  putTag(b, form);
  for (const Chunk& c : chunks) {
    putTag(b, c.id);
    put32(b, static_cast<uint32_t>(c.declared < 0 ? static_cast<int64_t>(c.body.size()) : c.declared));
    b.insert(b.end(), c.body.begin(), c.body.end());
    if (c.body.size() % 2) b.push_back(0);
  }
  const uint32_t size = static_cast<uint32_t>(b.size() - 8);
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(size >> (8 * i));
  return b;
}

constexpr uint16_t kPcm = 1, kFloat = 3, kALaw = 6, kExtensible = 0xFFFE;
inline constexpr uint8_t kPcmGuid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
inline constexpr uint8_t kFloatGuid[16] = {3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};

struct Format {
  uint32_t rate = 8000;
  int channels = 1;
  int bits = 16;
  uint16_t tag = kPcm;
  int size = 16;                   // 16, 18 (cbSize 0) or 40 (extensible); less cuts it
  const uint8_t* guid = kPcmGuid;  // size 40: the subformat
};

inline Chunk fmtChunk(const Format& f) {
  Bytes b;
  put16(b, f.tag);
  put16(b, f.channels);
  put32(b, f.rate);
  put32(b, f.rate * static_cast<uint32_t>(f.channels * f.bits / 8));
  put16(b, f.channels * f.bits / 8);
  put16(b, f.bits);
  if (f.size >= 18) put16(b, f.size - 18);
  if (f.size >= 40) {
    put16(b, f.bits);
    put32(b, f.channels == 2 ? 3 : 4);
    b.insert(b.end(), f.guid, f.guid + 16);
  }
  b.resize(static_cast<size_t>(f.size), 0);
  return {"fmt ", b};
}

// The 44-byte layout Kestrun and sondrel write, followed by data (claiming declared bytes).
inline Bytes wavFile(const Format& f, const Bytes& data, int64_t declared = -1) {
  return riffFile({fmtChunk(f), {"data", data, declared}});
}

// A LIST INFO chunk of odd size, as the usual converters put before the data.
inline Chunk listChunk() {
  Bytes info = {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 13, 0, 0, 0};
  const char* software = "Lavf59.27.100";
  info.insert(info.end(), software, software + 13);
  return {"LIST", info};
}

inline Bytes words(std::initializer_list<int> values) {
  Bytes b;
  for (int v : values) put16(b, v);
  return b;
}

}  // namespace wavfiles
