// Benchmark of sondrel against the codec's own cost: a 10-minute file converted both ways
// by sondrel and by sox, and a bare libgsm loop over the same frames in memory. Prints
// milliseconds per second of audio and the ratios to the bare loop (the limit).
// Usage: bench_sondrel [work directory] [runs]
#include <gsm.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kSeconds = 600;
constexpr int kFrames = kSeconds * 50;

double nowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Wall time of one run of a program, output thrown away; negative when it failed.
// The output (the last argument) is removed first: replacing a file just written can make
// the file system flush it at close, which is no cost of the conversion.
double timeRun(const std::vector<std::string>& args) {
  std::filesystem::remove(args.back());
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  double start = nowMs();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  double ms = nowMs() - start;
  posix_spawn_file_actions_destroy(&actions);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

void put16(std::vector<uint8_t>& b, int v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, static_cast<int>(v & 0xFFFF));
  put16(b, static_cast<int>(v >> 16));
}

bool save(const std::string& path, const std::vector<uint8_t>& b) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 && argv[1][0] ? argv[1] : (std::filesystem::temp_directory_path() / "bench_sondrel").string();
  int runs = argc > 2 ? std::atoi(argv[2]) : 9;
  std::filesystem::create_directories(dir);
  std::string sondrel = std::string(KESTRUN_BINARY_DIR) + "/sondrel";
  bool haveSox = std::system("command -v sox >/dev/null 2>&1") == 0;

  // Ten minutes of speech-like sound: gliding tones, a syllable rhythm and noise.
  std::vector<int16_t> samples(static_cast<size_t>(kFrames) * 160);
  uint32_t seed = 1;
  for (size_t i = 0; i < samples.size(); ++i) {
    seed = seed * 1103515245 + 12345;
    double t = static_cast<double>(i) / 8000;
    double env = 0.5 + 0.5 * std::sin(2 * M_PI * 3.7 * t);
    double v = env * (6000 * std::sin(2 * M_PI * (220 + 80 * std::sin(t)) * t) + 2500 * std::sin(2 * M_PI * 1400 * t)) +
               static_cast<double>(static_cast<int>(seed >> 21) % 600 - 300);
    samples[i] = static_cast<int16_t>(v);
  }
  std::vector<uint8_t> frames(static_cast<size_t>(kFrames) * 33);
  std::vector<int16_t> decoded(samples.size());

  // The limit: the bare codec over the same frames, in memory.
  auto encodeInMemory = [&] {
    gsm g = gsm_create();
    double t0 = nowMs();
    for (int f = 0; f < kFrames; ++f) gsm_encode(g, samples.data() + 160 * f, frames.data() + 33 * f);
    double ms = nowMs() - t0;
    gsm_destroy(g);
    return ms;
  };
  auto decodeInMemory = [&] {
    gsm g = gsm_create();
    double t0 = nowMs();
    for (int f = 0; f < kFrames; ++f) gsm_decode(g, frames.data() + 33 * f, decoded.data() + 160 * f);
    double ms = nowMs() - t0;
    gsm_destroy(g);
    return ms;
  };
  encodeInMemory();  // the frames the files are made of

  std::vector<uint8_t> wav = {'R', 'I', 'F', 'F'};
  put32(wav, static_cast<uint32_t>(36 + samples.size() * 2));
  for (char c : std::string("WAVEfmt ")) wav.push_back(static_cast<uint8_t>(c));
  put32(wav, 16);
  put16(wav, 1);
  put16(wav, 1);
  put32(wav, 8000);
  put32(wav, 16000);
  put16(wav, 2);
  put16(wav, 16);
  for (char c : std::string("data")) wav.push_back(static_cast<uint8_t>(c));
  put32(wav, static_cast<uint32_t>(samples.size() * 2));
  for (int16_t s : samples) put16(wav, s);
  std::string gsmPath = dir + "/in.gsm", wavPath = dir + "/in.wav";
  if (!save(gsmPath, frames) || !save(wavPath, wav)) {
    std::fprintf(stderr, "cannot write the input files in %s\n", dir.c_str());
    return 1;
  }

  // Runs interleaved, the bare loops among the programs, so that a slow moment of the
  // machine falls on all of them alike; the best of each is kept.
  double best[4] = {1e30, 1e30, 1e30, 1e30};
  double encodeLimit = 1e30, decodeLimit = 1e30;
  const std::vector<std::string> commands[4] = {
      {sondrel, "/2", gsmPath, dir + "/sondrel.wav"},
      {"sox", gsmPath, "-b", "16", dir + "/sox.wav"},
      {sondrel, "/c", wavPath, dir + "/sondrel.gsm"},
      {"sox", wavPath, dir + "/sox.gsm"},
  };
  for (int r = 0; r < runs; ++r) {
    decodeLimit = std::min(decodeLimit, decodeInMemory());
    encodeLimit = std::min(encodeLimit, encodeInMemory());
    for (int c = 0; c < 4; ++c) {
      if ((c == 1 || c == 3) && !haveSox) continue;
      double ms = timeRun(commands[c]);
      if (ms < 0) {
        std::fprintf(stderr, "run failed: %s\n", commands[c][0].c_str());
        return 1;
      }
      best[c] = std::min(best[c], ms);
    }
  }

  auto perSecond = [](double ms) { return ms / kSeconds; };
  std::printf("%d s of 8 kHz audio (%d frames), best of %d runs, ms per second of audio:\n", kSeconds, kFrames, runs);
  std::printf("  %-28s %8s %8s %8s\n", "", "total ms", "ms/s", "x limit");
  auto line = [&](const char* what, double ms, double limit) {
    if (ms >= 1e29) {
      std::printf("  %-28s %8s\n", what, "(no sox)");
      return;
    }
    std::printf("  %-28s %8.1f %8.4f %8.3f\n", what, ms, perSecond(ms), ms / limit);
  };
  line("decode: libgsm in memory", decodeLimit, decodeLimit);
  line("decode: sondrel /2", best[0], decodeLimit);
  line("decode: sox -> 16-bit WAV", best[1], decodeLimit);
  line("encode: libgsm in memory", encodeLimit, encodeLimit);
  line("encode: sondrel /c", best[2], encodeLimit);
  line("encode: sox WAV -> GSM", best[3], encodeLimit);
  std::filesystem::remove_all(dir);
  return 0;
}
