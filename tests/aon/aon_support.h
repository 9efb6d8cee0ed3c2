// Helpers of the caller-identification tests: a platform backend on a virtual clock
// whose serial line is a scripted modem, tone-pair audio, voice frames as the modem
// sends them, and ideal symbol strings of the exchange's packets.
#pragma once
#include <gsm.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "aon/decoder.h"
#include "aon/request.h"
#include "calls/caller.h"
#include "aon/detector.h"
#include "core/config.h"
#include "core/console.h"
#include "core/screen.h"
#include "modem/link.h"
#include "platform/platform.h"
#include "support/program_state.h"
#include "voice/voicestream.h"

using namespace kestrun;

namespace aontest {

// Tone i of the 2-of-6 code.
inline double toneHz(int i) { return 700.0 + 200.0 * i; }

// The tone pair of a symbol ("0123456789_R"), as the exchange sends it.
inline std::pair<int, int> tonesOf(char symbol) {
  switch (symbol) {
    case '0': return {3, 4};
    case '1': return {0, 1};
    case '2': return {0, 2};
    case '3': return {1, 2};
    case '4': return {0, 3};
    case '5': return {1, 3};
    case '6': return {2, 3};
    case '7': return {0, 4};
    case '8': return {1, 4};
    case '9': return {2, 4};
    case '_': return {2, 5};
    case 'R': return {3, 5};
  }
  return {-1, -1};
}

// Samples of a sequence of signals, each `ms` long, tones of `amplitude` each (16-bit scale).
inline std::vector<int16_t> signalAudio(const std::string& symbols, double ms, double amplitude) {
  std::vector<int16_t> out;
  int per = static_cast<int>(ms * 8);
  long n = 0;
  for (char s : symbols) {
    auto [a, b] = tonesOf(s);
    for (int k = 0; k < per; ++k, ++n) {
      double v = 0;
      if (a >= 0) v = amplitude * (std::sin(2 * M_PI * toneHz(a) * n / 8000.0) +
                                   std::sin(2 * M_PI * toneHz(b) * n / 8000.0));
      out.push_back(static_cast<int16_t>(std::lround(v)));
    }
  }
  return out;
}

// GSM frames of audio (padded with silence to whole blocks), one encoder in order.
inline std::vector<std::vector<uint8_t>> encodeFrames(const std::vector<int16_t>& audio) {
  std::vector<std::vector<uint8_t>> frames;
  gsm g = gsm_create();
  for (size_t at = 0; at < audio.size(); at += kBlockSamples) {
    gsm_signal block[kBlockSamples] = {};
    for (int k = 0; k < kBlockSamples && at + k < audio.size(); ++k) block[k] = audio[at + k];
    std::vector<uint8_t> f(kGsmFrameBytes);
    gsm_encode(g, block, f.data());
    frames.push_back(f);
  }
  gsm_destroy(g);
  return frames;
}

// One frame as the modem sends it: FE FE, 33 bytes, 00, A5 A5, every 0x10 doubled
// (bare: the 33 bytes alone, shielded).
inline std::vector<uint8_t> modemFrame(const std::vector<uint8_t>& gsmFrame, bool bare = false) {
  std::vector<uint8_t> raw;
  if (!bare) raw = {0xFE, 0xFE};
  raw.insert(raw.end(), gsmFrame.begin(), gsmFrame.end());
  if (!bare) raw.insert(raw.end(), {0x00, 0xA5, 0xA5});
  std::vector<uint8_t> out;
  for (uint8_t b : raw) {
    if (b == 0x10) out.push_back(0x10);
    out.push_back(b);
  }
  return out;
}

// The exchange's reply in time order: packets of start, category, digits last to first;
// a digit (or the category) equal to the one before it in reading order goes out as 'R'.
inline std::string packetSignals(const std::string& number, char category) {
  std::string reading = number + category;
  std::string sent = reading;
  for (size_t i = 1; i < reading.size(); ++i)
    if (reading[i] == reading[i - 1] && sent[i - 1] != 'R') sent[i] = 'R';
  std::string out = "_";
  for (int i = static_cast<int>(sent.size()) - 1; i >= 0; --i) out += sent[i];
  return out;
}

// Symbols of `packets` packets with `per` windows per signal.
inline std::string idealSymbols(const std::string& number, char category, int packets, int per = 4) {
  std::string signals;
  for (int p = 0; p < packets; ++p) signals += packetSignals(number, category);
  std::string out;
  for (char s : signals) out.append(per, s);
  return out;
}

// A backend on a virtual clock. Bytes for the host are scheduled at their times and
// handed to the ring when the clock reaches them; what the host writes is kept with its
// time, and `onWrite` lets a test answer it.
struct FakeLine {
  uint64_t now = 0;                                  // virtual clock, us
  std::deque<std::pair<uint64_t, uint8_t>> incoming;  // (due time, byte), in order
  std::vector<std::pair<uint64_t, uint8_t>> written;  // what the host sent
  std::vector<std::pair<uint64_t, bool>> dtr;         // DTR changes
  std::vector<std::pair<uint64_t, int>> speaker;      // speaker on (Hz) / off (0)
  std::deque<int> keys;
  std::function<void(uint8_t)> onWrite;
  bool delivered = false;  // bytes reached the ring since a wait said so

  void deliverDue() {
    while (!incoming.empty() && incoming.front().first <= now) {
      testprogram::link().ringStore(incoming.front().second);
      incoming.pop_front();
      delivered = true;
    }
  }
  void advanceTo(uint64_t t) {
    if (t > now) now = t;
    deliverDue();
  }
  // Schedules bytes from time `at` at the line's byte rate (115200 bit/s: ~87 us a byte).
  uint64_t schedule(uint64_t at, const std::vector<uint8_t>& bytes, uint64_t perByteUs = 87) {
    if (!incoming.empty() && incoming.back().first > at) at = incoming.back().first;
    for (uint8_t b : bytes) {
      incoming.emplace_back(at, b);
      at += perByteUs;
    }
    return at;
  }
  std::string writtenText() const {
    std::string s;
    for (auto& [t, b] : written) s += static_cast<char>(b);
    return s;
  }
};

inline FakeLine* line = nullptr;

// Caller identification's parts, kept from one fixture to the next as the program keeps
// them for its run (the capture takes the first reception only).
inline CallerIdParts& parts() {
  static CallerIdParts* p = new CallerIdParts();
  return *p;
}

inline const PlatformBackend* fakeBackend() {
  static PlatformBackend b{};
  b.name = "fake";
  b.nowUs = [] { return line->now; };
  b.localTime = [] { return DateTime{2026, 12, 23, 10, 0, static_cast<int>(line->now / 1000000 % 60), 3}; };
  b.delayMs = [](int ms) { line->advanceTo(line->now + static_cast<uint64_t>(ms) * 1000); };
  b.waitEvent = [](uint64_t deadlineUs, unsigned wakeOn) {
    for (;;) {
      if ((wakeOn & kWakeOnByte) && line->delivered) {
        line->delivered = false;
        return WaitEvent::Byte;
      }
      if ((wakeOn & kWakeOnKey) && !line->keys.empty()) return WaitEvent::Key;
      if (line->now >= deadlineUs) return WaitEvent::Deadline;
      uint64_t until = deadlineUs;
      if (!line->incoming.empty() && line->incoming.front().first < until)
        until = std::max(line->now, line->incoming.front().first);
      line->advanceTo(until);
    }
  };
  b.keyWaiting = [] { return !line->keys.empty(); };
  b.readKey = [] {
    int k = line->keys.empty() ? 0 : line->keys.front();
    if (!line->keys.empty()) line->keys.pop_front();
    return k;
  };
  b.present = [](const ScreenCells&) {};
  b.bell = [] {};
  b.speakerOn = [](int hz) { line->speaker.emplace_back(line->now, hz); };
  b.speakerOff = [] { line->speaker.emplace_back(line->now, 0); };
  b.serialOpen = [](const char*, int32_t, const SerialSink*, std::string*) { return 0; };
  b.serialClose = [] {};
  b.serialWrite = [](const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      line->written.emplace_back(line->now, bytes[i]);
      if (line->onWrite) line->onWrite(bytes[i]);
    }
  };
  b.serialSetDtr = [](bool raised) { line->dtr.emplace_back(line->now, raised); };
  b.serialTakeError = nullptr;
  b.freeMemory = [] { return 500000L; };
  b.heapCheck = [] { return true; };
  b.stopRequested = [] { return false; };
  useSystemFiles(&b);
  return &b;
}

// Installs a fresh fake line and the program state a call starts from.
struct Fixture {
  FakeLine fake;
  gsm codec = nullptr;  // a fresh decoder, as each pass of the service loop has
  FakeLine* previous = line;
  Fixture() {
    line = &fake;
    platform = fakeBackend();
    testprogram::resetProgram();
    testprogram::link().open();  // on the fake line, which the tests feed into the ring
    fake.dtr.clear();
    if (buildToneTables() != 0) std::abort();
    codec = gsm_create();
  }
  ~Fixture() {
    gsm_destroy(codec);
    testprogram::link().close();  // the fake port goes with the fixture: nothing to close later
    line = previous;
    if (line) platform = fakeBackend();
  }
};

}  // namespace aontest
