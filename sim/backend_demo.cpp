// The demo backend: the posix backend on the real terminal and the real clock, whose
// serial device is the line simulator running in-process. A thread runs the simulated
// modem on the monotonic clock and hands its bytes to the ring as they fall due.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "demo.h"
#include "linesim.h"
#include "platform/platform.h"
#include "platform/posix.h"
#include "platform/simulated.h"

namespace kestrun {

namespace {

struct DemoLine {
  std::unique_ptr<linesim::LineSim> line;  // guarded by mutex, like everything below
  std::mutex mutex;
  std::condition_variable poked;          // the host wrote or changed DTR, or close
  bool pokedFlag = false;
  bool stopping = false;
  bool open = false;
  const SerialSink* sink = nullptr;
  std::vector<uint8_t> held;              // due, but the ring had no room for them yet
  std::thread runner;
  uint64_t epochUs = 0;                   // the line's time 0 on the monotonic clock
};

DemoLine demo;
PlatformBackend demoTable;  // the posix backend's, with the serial device replaced

// The scenario's clock starts when the demo is set up; the posix clock is safe to read from
// the line's thread.
uint64_t lineNow() { return demoTable.nowUs() - demo.epochUs; }

// Longest sleep of the runner with nothing due, and the shortest: bytes due closer
// together than that (a voice stream at the line's byte rate) are handed over in batches.
constexpr uint64_t kIdleUs = 100000;
constexpr uint64_t kBatchUs = 2000;

// Hands the ring what it has room for, as a device would; the rest waits. With the lock held.
bool handOver() {
  size_t n = demo.sink ? std::min(demo.held.size(), demo.sink->room(demo.sink->context)) : 0;
  if (n == 0) return false;
  demo.sink->deliver(demo.sink->context, demo.held.data(), n);
  demo.held.erase(demo.held.begin(), demo.held.begin() + static_cast<long>(n));
  return true;
}

void runLine() {
  std::vector<uint8_t> out;
  std::unique_lock<std::mutex> lock(demo.mutex);
  while (!demo.stopping) {
    uint64_t now = lineNow();
    out.clear();
    demo.line->advance(now, out);
    demo.held.insert(demo.held.end(), out.begin(), out.end());
    if (handOver()) posix::wakeProgram();
    uint64_t next = demo.line->nextEventTime();
    uint64_t wake = now + kIdleUs;
    if (!demo.held.empty()) next = now;  // the ring is full: look again soon
    if (next != linesim::kNever && next < wake) wake = next < now + kBatchUs ? now + kBatchUs : next;
    demo.poked.wait_for(lock, std::chrono::microseconds(wake - now),
                        [] { return demo.pokedFlag || demo.stopping; });
    demo.pokedFlag = false;
  }
}

void startRunner(void*) { demo.runner = std::thread(runLine); }

void demoSerialClose() {
  {
    std::lock_guard<std::mutex> lock(demo.mutex);
    if (!demo.open) return;
    demo.open = false;
    demo.stopping = true;
  }
  demo.poked.notify_all();
  if (demo.runner.joinable()) demo.runner.join();
}

int demoSerialOpen(const char* device, int32_t baud, const SerialSink* sink, std::string* reason) {
  demoSerialClose();
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(demoSerialClose); });
  {
    std::lock_guard<std::mutex> lock(demo.mutex);
    demo.line->setBaud(baud);
    demo.sink = sink;
    demo.held.clear();
    demo.open = true;
    demo.stopping = false;
    demo.pokedFlag = false;
  }
  posix::withStopSignalsBlocked(startRunner, nullptr);
  return 0;
}

void demoSerialWrite(const uint8_t* bytes, size_t count) {
  {
    std::lock_guard<std::mutex> lock(demo.mutex);
    if (!demo.open) return;
    demo.line->fromHost(bytes, count, lineNow());
    demo.pokedFlag = true;
  }
  demo.poked.notify_one();
}

void demoSerialSetDtr(bool raised) {
  {
    std::lock_guard<std::mutex> lock(demo.mutex);
    if (!demo.open) return;
    demo.line->setDtr(raised, lineNow());
    demo.pokedFlag = true;
  }
  demo.poked.notify_one();
}

bool demoSerialTakeError(std::string*) { return false; }

bool demoSerialCollect() {
  std::lock_guard<std::mutex> lock(demo.mutex);
  return demo.open && handOver();
}

}  // namespace

const PlatformBackend* demoBackend(const char* scenarioText, std::string* error, const char* modemPreset) {
  demoSerialClose();
  std::unique_ptr<linesim::LineSim> line =
      linesim::LineSim::fromText(scenarioText ? scenarioText : linesim::demoScenarioText(), error,
                                 modemPreset ? modemPreset : "");
  if (!line) return nullptr;
  line->keepMemoryFlat();  // the demo runs for hours and reads neither back
  demoTable = *posixBackend();  // which also takes the stop signals
  {
    std::lock_guard<std::mutex> lock(demo.mutex);
    demo.line = std::move(line);
    demo.epochUs = demoTable.nowUs();
  }
  demoTable.name = "demo";
  demoTable.serialLine = "sim";
  demoTable.serialOpen = demoSerialOpen;
  demoTable.serialClose = demoSerialClose;
  demoTable.serialWrite = demoSerialWrite;
  demoTable.serialSetDtr = demoSerialSetDtr;
  demoTable.serialTakeError = demoSerialTakeError;
  demoTable.serialCollect = demoSerialCollect;
  return &demoTable;
}

}  // namespace kestrun
