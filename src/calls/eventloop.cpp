// The waiting state of Kestrun and the answering of a call. One pass of the poll takes at
// most one modem byte; when a pass finds nothing it sleeps in waitForInput until the next
// thing to show (spinner, clock, countdown), so a waiting Kestrun uses almost no CPU.
#include "calls/eventloop.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "aon/callerid.h"
#include "calls/status.h"
#include "core/config.h"
#include "core/console.h"
#include "core/screen.h"
#include "core/text.h"
#include "lists/dialing.h"
#include "lists/dialmenu.h"
#include "lists/phonelist.h"
#include "modem/command.h"
#include "modem/serial.h"
#include "platform/platform.h"
#include "voice/playback.h"
#include "voice/recording.h"
#include "voice/voicestream.h"

int currentPhoneIndex = -1;

constexpr uint64_t kSpinnerStepUs = 250000;  // the spinner turns four times a second
constexpr int kWaitingColumn = 10;
constexpr int kCountdownColumn = 41;
constexpr int kNameColumn = 19;  // after the time stamp and "# Звонит "
constexpr int kNameCells = 55;

static void discardKeys() {
  while (platform->keyWaiting()) platform->readKey();
}

// Reads one key; an extended key comes back as 0x100 + its scan code.
static int readKeyCode() {
  int key = platform->readKey();
  if (key == 0) return 0x100 + platform->readKey();
  return key;
}

static void atColumn(int column) { gotoXY(column, whereY()); }

static void printWaiting() {
  atColumn(kWaitingColumn);
  consoleText(CP866("Ожидание звонка или события"));
}

CallerKey callerKeyFrom(const char* identity) {
  constexpr int positions[8] = {0, 1, 2, 4, 5, 7, 8, 10};
  size_t length = std::strlen(identity);
  CallerKey key{};
  for (int i = 0; i < 8; ++i)
    key[i] = static_cast<size_t>(positions[i]) < length ? identity[positions[i]] : 0;
  return key;
}

void beepRing(int n) {
  for (int i = 0; i < n; ++i) {
    platform->speakerOn(440);
    delayMs(50);
    platform->speakerOn(880);
    delayMs(50);
  }
  platform->speakerOff();
}

int waitKeyOrBusy(int ticks, int key) {
  const double deadline = clockTicksExact() + ticks;
  uint8_t previous = 0;
  for (;;) {
    double now = clockTicksExact();
    if (now >= deadline) return 0;
    if (stopRequested()) return 1;
    bool busy = false;
    if (platform->keyWaiting()) {
      int k = readKeyCode();
      if (k == key) return 1;
      if (k == kKeyEnter) {
        completeLine("");
        speakerPhoneMode();
        return 1;
      }
      continue;  // any other key is ignored
    }
    uint8_t b;
    if (receiveByte(&b) == 0) {
      if (previous == kVoiceDle && b == 'b') {  // the modem heard the busy tone: the caller is gone
        bothText("     BUSY");
        return 1;
      }
      previous = b;
      busy = true;
    }
    if (!busy) {
      int ms = static_cast<int>((deadline - now) * 1000.0 / 18.2) + 1;
      waitForInput(ms < 50 ? ms : 50);
    }
  }
}

void emulateRingSignal() {
  logMessage("%s", CP866("* Эмуляция сигнала \"вызов\""));
  const double end = clockTicksExact() + config.RingbackTime * 18.2;
  while (!platform->keyWaiting() && !stopRequested()) {
    if (clockTicksExact() >= end) break;
    if (config.Sounds & 2) platform->speakerOn(425);
    sendCommand(config.RingbackSound);
    if (waitKeyOrBusy(15, kKeyEsc)) {
      platform->speakerOff();
      delayMs(730);
      break;
    }
    platform->speakerOff();
    if (waitKeyOrBusy(55, kKeyEsc)) break;
  }
  completeLine("");
}

// Marks the caller's name, which the last console line shows from kNameColumn on.
static void highlightName(int row) {
  for (int c = kNameColumn; c < kNameColumn + kNameCells; ++c) {
    ScreenCell cell = getCell(c, row);
    setAttr(c, row, static_cast<uint8_t>(cell.attr | 0x08));
  }
  presentScreen();
}

// Takes the call after the last ring: identity, lists, record, greeting, message, ring
// signal, then hangs up. Always 1: the modem is set up again afterwards.
static int answerCall() {
  delayMs(20);
  platform->speakerOff();
  gotoXY(1, whereY());
  int goOn = 1;
  if (!(config.Mode & 1)) {
    sendCommand(config.Answer[0]);
    delayMs(50);
    std::memset(callerIdText, 0, sizeof callerIdText);
  } else {
    goOn = requestCallerId();
  }

  currentPhoneIndex = -1;
  if (callerIdText[0] != 0) {
    CallerKey key = callerKeyFrom(callerIdText);
    currentPhoneIndex = findPhoneEntry(key);
    if (currentPhoneIndex >= 0) {
      // Console output stands on the bottom row and scrolls up: after the message its
      // line is the one above the cursor's row now.
      int row = screen.cursorRow - 1;
      logMessage(CP866("# Звонит %s\r\n"), phoneList.entries[currentPhoneIndex].name);
      highlightName(row);
    }
    if (isBlacklisted(key) == 1) {
      logMessage("%s", CP866("# Номер содержится в \"черном\" списке\r\n"));
      goOn = 0;
    }
  }

  writeCallRecord();
  if ((config.Mode & 2) && goOn && playFile(config.AnswerFile) != 0) goOn = 0;
  if ((config.Mode & 4) && goOn && recordMessage() != 0) goOn = 0;
  if (goOn && (config.Mode & 8)) emulateRingSignal();

  discardKeys();
  delayMs(80);
  sendCommand("ATH0");
  return 1;
}

// State of one run of the event loop.
struct LoopState {
  std::array<char, kLineBufferSize> line;  // modem bytes since the last line end
  int lineLength;
  int rings;              // rings counted for the current call
  double lastRingTicks;   // clock of the last counted ring
  long countdownStart;    // ticks
  int countdownShown;     // -1: none shown yet
  int spinnerIndex;
  uint64_t nextSpinnerUs;
};

static bool lineHasRing(const LoopState& s) {
  return std::string_view(s.line.data(), static_cast<size_t>(s.lineLength)).find("RING") !=
         std::string_view::npos;
}

static void setLine(LoopState& s, const char* text) {
  s.lineLength = static_cast<int>(std::strlen(text));
  std::memcpy(s.line.data(), text, static_cast<size_t>(s.lineLength));
}

// One pass of the countdown: 1 when an autodial step dialled and hung up.
static int countdownPass(LoopState& s) {
  if (config.CallCircle == 0) return 0;
  int elapsed = static_cast<int>((clockTicks() - s.countdownStart) / 18);
  if (elapsed == s.countdownShown) return 0;
  atColumn(kCountdownColumn);
  consolePrintf(CP866("%02d сек.  "), config.CallCircle - elapsed);
  if (elapsed >= config.CallCircle) {
    if (runAutodialStep() != 0) return 1;
    s.countdownStart = clockTicks();
    printWaiting();
    drawStatusLine();
  }
  s.countdownShown = elapsed;
  return 0;
}

static void spinnerPass(LoopState& s) {
  static constexpr char kSpinner[4] = {'/', '-', '\\', '|'};
  uint64_t now = nowUs();
  if (now < s.nextSpinnerUs) return;
  s.nextSpinnerUs = now + kSpinnerStepUs;
  atColumn(1);
  consolePut(kSpinner[s.spinnerIndex]);
  atColumn(1);
  s.spinnerIndex = (s.spinnerIndex + 1) % 4;
  updateStatusClock(0);
  presentScreen();
}

// Milliseconds the poll may sleep: until the spinner's next turn or the countdown's next
// second, whichever comes first.
static int idleWaitMs(const LoopState& s) {
  uint64_t now = nowUs();
  uint64_t until = s.nextSpinnerUs > now ? s.nextSpinnerUs - now : 0;
  if (config.CallCircle != 0) {
    // A value not shown yet (the count has just started again) is due at once.
    double ticks = clockTicksExact() - static_cast<double>(s.countdownStart);
    double ticksToNext = 0;
    if (static_cast<int>((clockTicks() - s.countdownStart) / 18) == s.countdownShown)
      ticksToNext = (s.countdownShown + 1) * 18.0 - ticks;
    if (ticksToNext < 0) ticksToNext = 0;
    uint64_t us = static_cast<uint64_t>(ticksToNext * 1e6 / 18.2);
    if (us < until) until = us;
  }
  int ms = static_cast<int>(until / 1000) + 1;
  return ms;
}

// Result of the operator's key: -1 go on waiting, otherwise the loop's return value.
static int handleKey(LoopState& s, int key) {
  switch (key) {
    case 'a':
    case 'A':
      setLine(s, "RING");
      s.rings = config.Rings - 1;
      s.lastRingTicks = clockTicksExact();
      return -1;
    case kKeyEsc:
      return 0;
    case 'd':
    case 'D':
      if (manualDial() != 0) {
        delayMs(50);
        return 1;
      }
      drawStatusLine();
      return -1;
    case 'l':
    case 'L':
      if (config.CallCircle != 0) autodialCursor = showAutodialMenu(autodialCursor);
      drawStatusLine();
      return -1;
    case kKeyTab:
      showHelpBox();
      return -1;
    case ' ':
      if (runAutodialStep() != 0) return 1;
      drawStatusLine();
      s.countdownStart = clockTicks();
      return -1;
    case 's':
    case 'S':
      speakerPhoneMode();
      completeLine("");
      delayMs(75);
      sendCommand("ATH0");
      return 1;
    default:
      if (key >= 0x100 + kScanF1 && key <= 0x100 + kScanF4) {
        config.Mode = static_cast<int16_t>(config.Mode ^ (1 << (kScanF4 - (key - 0x100))));
        drawStatusLine();
      }
      return -1;
  }
}

// Counts a ring when the line holds one: 1 when it was the ring to answer on.
static int ringPass(LoopState& s) {
  if (!lineHasRing(s)) return 0;
  if (clockTicksExact() - s.lastRingTicks > kRingLapseTicks) s.rings = 0;
  if (s.rings == 0) logMessage("%s", CP866("* Обнаружен входящий звонок\r\n"));
  char text[64];
  std::snprintf(text, sizeof text, "         RING %d of %d", s.rings + 1, config.Rings);
  completeLine(text);
  drawStatusLine();
  s.lastRingTicks = clockTicksExact();
  ++s.rings;
  if (s.rings == config.Rings) return 1;
  if (config.Sounds & 0x10) beepRing(5);
  return 0;
}

int runEventLoop() {
  discardKeys();
  LoopState s{};
  s.rings = 0;
  s.lastRingTicks = 0;
  s.nextSpinnerUs = nowUs();
  printWaiting();
  for (;;) {
    s.countdownStart = clockTicks();
    s.countdownShown = -1;
    s.lineLength = 0;
    presentScreen();

    bool lineDone = false;
    bool stop = false;
    while (!lineDone && !platform->keyWaiting()) {
      if ((stop = stopRequested())) break;  // asked to end from outside: leave as with ESC
      if (countdownPass(s)) return 1;
      spinnerPass(s);
      uint8_t b;
      if (receiveByte(&b) == 0) {
        s.line[static_cast<size_t>(s.lineLength++)] = static_cast<char>(b);
        lineDone = b == '\r' || s.lineLength == kLineBufferSize;
      } else {
        waitForInput(idleWaitMs(s));
      }
    }
    atColumn(kWaitingColumn);
    consoleText("                                       ");  // 39 blanks
    atColumn(1);
    if (stop) return 0;

    if (platform->keyWaiting()) {
      int rc = handleKey(s, readKeyCode());
      if (rc >= 0) return rc;
    }
    if (ringPass(s)) return answerCall();
    printWaiting();
  }
}
