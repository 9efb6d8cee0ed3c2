// Console and log output: time-stamped lines to the screen and the log file,
// raw completions of open lines, the log's start-up header.
#pragma once
#include <string>
#include <string_view>

#include "core/config.h"

namespace kestrun {

// Opens path as the log, for appending (whatever log was open is closed first); false when
// it cannot be opened, and then there is no log.
bool openLog(const char* path);
bool logIsOpen();
// How the log and the call record are written from now on (Charset); CP866 at first.
void setFileCharset(Charset charset);
// Opens the log (LogFile), when one is configured, and writes the start-up header.
void writeLogHeader(const std::string& logFile);
// While on, logMessage writes to the log only (the attempts of a start-up stage but the last).
void setConsoleQuiet(bool quiet);
// One line "%02d:%02d:%02d %s" to the console (unless quiet) and the log.
void logMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Raw writes: the console only, the log only (while open), or both.
void consoleText(const char* text);
void consolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logText(const char* text);
void bothText(const char* text);
// Completes a line left open: text and "\n" on the console, text and "\r\n" in the log.
void completeLine(const char* text);
// "! Ошибка записи в файл PATH: REASON": a file that refused what was written to it (a full
// disk), reported once per file by the caller.
void reportWriteFailure(const char* path, const char* reason);
// Reopens the log by name when SIGUSR1 asked for it (log rotation) and the log stands at the
// start of a line; otherwise that happens before the next line is written.
void reopenLogIfAsked();
// Closes the log if it is open.
void closeLog();
// A message on standard error as "kestrun: TEXT\n" (TEXT in CP866; a leading "! " and its
// line end are left out).
void stderrMessage(const char* cp866);
// The same, formatted, and only when the console is no terminal: for what a new user meets
// before the program is up (the port, the lists), which would otherwise be only in the
// console lines on standard output.
void reportOnStderr(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text as the log and the call record are written: the CP866 bytes themselves, or with
// Charset UTF-8 the same in UTF-8 with LF line ends.
std::string textForFile(std::string_view cp866);

}  // namespace kestrun
