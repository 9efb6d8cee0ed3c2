// Serial device figures on a pseudo-terminal: how long a modem's byte takes to reach the
// program (the wait's poll, the read, the ring), how fast bulk data goes both ways, and what
// a program waiting for input costs in CPU.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/posix_internal.h"

using namespace kestrun;

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<size_t> receivedBytes{0};
void countBytes(void*, const uint8_t*, size_t n) { receivedBytes.fetch_add(n); }
const SerialSink counter = {nullptr, [](void*) -> size_t { return 2559; }, countBytes};

double cpuSeconds() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main() {
  platform = posixBackend();
  posix::serialSetLockDir("");
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("posix_openpt");
    return 1;
  }
  std::string reason;
  if (posix::serialOpen(ptsname(master), 115200, &counter, &reason) != 0) {
    std::fprintf(stderr, "serialOpen: %s\n", reason.c_str());
    return 1;
  }

  // Latency: one byte from the modem's side until the program's wait ends with it.
  std::vector<double> us;
  for (int i = 0; i < 2000; ++i) {
    size_t before = receivedBytes.load();
    auto t0 = Clock::now();
    if (write(master, "x", 1) != 1) return 1;
    while (receivedBytes.load() == before) platform->waitEvent(nowUs() + 100000, kWakeOnByte);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  std::printf("byte to program wake-up: median %.1f us, 99th %.1f us, max %.1f us (%zu bytes)\n",
              us[us.size() / 2], us[us.size() * 99 / 100], us.back(), us.size());

  // Throughput, modem to program.
  std::vector<uint8_t> block(4096, 0x55);
  const size_t total = 16u << 20;
  size_t start = receivedBytes.load();
  auto t0 = Clock::now();
  std::thread feeder([&] {
    for (size_t sent = 0; sent < total;) {
      ssize_t n = write(master, block.data(), block.size());
      if (n > 0) sent += static_cast<size_t>(n);
    }
  });
  while (receivedBytes.load() - start < total) platform->waitEvent(nowUs() + 100000, kWakeOnByte);
  feeder.join();
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("modem to program: %.1f MB/s (a voice stream needs 0.0019 MB/s)\n", total / s / 1e6);

  // Throughput, program to modem (complete writes).
  std::thread drain([&] {
    std::vector<uint8_t> buf(65536);
    for (size_t got = 0; got < total;) {
      ssize_t n = read(master, buf.data(), buf.size());
      if (n > 0) got += static_cast<size_t>(n);
    }
  });
  std::vector<uint8_t> big(total, 0xAA);
  t0 = Clock::now();
  posix::serialWrite(big.data(), big.size());
  drain.join();
  s = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("program to modem: %.1f MB/s\n", total / s / 1e6);

  // A program waiting with nothing arriving, as the event loop does between rings.
  double cpu0 = cpuSeconds();
  t0 = Clock::now();
  platform->waitEvent(nowUs() + 2000000, kWakeOnAll);
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("waiting 2 s in waitEvent: %.3f%% of a core over %.1f s\n",
              100.0 * (cpuSeconds() - cpu0) / wall, wall);

  posix::serialClose();
  close(master);
  return 0;
}
