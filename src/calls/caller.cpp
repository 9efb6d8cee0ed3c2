// The Caller line and the identification of an answered call.
#include "calls/caller.h"

#include <cstdio>

#include "core/console.h"
#include "core/screen.h"
#include "platform/platform.h"

namespace kestrun {

namespace {

constexpr int kSpeakerHz = 1880;

// The number and the category just printed after the 17-character prefix: columns 18..26
// and 32 of the cursor's row.
void highlightNumber(bool on) {
  markCells(18, 26, on);
  markCells(32, 32, on);
}

}  // namespace

void showCallerNumber(const CallerNumber& number, int digits, bool debug, bool click) {
  if (debug) bothText(number.debug);
  char line[160];
  callerLine(number, digits, line, sizeof line);
  if (number.found && click) platform->speakerOn(kSpeakerHz);
  bothText(line);
  if (number.found) {
    delayMs(10);
    platform->speakerOff();
    highlightNumber(true);
  }
  bothText("\r\n");
  highlightNumber(false);
}

void attachCallerReport(CallerNumber* number, const CallerReport& report) {
  std::snprintf(number->reported, sizeof number->reported, "%s", report.number);
  number->reportedAbsent = report.absent;
  std::snprintf(number->reportedName, sizeof number->reportedName, "%s", report.name);
}

CallerId identifyCaller(ModemLink& link, CallerIdParts* parts, gsm codec, const CallerReport* report) {
  const Settings& s = link.settings();
  CallerId id{CallerIdEnd::GoOn, hearCallerNumber(link, parts, codec, report ? report->number : "")};
  if (report) attachCallerReport(&id.number, *report);
  showCallerNumber(id.number, s.Digits, s.Debug != 0, (s.Sounds & 1) != 0);
  id.end = endCallerIdReception(link, parts);
  return id;
}

}  // namespace kestrun
