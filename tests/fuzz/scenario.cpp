// Fuzz target: the scenario reader, files and all. The input is a scenario file, then,
// after its first NUL byte, the bytes of an audio file it may name (input.wav); beside
// them lie a good WAV, a folder and links to a device and a pipe. Loading must never
// crash, hang or read without bound, and a loaded scenario must run.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "linesim.h"

namespace {

void writeFile(const std::string& path, const uint8_t* data, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (n && std::fwrite(data, 1, n, f) != n) std::abort();
  std::fclose(f);
}

// The folder the scenarios are read from, made once.
const std::string& folder() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/fuzz-scenario-XXXXXX";
    std::string d = mkdtemp(tmpl);
    // 0.1 s of a 16-bit WAV with a LIST chunk before its data.
    std::vector<uint8_t> wav = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                16, 0, 0, 0, 1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0,
                                'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O',
                                'd', 'a', 't', 'a', 0x40, 0x06, 0, 0};
    for (int i = 0; i < 800; ++i) wav.insert(wav.end(), {static_cast<uint8_t>(i * 37), static_cast<uint8_t>(i % 64)});
    writeFile(d + "/good.wav", wav.data(), wav.size());
    mkdir((d + "/folder").c_str(), 0700);
    symlink("/dev/zero", (d + "/zero.wav").c_str());
    mkfifo((d + "/pipe").c_str(), 0600);
    symlink("pipe", (d + "/pipe.wav").c_str());
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = folder();
  size_t nul = 0;
  while (nul < size && data[nul] != 0) ++nul;
  writeFile(dir + "/scenario.scn", data, nul);
  if (nul < size) writeFile(dir + "/input.wav", data + nul + 1, size - nul - 1);
  else unlink((dir + "/input.wav").c_str());

  std::string error;
  auto sim = linesim::LineSim::load(dir + "/scenario.scn", &error);
  if (!sim) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  // Run what it describes for a while: a host that takes every call and listens.
  sim->setDtr(true, 0);
  const char* commands[] = {"ATE0\r", "AT#CLS=8\r", "AT+FCLASS=8\r"};
  for (const char* c : commands) sim->fromHost(reinterpret_cast<const uint8_t*>(c), std::string(c).size(), 0);
  linesim::Micros now = 0;
  std::vector<uint8_t> out;
  for (int k = 0; k < 300; ++k) {
    linesim::Micros next = sim->nextEventTime();
    if (next == linesim::kNever || next > 120 * 1000000ull) break;
    if (next <= now) std::abort();
    now = next;
    out.clear();
    sim->advance(now, out);
    std::string seen(out.begin(), out.end());
    if (seen.find("RING") != std::string::npos) {
      static const char kAnswer[] = "ATA\rAT#VRX\rAT+VRX\r";
      sim->fromHost(reinterpret_cast<const uint8_t*>(kAnswer), sizeof kAnswer - 1, now);
    }
  }
  return 0;
}
