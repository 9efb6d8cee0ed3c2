// The AT command channel: sendCommand with its pause notation, readResponse with its
// time limit and result search.
#include "modem/command.h"

#include <cstring>
#include <string_view>

#include "modem/serial.h"
#include "platform/platform.h"

void sendCommand(const char* command) {
  flushReceive();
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

int readResponse(char* buffer) {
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
    // The search covers every byte collected, so that a stray NUL from the line does not
    // hide a result that follows it.
    std::string_view collected(buffer, static_cast<std::size_t>(count));
    for (const char* word : resultWords)
      if (collected.find(word) != std::string_view::npos) {
        found = word;
        break;
      }
  }
  if (!found) found = resultWords[1];
  std::size_t n = std::strlen(found) - 2;
  std::memcpy(buffer, found, n);
  buffer[n] = 0;
  return std::strstr(buffer, "ERROR") ? -1 : 0;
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
