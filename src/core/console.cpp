// Console and log output. Console text goes into the screen model at the cursor;
// the log is a byte file appended across runs.
#include "core/console.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/screen.h"
#include "platform/platform.h"

FILE* logStream = nullptr;
int logOpen = 0;
int quietConsole = 0;

static const char* const monthNames[13] = {"",    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void writeLogHeader() {
  if (config.LogFile[0] == 0) return;
  logStream = std::fopen(config.LogFile, "ab");
  if (logStream) logOpen = 1;
  DateTime now = localTime();
  int month = now.month >= 1 && now.month <= 12 ? now.month : 1;
  char header[128];
  std::snprintf(header, sizeof header,
                "\r\n\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4[%02d %s %04d, %02d:%02d:%02d]"
                "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
                "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
                "\xC4\xC4\xC4\r\n",
                now.day, monthNames[month], now.year, now.hour, now.minute, now.second);
  if (logOpen) {
    std::fputs(header, logStream);
    std::fflush(logStream);
  }
}

void logMessage(const char* format, ...) {
  // The messages of the program fit in 99 characters; a long configured path may not,
  // so the buffer is larger and anything beyond it is cut.
  char message[400];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  DateTime now = localTime();
  char line[420];
  std::snprintf(line, sizeof line, "%02d:%02d:%02d %s", now.hour, now.minute, now.second, message);
  if (!quietConsole) consoleText(line);
  logText(line);
}

void consoleText(const char* text) {
  consoleWrite(text);
  presentScreen();
}

void consolePrintf(const char* format, ...) {
  char text[400];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  consoleText(text);
}

void logText(const char* text) {
  if (!logOpen) return;
  std::fputs(text, logStream);
  std::fflush(logStream);
}

void bothText(const char* text) {
  consoleText(text);
  logText(text);
}

void completeLine(const char* text) {
  consoleText(text);
  consoleText("\n");
  logText(text);
  logText("\r\n");
}

static ShortageHandler shortageHandler = nullptr;

void setShortageHandler(ShortageHandler handler) { shortageHandler = handler; }

void memoryShortage() {
  if (shortageHandler) shortageHandler();
  std::abort();
}

void closeLog() {
  if (!logOpen) return;
  std::fclose(logStream);
  logStream = nullptr;
  logOpen = 0;
}
