// The AT command channel: sendCommand with its pause notation, readResponse with its
// time limit and result search.
#include "modem/command.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/console.h"
#include "core/text.h"
#include "modem/serial.h"
#include "platform/platform.h"

namespace kestrun {

// The lines the channel passes over, looked at for the modem's RING reports: a line that
// begins with RING.
struct RingScan {
  int column;                  // bytes of the current line so far
  char head[4];                // its first four
  uint64_t atUs[kHeardRings];  // rings heard, oldest first
  int count;
};
static RingScan ringScan;

static void scanByte(uint8_t b) {
  RingScan& s = ringScan;
  if (b == '\r' || b == '\n') {
    s.column = 0;
    return;
  }
  if (s.column < 4) s.head[s.column] = static_cast<char>(b);
  if (++s.column != 4 || std::memcmp(s.head, "RING", 4) != 0) return;
  if (s.count == kHeardRings) {
    std::memmove(s.atUs, s.atUs + 1, sizeof s.atUs[0] * (kHeardRings - 1));
    --s.count;
  }
  s.atUs[s.count++] = nowUs();
}

bool takeHeardRing(uint64_t notBeforeUs, uint64_t* atUs) {
  RingScan& s = ringScan;
  int first = 0;
  while (first < s.count && s.atUs[first] < notBeforeUs) ++first;
  bool found = first < s.count;
  if (found) *atUs = s.atUs[first++];
  s.count -= first;
  std::memmove(s.atUs, s.atUs + first, sizeof s.atUs[0] * static_cast<size_t>(s.count));
  return found;
}

void forgetHeardRings() { ringScan.count = 0; }

void sendCommand(const char* command) {
  flushReceive(scanByte);
  bool sending = true;
  for (const char* p = command; *p; ++p) {
    switch (*p) {
      case '\'': delayMs(100); break;
      case '~': delayMs(500); break;
      case '|':
        if (sending) {
          sendByte('\r');
          sending = false;
        }
        break;
      default:
        if (sending) sendByte(static_cast<uint8_t>(*p));
        break;
    }
  }
  if (sending) sendByte('\r');
}

static const char* const resultWords[4] = {"OK\r\n", "ERROR\r\n", "VCON\r\n", "CONNECT\r\n"};

ModemAnswer readAnswer(char* buffer) {
  const char* found = nullptr;
  int count = 0;
  const uint64_t deadline = nowUs() + kResponseLimitUs;
  std::memset(buffer, 0, kResponseSize);
  while (nowUs() < deadline && count < kResponseSize - 1 && !found) {
    uint8_t b;
    if (receiveByte(&b) != 0) {
      if (portLost()) break;  // a device that is gone answers nothing
      // Keys and stop requests wait their turn: the modem's answer is all this looks for.
      waitEvent(deadline, kWakeOnByte);
      continue;
    }
    buffer[count++] = static_cast<char>(b);
    scanByte(b);
    // The search covers every byte collected, so that a stray NUL from the line does not
    // hide a result that follows it.
    std::string_view collected(buffer, static_cast<std::size_t>(count));
    for (const char* word : resultWords)
      if (collected.find(word) != std::string_view::npos) {
        found = word;
        break;
      }
  }
  ModemAnswer answer = ModemAnswer::None;
  static constexpr ModemAnswer kAnswers[4] = {ModemAnswer::Ok, ModemAnswer::Error, ModemAnswer::Vcon,
                                              ModemAnswer::Connect};
  for (int i = 0; i < 4; ++i)
    if (found == resultWords[i]) answer = kAnswers[i];
  if (!found) found = resultWords[1];
  std::size_t n = std::strlen(found) - 2;
  std::memcpy(buffer, found, n);
  buffer[n] = 0;
  return answer;
}

int readResponse(char* buffer) {
  ModemAnswer answer = readAnswer(buffer);
  return answer == ModemAnswer::Error || answer == ModemAnswer::None ? -1 : 0;
}

// The commands already reported: a refusal is the same on every call, once is enough.
namespace {
constexpr int kRefusalsKept = 16;
struct Refusals {
  char commands[kRefusalsKept][kResponseSize];
  int count;
};
Refusals refusals;
}  // namespace

void reportRefusal(const char* command) {
  for (int i = 0; i < refusals.count; ++i)
    if (std::strncmp(refusals.commands[i], command, kResponseSize - 1) == 0) return;
  if (refusals.count < kRefusalsKept) {
    std::snprintf(refusals.commands[refusals.count], kResponseSize, "%s", command);
    ++refusals.count;
  }
  logMessage(CP866("! Модем ответил ERROR на команду %s\r\n"), command);
}

bool scanForRefusal(RefusalScan* scan, uint8_t b) {
  static constexpr char kError[] = "ERROR\r\n";
  constexpr int kLength = sizeof kError - 1;
  // 'E' occurs only first in the word, so a mismatch can only start a new match with it.
  if (static_cast<char>(b) == kError[scan->matched])
    ++scan->matched;
  else
    scan->matched = b == 'E' ? 1 : 0;
  if (scan->matched < kLength) return false;
  scan->matched = 0;
  return true;
}

void pauseWatchingRefusal(int ms, const char* command) {
  const uint64_t deadline = nowUs() + static_cast<uint64_t>(ms < 0 ? 0 : ms) * 1000u;
  RefusalScan scan{};
  bool refused = false;
  while (nowUs() < deadline) {
    uint8_t b;
    if (receiveByte(&b) == 0) {
      scanByte(b);  // a RING among them is still heard
      if (scanForRefusal(&scan, b)) refused = true;
      continue;
    }
    if (portLost()) {  // nothing will come: the pause is still kept
      delayMs(static_cast<int>((deadline - nowUs() + 999) / 1000));
      break;
    }
    waitEvent(deadline, kWakeOnByte);
  }
  if (refused) reportRefusal(command);
}

int readInformation(char* out, size_t size) {
  size_t count = 0;
  const uint64_t deadline = nowUs() + kResponseLimitUs;
  out[0] = 0;
  while (nowUs() < deadline && count + 1 < size) {
    uint8_t b;
    if (receiveByte(&b) != 0) {
      if (portLost()) break;
      waitEvent(deadline, kWakeOnByte);
      continue;
    }
    out[count++] = static_cast<char>(b);
    out[count] = 0;
    std::string_view collected(out, count);
    if (collected.ends_with("OK\r\n")) return 0;
    if (collected.ends_with("ERROR\r\n")) return -1;
  }
  return -1;
}

}  // namespace kestrun
