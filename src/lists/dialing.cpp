// Dialling: the autodial step picks the next due entry, dials it and plays its file when
// the called party answers in time; manual dialling reads a number on the top row and hands
// an answered call to the speakerphone. Both follow the call progress with dialNumber.
#include "lists/dialing.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "calls/status.h"
#include "core/config.h"
#include "core/console.h"
#include "core/screen.h"
#include "core/text.h"
#include "lists/diallist.h"
#include "lists/dialmenu.h"
#include "modem/command.h"
#include "modem/serial.h"
#include "platform/platform.h"
#include "voice/playback.h"

char manualNumber[kManualNumberLength + 1];

constexpr int kCommandSize = 64;        // DialPrefix (29) and a number (29)
constexpr int kCountdownOffset = 2;     // the countdown stands two columns after the log line
constexpr int kWaitingColumn = 10;      // where the event loop's waiting text begins
constexpr int kWaitingLength = 39;
constexpr int kTopRowCells = 58;        // cells of the status line taken by the typed number
constexpr int kProgressWaitMs = 100;    // longest sleep while the modem says nothing
constexpr const char* kManualKeys = "0123456789*#@,!tprwTPRW";

static int secondsSince(long startTicks) { return static_cast<int>((clockTicks() - startTicks) / 18); }

void reportDialResult(const char* word, int seconds) {
  char text[64];
  std::snprintf(text, sizeof text, CP866("%s (%d сек.)"), word, seconds);
  completeLine(text);
}

// Puts the modem on hook by dropping DTR for ms, then reports the result.
static int hangUpByDtr(int ms, const char* word, int seconds, int result) {
  dropDtr(serialPort.portBase);
  delayMs(ms);
  raiseDtr(serialPort.portBase);
  reportDialResult(word, seconds);
  delayMs(ms);
  return result;
}

// Until the next second of the countdown, or sooner when a byte or a key comes.
static void waitForNextSecond(long startTicks, int seconds) {
  double nextTicks = static_cast<double>(startTicks) + (seconds + 1) * 18.0;
  int ms = static_cast<int>((nextTicks - clockTicksExact()) * 1000.0 / 18.2) + 1;
  waitForInput(ms < 1 ? 1 : ms > kProgressWaitMs ? kProgressWaitMs : ms);
}

struct ProgressWord {
  const char* word;
  int result;
};
// Searched in this order: the first one found in the reply decides.
constexpr ProgressWord kProgressWords[] = {
    {"NO DIAL TONE", kDialNoDialTone}, {"VCON", kDialVcon},         {"BUSY", kDialBusy},
    {"NO CARRIER", kDialNoCarrier},    {"NO ANSWER", kDialNoAnswer},
};

int dialNumber(const char* command) {
  const int x0 = whereX();
  sendCommand(command);
  const long start = clockTicks();
  char reply[kDialResponseLength];
  int length = 0;
  int shown = -1;
  for (;;) {
    int got = -1;
    uint8_t b;
    if (receiveByte(&b) == 0) {
      got = b;
      // Bytes beyond a full buffer are dropped; what it holds is searched on every pass.
      if (length < kDialResponseLength) reply[length++] = static_cast<char>(b);
    }
    int seconds = secondsSince(start);
    if (seconds != shown) {
      gotoXY(x0 + kCountdownOffset, whereY());
      consolePrintf(CP866("%02d сек.   "), config.DialTime - seconds);
      updateStatusClock(0);
      shown = seconds;
    }
    if (seconds >= config.DialTime) return hangUpByDtr(200, "NO ANSWER", seconds, kDialNoAnswer);
    bool key = platform->keyWaiting();
    if (stopRequested()) return hangUpByDtr(250, "NO CARRIER", seconds, kDialNoCarrier);
    const bool full = length == kDialResponseLength;
    if (got != '\r' && !key && !full) {
      if (got == -1) waitForNextSecond(start, seconds);
      continue;
    }
    if (key) {
      int k = platform->readKey();
      if (k == kKeyEsc) return hangUpByDtr(250, "NO CARRIER", seconds, kDialNoCarrier);
      sendByte(static_cast<uint8_t>(k));  // the modem takes any other key as the end of dialling
      shown = -1;
    }
    gotoXY(x0 + kCountdownOffset, whereY());
    consoleText("        ");
    gotoXY(x0, whereY());
    std::string_view text(reply, static_cast<size_t>(length));
    for (const ProgressWord& w : kProgressWords) {
      if (text.find(w.word) != std::string_view::npos) {
        reportDialResult(w.word, seconds);
        return w.result;
      }
    }
    if (full && got == -1) waitForNextSecond(start, seconds);
  }
}

// The dial command: DialPrefix followed by the number.
static void buildCommand(char (&command)[kCommandSize], const char* number) {
  std::snprintf(command, sizeof command, "%s%s", config.DialPrefix, number);
}

static bool eligible(const DialEntry& e) {
  return ((e.flags & kDialActive) && !(e.flags & kDialHeld)) || (e.flags & kDialImmediate);
}

int runAutodialStep() {
  evaluateSchedule();
  const int count = dialList.count;
  if (count == 0) return 0;
  int from = autodialCursor >= 0 && autodialCursor < count ? autodialCursor : 0;
  int index = -1;
  for (int k = 0; k < count && index < 0; ++k)
    if (eligible(*dialList.entries[(from + k) % count])) index = (from + k) % count;
  if (index < 0) return 0;
  DialEntry& e = *dialList.entries[index];

  char command[kCommandSize];
  buildCommand(command, e.phone);
  gotoXY(kWaitingColumn, whereY());
  consolePrintf("%*s", kWaitingLength, "");  // the waiting text and the countdown
  gotoXY(1, whereY());
  logMessage(CP866("* Вызов %s (%s)  "), e.name, e.phone);

  const double dialledAt = clockTicksExact();
  int result = dialNumber(command);
  if (result == kDialVcon) {
    if (clockTicksExact() < dialledAt + config.VCONIgnoreTime * 18.2) {
      if (playFile(e.file) == 0) {
        // The call counts: a period starts again now, the entry rests until its window
        // closes (or the operator clears it), an immediate mark is used up.
        if (e.flags & kDialPeriodic) {
          DateTime now = localTime();
          e.end.hour = static_cast<uint8_t>(now.hour);
          e.end.minute = static_cast<uint8_t>(now.minute);
        }
        bool immediateOnly = (e.flags & kDialImmediate) && !(e.flags & kDialActive);
        if (!immediateOnly) e.flags |= kDialHeld;
        e.flags &= static_cast<uint8_t>(~kDialImmediate);
      }
    } else {
      logMessage("%s", CP866("* Попытка дозвона не защитывается\r\n"));
    }
  }
  int rc = 0;
  if (result == kDialVcon || result == kDialNoCarrier || result == kDialNoAnswer) {
    delayMs(100);
    sendCommand("ATH0");
    delayMs(100);
    rc = 1;
  }
  evaluateSchedule();
  autodialCursor = (index + 1) % count;
  return rc;
}

static void blankTopCell(int col) { putCell(col, 1, ' ', getCell(col, 1).attr); }

// Waits for a key; -1 when the program is asked to stop.
static int waitKey() {
  while (!platform->keyWaiting()) {
    if (stopRequested()) return -1;
    waitForInput(kProgressWaitMs);
  }
  return platform->readKey();
}

int manualDial() {
  const int cursorX = whereX(), cursorY = whereY();
  for (int col = 1; col <= kTopRowCells; ++col) blankTopCell(col);
  // The number offered again is printed in the console's colours; keys typed later go
  // into the cells and keep the colours those cells have.
  gotoXY(1, 1);
  consoleText(manualNumber);
  presentScreen();
  for (;;) {
    int key = waitKey();
    if (key == kKeyEsc || key < 0) {
      gotoXY(cursorX, cursorY);
      return 0;
    }
    int length = static_cast<int>(std::strlen(manualNumber));
    if (key == 0) {
      platform->readKey();  // an arrow or function key types nothing
    } else if (key == kKeyBackspace) {
      if (length > 0) manualNumber[--length] = 0;
    } else if (key != kKeyEnter && std::strchr(kManualKeys, key) && length < kManualNumberLength) {
      manualNumber[length] = static_cast<char>(key);
      manualNumber[++length] = 0;
      putCell(length, 1, static_cast<uint8_t>(key), getCell(length, 1).attr);
    }
    gotoXY(length + 1, 1);
    blankTopCell(length + 1);
    presentScreen();
    if (key == kKeyEnter) break;
  }
  char command[kCommandSize];
  buildCommand(command, manualNumber);
  gotoXY(cursorX, cursorY);
  logMessage(CP866("+ Набор номера %-15s "), manualNumber);
  if (dialNumber(command) == kDialVcon) {
    speakerPhoneMode();
    completeLine("");
  }
  delayMs(50);
  sendCommand("ATH0");
  return 1;
}
