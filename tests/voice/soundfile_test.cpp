// WAV and raw GSM files: header results, the block reader's rounding and end rules, the
// writer's sizes and trailer, and opening a file for playback by its content.
#include <gtest/gtest.h>
#include <gsm.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "../support/fake_platform.h"
#include "core/config.h"
#include "core/console.h"
#include "core/screen.h"
#include "core/text.h"
#include "support/temp_log.h"
#include "voice/soundfile.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, int v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, static_cast<int>(v & 0xFFFF));
  put16(b, static_cast<int>(v >> 16));
}
void putTag(Bytes& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

struct WavSpec {
  uint32_t rate = 8000;
  int channels = 1;
  int bits = 16;
  int32_t dataSize = INT32_MIN;  // INT32_MIN: the size of data
  const char* riff = "RIFF";
  const char* wave = "WAVE";
};

// A 44-byte header in the layout readers expect, followed by data.
Bytes wavFile(const WavSpec& s, const Bytes& data) {
  Bytes b;
  putTag(b, s.riff);
  put32(b, static_cast<uint32_t>(36 + data.size()));
  putTag(b, s.wave);
  putTag(b, "fmt ");
  put32(b, 16);
  put16(b, 1);
  put16(b, s.channels);
  put32(b, s.rate);
  put32(b, s.rate * static_cast<uint32_t>(s.channels * s.bits / 8));
  put16(b, s.channels * s.bits / 8);
  put16(b, s.bits);
  putTag(b, "data");
  put32(b, static_cast<uint32_t>(s.dataSize == INT32_MIN ? static_cast<int32_t>(data.size()) : s.dataSize));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes words(std::initializer_list<int> values) {
  Bytes b;
  for (int v : values) put16(b, v);
  return b;
}

// An unnamed file holding bytes, positioned at its start.
FILE* memoryFile(const Bytes& bytes) {
  FILE* f = std::tmpfile();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

Bytes contents(FILE* f) {
  std::fflush(f);
  std::fseek(f, 0, SEEK_END);
  long n = std::ftell(f);
  Bytes b(static_cast<size_t>(n));
  std::rewind(f);
  if (n > 0) {
    EXPECT_EQ(std::fread(b.data(), 1, b.size(), f), b.size());
  }
  return b;
}

uint32_t at32(const Bytes& b, size_t offset) {
  return b[offset] | (b[offset + 1] << 8) | (b[offset + 2] << 16) | (uint32_t{b[offset + 3]} << 24);
}

class SoundFile : public ::testing::Test {
 protected:
  void SetUp() override { wavRules = kWavRulesKestrun; }
  void TearDown() override { wavRules = kWavRulesKestrun; }
};

TEST_F(SoundFile, HeaderResultsUnderBothRules) {
  struct Case {
    const char* what;
    WavSpec spec;
    size_t cut;  // keep only this many bytes (0: all)
    int kestrun, sondrel;
  };
  const Case cases[] = {
      {"16-bit mono", {}, 0, 0, 0},
      {"8-bit stereo", {8000, 2, 8}, 0, 0, 0},
      {"channel count 0 is mono", {8000, 0, 16}, 0, 0, 0},
      {"22050 Hz", {22050, 1, 16}, 0, 1, 3},
      {"rate tested first", {11025, 3, 12}, 0, 1, 3},
      {"3 channels", {8000, 3, 16}, 0, 1, 1},
      {"12-bit", {8000, 1, 12}, 0, 1, 1},
      {"32-bit", {8000, 1, 32}, 0, 1, 1},
      {"no RIFF tag", {8000, 1, 16, INT32_MIN, "RIFX"}, 0, 2, 2},
      {"no WAVE tag", {8000, 1, 16, INT32_MIN, "RIFF", "AVI "}, 0, 2, 2},
      {"43 bytes", {}, 43, 2, 2},
      {"30 bytes", {}, 30, 2, 2},
  };
  for (const Case& c : cases) {
    Bytes file = wavFile(c.spec, Bytes(320, 0));
    if (c.cut) file.resize(c.cut);
    for (int rules : {kWavRulesKestrun, kWavRulesSondrel}) {
      wavRules = rules;
      FILE* f = memoryFile(file);
      EXPECT_EQ(readWavHeader(f), rules == kWavRulesKestrun ? c.kestrun : c.sondrel)
          << c.what << (rules == kWavRulesKestrun ? " (kestrun)" : " (sondrel)");
      std::fclose(f);
    }
  }
}

TEST_F(SoundFile, HeaderLeavesFileAtSampleDataAndResetsCount) {
  FILE* f = memoryFile(wavFile({}, words({1234, -5})));
  wavDataRead = 999;
  ASSERT_EQ(readWavHeader(f), 0);
  EXPECT_EQ(wavDataRead, 0);
  EXPECT_EQ(std::ftell(f), 44);
  std::fclose(f);
}

// Runs a file through readWavBlock until it reports the end; the blocks produced.
std::vector<SampleBlock> readAll(const Bytes& file, size_t limit = 1000) {
  std::vector<SampleBlock> blocks;
  FILE* f = memoryFile(file);
  EXPECT_EQ(readWavHeader(f), 0);
  SampleBlock b;
  while (blocks.size() < limit && readWavBlock(f, &b) == 1) blocks.push_back(b);
  std::fclose(f);
  return blocks;
}

TEST_F(SoundFile, SampleValuesAndStereoMeanRoundTowardMinusInfinity) {
  struct Case {
    const char* what;
    WavSpec spec;
    Bytes data;
    std::vector<int> samples;  // the first samples of the block
  };
  const Case cases[] = {
      {"8-bit mono", {8000, 1, 8}, {0x00, 0x80, 0xFF, 0x7F}, {-32768, 0, 32512, -256}},
      {"8-bit stereo 0,255", {8000, 2, 8}, {0x00, 0xFF, 0x80, 0x81, 0xFF, 0xFF}, {-256, 0, 32512}},
      {"16-bit mono", {8000, 1, 16}, words({-32768, 32767, -1, 0}), {-32768, 32767, -1, 0}},
      {"16-bit stereo", {8000, 2, 16}, words({-2, 1, 32767, 32767, -32768, -32768, -1, 0, 3, 4}),
       {-1, 32767, -32768, -1, 3}},
      {"-1 channels read as mono", {8000, -1, 16}, words({7, 8}), {7, 8}},
  };
  for (const Case& c : cases) {
    std::vector<SampleBlock> blocks = readAll(wavFile(c.spec, c.data));
    ASSERT_EQ(blocks.size(), 1u) << c.what;
    for (size_t i = 0; i < c.samples.size(); ++i) EXPECT_EQ(blocks[0][i], c.samples[i]) << c.what << " sample " << i;
    for (size_t i = c.samples.size(); i < kBlockSamples; ++i) ASSERT_EQ(blocks[0][i], 0) << c.what << " rest is silence";
  }
}

TEST_F(SoundFile, ShortLastBlockIsCompletedWithSilenceThenEnds) {
  Bytes data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(129 + i % 100);
  FILE* f = memoryFile(wavFile({8000, 1, 8}, data));
  ASSERT_EQ(readWavHeader(f), 0);
  SampleBlock b;
  ASSERT_EQ(readWavBlock(f, &b), 1);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(b[i], (1 + i % 100) * 256) << i;
  for (int i = 100; i < 160; ++i) ASSERT_EQ(b[i], 0) << i;
  EXPECT_EQ(wavDataRead, 100);
  b.fill(77);
  EXPECT_EQ(readWavBlock(f, &b), 0);
  EXPECT_EQ(b[0], 77) << "block untouched at the end";
  std::fclose(f);
}

TEST_F(SoundFile, DataSizeBeyondTheFileReadsZeroBytes) {
  // 16-bit: zero bytes are sample 0; 8-bit: zero bytes are -32768. 400 claimed bytes
  // of which the file holds 4: blocks until 400 bytes are counted.
  struct Case {
    int bits;
    int32_t claimed;
    size_t blocks;
    int firstMissing;
  };
  for (Case c : {Case{16, 400, 2, 0}, Case{8, 400, 3, -32768}}) {
    std::vector<SampleBlock> blocks = readAll(wavFile({8000, 1, c.bits, c.claimed}, {0x90, 0x90, 0x90, 0x90}));
    ASSERT_EQ(blocks.size(), c.blocks) << c.bits;
    int present = c.bits == 16 ? 2 : 4;
    EXPECT_NE(blocks[0][0], 0);
    EXPECT_EQ(blocks[0][present], c.firstMissing) << c.bits;
    EXPECT_EQ(blocks.back()[(c.claimed / (c.bits / 8) - 1) % 160], c.firstMissing) << "last counted sample";
    if (c.bits == 8) {
      EXPECT_EQ(blocks.back()[400 % 160], 0) << "after the data size: silence";
    }
  }
}

TEST_F(SoundFile, ANegativeOrHugeDataSizeStops) {
  EXPECT_EQ(readAll(wavFile({8000, 1, 16, -2}, words({1, 2}))).size(), 0u);
  // 0x7FFFFFFF bytes claimed: the count must not wrap, so the reader ends. The end is far
  // off, so look only at the count just before it.
  FILE* f = memoryFile(wavFile({8000, 1, 16, INT32_MAX}, {}));
  ASSERT_EQ(readWavHeader(f), 0);
  wavDataRead = INT32_MAX - 321;
  SampleBlock b;
  EXPECT_EQ(readWavBlock(f, &b), 1);
  EXPECT_EQ(readWavBlock(f, &b), 1);
  EXPECT_EQ(wavDataRead, INT32_MAX);
  EXPECT_EQ(readWavBlock(f, &b), 0);
  std::fclose(f);
}

TEST_F(SoundFile, StartedSampleIsReadWholePastTheDataSize) {
  // Data size 6 of 16-bit stereo: the second pair starts inside the data and is read
  // whole; 16-bit mono with an odd size 3 reads its second word whole as well.
  std::vector<SampleBlock> stereo = readAll(wavFile({8000, 2, 16, 6}, words({10, 20, 30, 50, 99, 99})));
  ASSERT_EQ(stereo.size(), 1u);
  EXPECT_EQ(stereo[0][0], 15);
  EXPECT_EQ(stereo[0][1], 40);
  EXPECT_EQ(stereo[0][2], 0);
  std::vector<SampleBlock> odd = readAll(wavFile({8000, 1, 16, 3}, words({-7, 300, 5})));
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(odd[0][0], -7);
  EXPECT_EQ(odd[0][1], 300);
  EXPECT_EQ(odd[0][2], 0);
}

TEST_F(SoundFile, EightBitWritingTruncatesTowardZero) {
  const std::pair<int, int> cases[] = {{0, 128},   {255, 128}, {-255, 128}, {256, 129},  {-256, 127},
                                       {-257, 127}, {32767, 255}, {-32768, 0}, {-32512, 1}, {511, 129}};
  SampleBlock block{};
  for (size_t i = 0; i < std::size(cases); ++i) block[i] = static_cast<int16_t>(cases[i].first);
  FILE* f = std::tmpfile();
  EXPECT_EQ(writeWavBlock(f, &block, 1), 160);
  Bytes out = contents(f);
  ASSERT_EQ(out.size(), 160u);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(out[i], cases[i].second) << cases[i].first;
  std::fclose(f);
}

TEST_F(SoundFile, WrittenFileLayoutSizesAndTrailer) {
  struct Case {
    int rules, bytesPerSample;
    size_t trailer;
    uint32_t riffSize;
  };
  const Case cases[] = {{kWavRulesKestrun, 1, 60, 1696},
                        {kWavRulesKestrun, 2, 60, 3296},
                        {kWavRulesSondrel, 1, 55, 1691},
                        {kWavRulesSondrel, 2, 55, 3291}};
  for (const Case& c : cases) {
    wavRules = c.rules;
    FILE* f = std::tmpfile();
    writeWavHeader(f, c.bytesPerSample);
    SampleBlock block;
    for (int i = 0; i < kBlockSamples; ++i) block[i] = static_cast<int16_t>(i * 401 - 32000);
    int counted = 0;
    for (int k = 0; k < 10; ++k) counted += writeWavBlock(f, &block, c.bytesPerSample);
    finishWavFile(f);
    Bytes out = contents(f);
    uint32_t n = 1600u * c.bytesPerSample;
    EXPECT_EQ(counted, static_cast<int>(n));
    EXPECT_EQ(wavDataWritten, n);
    ASSERT_EQ(out.size(), 44 + n + c.trailer);
    EXPECT_EQ(at32(out, 4), c.riffSize);
    EXPECT_EQ(at32(out, 40), n);
    const Bytes header = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
                          0x40, 0x1F, 0, 0};
    EXPECT_TRUE(std::equal(header.begin() + 8, header.end(), out.begin() + 8));
    EXPECT_EQ(at32(out, 28), 8000u * c.bytesPerSample);
    EXPECT_EQ(out[32], c.bytesPerSample);
    EXPECT_EQ(out[34], 8 * c.bytesPerSample);
    EXPECT_EQ(std::string(out.begin() + 36, out.begin() + 40), "data");
    std::string trailer(out.end() - static_cast<long>(c.trailer), out.end());
    EXPECT_EQ(trailer.rfind(c.rules == kWavRulesKestrun ? "Created by Kestrun" : "Created by Sondrel", 0), 0u) << trailer;
    for (char ch : trailer) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "printable ASCII, no terminator";
    // What was written reads back as it was (8-bit through its quantisation).
    std::rewind(f);
    ASSERT_EQ(readWavHeader(f), 0);
    SampleBlock back;
    for (int k = 0; k < 10; ++k) ASSERT_EQ(readWavBlock(f, &back), 1);
    EXPECT_EQ(readWavBlock(f, &back), 0) << "the trailer is not sound";
    for (int i = 0; i < kBlockSamples; ++i)
      ASSERT_EQ(back[i], c.bytesPerSample == 2 ? block[i] : (block[i] / 256) * 256) << i;
    std::fclose(f);
  }
}

TEST_F(SoundFile, EmptyWavFileHasOnlyHeaderAndTrailer) {
  FILE* f = std::tmpfile();
  writeWavHeader(f, 2);
  finishWavFile(f);
  Bytes out = contents(f);
  EXPECT_EQ(out.size(), 104u);
  EXPECT_EQ(at32(out, 4), 96u);
  EXPECT_EQ(at32(out, 40), 0u);
  std::fclose(f);
}

TEST_F(SoundFile, FinishingOnAPipeAddsNothingAfterTheTrailer) {
  // A pipe cannot seek back to the size fields: they stay as placeholders, and no stray
  // bytes follow the trailer.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  FILE* w = ::fdopen(fds[1], "wb");
  ASSERT_NE(w, nullptr);
  SampleBlock block;
  block.fill(1000);
  writeWavHeader(w, 1);
  writeWavBlock(w, &block, 1);
  finishWavFile(w);
  std::fclose(w);
  Bytes out;
  uint8_t buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  ::close(fds[0]);
  ASSERT_EQ(out.size(), 44u + 160 + 60);
  EXPECT_EQ(at32(out, 4), 0u);
  EXPECT_EQ(at32(out, 40), 0u);
  EXPECT_EQ(std::string(out.end() - 60, out.end()), std::string(creatorTrailer, 60));
}

// Playback: the kind by content, frames from both kinds, and the messages.
class Playback : public SoundFile {
 protected:
  void SetUp() override {
    SoundFile::SetUp();
    fake::install();
    resetConfig();
    screenReset();
    logFile = std::make_unique<testlog::TempLog>();
    dir = ::testing::TempDir() + "playback_" + std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    logFile.reset();
    std::filesystem::remove_all(dir);
    SoundFile::TearDown();
  }
  std::string file(const char* name, const Bytes& bytes) {
    std::string path = dir + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  }
  std::string log() { return logFile->text(); }
  std::string dir;
  std::unique_ptr<testlog::TempLog> logFile;
};

TEST_F(Playback, OpenDecidesTheKindByContent) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool opens;
    SoundKind kind;
    const char* message;
  };
  Bytes gsmLike(70, 0xD5);
  const Case cases[] = {
      {"A.WAV", wavFile({8000, 1, 8}, Bytes(200, 128)), true, kSoundKindWav, ""},
      {"RAW.WAV", gsmLike, true, kSoundKindGsm, ""},
      {"SHORT.GSM", Bytes(30, 'R'), true, kSoundKindGsm, ""},
      {"FAST.WAV", wavFile({22050, 1, 16}, Bytes(10)), false, kSoundKindWav, "! Неверный формат WAV-файла "},
      {"WIDE.WAV", wavFile({8000, 3, 16}, Bytes(10)), false, kSoundKindWav, "! Неверный формат WAV-файла "},
      {"ODD.WAV", wavFile({8000, 1, 12}, Bytes(10)), false, kSoundKindWav, "! Неверный формат WAV-файла "},
  };
  for (const Case& c : cases) {
    std::string path = file(c.name, c.bytes);
    SoundKind kind = c.kind == kSoundKindWav ? kSoundKindGsm : kSoundKindWav;
    FILE* f = openSoundFile(path.c_str(), &kind);
    EXPECT_EQ(f != nullptr, c.opens) << c.name;
    if (f) {
      EXPECT_EQ(kind, c.kind) << c.name;
      if (kind == kSoundKindGsm) {
        EXPECT_EQ(std::ftell(f), 0) << "raw GSM plays from its first byte";
      }
      std::fclose(f);
    } else {
      EXPECT_NE(log().find(std::string(c.message) + path + "\r\n"), std::string::npos) << log();
    }
  }
}

TEST_F(Playback, MissingOrNonRegularFileCannotBeOpened) {
  // The FIFO is held open with data in it, so that opening it could not block the test.
  std::string fifo = dir + "FIFO.GSM";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int held = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::write(held, Bytes(70, 0xD5).data(), 70), 70);
  for (std::string path : {dir + "NONE.GSM", dir, fifo, std::string("/dev/null")}) {
    SoundKind kind;
    FILE* f = openSoundFile(path.c_str(), &kind);
    EXPECT_EQ(f, nullptr) << path;
    if (f) std::fclose(f);
    EXPECT_NE(log().find("09:03:07 ! Невозможно открыть файл " + path + "\r\n"), std::string::npos) << log();
  }
  ::close(held);
}

TEST_F(Playback, FramesOfRawAndWavFiles) {
  // Raw: whole 33-byte frames only, as stored.
  Bytes raw(70);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i);
  SoundKind kind;
  FILE* f = openSoundFile(file("R.GSM", raw).c_str(), &kind);
  ASSERT_NE(f, nullptr);
  uint8_t frame[kGsmFrameBytes];
  int frames = 0;
  while (nextPlaybackFrame(f, kind, nullptr, frame)) {
    EXPECT_EQ(frame[0], 33 * frames);
    ++frames;
  }
  EXPECT_EQ(frames, 2) << "the final 4 bytes are no frame";
  std::fclose(f);

  // WAV: each block encoded in turn with the one codec state.
  Bytes data;
  for (int i = 0; i < 400; ++i) put16(data, (i * 1237) % 20000 - 10000);
  f = openSoundFile(file("W.WAV", wavFile({}, data)).c_str(), &kind);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(kind, kSoundKindWav);
  gsm codec = gsm_create(), reference = gsm_create();
  std::vector<GsmFrame> got;
  while (nextPlaybackFrame(f, kind, codec, frame)) got.emplace_back(std::to_array(frame));
  ASSERT_EQ(got.size(), 3u) << "400 samples: three blocks, the last one padded";
  for (int k = 0; k < 3; ++k) {
    SampleBlock block{};
    for (int i = 0; i < 160 && k * 160 + i < 400; ++i) {
      int s = k * 160 + i;
      block[i] = static_cast<int16_t>((s * 1237) % 20000 - 10000);
    }
    GsmFrame expected;
    gsm_encode(reference, block.data(), expected.data());
    EXPECT_EQ(got[k], expected) << k;
    EXPECT_EQ(got[k][0] >> 4, 0xD);
  }
  gsm_destroy(codec);
  gsm_destroy(reference);
  std::fclose(f);
}

}  // namespace
