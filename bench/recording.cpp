// What recording and playing messages cost per 20 ms frame, against the modem's pace of
// 50 frames a second:
//   1. a received frame taken apart, decoded and written (raw GSM and 8-bit WAV files);
//   2. a WAV message frame read, encoded and shielded for the line;
//   3. a whole call with a 60 s message on the simulated line (kestrun --sim): wall time,
//      CPU time and peak memory of the process.
// Usage: bench_recording [FRAMES]   (default 50000)
#include <gsm.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "voice/soundfile.h"
#include "voice/voicestream.h"
#include "../tests/support/program_state.h"

using namespace kestrun;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Frames of speech-like sound (two drifting tones) as the modem sends them, shielded.
std::vector<uint8_t> modemStream(int frames) {
  // One codec serves all frames, because GSM coding carries state from each frame to the next; a
  // fresh one per frame would produce a different stream.
  gsm codec = gsm_create();
  std::vector<uint8_t> out;
  long n = 0;
  for (int f = 0; f < frames; ++f) {
    gsm_signal block[160];
    // n runs on across frames, so the tones keep their phase at block borders. The amplitudes add
    // up to at most 9000, well inside 16 bits.
    for (int i = 0; i < 160; ++i, ++n)
      block[i] = static_cast<gsm_signal>(6000 * std::sin(n * 0.21 + std::sin(n * 1e-4) * 3) +
                                         3000 * std::sin(n * 0.67));
    uint8_t frame[33];
    gsm_encode(codec, block, frame);
    // Twice the frame size leaves room for shielding that doubles every byte; the real length
    // depends on the data, so only len bytes are appended.
    uint8_t shielded[2 * kVoiceFrameBytes];
    int len = shieldVoiceFrame(frame, shielded);
    out.insert(out.end(), shielded, shielded + len);
  }
  gsm_destroy(codec);
  return out;
}

void storeBench(int frames, bool wav) {
  std::vector<uint8_t> stream = modemStream(frames);
  char path[] = "/tmp/kestrun-bench-rec-XXXXXX";
  int fd = mkstemp(path);
  uint8_t buffer[4096];  // as a recording's
  FileStream file;
  startStream(&file, fd, buffer, sizeof buffer);
  WavWriter writer{};
  if (wav) writeWavHeader(&writer, &file, 1, WavRules::Kestrun);
  gsm decoder = gsm_create();
  VoiceStreamReader reader = newVoiceStreamReader(testprogram::link().audioFormat(), config.FullGSMFrame != 0);
  int stored = 0;
  auto t0 = Clock::now();
  for (uint8_t b : stream) {
    VoiceEvent e = feedVoiceByte(&reader, b);
    if (e.kind != VoiceEventKind::Frame) continue;
    SampleBlock block;
    if (gsm_decode(decoder, e.frame, block.data()) != 0) continue;
    if (wav)
      writeWavBlock(&writer, block);
    else
      streamWrite(&file, e.frame, kGsmFrameBytes);
    ++stored;
  }
  if (wav) finishWavFile(&writer);
  else streamFlush(&file);
  fileClose(fd);
  double s = secondsSince(t0);
  gsm_destroy(decoder);
  std::remove(path);
  double us = s * 1e6 / stored;
  std::printf("record %-4s %6d frames  %7.2f us/frame  %5.2f%% of the 20 ms frame time\n",
              wav ? "WAV" : "GSM", stored, us, us / 200.0);
}

// Writes its own input file first, untimed; the clock covers only reading, encoding and shielding.
void playBench(int frames) {
  char path[] = "/tmp/kestrun-bench-play-XXXXXX";
  int fd = mkstemp(path);
  uint8_t buffer[4096];
  FileStream out;
  startStream(&out, fd, buffer, sizeof buffer);
  WavWriter writer{};
  writeWavHeader(&writer, &out, 2, WavRules::Kestrun);
  SampleBlock block;
  long n = 0;
  for (int f = 0; f < frames; ++f) {
    for (int i = 0; i < kBlockSamples; ++i, ++n)
      block[i] = static_cast<int16_t>(8000 * std::sin(n * 0.3));
    writeWavBlock(&writer, block);
  }
  finishWavFile(&writer);
  fileClose(fd);

  static SoundFile in;
  startSoundFile(fileOpen(path, FileMode::Read), &in);
  gsm codec = gsm_create();
  uint8_t frame[kGsmFrameBytes];
  uint8_t shielded[2 * kVoiceFrameBytes];
  int sent = 0;
  long bytes = 0;
  auto t0 = Clock::now();
  // The loop runs until the file yields no more frames, so the average is over the frames
  // delivered, not the number asked for.
  while (nextPlaybackFrame(&in, codec, frame)) {
    bytes += shieldVoiceFrame(frame, shielded);
    ++sent;
  }
  double s = secondsSince(t0);
  gsm_destroy(codec);
  closeSoundFile(&in);
  std::remove(path);
  double us = s * 1e6 / sent;
  std::printf("play   WAV  %6d frames  %7.2f us/frame  %5.2f%% of the 20 ms frame time (%ld bytes)\n",
              sent, us, us / 200.0, bytes);
}

void wholeCall() {
  char tmpl[] = "/tmp/kestrun-bench-call-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  // Both streams are temporaries, closed at the end of their statements, so the files are complete
  // before the child starts.
  std::ofstream(dir + "/KESTRUN.CFG", std::ios::binary)
      << "LogFile k.log\r\nRings 1\r\nMode 4\r\nVoiceMaxTime 60\r\nVoiceInbound .\r\n";
  std::ofstream(dir + "/call.scn", std::ios::binary)
      << "start 2026-07-31 14:25:00\nend 80\ncall 2\n  audio 0 end tone 300 700 -20\n"
         "  audio 0 end noise -35\n  hangup 70\n";
  // The environment variable, when set, overrides the directory compiled in.
  const char* env = std::getenv("KESTRUN_BINARY_DIR");
  std::string kestrun = std::string(env ? env : KESTRUN_BINARY_DIR) + "/kestrun";
  auto t0 = Clock::now();
  std::fflush(stdout);  // the child must not print our buffer again
  pid_t pid = fork();
  // The child leaves by _exit, which skips the parent's exit handlers and stdio buffers; 127 then
  // shows up as the exit code in the report.
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (!freopen("/dev/null", "w", stdout)) _exit(127);
    execl(kestrun.c_str(), "kestrun", "--sim", "call.scn", "--sim-out", ".", "/c:KESTRUN.CFG",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, so the earlier benches in this process don't count.
  wait4(pid, &status, 0, &usage);
  double wall = secondsSince(t0);
  double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
               usage.ru_stime.tv_usec / 1e6;
  // Opened at its end, the file gives its size through tellg. The name matches the scenario's
  // start, 07-31 14:25. A full 60 s is 3000 frames or 99000 bytes; a missing file gives -1, which
  // prints as 0 frames.
  std::ifstream rec(dir + "/07311425.GSM", std::ios::binary | std::ios::ate);
  long size = rec ? static_cast<long>(rec.tellg()) : -1;
  std::printf("call   60 s message on the simulated line: exit %d, %ld frames recorded, "
              "%.3f s wall, %.3f s CPU, peak %ld KiB\n",
              WIFEXITED(status) ? WEXITSTATUS(status) : -1, size / 33, wall, cpu, usage.ru_maxrss);
  std::string cmd = "rm -rf '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", dir.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int frames = argc > 1 ? std::atoi(argv[1]) : 50000;
  if (frames <= 0) {
    std::fprintf(stderr, "usage: bench_recording [FRAMES]\n");
    return 2;
  }
  config = Settings{};
  storeBench(frames, false);
  storeBench(frames, true);
  playBench(frames);
  wholeCall();
  return 0;
}
