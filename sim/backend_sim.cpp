// The sim backend: the whole program on a virtual clock against the in-process line
// simulator. Keys come from the scenario, the screen stays in memory and is dumped at
// the end, the speaker's use is recorded; a whole call runs in milliseconds, the same
// way every time.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "linesim.h"
#include "platform/platform.h"
#include "platform/simulated.h"

namespace kestrun {

namespace {

struct SimState {
  std::unique_ptr<linesim::LineSim> line;
  uint64_t now = 0;                       // virtual microseconds
  long baud = 115200;
  bool open = false;
  const SerialSink* sink = nullptr;
  std::deque<uint8_t> held;               // due, but the ring had no room for them yet
  std::deque<linesim::KeyEvent> keys;     // still to come
  int pendingScan = -1;                   // second half of an extended key
  uint64_t end = 0;
  bool stopped = false;
  bool delivered = false;                 // bytes reached the ring since a wait reported them
  std::string outDir;
  bool streamsOk = true;                  // the transcript and played audio go to outDir
  std::string speakerLog;                 // before the output folder is known (bounded)
  FILE* speakerFile = nullptr;            // outDir/speaker.txt, written as the run goes
  bool speakerFailed = false;
  std::vector<uint8_t> incoming;
  ScreenCells screen{};                   // as last presented, for the dump at the end
};

SimState sim;

// Default length of a scenario that names no end, so that a run always finishes.
constexpr uint64_t kDefaultEndUs = 600ull * 1000000ull;
constexpr size_t kSpeakerLogKept = 64u << 10;  // bytes of speaker use kept while there is no file

// Hands the ring what it has room for, as a device would; the rest waits for the program.
bool handOver() {
  if (!sim.open || !sim.sink) return false;
  size_t n = std::min(sim.held.size(), sim.sink->room(sim.sink->context));
  if (n == 0) return false;
  std::vector<uint8_t> bytes(sim.held.begin(), sim.held.begin() + static_cast<long>(n));
  sim.held.erase(sim.held.begin(), sim.held.begin() + static_cast<long>(n));
  sim.sink->deliver(sim.sink->context, bytes.data(), n);
  sim.delivered = true;
  return true;
}

void runLineTo(uint64_t t) {
  if (t < sim.now) t = sim.now;
  sim.now = t;
  sim.incoming.clear();
  sim.line->advance(sim.now, sim.incoming);
  if (sim.open && sim.sink) sim.held.insert(sim.held.end(), sim.incoming.begin(), sim.incoming.end());
  handOver();
  if (sim.now >= sim.end) sim.stopped = true;
}

uint64_t nextWake(uint64_t limit) {
  uint64_t t = std::min(limit, sim.line->nextEventTime());
  if (!sim.keys.empty()) t = std::min(t, sim.keys.front().at);
  t = std::min(t, sim.end);
  return std::max(t, sim.now);
}

bool keyDue() { return sim.pendingScan >= 0 || (!sim.keys.empty() && sim.keys.front().at <= sim.now); }

uint64_t simNowUs() { return sim.now; }

DateTime simLocalTime() {
  linesim::StartClock c = sim.line->startClock();
  long long seconds = static_cast<long long>(daysSince1970(c.year, c.month, c.day)) * 86400 +
                      c.hour * 3600 + c.minute * 60 + c.second + static_cast<long long>(sim.now / 1000000);
  long long days = seconds / 86400;
  long long rest = seconds % 86400;
  // civil from days
  long long z = days + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = yoe + era * 400;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long d = doy - (153 * mp + 2) / 5 + 1;
  long long m = mp + (mp < 10 ? 3 : -9);
  DateTime t;
  t.year = static_cast<int>(y + (m <= 2));
  t.month = static_cast<int>(m);
  t.day = static_cast<int>(d);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  t.weekday = static_cast<int>((days % 7 + 11) % 7);  // 1970-01-01 was a Thursday
  return t;
}

void simDelayMs(int ms) {
  uint64_t target = sim.now + static_cast<uint64_t>(ms) * 1000;
  // Step through the line's events so that bytes reach the ring at their own times.
  while (sim.now < target) runLineTo(nextWake(target) == sim.now ? target : nextWake(target));
}

// Jumps the clock from event to event of the line (and the keys, the end of the run) until
// one the wait is for happens or the deadline comes.
WaitEvent simWaitEvent(uint64_t deadlineUs, unsigned wakeOn) {
  for (;;) {
    handOver();  // what the ring had no room for comes first, at once
    if ((wakeOn & kWakeOnStop) && sim.stopped) return WaitEvent::Stop;
    if ((wakeOn & kWakeOnByte) && sim.delivered) {
      sim.delivered = false;
      return WaitEvent::Byte;
    }
    if ((wakeOn & kWakeOnKey) && keyDue()) return WaitEvent::Key;
    if (sim.now >= deadlineUs) return WaitEvent::Deadline;
    uint64_t t = std::min(deadlineUs, std::min(sim.line->nextEventTime(), sim.end));
    if ((wakeOn & kWakeOnKey) && !sim.keys.empty()) t = std::min(t, sim.keys.front().at);
    // An event the line cannot take yet must not hold the clock still.
    if (t <= sim.now) t = std::min(deadlineUs, sim.now + 10);
    runLineTo(t);
  }
}

bool simKeyWaiting() { return keyDue(); }

int simReadKey() {
  if (sim.pendingScan >= 0) {
    int scan = sim.pendingScan;
    sim.pendingScan = -1;
    return scan;
  }
  while (!keyDue()) {
    if (sim.keys.empty() || sim.stopped) {
      // Nothing more will be typed: the scenario is over, leave as a user would.
      runLineTo(std::max(sim.now, sim.end));
      sim.stopped = true;
      return 27;
    }
    runLineTo(nextWake(sim.keys.front().at));
  }
  int code = sim.keys.front().code;
  sim.keys.pop_front();
  if (code >= 0x100) {
    sim.pendingScan = code - 0x100;
    return 0;
  }
  return code;
}

void simPresent(const ScreenCells& screen) { sim.screen = screen; }
void simBell() {}

void recordSpeaker(const char* what) {
  char line[64];
  std::snprintf(line, sizeof line, "%010.3f %s\n", static_cast<double>(sim.now) / 1e6, what);
  // A long run's speaker use goes to its file as it comes, not into memory.
  if (sim.speakerFile) {
    sim.speakerFailed = sim.speakerFailed || std::fputs(line, sim.speakerFile) < 0;
    return;
  }
  if (sim.speakerLog.size() > kSpeakerLogKept) sim.speakerLog.erase(0, sim.speakerLog.find('\n') + 1);
  sim.speakerLog += line;
}

int speakerHz = 0;
void simSpeakerOn(int hz) {
  if (speakerHz == hz) return;
  speakerHz = hz;
  char what[32];
  std::snprintf(what, sizeof what, "on %d", hz);
  recordSpeaker(what);
}
void simSpeakerOff() {
  if (speakerHz == 0) return;
  speakerHz = 0;
  recordSpeaker("off");
}

int simSerialOpen(const char* device, int32_t baud, const SerialSink* sink, std::string* reason) {
  sim.baud = baud;
  sim.sink = sink;
  sim.held.clear();
  sim.open = true;
  sim.line->setBaud(baud);
  return 0;
}

void simSerialClose() { sim.open = false; }

void simSerialWrite(const uint8_t* bytes, size_t count) {
  sim.line->fromHost(bytes, count, sim.now);
  // The bytes take their time on the wire: 10 bits each.
  uint64_t wire = static_cast<uint64_t>(count) * 10000000ull / static_cast<uint64_t>(sim.baud);
  runLineTo(sim.now + wire);
}

void simSerialSetDtr(bool raised) { sim.line->setDtr(raised, sim.now); }
bool simSerialTakeError(std::string*) { return false; }
bool simSerialCollect() { return handOver(); }

long simFreeMemory() { return 512000; }
bool simHeapCheck() { return true; }
bool simStopRequested() { return sim.stopped; }

PlatformBackend simBackendTable = {
    "sim",          simNowUs,        simLocalTime,     simDelayMs,         simWaitEvent,
    simKeyWaiting,   simReadKey,       simPresent,         simBell,
    simSpeakerOn,   simSpeakerOff,   simSerialOpen,    simSerialClose,     simSerialWrite,
    simSerialSetDtr, simSerialTakeError, simSerialCollect, simFreeMemory, simHeapCheck, simStopRequested,
    nullptr,  // the screen is watched: it is kept for the dump
    // The files: this system's, set by simBackend.
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr,  // nothing asks a simulated run to reopen its files
    // The event hooks are real programs: they run as on posix, on the real clock, so that a
    // run of minutes in virtual time does not count against a hook's real minute.
    posixChildProcesses(),
};

// The screen as UTF-8 text, one line per row with its trailing blanks.
std::string screenText() {
  std::string out;
  for (const auto& row : sim.screen.cells) out += cellsToUtf8(row, kScreenCols, false) + "\n";
  return out;
}

bool writeText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

const PlatformBackend* simBackend(const char* scenarioPath, std::string* error, const char* modemPreset) {
  sim = SimState();
  sim.line = linesim::LineSim::load(scenarioPath, error, modemPreset ? modemPreset : "");
  if (!sim.line) return nullptr;
  sim.keys.assign(sim.line->keys().begin(), sim.line->keys().end());
  std::stable_sort(sim.keys.begin(), sim.keys.end(),
                   [](const linesim::KeyEvent& a, const linesim::KeyEvent& b) { return a.at < b.at; });
  sim.end = sim.line->endTime() == linesim::kNever ? kDefaultEndUs : sim.line->endTime();
  sim.line->keepMemoryFlat();  // the run reads its transcript from the file, however long it is
  useSystemFiles(&simBackendTable);  // the run's files are real ones, in its folder
  simBackendTable.serialLine = "sim";  // no device is opened for the line
  // A reader of the console lines that went away (`kestrun --sim ... | head`) must not end
  // the run before its files are written: the lines are dropped, the run goes on.
  signal(SIGPIPE, SIG_IGN);
  return &simBackendTable;
}

void simSetOutputDir(const char* dir) {
  sim.outDir = dir ? dir : "";
  if (sim.outDir.empty() || !sim.line) return;
  // The transcript and the played audio are written as the run goes, however long it is.
  std::error_code ec;
  std::filesystem::create_directories(sim.outDir, ec);
  std::string why;
  sim.streamsOk = sim.line->streamTo(sim.outDir + "/transcript.txt", sim.outDir + "/played.wav", &why);
  if (sim.speakerFile) std::fclose(sim.speakerFile);
  sim.speakerFile = std::fopen((sim.outDir + "/speaker.txt").c_str(), "wb");
  sim.speakerFailed = !sim.speakerFile || std::fputs(sim.speakerLog.c_str(), sim.speakerFile) < 0;
  sim.speakerLog.clear();
}

void simFinish() {
  if (!sim.line || sim.outDir.empty()) return;
  bool speakerOk = sim.speakerFile && !sim.speakerFailed;
  if (sim.speakerFile) speakerOk = std::fclose(sim.speakerFile) == 0 && speakerOk;
  sim.speakerFile = nullptr;
  bool ok = writeText(sim.outDir + "/screen.txt", screenText()) && speakerOk && sim.streamsOk &&
            sim.line->finishStreams();
  if (!ok) std::fprintf(stderr, "kestrun: cannot write the run's files into %s\n", sim.outDir.c_str());
  sim.outDir.clear();
}

bool simPresetSpeaksV253(const char* modemPreset) {
  return modemPreset && linesim::LineSim::presetSpeaksV253(modemPreset);
}

}  // namespace kestrun
