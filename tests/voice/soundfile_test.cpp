// WAV and raw GSM files: the chunk walk and its results, the block reader's rounding and
// end rules, the writer's sizes, limit and trailer, two files at once, and opening a file
// for playback by its content.
#include <gtest/gtest.h>
#include <gsm.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/failing_files.h"
#include "../support/fake_platform.h"
#include "../support/wav_files.h"
#include "core/config.h"
#include "core/console.h"
#include "core/screen.h"
#include "core/text.h"
#include "support/temp_log.h"
#include "voice/soundfile.h"
#include "support/program_state.h"

using namespace kestrun;

namespace {

using namespace wavfiles;

// A stream over an unnamed file (or a descriptor given), as the program's streams are,
// with a small buffer so that reads and writes cross its edges.
struct Stream {
  // Set when the stream owns a temporary file, null when it was built over a descriptor. The
  // destructor uses it to choose how to close.
  FILE* unnamed = nullptr;
  int fd = -1;
  FileStream stream{};
  // Smaller than a block of sound, which takes 160 bytes at 8 bits or 320 at 16. A capacity passed
  // to either constructor must not exceed these 64 bytes.
  uint8_t buffer[64];
  explicit Stream(const Bytes& bytes = {}, size_t capacity = sizeof buffer) : unnamed(std::tmpfile()) {
    fd = fileno(unnamed);
    if (!bytes.empty()) {
      // Written through the descriptor, not the FILE, so no stdio buffer can hold bytes back. The
      // write leaves the file position at the end, so it is set back to 0 before the stream starts
      // reading.
      EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    ::lseek(fd, 0, SEEK_SET);
    startStream(&stream, fd, buffer, capacity);
  }
  // Takes over the descriptor given: the destructor closes it, so the caller must not close it as
  // well.
  Stream(int descriptor, size_t capacity) : fd(descriptor) { startStream(&stream, fd, buffer, capacity); }
  // A copy would close the same descriptor a second time, and its stream was started over the
  // buffer of the object copied from.
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() {
    // fclose also closes the descriptor inside the FILE, so fd is closed directly just when there
    // is no FILE.
    if (unnamed) std::fclose(unnamed);
    else ::close(fd);
  }
  FileStream* operator->() { return &stream; }
  FileStream* get() { return &stream; }
  // What the file holds (the stream flushed first).
  Bytes contents() {
    // The length is found by seeking to the end, so bytes still waiting in the buffer would be
    // missed without this flush. The seek also leaves the descriptor at the end, so call this
    // after the last write or read through the stream. pread itself does not move the position.
    streamFlush(&stream);
    Bytes b(static_cast<size_t>(::lseek(fd, 0, SEEK_END)));
    EXPECT_EQ(::pread(fd, b.data(), b.size(), 0), static_cast<ssize_t>(b.size()));
    return b;
  }
};

WavHeaderResult headerOf(const Bytes& file, WavRules rules = WavRules::Kestrun) {
  Stream f(file);
  WavReader r;
  return readWavHeader(&r, f.get(), rules);
}

// Runs a file through readWavBlock until it reports the end; the blocks produced.
std::vector<SampleBlock> readAll(const Bytes& file, size_t limit = 100000) {
  // The limit stops a reader that fails to find the end. At 160 samples a block and 8000 Hz,
  // 100000 blocks are 2000 seconds, far more than the files used here hold.
  std::vector<SampleBlock> blocks;
  Stream f(file);
  WavReader r;
  EXPECT_EQ(readWavHeader(&r, f.get(), WavRules::Kestrun), WavHeaderResult::Ok);
  SampleBlock b;
  while (blocks.size() < limit && readWavBlock(&r, &b)) blocks.push_back(b);
  return blocks;
}

// The two rule sets differ in one result: a rate other than 8000 Hz is WrongRate for Sondrel and
// plain Unsupported for Kestrun. The rate is judged before the format tag, channels and bits, so
// 11025 Hz with 3 channels and 12 bits still gives WrongRate.
TEST(WavReading, HeaderResultsUnderBothRules) {
  using R = WavHeaderResult;
  struct Case {
    const char* what;
    Bytes file;
    R kestrun, sondrel;
  };
  const Bytes data(320, 0);
  // A plain header is 44 bytes: 12 for RIFF, size and WAVE, 24 for fmt, 8 for the data chunk's tag
  // and size. Cut to 43, the data size lacks a byte; cut to 30, fmt has 10 of its 16 bytes. At 12
  // both tags are whole and the result is Unsupported; at 11 the WAVE tag is broken and it is
  // NotWav.
  Bytes cut43 = wavFile({}, data);
  cut43.resize(43);
  Bytes cut30 = cut43;
  cut30.resize(30);
  Bytes riffOnly = cut43;
  riffOnly.resize(12);
  Bytes noForm = cut43;
  noForm.resize(11);
  const Case cases[] = {
      {"16-bit mono", wavFile({}, data), R::Ok, R::Ok},
      {"8-bit stereo", wavFile({8000, 2, 8}, data), R::Ok, R::Ok},
      {"channel count 0 is mono", wavFile({8000, 0, 16}, data), R::Ok, R::Ok},
      {"fmt of 18 bytes", wavFile({8000, 1, 16, kPcm, 18}, data), R::Ok, R::Ok},
      {"extensible PCM", wavFile({8000, 1, 16, kExtensible, 40}, data), R::Ok, R::Ok},
      {"LIST before data", riffFile({fmtChunk({}), listChunk(), {"data", data}}), R::Ok, R::Ok},
      {"LIST and fact before fmt", riffFile({listChunk(), {"fact", {1, 2, 3, 4}}, fmtChunk({}), {"data", data}}),
       R::Ok, R::Ok},
      {"22050 Hz", wavFile({22050, 1, 16}, data), R::Unsupported, R::WrongRate},
      {"rate tested first", wavFile({11025, 3, 12}, data), R::Unsupported, R::WrongRate},
      {"A-law at 22050 Hz: the rate first", wavFile({22050, 1, 8, kALaw}, data), R::Unsupported, R::WrongRate},
      {"3 channels", wavFile({8000, 3, 16}, data), R::Unsupported, R::Unsupported},
      {"12-bit", wavFile({8000, 1, 12}, data), R::Unsupported, R::Unsupported},
      {"32-bit", wavFile({8000, 1, 32}, data), R::Unsupported, R::Unsupported},
      {"A-law", wavFile({8000, 1, 8, kALaw, 18}, data), R::Unsupported, R::Unsupported},
      {"16-bit float tag", wavFile({8000, 1, 16, kFloat}, data), R::Unsupported, R::Unsupported},
      {"extensible float", wavFile({8000, 1, 16, kExtensible, 40, kFloatGuid}, data), R::Unsupported,
       R::Unsupported},
      {"extensible cut short", wavFile({8000, 1, 16, kExtensible, 18}, data), R::Unsupported, R::Unsupported},
      {"fmt of 14 bytes", wavFile({8000, 1, 16, kPcm, 14}, data), R::Unsupported, R::Unsupported},
      {"no data chunk", riffFile({fmtChunk({}), listChunk()}), R::Unsupported, R::Unsupported},
      {"data before fmt", riffFile({{"data", data}, fmtChunk({})}), R::Unsupported, R::Unsupported},
      {"no fmt chunk", riffFile({{"data", data}}), R::Unsupported, R::Unsupported},
      {"cut inside the data chunk's header", cut43, R::Unsupported, R::Unsupported},
      {"cut inside fmt", cut30, R::Unsupported, R::Unsupported},
      {"RIFF and WAVE only", riffOnly, R::Unsupported, R::Unsupported},
      {"11 bytes", noForm, R::NotWav, R::NotWav},
      {"no RIFF tag", riffFile({fmtChunk({}), {"data", data}}, "RIFX"), R::NotWav, R::NotWav},
      {"no WAVE tag", riffFile({fmtChunk({}), {"data", data}}, "RIFF", "AVI "), R::NotWav, R::NotWav},
      {"empty", {}, R::NotWav, R::NotWav},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(headerOf(c.file, WavRules::Kestrun), c.kestrun) << c.what << " (kestrun)";
    EXPECT_EQ(headerOf(c.file, WavRules::Sondrel), c.sondrel) << c.what << " (sondrel)";
  }
}

TEST(WavReading, ChunksBeforeTheDataAreSkipped) {
  // The sample data follows whatever comes first, odd-sized chunks with their pad byte
  // included; it must not be read from byte 44.
  const Bytes data = words({1000, -2000, 3000});
  struct Case {
    const char* what;
    Bytes file;
  };
  // An odd-sized chunk is followed by a pad byte that its size does not count. If the walk forgot
  // it, the next chunk tag would be read one byte early and the data not found.
  const Case cases[] = {
      {"plain", wavFile({}, data)},
      {"LIST of odd size", riffFile({fmtChunk({}), listChunk(), {"data", data}})},
      {"LIST, fact, fmt 18", riffFile({listChunk(), {"fact", {9, 0, 0, 0}}, fmtChunk({8000, 1, 16, kPcm, 18}), {"data", data}})},
      {"extensible", riffFile({fmtChunk({8000, 1, 16, kExtensible, 40}), {"JUNK", Bytes(7, 0xEE)}, {"data", data}})},
  };
  for (const Case& c : cases) {
    std::vector<SampleBlock> blocks = readAll(c.file);
    ASSERT_EQ(blocks.size(), 1u) << c.what;
    EXPECT_EQ(blocks[0][0], 1000) << c.what;
    EXPECT_EQ(blocks[0][1], -2000) << c.what;
    EXPECT_EQ(blocks[0][2], 3000) << c.what;
    // Three samples were stored, so the fourth is already padding. A nonzero value here would mean
    // that the reader ran on past the data.
    EXPECT_EQ(blocks[0][3], 0) << c.what;
  }
}

TEST(WavReading, ChunksAreSkippedOnAPipeToo) {
  // A pipe cannot seek: the chunks before the data are read and dropped.
  Bytes file = riffFile({fmtChunk({8000, 1, 8}), {"JUNK", Bytes(5000, 0x11)}, listChunk(), {"data", {0x90, 0x70}}});
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The whole file, a little over 5000 bytes, goes in before anyone reads, so it has to fit in the
  // pipe's own buffer or this write would block. The JUNK chunk is far larger than the stream's 64
  // bytes, so skipping it takes many refills.
  ASSERT_EQ(::write(fds[1], file.data(), file.size()), static_cast<ssize_t>(file.size()));
  ::close(fds[1]);
  // The stream now owns the read end. The write end is already closed, so reading past the last
  // byte gives end of file instead of waiting.
  Stream f(fds[0], 64);
  WavReader r;
  ASSERT_EQ(readWavHeader(&r, f.get(), WavRules::Sondrel), WavHeaderResult::Ok);
  SampleBlock b;
  ASSERT_TRUE(readWavBlock(&r, &b));
  // An 8-bit sample is unsigned with 128 as silence: 0x90 is 144, giving (144 - 128) * 256 = 4096,
  // and 0x70 gives -4096.
  EXPECT_EQ(b[0], 16 * 256);
  EXPECT_EQ(b[1], -16 * 256);
  EXPECT_EQ(b[2], 0);
  EXPECT_FALSE(readWavBlock(&r, &b));
}

TEST(WavReading, SampleValuesAndStereoMeanRoundTowardMinusInfinity) {
  struct Case {
    const char* what;
    Format format;
    Bytes data;
    std::vector<int> samples;  // the first samples of the block
  };
  // The 8-bit mean is taken before scaling: 0 and 255 are -128 and 127 about the centre, their sum
  // -1 halves down to -1, and times 256 that is -256. Scaling first would give -128. In 16 bits,
  // -2 and 1 give -1, not 0, and the pair of -32768 needs a sum wider than 16 bits. A channel
  // count of -1 is taken as mono, as 0 is.
  const Case cases[] = {
      {"8-bit mono", {8000, 1, 8}, {0x00, 0x80, 0xFF, 0x7F}, {-32768, 0, 32512, -256}},
      {"8-bit stereo 0,255", {8000, 2, 8}, {0x00, 0xFF, 0x80, 0x81, 0xFF, 0xFF}, {-256, 0, 32512}},
      {"16-bit mono", {8000, 1, 16}, words({-32768, 32767, -1, 0}), {-32768, 32767, -1, 0}},
      {"16-bit stereo", {8000, 2, 16}, words({-2, 1, 32767, 32767, -32768, -32768, -1, 0, 3, 4}),
       {-1, 32767, -32768, -1, 3}},
      {"16-bit stereo, extensible", {8000, 2, 16, kExtensible, 40}, words({-2, 1, 5, 8}), {-1, 6}},
      {"-1 channels read as mono", {8000, -1, 16}, words({7, 8}), {7, 8}},
  };
  for (const Case& c : cases) {
    std::vector<SampleBlock> blocks = readAll(wavFile(c.format, c.data));
    ASSERT_EQ(blocks.size(), 1u) << c.what;
    for (size_t i = 0; i < c.samples.size(); ++i) EXPECT_EQ(blocks[0][i], c.samples[i]) << c.what << " sample " << i;
    for (size_t i = c.samples.size(); i < kBlockSamples; ++i) ASSERT_EQ(blocks[0][i], 0) << c.what << " rest is silence";
  }
}

TEST(WavReading, ShortLastBlockIsCompletedWithSilenceThenEnds) {
  Bytes data(100);
  // The bytes run from 129 to 228, so none equals the silent value 128 and the sound can be told
  // from the padding. They decode to 256 up to 25600.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(129 + i % 100);
  Stream f(wavFile({8000, 1, 8}, data));
  WavReader r;
  ASSERT_EQ(readWavHeader(&r, f.get(), WavRules::Kestrun), WavHeaderResult::Ok);
  SampleBlock b;
  ASSERT_TRUE(readWavBlock(&r, &b));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(b[i], (1 + i % 100) * 256) << i;
  for (int i = 100; i < 160; ++i) ASSERT_EQ(b[i], 0) << i;
  // The count covers the bytes taken from the file, not the 60 samples of silence added to fill
  // the block.
  EXPECT_EQ(r.dataRead, 100u);
  // A marker value: if the call that reports the end wrote to the block, the 77 would be gone.
  b.fill(77);
  EXPECT_FALSE(readWavBlock(&r, &b));
  EXPECT_EQ(b[0], 77) << "block untouched at the end";
}

TEST(WavReading, TheDataEndsAtTheEndOfTheFile) {
  // A size larger than the file (a WAV written to a pipe, or cut short) ends where the
  // file does: the last block is padded with silence (byte 128 for 8-bit, 0 for 16-bit),
  // then nothing more. One second of sound must not become hours of it.
  struct Case {
    const char* what;
    Format format;
    size_t bytes;        // data in the file
    int64_t declared;    // the data size the header claims
    size_t blocks;
  };
  // The block count is the sound present, rounded up: 16000 bytes at 320 a block are 50, 330 bytes
  // of 8-bit stereo are 165 pairs and so 2 blocks. 650 bytes of 16-bit stereo are 162 pairs and
  // half of another, also 2 blocks.
  const Case cases[] = {
      {"16-bit, 4 of 400 bytes", {8000, 1, 16}, 4, 400, 1},
      {"8-bit, 4 of 400 bytes", {8000, 1, 8}, 4, 400, 1},
      {"1 s of 16-bit claiming 4 GB", {8000, 1, 16}, 16000, 0xFFFFFFF0, 50},
      {"1 s of 8-bit claiming 2 GB", {8000, 1, 8}, 8000, 0x7FFFFFFF, 50},
      {"8-bit stereo, 330 of 1000 bytes", {8000, 2, 8}, 330, 1000, 2},
      {"16-bit stereo ending inside a pair", {8000, 2, 16}, 650, 10000, 2},
  };
  for (const Case& c : cases) {
    Bytes data(c.bytes);
    // The low and high bytes of a 16-bit sample differ, so reading one byte out of step gives
    // 0x0110 instead of 0x1001. All samples are equal, so the stereo mean is that same value.
    for (size_t i = 0; i < data.size(); ++i) data[i] = c.format.bits == 8 ? 0x90 : (i % 2 ? 0x10 : 0x01);
    std::vector<SampleBlock> blocks = readAll(wavFile(c.format, data, c.declared));
    ASSERT_EQ(blocks.size(), c.blocks) << c.what;
    // Bytes in one sample frame, all channels together: 2 * 16 / 8 = 4 for 16-bit stereo. With 650
    // bytes, whole is then 162, and the two bytes left over must be heard as silence, not as a
    // half-read pair.
    const size_t step = static_cast<size_t>(c.format.channels * c.format.bits / 8);
    const size_t whole = c.bytes / step;  // sample frames the file holds whole
    const int sound = c.format.bits == 8 ? 16 * 256 : 0x1001;
    for (size_t i = 0; i < c.blocks * kBlockSamples; ++i)
      ASSERT_EQ(blocks[i / kBlockSamples][i % kBlockSamples], i < whole ? sound : 0) << c.what << " sample " << i;
  }
}

TEST(WavReading, StartedSampleIsReadWholePastTheDataSize) {
  // Data size 6 of 16-bit stereo: the second pair starts inside the data and is read
  // whole; 16-bit mono with an odd size 3 reads its second word whole as well.
  std::vector<SampleBlock> stereo = readAll(wavFile({8000, 2, 16}, words({10, 20, 30, 50, 99, 99}), 6));
  ASSERT_EQ(stereo.size(), 1u);
  // The pairs start at bytes 0, 4 and 8. The second starts below 6 and counts, giving (30 + 50) /
  // 2 = 40; the third does not. In the mono file the words start at 0, 2 and 4 against a size of
  // 3, so 300 is kept and 5 is dropped.
  EXPECT_EQ(stereo[0][0], 15);
  EXPECT_EQ(stereo[0][1], 40);
  EXPECT_EQ(stereo[0][2], 0);
  std::vector<SampleBlock> odd = readAll(wavFile({8000, 1, 16}, words({-7, 300, 5}), 3));
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(odd[0][0], -7);
  EXPECT_EQ(odd[0][1], 300);
  EXPECT_EQ(odd[0][2], 0);
}

TEST(WavReading, TwoFilesAtOnce) {
  // Each file's state is its own record: two readers interleaved, with a writer open
  // beside them, give what each gives alone.
  Bytes a, b;
  // 500 samples make three full blocks and 20 samples of a fourth, while the 300 bytes of 8-bit
  // stereo are 150 pairs, less than one block. The readers therefore end at different rounds.
  for (int i = 0; i < 500; ++i) put16(a, i * 37 - 9000);
  for (int i = 0; i < 300; ++i) b.push_back(static_cast<uint8_t>(i * 7));
  const Bytes fileA = wavFile({}, a), fileB = riffFile({fmtChunk({8000, 2, 8}), listChunk(), {"data", b}});
  const std::vector<SampleBlock> aloneA = readAll(fileA), aloneB = readAll(fileB);
  ASSERT_EQ(aloneA.size(), 4u);
  ASSERT_EQ(aloneB.size(), 1u);

  Stream fa(fileA), fb(fileB), out;
  WavReader ra, rb;
  WavWriter w;
  ASSERT_EQ(readWavHeader(&ra, fa.get(), WavRules::Kestrun), WavHeaderResult::Ok);
  // The writer starts between the two header reads, and under the other rules, so anything the
  // three records shared would be overwritten here.
  ASSERT_EQ(writeWavHeader(&w, out.get(), 2, WavRules::Sondrel), WavWrite::Ok);
  ASSERT_EQ(readWavHeader(&rb, fb.get(), WavRules::Sondrel), WavHeaderResult::Ok);
  std::vector<SampleBlock> gotA, gotB;
  SampleBlock block;
  // Runs until both readers report the end in the same round. The shorter file is asked again
  // after its end and must keep saying no. Both share one block variable, so the first reader's
  // block is stored and written before the second reader fills it.
  for (bool more = true; more;) {
    more = false;
    if (readWavBlock(&ra, &block)) {
      gotA.push_back(block);
      EXPECT_EQ(writeWavBlock(&w, block), WavWrite::Ok);
      more = true;
    }
    if (readWavBlock(&rb, &block)) {
      gotB.push_back(block);
      more = true;
    }
  }
  EXPECT_EQ(gotA, aloneA);
  EXPECT_EQ(gotB, aloneB);
  ASSERT_EQ(finishWavFile(&w), WavWrite::Ok);
  // The written copy holds four full blocks, the last with its silence, so it equals the padded
  // blocks read from the original. Its trailer must not turn up as a fifth block.
  EXPECT_EQ(readAll(out.contents()), aloneA) << "the copy written meanwhile";
}

TEST(WavWriting, EightBitWritingTruncatesTowardZero) {
  // The byte is the sample divided by 256, with the fraction cut off, plus 128. So -255 gives 0 +
  // 128 = 128, where rounding down would give 127, and -257 gives -1 + 128 = 127.
  const std::pair<int, int> cases[] = {{0, 128},   {255, 128}, {-255, 128}, {256, 129},  {-256, 127},
                                       {-257, 127}, {32767, 255}, {-32768, 0}, {-32512, 1}, {511, 129}};
  SampleBlock block{};
  for (size_t i = 0; i < std::size(cases); ++i) block[i] = static_cast<int16_t>(cases[i].first);
  Stream f;
  WavWriter w;
  writeWavHeader(&w, f.get(), 1, WavRules::Kestrun);
  EXPECT_EQ(writeWavBlock(&w, block), WavWrite::Ok);
  EXPECT_EQ(w.dataWritten, 160u);
  Bytes out = f.contents();
  // The file was not finished, so there is no trailer yet: 44 bytes of header and one byte for
  // each of the 160 samples.
  ASSERT_EQ(out.size(), 44u + 160);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(out[44 + i], cases[i].second) << cases[i].first;
}

TEST(WavWriting, WrittenFileLayoutSizesAndTrailer) {
  struct Case {
    WavRules rules;
    int bytesPerSample;
    size_t trailer;
    uint32_t riffSize;
  };
  // The RIFF size is everything after its own field: 36 bytes of header, the data and the trailer.
  // Ten 8-bit blocks under Kestrun give 36 + 1600 + 60 = 1696. The data size leaves the trailer
  // out, which is what keeps a reader from playing it.
  const Case cases[] = {{WavRules::Kestrun, 1, 60, 1696},
                        {WavRules::Kestrun, 2, 60, 3296},
                        {WavRules::Sondrel, 1, 55, 1691},
                        {WavRules::Sondrel, 2, 55, 3291}};
  for (const Case& c : cases) {
    Stream f;
    WavWriter w;
    ASSERT_EQ(writeWavHeader(&w, f.get(), c.bytesPerSample, c.rules), WavWrite::Ok);
    SampleBlock block;
    // Runs from -32000 to 31759, so both signs are covered and nothing overflows 16 bits.
    for (int i = 0; i < kBlockSamples; ++i) block[i] = static_cast<int16_t>(i * 401 - 32000);
    for (int k = 0; k < 10; ++k) ASSERT_EQ(writeWavBlock(&w, block), WavWrite::Ok);
    ASSERT_EQ(finishWavFile(&w), WavWrite::Ok);
    Bytes out = f.contents();
    uint32_t n = 1600u * c.bytesPerSample;
    EXPECT_EQ(w.dataWritten, n);
    ASSERT_EQ(out.size(), 44 + n + c.trailer);
    EXPECT_EQ(at32(out, 4), c.riffSize);
    EXPECT_EQ(at32(out, 40), n);
    // The comparison starts at byte 8 because the RIFF size before it varies and is checked above.
    // 0x40, 0x1F is 8000 in little-endian order. The fields that depend on the sample width, byte
    // rate, bytes per frame and bits, follow from byte 28.
    const Bytes header = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
                          0x40, 0x1F, 0, 0};
    EXPECT_TRUE(std::equal(header.begin() + 8, header.end(), out.begin() + 8));
    EXPECT_EQ(at32(out, 28), 8000u * c.bytesPerSample);
    EXPECT_EQ(out[32], c.bytesPerSample);
    EXPECT_EQ(out[34], 8 * c.bytesPerSample);
    EXPECT_EQ(std::string(out.begin() + 36, out.begin() + 40), "data");
    std::string trailer(out.end() - static_cast<long>(c.trailer), out.end());
    EXPECT_EQ(trailer.rfind(c.rules == WavRules::Kestrun ? "Created by Kestrun" : "Created by Sondrel", 0), 0u) << trailer;
    for (char ch : trailer) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "printable ASCII, no terminator";
    // What was written reads back as it was (8-bit through its quantisation).
    std::vector<SampleBlock> back = readAll(out);
    ASSERT_EQ(back.size(), 10u) << "the trailer is not sound";
    // In 8 bits the fraction lost in writing stays lost: -31599 is stored as 128 - 123 = 5 and
    // comes back as (5 - 128) * 256 = -31488. 16-bit samples come back exactly.
    for (int i = 0; i < kBlockSamples; ++i)
      ASSERT_EQ(back[9][i], c.bytesPerSample == 2 ? block[i] : (block[i] / 256) * 256) << i;
  }
}

TEST(WavWriting, EmptyWavFileHasOnlyHeaderAndTrailer) {
  Stream f;
  WavWriter w;
  writeWavHeader(&w, f.get(), 2, WavRules::Kestrun);
  finishWavFile(&w);
  Bytes out = f.contents();
  // 44 bytes of header and 60 of trailer; the RIFF size is 8 less, and the data size stays 0.
  EXPECT_EQ(out.size(), 104u);
  EXPECT_EQ(at32(out, 4), 96u);
  EXPECT_EQ(at32(out, 40), 0u);
}

TEST(WavWriting, TheDataStopsAtTheLargestSizeAHeaderHolds) {
  // Near 4 GB the next block would wrap the RIFF size: it is refused, and the sizes
  // patched are the true ones. The count is set near the end instead of writing 4 GB.
  for (WavRules rules : {WavRules::Kestrun, WavRules::Sondrel}) {
    const uint32_t trailer = rules == WavRules::Kestrun ? 60 : 55;
    for (int bytesPerSample : {1, 2}) {
      const uint32_t block = 160u * bytesPerSample;
      // The largest whole number of blocks that still leaves room for 36 header bytes and the
      // trailer in 32 bits. For 8-bit Kestrun that is 4294967295 - 96 = 4294967199, rounded down
      // to a multiple of 160: 4294967040. The checks below add in 64 bits, since a 32-bit sum
      // could wrap and hide an excess.
      const uint32_t limit = wavDataLimit(rules, bytesPerSample);
      EXPECT_EQ(limit % block, 0u);
      EXPECT_LE(uint64_t{limit} + 36 + trailer, uint64_t{UINT32_MAX});
      EXPECT_GT(uint64_t{limit} + block + 36 + trailer, uint64_t{UINT32_MAX}) << "no room is wasted";
      Stream f;
      WavWriter w;
      writeWavHeader(&w, f.get(), bytesPerSample, rules);
      // One block below the limit: the next write lands exactly on it and must be accepted, the
      // one after must not.
      w.dataWritten = limit - block;
      SampleBlock samples{};
      EXPECT_EQ(writeWavBlock(&w, samples), WavWrite::Ok);
      EXPECT_EQ(w.dataWritten, limit);
      EXPECT_EQ(writeWavBlock(&w, samples), WavWrite::Full);
      EXPECT_EQ(w.dataWritten, limit);
      // A full file can still be finished normally: Full refuses the block without failing the
      // file.
      ASSERT_EQ(finishWavFile(&w), WavWrite::Ok);
      Bytes out = f.contents();
      // One real block is in the file although the counter says nearly 4 GB, so the sizes checked
      // next come from the counter and not from the file's length.
      EXPECT_EQ(out.size(), 44 + block + trailer) << "the refused block was not written";
      EXPECT_EQ(at32(out, 40), limit);
      EXPECT_EQ(at32(out, 4), limit + 36 + trailer);
    }
  }
}

TEST(WavWriting, AFileThatRefusesTheBytesIsReported) {
  if (!std::filesystem::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Unbuffered, every write meets the refusal; buffered, the header waits in the buffer and
  // the block, larger than the buffer, is written at once.
  for (size_t capacity : {size_t{0}, size_t{64}}) {
    SCOPED_TRACE(capacity);
    // This device accepts being opened but refuses every write with ENOSPC. The stream owns the
    // descriptor and closes it at the end of the pass.
    Stream f(fileOpen("/dev/full", FileMode::Replace), capacity);
    ASSERT_GE(f.fd, 0);
    WavWriter w;
    EXPECT_EQ(writeWavHeader(&w, f.get(), 2, WavRules::Kestrun), capacity ? WavWrite::Ok : WavWrite::Failed);
    EXPECT_EQ(writeWavBlock(&w, SampleBlock{}), WavWrite::Failed);
    EXPECT_EQ(finishWavFile(&w), WavWrite::Failed);
    // Read after the last call, so the reason must still be there once later calls have failed
    // too.
    EXPECT_EQ(f->reason, std::strerror(ENOSPC));
  }
}

TEST(WavWriting, ADiskThatFillsUpLeavesSizesThatCountWhatItTook) {
  // Ten 8-bit blocks and the trailer on a disk with room for so many bytes: the file keeps
  // what fitted, and once the header is in, its sizes count the data the file holds and
  // the file's whole length.
  const size_t full = 44 + 1600 + 60;
  // Static, because platform points at it: a failed ASSERT leaves the test before platform is
  // reset, and the pointer must not then refer to a dead local.
  static PlatformBackend table;
  // The limits fall before the header, inside it, just after it, one byte into the data, in
  // mid-data, at the end of the data, inside the trailer, and at the full length of 1704.
  for (int64_t room : {int64_t{0}, int64_t{30}, int64_t{44}, int64_t{45}, int64_t{1000}, int64_t{44 + 1600},
                       int64_t{44 + 1600 + 25}, int64_t{full}}) {
    SCOPED_TRACE(room);
    table = failing::wrap(quietBackend());
    failing::rules().name = "disk.wav";
    failing::rules().room = room;
    platform = &table;
    std::string path = ::testing::TempDir() + std::to_string(::getpid()) + "_disk.wav";
    int file = fileOpen(path.c_str(), FileMode::Replace);
    ASSERT_GE(file, 0);
    uint8_t buffer[100];
    FileStream stream;
    startStream(&stream, file, buffer, sizeof buffer);
    WavWriter w;
    // The result is not checked here: the 44 bytes fit in the 100-byte buffer, so a refusal may
    // show up only at a later write. The result of finishWavFile has to report it.
    writeWavHeader(&w, &stream, 1, WavRules::Kestrun);
    SampleBlock block;
    for (int i = 0; i < kBlockSamples; ++i) block[i] = static_cast<int16_t>(i * 300 - 24000);
    bool refused = false;
    for (int k = 0; k < 10 && !refused; ++k) refused = writeWavBlock(&w, block) != WavWrite::Ok;
    EXPECT_EQ(finishWavFile(&w), room >= static_cast<int64_t>(full) ? WavWrite::Ok : WavWrite::Failed);
    // Closed while the failing backend is still installed, since that is where it was opened. The
    // file is then read back with plain stdio, outside its rules.
    fileClose(file);
    platform = nullptr;
    Bytes out;
    {
      std::FILE* f = std::fopen(path.c_str(), "rb");
      ASSERT_NE(f, nullptr);
      int c;
      while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
      std::fclose(f);
    }
    std::remove(path.c_str());
    // Patching the sizes overwrites bytes already in the file, so it needs no room and must not
    // change the length.
    ASSERT_EQ(out.size(), std::min<size_t>(static_cast<size_t>(room), full));
    if (out.size() < 44) continue;  // the header never got in whole: nothing to patch
    // With room for 1000 bytes the data size is 1000 - 44 = 956 and the RIFF size 992. Reading
    // back gives (956 + 159) / 160 = 6 blocks, the last padded. With 1669, part of the trailer
    // fits: the data size stays 1600 while the RIFF size counts the partial trailer.
    EXPECT_EQ(at32(out, 40), std::min<size_t>(out.size() - 44, 1600));
    EXPECT_EQ(at32(out, 4), out.size() - 8);
    std::vector<SampleBlock> back = readAll(out);
    EXPECT_EQ(back.size(), (std::min<size_t>(out.size() - 44, 1600) + 159) / 160);
  }
}

TEST(WavWriting, FinishingOnAPipeAddsNothingAfterTheTrailer) {
  // A pipe cannot seek back to the size fields: they stay as placeholders, and no stray
  // bytes follow the trailer.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  SampleBlock block;
  block.fill(1000);
  {
    // The inner scope matters: the stream's destructor closes the write end, and without that the
    // read loop below would wait forever for the end of the pipe.
    Stream p(fds[1], 64);
    WavWriter w;
    writeWavHeader(&w, p.get(), 1, WavRules::Kestrun);
    writeWavBlock(&w, block);
    // Being unable to patch the sizes is not a failure, unlike a refused write.
    EXPECT_EQ(finishWavFile(&w), WavWrite::Ok);
  }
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

TEST(GsmSignature, IsSetAndOtherwiseLeftAlone) {
  for (int first : {0x00, 0x05, 0x0F, 0xD0, 0xD7, 0xFF, 0x35}) {
    uint8_t frame[kGsmFrameBytes] = {static_cast<uint8_t>(first), 0x12};
    setGsmSignature(frame);
    // The signature is ORed into the high half, so bits already set stay: 0x05 becomes 0xD5, but
    // 0x35 becomes 0xF5. From 0xD0 up the byte is unchanged, because those high halves are D here
    // or already F.
    EXPECT_EQ(frame[0] >> 4, first >= 0xD0 ? first >> 4 : (first >> 4) | 0xD) << first;
    EXPECT_EQ(frame[0] & 0x0F, first & 0x0F) << first;
    EXPECT_EQ(frame[1], 0x12);
  }
}

// Playback: the kind by content, frames from both kinds, and the messages.
class Playback : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::install();
    config = Settings{};
    screenReset();
    logFile = std::make_unique<testlog::TempLog>();
    dir = ::testing::TempDir() + "playback_" + std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    logFile.reset();
    std::filesystem::remove_all(dir);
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
  };
  // 70 bytes without a RIFF tag, stored below under a .WAV name: the content decides, so this is
  // GSM. The 30-byte file, shorter than one frame, opens as GSM too, while a RIFF file with an
  // unusable format is refused and not played as raw GSM.
  Bytes gsmLike(70, 0xD5);
  const Case cases[] = {
      {"A.WAV", wavFile({8000, 1, 8}, Bytes(200, 128)), true, SoundKind::Wav},
      {"LIST.WAV", riffFile({fmtChunk({}), listChunk(), {"data", Bytes(200)}}), true, SoundKind::Wav},
      {"EXT.WAV", wavFile({8000, 1, 16, kExtensible, 40}, Bytes(200)), true, SoundKind::Wav},
      {"RAW.WAV", gsmLike, true, SoundKind::Gsm},
      {"SHORT.GSM", Bytes(30, 'R'), true, SoundKind::Gsm},
      {"FAST.WAV", wavFile({22050, 1, 16}, Bytes(10)), false, SoundKind::Wav},
      {"WIDE.WAV", wavFile({8000, 3, 16}, Bytes(10)), false, SoundKind::Wav},
      {"ODD.WAV", wavFile({8000, 1, 12}, Bytes(10)), false, SoundKind::Wav},
      {"ALAW.WAV", wavFile({8000, 1, 8, kALaw, 18}, Bytes(10)), false, SoundKind::Wav},
      {"NODATA.WAV", riffFile({fmtChunk({}), listChunk()}), false, SoundKind::Wav},
  };
  for (const Case& c : cases) {
    std::string path = file(c.name, c.bytes);
    SoundFile sound;
    // Preset to the opposite kind, so a value left untouched by openSoundFile cannot pass the
    // check.
    sound.kind = c.kind == SoundKind::Wav ? SoundKind::Gsm : SoundKind::Wav;
    EXPECT_EQ(openSoundFile(path.c_str(), &sound), c.opens) << c.name;
    EXPECT_EQ(sound.file != kNoFile, c.opens) << c.name;
    if (c.opens) {
      EXPECT_EQ(sound.kind, c.kind) << c.name;
      if (sound.kind == SoundKind::Gsm) {
        // Finding out the kind reads from the start of the file, so the position has to be back at
        // 0, or the first frame would be lost or misaligned.
        EXPECT_EQ(streamTell(&sound.stream), 0u) << "raw GSM plays from its first byte";
      }
      closeSoundFile(&sound);
      EXPECT_EQ(sound.file, kNoFile);
    } else {
      // The log gathers the messages of all cases; the path in the text ties this one to its file.
      EXPECT_NE(log().find("! Неверный формат WAV-файла " + path + "\r\n"), std::string::npos) << log();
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
  // A missing file, a directory, a pipe and a device all give the same message, and none may leave
  // a descriptor in the record.
  for (std::string path : {dir + "NONE.GSM", dir, fifo, std::string("/dev/null")}) {
    SoundFile sound;
    EXPECT_FALSE(openSoundFile(path.c_str(), &sound)) << path;
    EXPECT_EQ(sound.file, kNoFile) << path;
    EXPECT_NE(log().find("09:03:07 ! Невозможно открыть файл " + path + "\r\n"), std::string::npos) << log();
  }
  ::close(held);
}

TEST_F(Playback, FramesOfRawAndWavFiles) {
  // Raw: whole 33-byte frames only, as stored.
  Bytes raw(70);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i);
  SoundFile sound;
  ASSERT_TRUE(openSoundFile(file("R.GSM", raw).c_str(), &sound));
  uint8_t frame[kGsmFrameBytes];
  int frames = 0;
  // Raw frames are already encoded, so no codec is needed. The first bytes expected, 0 and 33,
  // lack the GSM signature, which shows that stored frames are passed on unchanged.
  while (nextPlaybackFrame(&sound, nullptr, frame)) {
    EXPECT_EQ(frame[0], 33 * frames);
    ++frames;
  }
  EXPECT_EQ(frames, 2) << "the final 4 bytes are no frame";
  closeSoundFile(&sound);

  // WAV: each block encoded in turn with the one codec state, the chunks before the
  // data skipped, and the sound ending where the file does.
  Bytes data;
  for (int i = 0; i < 400; ++i) put16(data, (i * 1237) % 20000 - 10000);
  // The same record is used again after closing. The data chunk claims 0xFFFFFFFF bytes but holds
  // 800, so the end of the file has to stop the playback.
  ASSERT_TRUE(openSoundFile(file("W.WAV", riffFile({fmtChunk({}), listChunk(), {"data", data, 0xFFFFFFFF}})).c_str(), &sound));
  ASSERT_EQ(sound.kind, SoundKind::Wav);
  // The encoder carries state from block to block, so the expected frames need a codec of their
  // own, fed the same blocks in the same order. Sharing one would change both results.
  gsm codec = gsm_create(), reference = gsm_create();
  std::vector<GsmFrame> got;
  while (nextPlaybackFrame(&sound, codec, frame) && got.size() < 10) got.emplace_back(std::to_array(frame));
  ASSERT_EQ(got.size(), 3u) << "400 samples: three blocks, the last one padded";
  for (int k = 0; k < 3; ++k) {
    SampleBlock block{};
    // The third block gets samples 320 to 399; its other 80 stay zero from the initialisation,
    // matching the reader's padding.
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
  closeSoundFile(&sound);
}

}  // namespace
