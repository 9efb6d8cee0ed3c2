// What the simulator reads and writes: a scenario or audio file that is a folder, a
// device or a pipe is refused or read within bounds; the transcript and the played audio
// are written to their files as the run goes, the audio stopping at the largest size a
// WAV header can hold; the transcript kept in memory stays bounded.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "line_fixture.h"
#include "played.h"
#include "support/run_sim.h"
#include "support/wav_files.h"

using namespace kestrun;

namespace {

using simtest::Line;
using simtest::us;

struct Folder {
  std::string path = simtest::tempPath("files");
  Folder() { mkdir(path.c_str(), 0700); }
  ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string file(const std::string& name, const std::string& text) const {
    std::ofstream(path + "/" + name, std::ios::binary) << text;
    return path + "/" + name;
  }
};

TEST(ScenarioFiles, AudioFilesThatAreNoFilesAreRefusedWithTheLineNumber) {
  Folder dir;
  mkdir((dir.path + "/sounds").c_str(), 0700);
  // A WAV whose data would be 40 MiB: a hole in the file, quick to make and to read.
  {
    std::ofstream big(dir.path + "/big.wav", std::ios::binary);
    wavfiles::Bytes head = wavfiles::wavFile(wavfiles::Format(), {}, 40 << 20);
    big.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    big.seekp((40 << 20) - 1, std::ios::cur);
    big.put(0);
  }
  struct {
    const char* audio;
    std::string error;
  } cases[] = {
      {"  audio 0 1 file sounds\n", "line 3: cannot read " + dir.path + "/sounds: it is a folder"},
      {"  audio 0 1 file /dev/zero\n", "line 3: cannot read /dev/zero: not a regular file"},
      {"  audio 0 1 file big.wav\n  audio 1 2 file big.wav\n",
       "line 4: cannot read " + dir.path + "/big.wav: more than the 64 MiB of audio files a scenario may name"},
      {"  audio 0 1 file missing.wav\n", "line 3: " + dir.path + "/missing.wav: cannot open"},
  };
  for (const auto& c : cases) {
    std::string scn = dir.file("bad.scn", std::string("# audio\ncall 1\n") + c.audio);
    std::string error;
    EXPECT_FALSE(linesim::LineSim::load(scn, &error)) << c.audio;
    EXPECT_EQ(error, scn + ": " + c.error) << c.audio;
  }
  std::string error;
  EXPECT_TRUE(linesim::LineSim::load(dir.file("one.scn", "call 1\n  audio 0 1 file big.wav\n"), &error)) << error;
}

TEST(ScenarioFiles, AScenarioIsReadWithinBoundsAndMayComeFromAPipe) {
  std::string error;
  EXPECT_FALSE(linesim::LineSim::load("/dev/zero", &error));
  EXPECT_EQ(error, "/dev/zero: cannot read: larger than 4 MiB");
  EXPECT_FALSE(linesim::LineSim::load("/", &error));
  EXPECT_EQ(error, "/: cannot read: it is a folder");
  // Process substitution gives a pipe: it is read to its end.
  Folder dir;
  std::string fifo = dir.path + "/pipe.scn";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  std::thread writer([&] { std::ofstream(fifo) << "end 12\ncall 1\n  number 7654321 2\n"; });
  auto sim = linesim::LineSim::load(fifo, &error);
  writer.join();
  ASSERT_TRUE(sim) << error;
  EXPECT_EQ(sim->endTime(), us(12));
}

// kestrun --sim with such a scenario: the message, and exit code 2 (no crash).
TEST(ScenarioFiles, KestrunRefusesAFolderAsAnAudioFileWithExitCode2) {
  simrun::Run r;
  r.scenario = "call 1\n  audio 0 1 file /tmp\n";
  simrun::Result res = simrun::run(r);
  EXPECT_EQ(res.exitCode, 2) << res.err;
  EXPECT_NE(res.err.find("line 2: cannot read /tmp: it is a folder"), std::string::npos) << res.err;
}

std::string readAll(const std::string& path) { return simrun::readFile(path); }

uint32_t le32(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 | static_cast<uint8_t>(s[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

TEST(StreamedFiles, TranscriptAndPlayedAudioGrowAsTheRunGoes) {
  Folder dir;
  std::string transcript = dir.path + "/transcript.txt", wav = dir.path + "/played.wav";
  Line line;
  std::string error;
  line.command("ATE0");  // before the streams: copied into the file when they start
  ASSERT_TRUE(line.sim->streamTo(transcript, wav, &error)) << error;
  line.command("AT#CLS=8");
  linesim::Micros toneAt = line.now;
  line.command("AT#VTS=[933,933,100]", 10.1);
  // Before the end, the files hold what has happened so far.
  std::string t = readAll(transcript);
  EXPECT_NE(t.find("command ATE0"), std::string::npos);
  EXPECT_NE(t.find("tone 933+933 Hz for 10.0 s"), std::string::npos);
  EXPECT_GE(readAll(wav).size(), 100000u) << "the tone is in the file already (but for a buffer's worth)";
  // Within a second, the header says how much is there: a run killed now leaves a
  // complete WAV file.
  line.command("AT", 1.1);
  std::string synced = readAll(wav);
  EXPECT_EQ(le32(synced, 40), synced.size() - 44);
  EXPECT_EQ(synced.size(), 44 + 2 * (toneAt / 125 + 80000));
  line.command("AT#VTX", 0.01);
  for (auto& f : simtest::toneFrames(440, 25)) {
    line.send(f);
    line.run(0.02);
  }
  line.send(std::vector<uint8_t>{0x10, 0x03});
  line.run(0.1);
  ASSERT_TRUE(line.sim->finishStreams());
  std::string w = readAll(wav);
  EXPECT_EQ(le32(w, 40), w.size() - 44) << "the header's data size";
  EXPECT_EQ(le32(w, 4), w.size() - 8);
  EXPECT_EQ(readAll(transcript), line.sim->transcript());
  // A copy asked for is the same audio.
  std::string copy = dir.path + "/copy.wav";
  ASSERT_TRUE(line.sim->writePlayedWav(copy));
  EXPECT_EQ(readAll(copy), w);
}

// 74 hours and a half of silence, then a 25 s tone across the limit: the file ends at the
// largest size a header can hold, says so in its sizes, and the transcript notes it.
TEST(StreamedFiles, PlayedAudioStopsAtTheLargestWavSize) {
  Folder dir;
  std::string wav = dir.path + "/played.wav";
  Line line;
  std::string error;
  ASSERT_TRUE(line.sim->streamTo("", wav, &error)) << error;
  line.command("ATE0");
  line.command("AT#CLS=8");
  double limit = static_cast<double>(linesim::kMaxWavSamples) / 8000.0;
  line.run(limit - 10 - static_cast<double>(line.now) / 1e6);
  line.command("AT#VTS=[440,440,255]", 26);
  ASSERT_TRUE(line.sim->finishStreams());
  struct stat st;
  ASSERT_EQ(stat(wav.c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), 44 + 2 * linesim::kMaxWavSamples);
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 16u << 20) << "the silence is a hole";
  FILE* f = std::fopen(wav.c_str(), "rb");
  ASSERT_TRUE(f);
  char h[44];
  ASSERT_EQ(std::fread(h, 1, 44, f), 44u);
  std::fclose(f);
  std::string head(h, 44);
  EXPECT_EQ(le32(head, 40), 2 * linesim::kMaxWavSamples);
  EXPECT_EQ(le32(head, 4), 36 + 2 * linesim::kMaxWavSamples);
  EXPECT_LE(36 + 2 * linesim::kMaxWavSamples, 0xFFFFFFFFull);
  EXPECT_NE(line.sim->transcript().find("played audio reaches the largest size of a WAV file"), std::string::npos);
}

TEST(StreamedFiles, TheTranscriptInMemoryStaysBoundedWhileItsFileHasItAll) {
  Folder dir;
  std::string transcript = dir.path + "/transcript.txt";
  Line line;
  std::string error;
  ASSERT_TRUE(line.sim->streamTo(transcript, "", &error)) << error;
  line.command("ATE0");
  std::string many;
  for (int i = 0; i < 4000; ++i) many += "AT E0 Q0 V1 X3 L2 M1 &C1 &K0 S7=60 S0=0 N1 W0 Y0 B0 C1 &S0 &R1\r";
  for (int k = 0; k < 30; ++k) {
    line.send(many);
    line.run(0.01);
  }
  ASSERT_TRUE(line.sim->finishStreams());
  size_t onDisk = readAll(transcript).size();
  EXPECT_GT(onDisk, 9u << 20);
  EXPECT_LE(line.sim->transcript().size(), 8u << 20);
  EXPECT_GT(line.sim->transcript().size(), 3u << 20);
  const std::string& mem = line.sim->transcript();
  EXPECT_EQ(mem.substr(mem.size() - 20), readAll(transcript).substr(onDisk - 20)) << "the latest lines are kept";
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(mem[0])) && mem[8] == ' ') << "cut at a line";
}

}  // namespace
