// Console and log output. Console text goes into the screen model at the cursor;
// the log is a byte file appended across runs.
#include "core/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/screen.h"
#include "core/text.h"
#include "platform/platform.h"

namespace kestrun {

namespace {

// The console's side beside the screen: the log file and how lines go to it. The one
// console of the program, as the screen is its one screen.
struct Console {
  int logFile = kNoFile;          // the log, open for appending
  char logPath[1024] = {};        // its name, for reopening it after log rotation
  bool logAtLineStart = true;     // the last byte written to the log ended a line
  bool reopenPending = false;     // asked to reopen the log; done at the next line start
  bool quiet = false;             // lines go to the log only
  bool heldCr = false;            // a CR that ended the last write of a UTF-8 log, waiting for its LF
  Charset fileCharset = Charset::Cp866;  // of the log and the call record
  bool writeFailed = false;       // a write to this log failed: said once, never again for it
  bool failurePending = false;    // ...and waits for a line end to be said
  std::string failureReason;      // the system's reason
};
Console console;

}  // namespace

static const char* const monthNames[13] = {"",    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool openLog(const char* path) {
  closeLog();
  console.heldCr = false;
  int file = fileOpen(path, FileMode::Append);
  if (file < 0) return false;
  console.logFile = file;
  std::snprintf(console.logPath, sizeof console.logPath, "%s", path);
  console.logAtLineStart = true;
  console.writeFailed = console.failurePending = false;
  return true;
}

// A log that refuses a write (a full disk) loses that line; the console and standard error
// say so once, at the next line end, since the console may be in the middle of a line.
static void writeLogBytes(const char* text) {
  std::string reason;
  if (fileWrite(console.logFile, text, std::strlen(text), &reason) || console.writeFailed) return;
  console.writeFailed = console.failurePending = true;
  console.failureReason = reason;
}

static void sayLogWriteFailure() {
  console.failurePending = false;
  char message[1200];
  std::snprintf(message, sizeof message, CP866("! Ошибка записи в файл %s: %s\r\n"), console.logPath,
                console.failureReason.c_str());
  DateTime now = localTime();
  char line[1220];
  std::snprintf(line, sizeof line, "%02d:%02d:%02d %s", now.hour, now.minute, now.second, message);
  if (!console.quiet) consoleText(line);
  if (!consoleIsTerminal()) stderrMessage(message);
}

// After log rotation (the file renamed, SIGUSR1) the log is opened again by name, but only
// between two lines: a line begun in the old file ends there, and nothing is lost.
void reopenLogIfAsked() {
  if (reopenRequested()) console.reopenPending = true;
  if (!console.reopenPending || !console.logAtLineStart || console.logFile < 0) return;
  console.reopenPending = false;
  int file = fileOpen(console.logPath, FileMode::Append);
  if (file < 0) {
    // The old file goes on taking the lines rather than none taking them, and says why (the
    // console may be in the middle of a line just now).
    DateTime now = localTime();
    char line[1100];
    std::snprintf(line, sizeof line, CP866("%02d:%02d:%02d ! Невозможно открыть файл %s\r\n"), now.hour,
                  now.minute, now.second, console.logPath);
    writeLogBytes(textForFile(line).c_str());
    return;
  }
  fileClose(console.logFile);
  console.logFile = file;
  console.writeFailed = console.failurePending = false;
}

bool logIsOpen() { return console.logFile >= 0; }

void setConsoleQuiet(bool quiet) { console.quiet = quiet; }

void setFileCharset(Charset charset) { console.fileCharset = charset; }

void writeLogHeader(const std::string& logFile) {
  if (logFile.empty()) return;
  openLog(logFile.c_str());
  DateTime now = localTime();
  int month = now.month >= 1 && now.month <= 12 ? now.month : 1;
  char header[128];
  std::snprintf(header, sizeof header,
                "\r\n\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4[%02d %s %04d, %02d:%02d:%02d]"
                "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
                "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
                "\xC4\xC4\xC4\r\n",
                now.day, monthNames[month], now.year, now.hour, now.minute, now.second);
  logText(header);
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
  if (!console.quiet) consoleText(line);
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

void stderrMessage(const char* cp866) {
  std::string_view t(cp866);
  if (t.substr(0, 2) == "! ") t.remove_prefix(2);
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.remove_suffix(1);
  writeStderr("kestrun: " + kestrun::cp866ToUtf8(t) + "\n");
}

void reportOnStderr(const char* format, ...) {
  if (consoleIsTerminal()) return;
  char text[400];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  stderrMessage(text);
}

std::string textForFile(std::string_view cp866) {
  if (console.fileCharset != Charset::Utf8) return std::string(cp866);
  std::string out;
  for (size_t i = 0; i < cp866.size(); ++i)
    if (!(cp866[i] == '\r' && i + 1 < cp866.size() && cp866[i + 1] == '\n')) out += cp866[i];
  return kestrun::cp866ToUtf8(out);
}

// A line the log cannot take (a full disk) is lost to the log only: the console has it, says
// once that the log refused it, and the program goes on.
void logText(const char* text) {
  if (console.logFile < 0 || !text[0]) return;
  reopenLogIfAsked();
  console.logAtLineStart = text[std::strlen(text) - 1] == '\n';
  if (console.fileCharset != Charset::Utf8) {
    writeLogBytes(text);
  } else {
    std::string_view t(text);
    std::string out;
    if (console.heldCr && t[0] != '\n') out += '\r';
    console.heldCr = false;
    if (t.back() == '\r') {
      console.heldCr = true;
      t.remove_suffix(1);
    }
    out += textForFile(t);
    if (!out.empty()) writeLogBytes(out.c_str());
  }
  if (console.failurePending && console.logAtLineStart) sayLogWriteFailure();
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

void reportWriteFailure(const char* path, const char* reason) {
  logMessage(CP866("! Ошибка записи в файл %s: %s\r\n"), path, reason);
}

void closeLog() {
  if (console.logFile < 0) return;
  if (console.heldCr) writeLogBytes("\r");
  console.heldCr = false;
  fileClose(console.logFile);
  console.logFile = kNoFile;
}

}  // namespace kestrun
