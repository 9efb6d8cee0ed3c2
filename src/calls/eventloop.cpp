// The waiting state of Kestrun and the answering of a call. One pass of the poll takes at
// most one modem byte; when a pass finds nothing it sleeps until the next thing to show
// (spinner, clock, countdown) or, with nobody watching the screen, until the next thing that
// can happen (a ring, a key, the autodial step, a stop).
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
#include "modem/dialect.h"
#include "modem/serial.h"
#include "platform/platform.h"
#include "voice/playback.h"
#include "voice/recording.h"
#include "voice/voicestream.h"

constexpr uint64_t kSpinnerStepUs = 250000;  // the spinner turns four times a second
constexpr uint64_t kRingToneUs = ticksToUs(15);   // the ring signal's tone
constexpr uint64_t kRingPauseUs = ticksToUs(55);  // and the silence after it
constexpr int kWaitingColumn = 10;
constexpr int kWaitingCells = 39;  // the waiting text and the countdown after it
constexpr int kCountdownColumn = 41;
constexpr int kNameColumn = 19;  // after the time stamp and "# Звонит "
constexpr int kNameCells = 55;

static void atColumn(int column) { gotoXY(column, whereY()); }

static void printWaiting() {
  atColumn(kWaitingColumn);
  consoleText(CP866("Ожидание звонка или события"));
}

// Blanks the waiting text and the countdown and leaves the cursor in column 1.
static void clearWaitingLine() {
  atColumn(kWaitingColumn);
  consolePrintf("%*s", kWaitingCells, "");
  atColumn(1);
}

static void tickStatusClock() { updateStatusClock(0); }

CallerKey callerKeyFrom(const CallerNumber& number) {
  CallerKey key{};
  std::memcpy(key.data(), number.digits, 7);
  key[7] = number.category;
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

RingWait waitKeyOrBusy(uint64_t durationUs, int key, BusyWatch* busy) {
  const uint64_t deadline = nowUs() + durationUs;
  VoiceStreamReader reader = newVoiceStreamReader();
  BusyWatch own{};
  if (!busy) busy = &own;
  for (;;) {
    if (nowUs() >= deadline) return RingWait::TimeUp;
    if (stopRequested()) return RingWait::Stop;
    if (platform->keyWaiting()) {
      int k = readKeyCode();
      if (k == key) return RingWait::Key;
      if (k == kKeyEnter) {
        completeLine("");
        speakerPhoneMode();
        return RingWait::Speakerphone;
      }
      continue;  // any other key is ignored
    }
    uint8_t b;
    if (receiveByte(&b) == 0) {
      VoiceEvent event = feedVoiceByte(&reader, b);
      // The modem heard the busy tone: the caller is gone.
      if (event.kind == kVoiceCode && event.code == 'b' && busyConfirmed(busy)) {
        bothText("     BUSY");
        return RingWait::Busy;
      }
      continue;
    }
    if (portLost()) return RingWait::PortLost;
    waitEvent(deadline);
  }
}

// One ring emulation: its end and how the last wait ended.
struct RingEmulation {
  uint64_t endUs;
  RingWait how;
  BusyWatch busy;  // busy reports count across the tones and pauses
};

RingWait emulateRingSignal() {
  logMessage("%s", CP866("* Эмуляция сигнала \"вызов\""));
  RingEmulation r{nowUs() + (config.RingbackTime > 0 ? static_cast<uint64_t>(config.RingbackTime) * 1000000u : 0),
                  RingWait::TimeUp, BusyWatch{}};
  while (!platform->keyWaiting() && !stopRequested() && !portLost()) {
    if (nowUs() >= r.endUs) break;
    if (config.Sounds & 2) platform->speakerOn(425);
    sendCommand(config.RingbackSound);
    r.how = waitKeyOrBusy(kRingToneUs, kKeyEsc, &r.busy);
    if (r.how != RingWait::TimeUp) {
      platform->speakerOff();
      delayMs(730);
      break;
    }
    platform->speakerOff();
    r.how = waitKeyOrBusy(kRingPauseUs, kKeyEsc, &r.busy);
    if (r.how != RingWait::TimeUp) break;
  }
  if (r.how == RingWait::TimeUp && stopRequested()) r.how = RingWait::Stop;
  else if (r.how == RingWait::TimeUp && portLost()) r.how = RingWait::PortLost;
  else if (r.how == RingWait::TimeUp && platform->keyWaiting()) r.how = RingWait::Key;
  completeLine("");
  return r.how;
}

// Marks the caller's name, which the last console line shows from kNameColumn on.
static void highlightName(int row) {
  for (int c = kNameColumn; c < kNameColumn + kNameCells; ++c) {
    ScreenCell cell = getCell(c, row);
    setAttr(c, row, static_cast<uint8_t>(cell.attr | 0x08));
  }
  presentScreen();
}

static void emit(const CallSession& session, const LineEvent& event) {
  if (session.events.onEvent) session.events.onEvent(session.events.context, event);
}

static LineEvent newEvent(EventKind kind, const DateTime& time) {
  LineEvent e{};
  e.kind = kind;
  e.time = time;
  std::snprintf(e.port, sizeof e.port, "%s", portDevice());
  return e;
}

// The caller's facts of a call record: the number as shown, the category, the list's name.
static void describeCaller(LineEvent* e, const CallerNumber& number, const char* name) {
  if (number.found) {
    char identity[kCallerIdSize];
    callerIdentity(number, identity, sizeof identity);
    std::snprintf(e->caller, sizeof e->caller, "%.9s", identity);
    e->category = number.category;
  }
  if (name) std::snprintf(e->name, sizeof e->name, "%s", name);
}

// How a call ended, from the step that ended it (a step that lets the call go on leaves it).
static CallEnd endOfPlaying(PlayEnd end, CallEnd sofar) {
  switch (end) {
    case PlayEnd::Speakerphone: return CallEnd::speakerphone;
    case PlayEnd::Refused:
    case PlayEnd::PortLost: return CallEnd::modemFailed;
    default: return sofar;
  }
}

static CallEnd endOfRecording(RecordEnd end) {
  switch (end) {
    case RecordEnd::Interrupted: return CallEnd::interrupted;
    case RecordEnd::LineEvent: return CallEnd::hungUp;
    case RecordEnd::Speakerphone: return CallEnd::speakerphone;
    case RecordEnd::Mailbox: return CallEnd::mailbox;
    case RecordEnd::Refused:
    case RecordEnd::ModemGone:
    case RecordEnd::PortLost: return CallEnd::modemFailed;
    case RecordEnd::TimeLimit:
    case RecordEnd::WriteFailed:  // reported; the call went on as after the time limit
    case RecordEnd::NoFile:
    case RecordEnd::NoMemory: break;
  }
  return CallEnd::done;
}

static CallEnd endOfRingSignal(RingWait end) {
  switch (end) {
    case RingWait::Key:
    case RingWait::Stop: return CallEnd::interrupted;
    case RingWait::Speakerphone: return CallEnd::speakerphone;
    case RingWait::Busy: return CallEnd::hungUp;
    case RingWait::PortLost: return CallEnd::modemFailed;
    case RingWait::TimeUp: break;
  }
  return CallEnd::done;
}

// Takes the call after the last ring: identity, lists, record, greeting, message, ring
// signal, then hangs up; the modem is set up again afterwards. The call's event (and its
// message's) is handed on once the line is hung up.
static LoopEnd answerCall(CallSession* session, gsm codec, const char* reported) {
  const int mode = session->mode;
  LineEvent call = newEvent(EventKind::Call, localTime());
  call.end = CallEnd::done;
  const CallLists& lists = *session->lists;
  delayMs(20);
  platform->speakerOff();
  gotoXY(1, whereY());
  int goOn = 1;
  CallerNumber number{};
  if (!(mode & 1)) {
    sendCommand(config.Answer[0]);
    delayMs(50);
    if (reported[0]) {
      // The modem's caller ID costs no request: shown, looked up and recorded as a number.
      number = reportedCallerNumber(reported);
      showCallerNumber(number, config.Digits, false, (config.Sounds & 1) != 0);
    }
  } else {
    call.requestMethod = config.RequestMethod;
    CallerId id = requestCallerId(codec, reported);
    goOn = id.end == CallerIdEnd::GoOn;
    if (!goOn) call.end = CallEnd::modemFailed;
    number = id.number;
  }

  int phoneIndex = -1;
  if (number.found) {
    CallerKey key = callerKeyFrom(number);
    phoneIndex = findPhoneEntry(lists.phones, key);
    if (phoneIndex >= 0) {
      // Console output stands on the bottom row and scrolls up: after the message its
      // line is the one above the cursor's row now.
      int row = screen.cursorRow - 1;
      logMessage(CP866("# Звонит %s\r\n"), lists.phones.entries[phoneIndex].name);
      highlightName(row);
    }
    if (isBlacklisted(lists.black, key) == 1) {
      logMessage("%s", CP866("# Номер содержится в \"черном\" списке\r\n"));
      goOn = 0;
      call.blacklisted = true;
      call.end = CallEnd::refused;
    }
  }

  const char* name = phoneIndex >= 0 ? lists.phones.entries[phoneIndex].name : nullptr;
  describeCaller(&call, number, name);
  writeCallRecord(mode, number, name);
  if ((mode & 2) && goOn) {
    PlayEnd played = playFile(config.AnswerFile);
    if (played == PlayEnd::NoMemory) return LoopEnd::NoMemory;  // the program ends
    call.end = endOfPlaying(played, call.end);
    if (!callGoesOn(played)) goOn = 0;
  }
  RecordedMessage message{};
  if ((mode & 4) && goOn) {
    RecordEnd recorded = recordMessage((mode & 8) != 0, &message);
    if (recorded == RecordEnd::NoMemory) return LoopEnd::NoMemory;  // the program ends
    call.end = endOfRecording(recorded);
    if (!callGoesOn(recorded)) goOn = 0;
  }
  if (goOn && (mode & 8)) call.end = endOfRingSignal(emulateRingSignal());
  if (stopRequested() && call.end == CallEnd::done) call.end = CallEnd::interrupted;

  discardKeys();
  delayMs(80);
  sendCommand("ATH0");
  emit(*session, call);
  if (message.kept) {
    LineEvent m = call;
    m.kind = EventKind::Message;
    m.time = message.started;
    std::snprintf(m.messagePath, sizeof m.messagePath, "%s", message.path);
    m.seconds = message.seconds;
    emit(*session, m);
  }
  return LoopEnd::SetUpAgain;
}

// State of one run of the event loop.
struct LoopState {
  CallSession* session;   // what lasts from one run to the next
  std::array<char, kLineBufferSize> line;  // modem bytes since the last line end
  int lineLength;
  int rings;              // rings counted for the current call
  uint64_t lastRingUs;    // clock of the last counted ring
  long countdownStart;    // ticks
  int countdownShown;     // -1: none shown yet
  char reported[21];      // the caller-ID report (NMBR) of the ringing call, or empty
  uint64_t reportedUs;    // clock of that report
  int spinnerIndex;
  uint64_t nextSpinnerUs;
  uint64_t upkeepUs;      // when the app's upkeep wants to run next
};

static bool lineHasRing(const LoopState& s) {
  return std::string_view(s.line.data(), static_cast<size_t>(s.lineLength)).find("RING") !=
         std::string_view::npos;
}

static void setLine(LoopState& s, const char* text) {
  s.lineLength = static_cast<int>(std::strlen(text));
  std::memcpy(s.line.data(), text, static_cast<size_t>(s.lineLength));
}

// A dial attempt's event, once the attempt is over.
static void emitDial(const CallSession& session, const DialAttempt& attempt) {
  if (!attempt.made) return;
  LineEvent e = newEvent(EventKind::Dial, attempt.time);
  e.entry = attempt.entry;
  std::snprintf(e.number, sizeof e.number, "%s", attempt.number);
  std::snprintf(e.result, sizeof e.result, "%s", dialResultWord(attempt.result));
  e.dialSeconds = attempt.seconds;
  emit(session, e);
}

// The autodial step: the waiting line is cleared before a call is announced on it.
static DialEnd autodialStep(CallSession* session) {
  int index = nextAutodialEntry(session->dial, &session->lists->dial);
  if (index < 0) return DialEnd::LineKept;
  clearWaitingLine();
  DialAttempt attempt{};
  DialEnd end = dialAutodialEntry(&session->dial, &session->lists->dial, index, tickStatusClock, &attempt);
  if (end == DialEnd::NoMemory) return end;  // the program ends
  emitDial(*session, attempt);
  return end;
}

// One pass of the countdown: HungUp when an autodial step dialled and hung up (NoMemory when
// it could not play its file), else LineKept.
static DialEnd countdownPass(LoopState& s) {
  if (config.CallCircle == 0) return DialEnd::LineKept;
  int elapsed = static_cast<int>((clockTicks() - s.countdownStart) / 18);
  if (elapsed == s.countdownShown) return DialEnd::LineKept;
  atColumn(kCountdownColumn);
  consolePrintf(CP866("%02d сек.  "), config.CallCircle - elapsed);
  if (elapsed >= config.CallCircle) {
    const DialEnd dialled = autodialStep(s.session);
    if (dialled != DialEnd::LineKept) return dialled;
    s.countdownStart = clockTicks();
    printWaiting();
    drawStatusLine(s.session->mode);
  }
  s.countdownShown = elapsed;
  return DialEnd::LineKept;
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

// When the waiting loop has something to do by itself: the spinner's next turn and the
// countdown's next second while the screen is watched; otherwise only the autodial step.
static uint64_t nextWakeUs(const LoopState& s, bool watched) {
  uint64_t wake = watched ? s.nextSpinnerUs : kNoDeadline;
  if (config.CallCircle != 0) {
    // A value not shown yet (the count has just started again) is due at once.
    if (static_cast<int>((clockTicks() - s.countdownStart) / 18) != s.countdownShown) return nowUs();
    long nextTick = s.countdownStart + 18L * (watched ? s.countdownShown + 1 : config.CallCircle);
    uint64_t next = tickStartUs(nextTick);
    if (next < wake) wake = next;
  }
  return wake;
}

// The app's upkeep when it is due; its report lines take the place of the waiting text for
// a moment (the countdown is drawn again, not started again).
static void upkeepPass(LoopState& s) {
  const EventHandler& h = s.session->events;
  if (!h.upkeep) s.upkeepUs = kNoDeadline;
  if (nowUs() < s.upkeepUs) return;
  bool report = false;
  uint64_t delay = h.upkeep(h.context, &report);
  s.upkeepUs = delay == kNoDeadline ? kNoDeadline : nowUs() + delay;
  if (!report || !h.report) return;
  clearWaitingLine();
  h.report(h.context);
  printWaiting();
  s.countdownShown = -1;
  drawStatusLine(s.session->mode);
}

// The operator's key: true when it ends the loop, as *end says; false to go on waiting.
static bool handleKey(LoopState& s, int key, LoopEnd* end) {
  switch (key) {
    case 'a':
    case 'A':
      setLine(s, "RING");
      s.rings = config.Rings - 1;
      s.lastRingUs = nowUs();
      return false;
    case kKeyEsc:
      *end = LoopEnd::Quit;
      return true;
    case 'd':
    case 'D': {
      DialAttempt attempt{};
      DialEnd dialled = manualDial(&s.session->dial, tickStatusClock, &attempt);
      emitDial(*s.session, attempt);
      if (dialled == DialEnd::HungUp) {
        delayMs(50);
        *end = LoopEnd::SetUpAgain;
        return true;
      }
      drawStatusLine(s.session->mode);
      return false;
    }
    case 'l':
    case 'L':
      if (config.CallCircle != 0)
        s.session->dial.autodialCursor = showAutodialMenu(&s.session->lists->dial, s.session->dial.autodialCursor);
      drawStatusLine(s.session->mode);
      return false;
    case kKeyTab:
      showHelpBox();
      return false;
    case ' ': {
      const DialEnd dialled = autodialStep(s.session);
      if (dialled != DialEnd::LineKept) {
        *end = dialled == DialEnd::NoMemory ? LoopEnd::NoMemory : LoopEnd::SetUpAgain;
        return true;
      }
      drawStatusLine(s.session->mode);
      s.countdownStart = clockTicks();
      return false;
    }
    case 's':
    case 'S':
      speakerPhoneMode();
      completeLine("");
      delayMs(75);
      sendCommand("ATH0");
      *end = LoopEnd::SetUpAgain;
      return true;
    default:
      if (key >= kExtendedKey + kScanF1 && key <= kExtendedKey + kScanF4) {
        s.session->mode = static_cast<int16_t>(s.session->mode ^ (1 << (kScanF4 - (key - kExtendedKey))));
        drawStatusLine(s.session->mode);
      }
      return false;
  }
}

// Counts a ring when the line holds one, as of atUs (when the modem reported it): 1 when it
// was the ring to answer on.
static int ringPass(LoopState& s, uint64_t atUs) {
  if (!lineHasRing(s)) return 0;
  if (atUs - s.lastRingUs > kRingLapseUs) s.rings = 0;
  // A report long before the first ring was another call's (some lines send it before the
  // first ring, most between the first and the second).
  if (s.rings == 0 && atUs - s.reportedUs > kRingLapseUs) s.reported[0] = 0;
  if (s.rings == 0) logMessage("%s", CP866("* Обнаружен входящий звонок\r\n"));
  char text[64];
  std::snprintf(text, sizeof text, "         RING %d of %d", s.rings + 1, config.Rings);
  completeLine(text);
  drawStatusLine(s.session->mode);
  s.lastRingUs = atUs;
  ++s.rings;
  if (s.rings == config.Rings) return 1;
  if (config.Sounds & 0x10) beepRing(5);
  return 0;
}

// A ring the modem reported while a command had the line (the modem being set up again, a
// dial command going out), when it is recent enough to belong to a call still ringing.
static bool heardRing(uint64_t* atUs) {
  const uint64_t now = nowUs();
  return takeHeardRing(now > kRingLapseUs ? now - kRingLapseUs : 0, atUs);
}

static LoopEnd waitAndAnswer(CallSession* session, gsm codec) {
  discardKeys();
  LoopState s{};
  s.session = session;
  s.rings = 0;
  s.lastRingUs = 0;
  s.nextSpinnerUs = nowUs();
  const bool watched = screenWatched();
  printWaiting();
  for (;;) {
    s.countdownStart = clockTicks();
    s.countdownShown = -1;
    s.lineLength = 0;
    s.upkeepUs = nowUs();  // after every line and key: an event may have started a hook
    presentScreen();

    bool lineDone = false;
    bool stop = false;
    uint64_t ringAt = 0;  // when the ring a line reports came; 0: as the line ends
    while (!lineDone && !platform->keyWaiting()) {
      if ((stop = stopRequested())) break;  // asked to end from outside: leave as with ESC
      upkeepPass(s);
      const DialEnd dialled = countdownPass(s);
      if (dialled != DialEnd::LineKept) return dialled == DialEnd::NoMemory ? LoopEnd::NoMemory : LoopEnd::SetUpAgain;
      if (watched) spinnerPass(s);
      if (s.lineLength == 0 && heardRing(&ringAt)) {
        setLine(s, "RING");
        break;
      }
      uint8_t b;
      if (receiveByte(&b) == 0) {
        s.line[static_cast<size_t>(s.lineLength++)] = static_cast<char>(b);
        lineDone = b == '\r' || s.lineLength == kLineBufferSize;
      } else {
        if (portLost()) {
          clearWaitingLine();
          return LoopEnd::PortLost;
        }
        // Unwatched, no spinner turns to bring the cursor back to column 1, where whatever
        // happens during the wait is reported.
        if (!watched) atColumn(1);
        uint64_t wake = nextWakeUs(s, watched);
        waitEvent(wake < s.upkeepUs ? wake : s.upkeepUs);
      }
    }
    clearWaitingLine();
    if (stop) return LoopEnd::Quit;

    LoopEnd end;
    if (platform->keyWaiting() && handleKey(s, readKeyCode(), &end)) return end;
    if (callerIdReport(std::string_view(s.line.data(), static_cast<size_t>(s.lineLength)), s.reported,
                       sizeof s.reported))
      s.reportedUs = nowUs();
    if (ringPass(s, ringAt != 0 ? ringAt : nowUs())) {
      if (session->refreshLists) session->refreshLists(session->listsContext, session->lists);
      return answerCall(session, codec, s.reported);
    }
    printWaiting();
  }
}

LoopEnd runEventLoop(CallSession* session, gsm codec) {
  LoopEnd end = waitAndAnswer(session, codec);
  // The loop is left after its last command (the hang-up): what rang before that belonged
  // to the call just ended, not to one that may ring while the modem is set up again.
  forgetHeardRings();
  return end;
}
