// sondrel run as a program on files made here: messages and switches, the sizes of its
// WAV files, the refused inputs and what they leave behind, and agreement with sox.
#include <gtest/gtest.h>
#include <gsm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "converter/convert.h"
#include "platform/platform.h"
#include "support/failing_files.h"
#include "support/wav_files.h"

using namespace kestrun;

namespace {

namespace fs = std::filesystem;
using namespace wavfiles;

// Comes before the rest of the output in each run tested here, error and help runs included, so
// the expected texts start with it.
const std::string kBanner = "\nSondrel, Version 1.00 Alpha\n\n";

std::string sondrelPath() { return std::string(KESTRUN_BINARY_DIR) + "/sondrel"; }

// Makes one shell word of a string. A single quote can't stand inside single quotes, so it closes
// them, adds an escaped quote and opens them again: a'b becomes 'a'\''b'.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// status is the exit code, or -1 when the pipe could not be opened or the shell did not exit
// normally; out is standard output only.
struct Outcome {
  int status;
  std::string out;
};

// Runs a command line in dir and collects its standard output.
Outcome runIn(const std::string& dir, const std::string& command) {
  // The cd lets tests pass bare file names, which the program repeats in its messages. The &&
  // keeps the command from running elsewhere if the directory is missing, and standard error is
  // dropped, so out can be compared exactly.
  std::string line = "cd " + quote(dir) + " && " + command + " 2>/dev/null";
  FILE* p = ::popen(line.c_str(), "r");
  Outcome r{-1, ""};
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // The pipe is read to its end first; closing it earlier could stop a command that is still
  // writing.
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

bool haveSox() { return std::system("command -v sox >/dev/null 2>&1") == 0; }

// A file that can't be opened reads as empty, so tests that care whether a file is there ask
// fs::exists.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void writeFile(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The 44-byte layout sondrel writes; dataSize >= 0 claims that many bytes instead.
Bytes wavFile(uint32_t rate, int channels, int bits, const Bytes& data, int64_t dataSize = -1) {
  return wavfiles::wavFile({rate, channels, bits}, data, dataSize);
}

// Speech-like test signal: two tones gliding against each other plus a little noise.
std::vector<int16_t> signal(int n, int amplitude = 9000) {
  std::vector<int16_t> s(static_cast<size_t>(n));
  // The fixed seed makes each call with the same arguments give the same samples, and a shorter
  // signal is the beginning of a longer one. Tests rely on it when they build the expected data a
  // second time.
  uint32_t seed = 12345;
  for (int i = 0; i < n; ++i) {
    seed = seed * 1103515245 + 12345;
    double t = i / 8000.0;
    // The tones reach at most 0.9 * amplitude and the noise runs from -200 to 199, so the default
    // 9000 stays within about 8300 and fits the cast to 16 bits below.
    double v = amplitude * (0.6 * std::sin(2 * M_PI * (300 + 200 * t) * t) + 0.3 * std::sin(2 * M_PI * 1270 * t)) +
               static_cast<int>(seed >> 20) % 400 - 200;
    s[static_cast<size_t>(i)] = static_cast<int16_t>(v);
  }
  return s;
}

Bytes pcm16(const std::vector<int16_t>& s) {
  Bytes b;
  for (int16_t x : s) put16(b, x);
  return b;
}

// k frames of libgsm's encoding of the test signal.
Bytes gsmFrames(int k) {
  std::vector<int16_t> s = signal(160 * k);
  // One encoder serves all k frames: GSM coding carries state from block to block, so frames from
  // separate encoders would differ. Each block of 160 samples makes 33 bytes.
  gsm g = gsm_create();
  Bytes out(static_cast<size_t>(33 * k));
  for (int f = 0; f < k; ++f) gsm_encode(g, s.data() + 160 * f, out.data() + 33 * f);
  gsm_destroy(g);
  return out;
}

// Reference decoding of frames with libgsm; a rejected frame repeats the block before.
std::vector<int16_t> decodeFrames(const Bytes& frames) {
  gsm g = gsm_create();
  std::vector<int16_t> out;
  // Zeroed for the case that the very first frame is rejected. gsm_decode leaves the block
  // untouched then, so the insert below repeats the previous block, or gives silence at the start.
  gsm_signal block[160] = {};
  // Stops before an incomplete frame: 10 frames and 20 bytes more give 1600 samples.
  for (size_t f = 0; f + 33 <= frames.size(); f += 33) {
    gsm_decode(g, const_cast<uint8_t*>(frames.data() + f), block);
    out.insert(out.end(), block, block + 160);
  }
  gsm_destroy(g);
  return out;
}

Bytes encodeSamples(const std::vector<int16_t>& s) {
  gsm g = gsm_create();
  Bytes out;
  for (size_t i = 0; i < s.size(); i += 160) {
    // Zeroed anew in each round, which pads the last block with silence: 240 samples make two
    // blocks, the second with 80 samples and 80 zeros. No samples give no frames.
    gsm_signal block[160] = {};
    for (size_t j = 0; j < 160 && i + j < s.size(); ++j) block[j] = s[i + j];
    uint8_t frame[33];
    gsm_encode(g, block, frame);
    out.insert(out.end(), frame, frame + 33);
  }
  gsm_destroy(g);
  return out;
}

// The sample data of a WAV file, found by walking its chunks (sox may add some).
Bytes wavData(const Bytes& w) {
  // Skips RIFF, the size field and WAVE; chunks follow, each with a 4-byte name and a 4-byte size.
  size_t o = 12;
  while (o + 8 <= w.size()) {
    // May claim more than the file holds, as a header written to a pipe does; the copy below then
    // ends with the file.
    uint32_t size = at32(w, o + 4);
    if (std::string(w.begin() + static_cast<long>(o), w.begin() + static_cast<long>(o) + 4) == "data")
      return Bytes(w.begin() + static_cast<long>(o) + 8,
                   w.begin() + static_cast<long>(std::min<size_t>(w.size(), o + 8 + size)));
    // Chunks start at even offsets, so an odd size is followed by a padding byte that the size
    // doesn't count.
    o += 8 + size + (size & 1);
  }
  return {};
}

class Sondrel : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process number and test name keep tests that run at the same time out of each other's files.
    dir = fs::path(::testing::TempDir()) / ("sondrel_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  Outcome sondrel(const std::string& args) { return runIn(dir.string(), quote(sondrelPath()) + " " + args); }
  std::string path(const char* name) const { return (dir / name).string(); }
  fs::path dir;
};

TEST_F(Sondrel, ArgumentAndSwitchMessages) {
  writeFile(path("in.gsm"), gsmFrames(2));
  fs::create_directories(dir / "folder");
  const std::string usageTail = " [/d | /2 | /c] file_in file_out\n/d - decode (GSM->WAV-8bit unsigned)\n"
                                "/2 - decode (GSM->WAV-16bit signed)\n/c - code (WAV->GSM)\n\n";
  const std::string usage = "Usage: " + sondrelPath() + usageTail;
  struct Case {
    const char* args;
    std::string out;
  };
  // A wrong number of arguments and a first one without a slash both give the usage text; a wrong
  // switch is named as typed. An output that is the input under another spelling, ./in.gsm, is
  // refused like the plain one, since writing it would destroy the data still to be read.
  const Case cases[] = {
      {"", usage},
      {"/d in.gsm", usage},
      {"/d in.gsm a.wav extra", usage},
      {"d in.gsm a.wav", usage},
      {"/x in.gsm a.wav", "Incorrect switch - /x\n"},
      {"/ in.gsm a.wav", "Incorrect switch - /\n"},
      {"/3 in.gsm a.wav", "Incorrect switch - /3\n"},
      {"/d none.gsm a.wav", "Can't open in file none.gsm\n"},
      {"/d folder a.wav", "Can't open in file folder\n"},
      {"/d in.gsm no/such/dir.wav", "Can't open out file no/such/dir.wav\n"},
      {"/d in.gsm folder", "Can't open out file folder\n"},
      {"/2 in.gsm in.gsm", "Can't open out file in.gsm\n"},
      {"/d in.gsm ./in.gsm", "Can't open out file ./in.gsm\n"},
  };
  for (const Case& c : cases) {
    Outcome r = sondrel(c.args);
    EXPECT_EQ(r.out, kBanner + c.out) << c.args;
    EXPECT_FALSE(fs::exists(dir / "a.wav")) << c.args;
  }
  EXPECT_EQ(readFile(path("in.gsm")), gsmFrames(2)) << "the input is never replaced by its own output";
  // The usage line names the program as it was started, whatever that name is.
  Outcome named = runIn(dir.string(), "bash -c " + quote("exec -a SONDREL.EXE " + quote(sondrelPath()) + " /d"));
  EXPECT_EQ(named.out, kBanner + "Usage: SONDREL.EXE" + usageTail);
  if (::geteuid() != 0) {  // root reads any file
    writeFile(path("locked.gsm"), gsmFrames(1));
    fs::permissions(dir / "locked.gsm", fs::perms::none);
    EXPECT_EQ(sondrel("/d locked.gsm a.wav").out, kBanner + "Can't open in file locked.gsm\n");
    EXPECT_FALSE(fs::exists(dir / "a.wav"));
  }
}

TEST_F(Sondrel, SwitchesSelectByTheirSecondCharacter) {
  writeFile(path("in.gsm"), gsmFrames(3));
  writeFile(path("in.wav"), wavFile(8000, 1, 16, pcm16(signal(480))));
  struct Case {
    const char* sw;
    const char* in;
    size_t size;  // of the output
  };
  // Three frames hold 480 samples. Coding gives 3 * 33 = 99 bytes; decoding gives a 44-byte
  // header, 480 bytes (960 at 16 bits) and a 55-byte trailer. Letter case and whatever follows the
  // second character change nothing.
  const Case cases[] = {{"/c", "in.wav", 99},         {"/C", "in.wav", 99},          {"/cx", "in.wav", 99},
                        {"/code", "in.wav", 99},      {"/d", "in.gsm", 44 + 480 + 55}, {"/D", "in.gsm", 44 + 480 + 55},
                        {"/dump", "in.gsm", 44 + 480 + 55}, {"/2", "in.gsm", 44 + 960 + 55}, {"/2d", "in.gsm", 44 + 960 + 55}};
  for (const Case& c : cases) {
    Outcome r = sondrel(std::string(c.sw) + " " + c.in + " out.bin");
    bool encoding = c.sw[1] == 'c' || c.sw[1] == 'C';
    EXPECT_EQ(r.out, kBanner + (encoding ? "Coding " : "Decoding ") + c.in + " to out.bin \nOK\n") << c.sw;
    EXPECT_EQ(fs::file_size(dir / "out.bin"), c.size) << c.sw;
    fs::remove(dir / "out.bin");
  }
}

TEST_F(Sondrel, DecodedSizesAndSamples) {
  struct Case {
    int frames;
    size_t extraBytes;  // a trailing incomplete frame
    const char* sw;
    uint32_t dataSize, riffSize;
  };
  // riffSize is the file length less 8: 10 frames in 16 bits are 1600 samples or 3200 bytes, and
  // 44 + 3200 + 55 - 8 = 3291. With no whole frame, 32 bytes being one short, the output is still
  // written, with 0 data bytes.
  const Case cases[] = {{0, 0, "/2", 0, 91},      {0, 32, "/d", 0, 91},      {10, 0, "/2", 3200, 3291},
                        {10, 0, "/d", 1600, 1691}, {10, 20, "/2", 3200, 3291}, {1, 0, "/d", 160, 251}};
  for (const Case& c : cases) {
    Bytes in = gsmFrames(c.frames);
    // 0xD7 begins with the right signature nibble, so the tail is dropped for its length and not
    // as a bad frame.
    in.insert(in.end(), c.extraBytes, 0xD7);
    writeFile(path("in.gsm"), in);
    fs::remove(dir / "out.wav");
    writeFile(path("out.wav"), Bytes(5000, 'x'));  // an existing file is replaced
    Outcome r = sondrel(std::string(c.sw) + " in.gsm out.wav");
    EXPECT_EQ(r.out, kBanner + "Decoding in.gsm to out.wav \nOK\n");
    Bytes w = readFile(path("out.wav"));
    // The 5000 bytes written before are more than any of these outputs, so a file not cut to its
    // new length fails here.
    ASSERT_EQ(w.size(), 44 + c.dataSize + 55) << c.frames << c.sw;
    EXPECT_EQ(at32(w, 4), c.riffSize);
    EXPECT_EQ(at32(w, 40), c.dataSize);
    EXPECT_EQ(std::string(w.end() - 55, w.end()).rfind("Created by Sondrel", 0), 0u);
    int b = c.sw[1] == '2' ? 2 : 1;
    EXPECT_EQ(at32(w, 24), 8000u);
    EXPECT_EQ(w[34], 8 * b);
    std::vector<int16_t> expected = decodeFrames(gsmFrames(c.frames));
    for (size_t i = 0; i < expected.size(); ++i) {
      int got = b == 2 ? static_cast<int16_t>(w[44 + 2 * i] | (w[45 + 2 * i] << 8)) : w[44 + i];
      // Eight-bit samples are unsigned around 128, and the division truncates toward zero: -300
      // becomes -1 + 128 = 127, -200 becomes 128.
      int want = b == 2 ? expected[i] : expected[i] / 256 + 128;
      ASSERT_EQ(got, want) << "sample " << i;
    }
  }
}

TEST_F(Sondrel, RejectedFrameRepeatsTheBlockBefore) {
  // The signature nibble is set before decoding (first byte | 0xD0), so only a nibble
  // that stays wrong after it (0x2 becomes 0xF) is rejected.
  Bytes in = gsmFrames(3);
  Bytes bad = in;
  bad[33] = 0x25;  // second frame
  Bytes firstBad = in;
  firstBad[0] = 0x25;
  writeFile(path("bad.gsm"), bad);
  writeFile(path("first.gsm"), firstBad);
  sondrel("/2 bad.gsm bad.wav");
  sondrel("/2 first.gsm first.wav");
  Bytes w = wavData(readFile(path("bad.wav")));
  ASSERT_EQ(w.size(), 960u);
  EXPECT_TRUE(std::equal(w.begin(), w.begin() + 320, w.begin() + 320)) << "second block repeats the first";
  std::vector<int16_t> ref = decodeFrames(in);
  // Sample 170 lies in the second block. The check shows that the sound frame would have decoded
  // differently, so the equality above comes from the repeat and not from the signal.
  EXPECT_NE(static_cast<int16_t>(w[2 * 170] | (w[2 * 170 + 1] << 8)), ref[170]) << "the first decoding differs";
  Bytes f = wavData(readFile(path("first.wav")));
  ASSERT_EQ(f.size(), 960u);
  EXPECT_TRUE(std::all_of(f.begin(), f.begin() + 320, [](uint8_t x) { return x == 0; })) << "a rejected first frame is silence";
}

TEST_F(Sondrel, FramesWithoutTheSignatureNibbleDecodeAsWithIt) {
  // A real Sportster leaves the first nibble of every frame 0: such a recording converts
  // to exactly what the same frames with the nibble give; a file mixing both as well.
  const Bytes good = gsmFrames(40);
  Bytes modem = good, mixed = good;
  for (size_t f = 0; f < good.size(); f += 33) {
    modem[f] &= 0x0F;
    // 66 bytes are two frames, so every other frame, from the first on, loses its nibble in mixed.
    if (f % 66 == 0) mixed[f] &= 0x0F;
  }
  // Without this the test would prove nothing if the encoder wrote no nibble itself.
  ASSERT_NE(modem, good);
  writeFile(path("good.gsm"), good);
  writeFile(path("modem.gsm"), modem);
  writeFile(path("mixed.gsm"), mixed);
  for (const char* sw : {"/2", "/d"}) {
    ASSERT_EQ(sondrel(std::string(sw) + " good.gsm good.wav").status, 0);
    for (const char* name : {"modem", "mixed"}) {
      Outcome r = sondrel(std::string(sw) + " " + name + ".gsm " + name + ".wav");
      EXPECT_EQ(r.out, kBanner + "Decoding " + name + ".gsm to " + name + ".wav \nOK\n");
      EXPECT_EQ(readFile(path(name) + ".wav"), readFile(path("good.wav"))) << name << " " << sw;
    }
  }
}

TEST_F(Sondrel, RefusedWavInputLeavesNoOutput) {
  struct Case {
    const char* what;
    Bytes file;
    std::string message;
  };
  Bytes cut = wavFile(8000, 1, 16, {});
  // One byte less than the 44 of a complete header.
  cut.resize(43);
  // The rate is judged before channels, width and coding, so 44100 Hz with 3 channels and A-law at
  // 11025 Hz both give the rate message. The other cases with a format to read keep to 8000 Hz,
  // apart from the first, so that the later checks are what refuses them.
  const Case cases[] = {
      {"22050 Hz", wavFile(22050, 1, 16, Bytes(320)), "Only 8KHz frequency format supported.\n"},
      {"rate before channels", wavFile(44100, 3, 12, Bytes(320)), "Only 8KHz frequency format supported.\n"},
      {"3 channels", wavFile(8000, 3, 16, Bytes(320)), "Error in WAV file in.wav\n"},
      {"12-bit", wavFile(8000, 1, 12, Bytes(320)), "Error in WAV file in.wav\n"},
      {"text file", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}, "Error in WAV file in.wav\n"},
      {"header cut at 43 bytes", cut, "Error in WAV file in.wav\n"},
      {"empty", {}, "Error in WAV file in.wav\n"},
      // Not 8- or 16-bit PCM: noise if it were taken.
      {"A-law", riffFile({fmtChunk({8000, 1, 8, kALaw, 18}), {"fact", {160, 0, 0, 0}}, {"data", Bytes(160, 0xD5)}}),
       "Error in WAV file in.wav\n"},
      {"32-bit float", wavfiles::wavFile({8000, 1, 32, kFloat, 18}, Bytes(640)), "Error in WAV file in.wav\n"},
      {"16-bit float tag", wavfiles::wavFile({8000, 1, 16, kFloat}, Bytes(320)), "Error in WAV file in.wav\n"},
      {"extensible float", wavfiles::wavFile({8000, 1, 16, kExtensible, 40, kFloatGuid}, Bytes(320)), "Error in WAV file in.wav\n"},
      {"A-law at 11025 Hz: the rate first", wavfiles::wavFile({11025, 1, 8, kALaw, 18}, Bytes(160)),
       "Only 8KHz frequency format supported.\n"},
      {"no data chunk", riffFile({fmtChunk({}), listChunk()}), "Error in WAV file in.wav\n"},
  };
  for (const Case& c : cases) {
    writeFile(path("in.wav"), c.file);
    writeFile(path("out.gsm"), Bytes(66, 0xD0));  // even an older output goes
    Outcome r = sondrel("/c in.wav out.gsm");
    EXPECT_EQ(r.out, kBanner + c.message) << c.what;
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_FALSE(fs::exists(dir / "out.gsm")) << c.what;
  }
}

TEST_F(Sondrel, ExitStatusAndTheLinuxHelpSwitches) {
  writeFile(path("in.gsm"), gsmFrames(2));
  const std::string usage = "Usage: " + sondrelPath() +
                            " [/d | /2 | /c] file_in file_out\n/d - decode (GSM->WAV-8bit unsigned)\n"
                            "/2 - decode (GSM->WAV-16bit signed)\n/c - code (WAV->GSM)\n\n";
  struct Case {
    const char* args;
    std::string out;
    int status;
  };
  // The usage text counts as success only when asked for with --help; after wrong arguments the
  // same text goes with status 1. --version prints just the banner, which holds the version.
  const Case cases[] = {
      {"--help", usage, 0},
      {"--version", "", 0},
      {"", usage, 1},
      {"-h", usage, 1},
      {"/x in.gsm a.wav", "Incorrect switch - /x\n", 1},
      {"/d none.gsm a.wav", "Can't open in file none.gsm\n", 1},
      {"/d in.gsm a.wav", "Decoding in.gsm to a.wav \nOK\n", 0},
  };
  for (const Case& c : cases) {
    Outcome r = sondrel(c.args);
    EXPECT_EQ(r.out, kBanner + c.out) << c.args;
    EXPECT_EQ(r.status, c.status) << c.args;
  }
}

TEST_F(Sondrel, AnOutputLinkIsNeverWrittenThrough) {
  // A link planted where the output goes must not empty or replace the file it names,
  // whether the conversion would fail or succeed; a link to a device is followed.
  writeFile(path("in.gsm"), gsmFrames(3));
  writeFile(path("good.wav"), wavFile(8000, 1, 16, pcm16(signal(320))));
  writeFile(path("bad.wav"), Bytes(100, 'x'));
  const Bytes precious = {'k', 'e', 'e', 'p'};
  struct Case {
    const char* args;
    const char* target;  // of the link out.bin
    std::string out;
    int status;
  };
  // With a link to an ordinary file the output is refused and the bad input is not even reported,
  // while through a link to /dev/null the conversion goes on and bad.wav gets its own message.
  const Case cases[] = {
      {"/c bad.wav out.bin", "target.gsm", "Can't open out file out.bin\n", 1},
      {"/c good.wav out.bin", "target.gsm", "Can't open out file out.bin\n", 1},
      {"/2 in.gsm out.bin", "target.gsm", "Can't open out file out.bin\n", 1},
      {"/2 in.gsm out.bin", "missing.wav", "Can't open out file out.bin\n", 1},
      {"/2 in.gsm out.bin", "/dev/null", "Decoding in.gsm to out.bin \nOK\n", 0},
      {"/c bad.wav out.bin", "/dev/null", "Error in WAV file bad.wav\n", 1},
  };
  for (const Case& c : cases) {
    writeFile(path("target.gsm"), precious);
    // fs::remove takes away the link and not its target. The relative targets below are looked up
    // from the link's own directory.
    fs::remove(dir / "out.bin");
    fs::create_symlink(c.target, dir / "out.bin");
    Outcome r = sondrel(c.args);
    EXPECT_EQ(r.out, kBanner + c.out) << c.args << " -> " << c.target;
    EXPECT_EQ(r.status, c.status) << c.args << " -> " << c.target;
    EXPECT_TRUE(fs::is_symlink(dir / "out.bin")) << "the link stays: " << c.args << " -> " << c.target;
    EXPECT_EQ(readFile(path("target.gsm")), precious) << c.args << " -> " << c.target;
    EXPECT_FALSE(fs::exists(dir / "missing.wav")) << "nothing created through a dangling link";
  }
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(Sondrel, DevicesAsOutputSurviveAndAFullDiskIsNoSuccess) {
  writeFile(path("in.gsm"), gsmFrames(5));
  writeFile(path("bad.wav"), Bytes(100, 'x'));
  EXPECT_EQ(sondrel("/c bad.wav /dev/null").out, kBanner + "Error in WAV file bad.wav\n");
  EXPECT_TRUE(fs::is_character_file("/dev/null")) << "a refused input never deletes a device";
  if (!fs::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // /dev/full can be opened but fails each write for lack of space, so the error comes after the
  // Decoding line, and no OK may follow.
  Outcome r = sondrel("/2 in.gsm /dev/full");
  EXPECT_EQ(r.out, kBanner + "Decoding in.gsm to /dev/full \nCan't write out file /dev/full\n");
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

// sondrel's conversion run in this process, its files through a backend whose writes fail.
TEST_F(Sondrel, AnOutputThatRefusesAWriteIsNoSuccessAndIsRemoved) {
  writeFile(path("in.gsm"), gsmFrames(1000));  // 320 kB of 16-bit WAV: more than one buffer
  writeFile(path("in.wav"), wavFile(8000, 1, 16, pcm16(signal(160 * 3000))));
  struct Case {
    const char* what;
    const char* mode;
    const char* in;
    const char* out;
    failing::Rules rules;
    const char* converting;
  };
  // The byte limits lie inside the output: 1000 frames in 8 bits are 160000 bytes of samples
  // against a limit of 100000, and 3000 coded frames are 99000 bytes against 50000.
  const Case cases[] = {
      {"the first write", "/2", "in.gsm", "out.wav", failing::failOn("out.wav", 1), "Decoding"},
      {"the second write", "/2", "in.gsm", "out.wav", failing::failOn("out.wav", 2), "Decoding"},
      {"a disk that fills up", "/d", "in.gsm", "out.wav", failing::failOn("out.wav", 0, 100000), "Decoding"},
      {"a disk that fills up, encoding", "/c", "in.wav", "out.gsm", failing::failOn("out.gsm", 0, 50000), "Coding"},
      {"its one write, encoding", "/c", "in.wav", "out.gsm", failing::failOn("out.gsm", 1), "Coding"},
  };
  // platform points at this table during the conversion, so it has to outlive the call; it is
  // filled anew for each case, and the pointer is cleared right after.
  static PlatformBackend table;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    table = failing::wrap(quietBackend());
    // Replaces the rules of the case before together with their count of failed writes, which is
    // checked below.
    failing::rules() = c.rules;
    platform = &table;
    std::string in = path(c.in), out = path(c.out);
    // convertMain takes writable char pointers, as main does; the strings have to stay alive and
    // unmoved while argv points into them.
    std::vector<std::string> args = {"sondrel", c.mode, in, out};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    ::testing::internal::CaptureStdout();
    int status = convertMain(4, argv.data());
    std::string printed = ::testing::internal::GetCapturedStdout();
    platform = nullptr;
    EXPECT_EQ(status, 1);
    EXPECT_EQ(printed, kBanner + c.converting + " " + in + " to " + out + " \nCan't write out file " + out + "\n");
    // Shows that a write was really refused; a rule that never applied would leave nothing
    // counted.
    EXPECT_GT(failing::rules().failed, 0);
    EXPECT_FALSE(fs::exists(out)) << "a failed output is removed";
  }
  // The same conversions with nothing failing succeed: the cases failed by their writes alone.
  for (const Case& c : cases) {
    Outcome r = sondrel(std::string(c.mode) + " " + c.in + " " + c.out);
    EXPECT_EQ(r.status, 0) << c.what << r.out;
  }
}

TEST_F(Sondrel, EncodedFrameCountsAndStereoFloorMean) {
  // 8-bit stereo, 480 data bytes: 240 sample frames, two blocks, the second padded.
  Bytes stereo8;
  for (int i = 0; i < 240; ++i) {
    stereo8.push_back(static_cast<uint8_t>(i));
    stereo8.push_back(static_cast<uint8_t>(255 - (i * 3) % 256));
  }
  std::vector<int16_t> mono8;
  // The mean is taken on the unsigned bytes, with the half dropped, and only then moved to 16
  // bits: for i = 1 the pair is 1 and 252, 253 >> 1 = 126, and (126 - 128) * 256 = -512.
  for (int i = 0; i < 240; ++i) mono8.push_back(static_cast<int16_t>((((i + (255 - (i * 3) % 256)) >> 1) - 128) * 256));
  // 16-bit stereo with odd sums: the mean rounds toward minus infinity.
  std::vector<int16_t> l = signal(500), r = signal(500, 7000);
  Bytes stereo16;
  std::vector<int16_t> mono16;
  for (int i = 0; i < 500; ++i) {
    put16(stereo16, l[i]);
    // Makes the right sample odd, so that the sum is odd whenever the left one is even. Shift and
    // division then part for negative sums: -3 >> 1 is -2, -3 / 2 is -1.
    put16(stereo16, r[i] | 1);
    mono16.push_back(static_cast<int16_t>((l[i] + (r[i] | 1)) >> 1));
  }
  // A header claiming more data than there is: the data ends with the file, one second
  // gives one second (and not 37 hours).
  std::vector<int16_t> shortMono = signal(100);
  std::vector<int16_t> second = signal(8000);
  struct Case {
    const char* what;
    Bytes file;
    std::vector<int16_t> samples;
    // Samples divided by 160 and rounded up: 240 give 2, 500 give 4, 100 give 1.
    size_t frames;
  };
  // The claimed size goes in as a 64-bit number, so 0xFFFFFFF0 stays positive and isn't taken for
  // the negative default that means the true size.
  const Case cases[] = {
      {"8-bit stereo 480 bytes", wavFile(8000, 2, 8, stereo8), mono8, 2},
      {"16-bit stereo", wavFile(8000, 2, 16, stereo16), mono16, 4},
      {"16-bit mono, size beyond the file", wavFile(8000, 1, 16, pcm16(shortMono), 800), shortMono, 1},
      {"1 s claiming 4 GB", wavFile(8000, 1, 16, pcm16(second), 0xFFFFFFF0), second, 50},
      {"LIST before the data", riffFile({fmtChunk({}), listChunk(), {"data", pcm16(second)}}), second, 50},
      {"no data", wavFile(8000, 1, 16, {}), {}, 0},
  };
  for (const Case& c : cases) {
    writeFile(path("in.wav"), c.file);
    Outcome run = sondrel("/c in.wav out.gsm");
    EXPECT_EQ(run.out, kBanner + "Coding in.wav to out.gsm \nOK\n") << c.what;
    Bytes got = readFile(path("out.gsm"));
    EXPECT_EQ(got.size(), 33 * c.frames) << c.what;
    EXPECT_EQ(got, encodeSamples(c.samples)) << c.what;
  }
}

// sox uses the same libgsm for raw .gsm files, so where the rules agree the frames and
// samples must be identical.
class SondrelAndSox : public Sondrel {
 protected:
  // Skipping here keeps the test body from running; the directory is made only when sox is there.
  void SetUp() override {
    if (!haveSox()) GTEST_SKIP() << "sox is not installed";
    Sondrel::SetUp();
  }
  Outcome sox(const std::string& args) { return runIn(dir.string(), "sox " + args); }
};

TEST_F(SondrelAndSox, DecodingGivesSoxSamples) {
  writeFile(path("x.gsm"), gsmFrames(150));
  // Sixteen bits take the decoder's samples as they are, with no rounding by sox, so the bytes can
  // be compared.
  ASSERT_EQ(sox("x.gsm -b 16 sox.wav").status, 0);
  sondrel("/2 x.gsm ours.wav");
  Bytes soxData = wavData(readFile(path("sox.wav")));
  ASSERT_EQ(soxData.size(), 150u * 320);
  EXPECT_EQ(wavData(readFile(path("ours.wav"))), soxData);
}

TEST_F(SondrelAndSox, EightBitDecodingTruncatesWhereSoxWouldRound) {
  // sox rounds (and may dither) when it narrows to 8 bits; ours truncates toward zero.
  // So the 8-bit file is checked against sox's 16-bit samples put through that rule.
  writeFile(path("x.gsm"), gsmFrames(50));
  ASSERT_EQ(sox("x.gsm -b 16 sox.wav").status, 0);
  sondrel("/d x.gsm ours.wav");
  Bytes s = wavData(readFile(path("sox.wav")));
  Bytes o = wavData(readFile(path("ours.wav")));
  // Two bytes of sox's data answer to one of ours; the loop below reads both by the same sample
  // index.
  ASSERT_EQ(o.size() * 2, s.size());
  for (size_t i = 0; i < o.size(); ++i) {
    int v = static_cast<int16_t>(s[2 * i] | (s[2 * i + 1] << 8));
    ASSERT_EQ(o[i], v / 256 + 128) << i;
  }
}

TEST_F(SondrelAndSox, EncodingGivesSoxFrames) {
  // 19237 samples: 120 full blocks and 37 samples more, so 121 frames.
  std::vector<int16_t> s = signal(160 * 120 + 37);  // a partial last block
  Bytes u8;
  // How these bytes were rounded doesn't matter: both programs read the same 8-bit file.
  for (int16_t x : s) u8.push_back(static_cast<uint8_t>(x / 256 + 128));
  struct Case {
    const char* what;
    Bytes file;
  };
  const Case cases[] = {{"16-bit mono", wavFile(8000, 1, 16, pcm16(s))}, {"8-bit mono", wavFile(8000, 1, 8, u8)}};
  for (const Case& c : cases) {
    writeFile(path("x.wav"), c.file);
    ASSERT_EQ(sox("x.wav sox.gsm").status, 0) << c.what;
    sondrel("/c x.wav ours.gsm");
    Bytes soxFrames = readFile(path("sox.gsm"));
    EXPECT_EQ(soxFrames.size(), 121u * 33) << c.what;
    EXPECT_EQ(readFile(path("ours.gsm")), soxFrames) << c.what;
  }
}

TEST_F(SondrelAndSox, WavFilesAsOtherProgramsWriteThem) {
  // The chunks sox and other converters write: fmt of 18 bytes with a fact chunk, LIST
  // before the data, extensible PCM, and the sizes a stream leaves (sox writing to a
  // pipe); each encodes to the frames sox makes of the same file.
  std::vector<int16_t> s = signal(160 * 30 + 11);
  writeFile(path("plain.wav"), wavFile(8000, 1, 16, pcm16(s)));
  // sox can't go back in a pipe to enter the final sizes; cat makes its output a pipe, which a
  // plain redirection to a file would not.
  ASSERT_EQ(sox("plain.wav -t wav - trim 0 | cat > piped.wav").status, 0);
  Bytes piped = readFile(path("piped.wav"));
  ASSERT_GT(at32(piped, 40), piped.size()) << "sox claims more than the pipe took";
  struct Case {
    const char* what;
    Bytes file;
  };
  const Case cases[] = {
      {"LIST before data", riffFile({fmtChunk({}), listChunk(), {"data", pcm16(s)}})},
      {"fmt 18 and fact", riffFile({fmtChunk({8000, 1, 16, kPcm, 18}), {"fact", {0x2B, 0x13, 0, 0}}, {"data", pcm16(s)}})},
      {"extensible PCM", riffFile({fmtChunk({8000, 1, 16, kExtensible, 40}), {"data", pcm16(s)}})},
      {"written to a pipe", piped},
  };
  ASSERT_EQ(sox("plain.wav sox.gsm").status, 0);
  const Bytes expected = readFile(path("sox.gsm"));
  ASSERT_EQ(expected.size(), 31u * 33);
  for (const Case& c : cases) {
    writeFile(path("x.wav"), c.file);
    // sox must first read each variant to the same frames, so a difference after that lies with
    // sondrel and not with the file made here.
    ASSERT_EQ(sox("x.wav sox.gsm").status, 0) << c.what;
    EXPECT_EQ(readFile(path("sox.gsm")), expected) << c.what;
    EXPECT_EQ(sondrel("/c x.wav ours.gsm").out, kBanner + "Coding x.wav to ours.gsm \nOK\n") << c.what;
    EXPECT_EQ(readFile(path("ours.gsm")), expected) << c.what;
  }
}

TEST_F(SondrelAndSox, WhatSoxRefusesToMakePcmOfIsRefused) {
  // sox's own A-law, mu-law, float and 24-bit (extensible) files.
  for (const char* args : {"-e a-law", "-e floating-point -b 32", "-b 24", "-e u-law"}) {
    // All are 8000 Hz mono, so the coding or the sample width is the reason for the refusal and
    // not the rate.
    ASSERT_EQ(sox(std::string("-n -r 8000 -c 1 ") + args + " in.wav synth 0.2 sine 440").status, 0) << args;
    Outcome r = sondrel("/c in.wav out.gsm");
    EXPECT_EQ(r.out, kBanner + "Error in WAV file in.wav\n") << args;
    EXPECT_FALSE(fs::exists(dir / "out.gsm")) << args;
  }
}

TEST_F(SondrelAndSox, ANibblelessRecordingDecodesAsSoxDecodesTheRepairedFile) {
  Bytes modem = gsmFrames(60);
  for (size_t f = 0; f < modem.size(); f += 33) modem[f] &= 0x0F;
  Bytes repaired = modem;
  // libgsm rejects a frame whose first nibble is not 0xD. sox therefore gets the frames with the
  // nibble put back, while sondrel gets them bare.
  for (size_t f = 0; f < repaired.size(); f += 33) repaired[f] |= 0xD0;
  writeFile(path("modem.gsm"), modem);
  writeFile(path("repaired.gsm"), repaired);
  ASSERT_EQ(sox("repaired.gsm -b 16 sox.wav").status, 0);
  ASSERT_EQ(sondrel("/2 modem.gsm ours.wav").status, 0);
  Bytes soxData = wavData(readFile(path("sox.wav")));
  ASSERT_EQ(soxData.size(), 60u * 320);
  EXPECT_EQ(wavData(readFile(path("ours.wav"))), soxData);
}

TEST_F(SondrelAndSox, StereoIsAveragedWithAFloor) {
  // sox mixes channels with rounding; ours takes (A + B) >> 1. Compare with sox encoding
  // the mono file that the floor rule gives.
  std::vector<int16_t> l = signal(1600), r = signal(1600, 5000);
  Bytes stereo, mono;
  for (size_t i = 0; i < l.size(); ++i) {
    int16_t b = static_cast<int16_t>(r[i] | 1);
    put16(stereo, l[i]);
    put16(stereo, b);
    // Both samples are promoted to int, so the sum can't overflow before the shift.
    put16(mono, (l[i] + b) >> 1);
  }
  writeFile(path("st.wav"), wavFile(8000, 2, 16, stereo));
  writeFile(path("mono.wav"), wavFile(8000, 1, 16, mono));
  ASSERT_EQ(sox("mono.wav sox.gsm").status, 0);
  sondrel("/c st.wav ours.gsm");
  EXPECT_EQ(readFile(path("ours.gsm")), readFile(path("sox.gsm")));
}

}  // namespace
