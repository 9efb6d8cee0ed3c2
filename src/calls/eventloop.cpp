// The waiting state of Kestrun and the answering of a call. The loop takes what the link
// reports (a line of the modem, a key, its next wake-up, a stop, the device lost); while
// nothing comes it sleeps until the next thing to show (spinner, clock, countdown) or, with
// nobody watching the screen, until the next thing that can happen (a ring, a key, the
// autodial step, a stop).
#include "calls/eventloop.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "calls/caller.h"
#include "calls/status.h"
#include "core/console.h"
#include "core/screen.h"
#include "core/text.h"
#include "lists/dialing.h"
#include "lists/dialmenu.h"
#include "lists/phonelist.h"
#include "modem/dialect.h"
#include "platform/platform.h"
#include "voice/challenge.h"
#include "voice/playback.h"
#include "voice/recording.h"
#include "voice/voicestream.h"

namespace kestrun {

namespace {

constexpr uint64_t kSpinnerStepUs = toUs(limits::kSpinnerStep);
constexpr uint64_t kRingToneUs = toUs(limits::kRingTone);
constexpr uint64_t kRingPauseUs = toUs(limits::kRingPause);
constexpr int kWaitingColumn = 10;
constexpr int kWaitingCells = 39;  // the waiting text and the countdown after it
constexpr int kCountdownColumn = 41;
constexpr int kNameColumn = 19;  // after the time stamp and "# Звонит "
constexpr int kNameCells = 55;

void atColumn(int column) { gotoXY(column, whereY()); }

void printWaiting() {
  atColumn(kWaitingColumn);
  consoleText(CP866("Ожидание звонка или события"));
}

// Blanks the waiting text and the countdown and leaves the cursor in column 1.
void clearWaitingLine() {
  atColumn(kWaitingColumn);
  consolePrintf("%*s", kWaitingCells, "");
  atColumn(1);
}

}  // namespace

void beepRing(int n) {
  for (int i = 0; i < n; ++i) {
    platform->speakerOn(440);
    delayMs(50);
    platform->speakerOn(880);
    delayMs(50);
  }
  platform->speakerOff();
}

RingWait waitKeyOrBusy(ModemLink& link, uint64_t durationUs, int key, BusyWatch* busy) {
  const uint64_t deadline = nowUs() + durationUs;
  BusyWatch own{};
  if (!busy) busy = &own;
  link.listenVoice();
  for (;;) {
    LinkEvent e = link.next(deadline);
    switch (e.kind) {
      case LinkEventKind::Deadline: return RingWait::TimeUp;
      case LinkEventKind::Stop: return RingWait::Stop;
      case LinkEventKind::Lost: return RingWait::PortLost;
      case LinkEventKind::Key:
        if (e.key == key) return RingWait::Key;
        if (e.key == kKeyEnter) {
          completeLine("");
          speakerPhoneMode(link);
          return RingWait::Speakerphone;
        }
        break;  // any other key is ignored
      case LinkEventKind::Code:
        // The modem heard the busy tone: the caller is gone.
        if (lineEndCode(e.code) && callerGone(busy, link.settings(), e.code)) {
          bothText("     BUSY");
          return RingWait::Busy;
        }
        break;
      default: break;
    }
  }
}

namespace {

// One ring emulation: its end and how the last wait ended.
struct RingEmulation {
  uint64_t endUs;
  RingWait how;
  BusyWatch busy;  // busy reports count across the tones and pauses
};

}  // namespace

RingWait emulateRingSignal(ModemLink& link) {
  const Settings& s = link.settings();
  logMessage("%s", CP866("* Эмуляция сигнала \"вызов\""));
  RingEmulation r{nowUs() + (s.RingbackTime > 0 ? static_cast<uint64_t>(s.RingbackTime) * 1000000u : 0),
                  RingWait::TimeUp, BusyWatch{}};
  while (!platform->keyWaiting() && !stopRequested() && !link.lost()) {
    if (nowUs() >= r.endUs) break;
    if (s.Sounds & 2) platform->speakerOn(425);
    link.command(s.RingbackSound);
    r.how = waitKeyOrBusy(link, kRingToneUs, kKeyEsc, &r.busy);
    if (r.how != RingWait::TimeUp) {
      platform->speakerOff();
      delayMs(730);
      break;
    }
    platform->speakerOff();
    r.how = waitKeyOrBusy(link, kRingPauseUs, kKeyEsc, &r.busy);
    if (r.how != RingWait::TimeUp) break;
  }
  if (r.how == RingWait::TimeUp && stopRequested()) r.how = RingWait::Stop;
  else if (r.how == RingWait::TimeUp && link.lost()) r.how = RingWait::PortLost;
  else if (r.how == RingWait::TimeUp && platform->keyWaiting()) r.how = RingWait::Key;
  completeLine("");
  return r.how;
}

// The port an event names: the device opened, or the simulated line ("sim").
static const char* eventPort(const ModemLink& link) {
  return platform->serialLine ? platform->serialLine : link.device().c_str();
}

LineEvent callEvent(const Call& call, const char* port) {
  LineEvent e{};
  e.kind = EventKind::Call;
  e.time = call.time;
  std::snprintf(e.port, sizeof e.port, "%s", port);
  // The caller's facts of a call record: the number as shown, the category, the list's name.
  if (call.number.found) {
    numberText(call.number.digits, e.caller);
    e.category = call.number.category;
  }
  if (call.name) std::snprintf(e.name, sizeof e.name, "%s", call.name);
  const CallerReport& r = call.report;
  if (r.number[0]) std::snprintf(e.cidNumber, sizeof e.cidNumber, "%s", r.number);
  else if (r.absent) e.cidNumber[0] = r.absent;
  std::snprintf(e.cidName, sizeof e.cidName, "%s", r.name);
  if (r.date[0] || r.time[0]) std::snprintf(e.cidTime, sizeof e.cidTime, "%s %s", r.date, r.time);
  e.blacklisted = call.blacklisted;
  e.requestMethod = call.requestMethod;
  e.end = call.end;
  screenWord(call.screen, e.screen, sizeof e.screen);
  return e;
}

LineEvent messageEvent(const Call& call, const char* port) {
  LineEvent m = callEvent(call, port);
  m.kind = EventKind::Message;
  m.time = call.message.started;
  std::snprintf(m.messagePath, sizeof m.messagePath, "%s", call.message.path);
  m.seconds = call.message.seconds;
  return m;
}

namespace {

void emit(const CallSession& session, const LineEvent& event) {
  if (session.events.onEvent) session.events.onEvent(session.events.context, event);
}

// How a call ended, from the step that ended it (a step that lets the call go on leaves it).
CallEnd endOfPlaying(PlayEnd end, CallEnd sofar) {
  switch (end) {
    case PlayEnd::Speakerphone: return CallEnd::Speakerphone;
    case PlayEnd::Refused:
    case PlayEnd::PortLost: return CallEnd::ModemFailed;
    default: return sofar;
  }
}

CallEnd endOfRecording(RecordEnd end) {
  switch (end) {
    case RecordEnd::Interrupted: return CallEnd::Interrupted;
    case RecordEnd::LineEvent: return CallEnd::HungUp;
    case RecordEnd::Speakerphone: return CallEnd::Speakerphone;
    case RecordEnd::Mailbox: return CallEnd::Mailbox;
    case RecordEnd::Refused:
    case RecordEnd::ModemGone:
    case RecordEnd::PortLost: return CallEnd::ModemFailed;
    case RecordEnd::TimeLimit:
    case RecordEnd::WriteFailed:  // reported; the call went on as after the time limit
    case RecordEnd::NoFile:
    case RecordEnd::NoMemory: break;
  }
  return CallEnd::Done;
}

CallEnd endOfRingSignal(RingWait end) {
  switch (end) {
    case RingWait::Key:
    case RingWait::Stop: return CallEnd::Interrupted;
    case RingWait::Speakerphone: return CallEnd::Speakerphone;
    case RingWait::Busy: return CallEnd::HungUp;
    case RingWait::PortLost: return CallEnd::ModemFailed;
    case RingWait::TimeUp: break;
  }
  return CallEnd::Done;
}

// The caller's name, from the phone list, on a line of its own whose name is marked.
void showCallerName(const char* name) {
  logMessage(CP866("# Звонит %s"), name);
  markCells(kNameColumn, kNameColumn + kNameCells - 1, true);
  completeLine("");
  presentScreen();
}

// Whether the caller of a challenge passed one within ChallengeRemember days: only a whole
// number is looked up ('?' could be anyone's). The journal's memory is the app's.
bool rememberedCaller(const CallSession& session, const Settings& s, const CallerNumber& number) {
  if (s.ChallengeRemember <= 0 || !session.events.passedBefore || !number.found) return false;
  for (char c : number.digits)
    if (c < '0' || c > '9') return false;
  char text[10];
  numberText(number.digits, text);
  return session.events.passedBefore(session.events.context, text, s.ChallengeRemember);
}

// What the challenge's end makes of the call: the action that follows (Mode after a pass,
// ChallengeFail after a failure), or the call's end when it cannot go on.
struct AfterChallenge {
  bool goOn;
  ScreenAction action;
  CallEnd end;  // when !goOn
};
AfterChallenge afterChallenge(const Settings& s, ChallengeEnd end, Screening* screen) {
  switch (end) {
    case ChallengeEnd::Passed:
      screen->outcome = ChallengeOutcome::Passed;
      logMessage("%s", CP866("# Проверка пройдена\r\n"));
      return AfterChallenge{true, ScreenAction::Mode, CallEnd::Done};
    case ChallengeEnd::WrongKey:
    case ChallengeEnd::NoAnswer:
    case ChallengeEnd::HungUp:
      screen->outcome = ChallengeOutcome::Failed;
      logMessage("%s", CP866("# Проверка не пройдена\r\n"));
      // A caller who hung up leaves nobody to record.
      if (end == ChallengeEnd::HungUp) return AfterChallenge{false, ScreenAction::Refuse, CallEnd::HungUp};
      return AfterChallenge{true, s.ChallengeFail, CallEnd::Done};
    case ChallengeEnd::Interrupted: return AfterChallenge{false, ScreenAction::Refuse, CallEnd::Interrupted};
    case ChallengeEnd::Speakerphone: return AfterChallenge{false, ScreenAction::Refuse, CallEnd::Speakerphone};
    case ChallengeEnd::Refused:
    case ChallengeEnd::PortLost:
    case ChallengeEnd::NoMemory: break;
  }
  return AfterChallenge{false, ScreenAction::Refuse, CallEnd::ModemFailed};
}

// Takes the call after the last ring: identity, lists, screening, record, challenge, greeting,
// message, ring signal, then hangs up; the modem is set up again afterwards. The call's event
// (and its message's) is handed on once the line is hung up.
LoopEnd answerCall(ModemLink& link, CallSession* session, gsm codec, const CallerReport& report) {
  const Settings& s = link.settings();
  Call call{};
  call.time = localTime();
  call.mode = session->mode;
  call.report = report;
  call.end = CallEnd::Done;
  const CallLists& lists = *session->lists;
  delayMs(20);
  platform->speakerOff();
  gotoXY(1, whereY());
  bool goOn = true;
  if (!(call.mode & 1)) {
    link.command(s.Answer[0]);
    delayMs(50);
    if (reportHeard(report)) {
      // The modem's caller ID costs no request: shown, looked up and recorded as a number.
      call.number = reportedCallerNumber(report.number);
      attachCallerReport(&call.number, report);
      showCallerNumber(call.number, s.Digits, false, (s.Sounds & 1) != 0);
    }
  } else {
    call.requestMethod = s.RequestMethod;
    CallerId id = identifyCaller(link, session->callerId, codec, &report);
    goOn = id.end == CallerIdEnd::GoOn;
    if (!goOn) call.end = CallEnd::ModemFailed;
    call.number = id.number;
  }

  if (call.number.found) {
    // The seven digits and the category, and the whole number the modem reported.
    CallerKey key = callerKeyFrom(call.number);
    int phoneIndex = findPhoneEntry(lists.phones, key, call.report.number);
    if (phoneIndex >= 0) {
      call.name = lists.phones.entries[phoneIndex].name;
      showCallerName(call.name);
    }
    if (isBlacklisted(lists.black, key, call.report.number) == 1) {
      logMessage("%s", CP866("# Номер содержится в \"черном\" списке\r\n"));
      call.blacklisted = true;
    }
  }

  // Screening: the kind's action. The described handling (every key at its default) shows no
  // verdict; anything else says what is done with the caller.
  call.screen = screenCaller(s, callerKind(call.number, call.report.number, lists.black, lists.phones), call.time);
  ScreenAction action = call.screen.action;
  if (action == ScreenAction::Challenge && rememberedCaller(*session, s, call.number)) {
    call.screen.outcome = ChallengeOutcome::Remembered;
    action = ScreenAction::Mode;
  }
  if (goOn && !screenedAsDescribed(call.screen, call.mode)) {
    char verdict[160];
    verdictLine(call.screen, call.mode, verdict, sizeof verdict);
    logMessage("%s\r\n", verdict);
  }
  if (action == ScreenAction::Refuse) {  // the black list's way (a blacklisted call is not answered further)
    goOn = false;
    call.end = CallEnd::Refused;
  }

  writeCallRecord(s, call.mode, call.number, call.name);
  if (action == ScreenAction::Challenge && goOn) {
    const ChallengeResult challenged = runChallenge(link);
    if (challenged.end == ChallengeEnd::NoMemory) return LoopEnd::NoMemory;  // the program ends
    const AfterChallenge next = afterChallenge(s, challenged.end, &call.screen);
    goOn = next.goOn;
    action = next.action;
    if (!goOn) call.end = next.end;
    if (goOn && action == ScreenAction::Refuse) {
      goOn = false;
      call.end = CallEnd::Refused;
    }
  }
  const CallSteps steps = callSteps(s, action, call.mode, call.screen.quiet);
  if (steps.greeting && goOn) {
    PlayEnd played = playFile(link, s.AnswerFile.c_str());
    if (played == PlayEnd::NoMemory) return LoopEnd::NoMemory;  // the program ends
    call.end = endOfPlaying(played, call.end);
    if (!callGoesOn(played)) goOn = false;
  }
  if (steps.recording && goOn) {
    RecordEnd recorded = recordMessage(link, steps.ringSignal, &call.message);
    if (recorded == RecordEnd::NoMemory) return LoopEnd::NoMemory;  // the program ends
    call.end = endOfRecording(recorded);
    if (!callGoesOn(recorded)) goOn = false;
  }
  if (goOn && steps.ringSignal) call.end = endOfRingSignal(emulateRingSignal(link));
  if (stopRequested() && call.end == CallEnd::Done) call.end = CallEnd::Interrupted;

  discardKeys();
  delayMs(80);
  link.command("ATH0");
  emit(*session, callEvent(call, eventPort(link)));
  if (call.message.kept) emit(*session, messageEvent(call, eventPort(link)));
  return LoopEnd::SetUpAgain;
}

// State of one run of the event loop.
struct LoopState {
  CallSession* session;   // what lasts from one run to the next
  int rings;              // rings counted for the current call
  uint64_t lastRingUs;    // clock of the last counted ring
  long countdownStart;    // ticks
  int countdownShown;     // -1: none shown yet
  CallerReport reported;  // the caller-ID report of the ringing call, as far as it came
  uint64_t reportedUs;    // clock of its last line
  int spinnerIndex;
  uint64_t nextSpinnerUs;
  uint64_t upkeepUs;      // when the app's upkeep wants to run next
};

void tickStatusClock(void* status) { updateStatusClock(static_cast<StatusLine*>(status), 0); }

// A dial attempt's event, once the attempt is over.
void emitDial(const CallSession& session, const DialAttempt& attempt, const char* port) {
  if (!attempt.made) return;
  LineEvent e{};
  e.kind = EventKind::Dial;
  e.time = attempt.time;
  std::snprintf(e.port, sizeof e.port, "%s", port);
  e.entry = attempt.entry;
  std::snprintf(e.number, sizeof e.number, "%s", attempt.number);
  std::snprintf(e.result, sizeof e.result, "%s", dialResultWord(attempt.result));
  e.dialSeconds = attempt.seconds;
  emit(session, e);
}

// The autodial step: the waiting line is cleared before a call is announced on it.
DialEnd autodialStep(ModemLink& link, CallSession* session) {
  int index = nextAutodialEntry(session->dial, &session->lists->dial);
  if (index < 0) return DialEnd::LineKept;
  clearWaitingLine();
  DialAttempt attempt{};
  DialEnd end = dialAutodialEntry(link, &session->dial, &session->lists->dial, index,
                                  SecondHook{tickStatusClock, &session->status}, &attempt);
  if (end == DialEnd::NoMemory) return end;  // the program ends
  emitDial(*session, attempt, eventPort(link));
  return end;
}

// One pass of the countdown: HungUp when an autodial step dialled and hung up (NoMemory when
// it could not play its file), else LineKept.
DialEnd countdownPass(ModemLink& link, LoopState& s) {
  if (!s.session->autodial) return DialEnd::LineKept;
  const int circle = link.settings().CallCircle;
  int elapsed = shownSecondsSince(s.countdownStart);
  if (elapsed == s.countdownShown) return DialEnd::LineKept;
  atColumn(kCountdownColumn);
  consolePrintf(CP866("%02d сек.  "), circle - elapsed);
  if (elapsed >= circle) {
    const DialEnd dialled = autodialStep(link, s.session);
    if (dialled != DialEnd::LineKept) return dialled;
    s.countdownStart = clockTicks();
    printWaiting();
    drawStatusLine(&s.session->status, s.session->mode);
  }
  s.countdownShown = elapsed;
  return DialEnd::LineKept;
}

void spinnerPass(LoopState& s) {
  static constexpr char kSpinner[4] = {'/', '-', '\\', '|'};
  uint64_t now = nowUs();
  if (now < s.nextSpinnerUs) return;
  s.nextSpinnerUs = now + kSpinnerStepUs;
  atColumn(1);
  consolePut(kSpinner[s.spinnerIndex]);
  atColumn(1);
  s.spinnerIndex = (s.spinnerIndex + 1) % 4;
  updateStatusClock(&s.session->status, 0);
  presentScreen();
}

// When the waiting loop has something to do by itself: the spinner's next turn and the
// countdown's next second while the screen is watched; otherwise only the autodial step.
uint64_t nextWakeUs(const ModemLink& link, const LoopState& s, bool watched) {
  uint64_t wake = watched ? s.nextSpinnerUs : kNoDeadline;
  if (s.session->autodial) {
    // A value not shown yet (the count has just started again) is due at once.
    if (shownSecondsSince(s.countdownStart) != s.countdownShown) return nowUs();
    uint64_t next = shownSecondAt(s.countdownStart, watched ? s.countdownShown + 1 : link.settings().CallCircle);
    if (next < wake) wake = next;
  }
  return wake < s.upkeepUs ? wake : s.upkeepUs;
}

// The app's upkeep when it is due; its report lines take the place of the waiting text for
// a moment (the countdown is drawn again, not started again).
void upkeepPass(LoopState& s) {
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
  drawStatusLine(&s.session->status, s.session->mode);
}

// What the operator's key leads to.
enum class KeyResult {
  Wait,        // go on waiting
  Answer,      // answer the ringing (or silent) line now
  Quit,        // the program ends
  SetUpAgain,  // a dial or the speakerphone used the line
  NoMemory,    // a codec state could not be made: the program ends
};

KeyResult handleKey(ModemLink& link, LoopState& s, int key) {
  CallSession* session = s.session;
  switch (key) {
    case 'a':
    case 'A': return KeyResult::Answer;
    case kKeyEsc: return KeyResult::Quit;
    case 'd':
    case 'D': {
      DialAttempt attempt{};
      DialEnd end = manualDial(link, &session->dial, SecondHook{tickStatusClock, &session->status}, &attempt);
      emitDial(*session, attempt, eventPort(link));
      if (end == DialEnd::HungUp) {
        delayMs(50);
        return KeyResult::SetUpAgain;
      }
      drawStatusLine(&session->status, session->mode);
      return KeyResult::Wait;
    }
    case 'l':
    case 'L':
      if (session->autodial)
        session->dial.autodialCursor = showAutodialMenu(link, &session->lists->dial, session->dial.autodialCursor);
      drawStatusLine(&session->status, session->mode);
      return KeyResult::Wait;
    case kKeyTab:
      showHelpBox(link, &session->status);
      return KeyResult::Wait;
    case ' ': {
      const DialEnd dialled = autodialStep(link, session);
      if (dialled == DialEnd::NoMemory) return KeyResult::NoMemory;
      if (dialled == DialEnd::HungUp) return KeyResult::SetUpAgain;
      drawStatusLine(&session->status, session->mode);
      s.countdownStart = clockTicks();
      return KeyResult::Wait;
    }
    case 's':
    case 'S':
      speakerPhoneMode(link);
      completeLine("");
      delayMs(75);
      link.command("ATH0");
      return KeyResult::SetUpAgain;
    default:
      if (key >= kExtendedKey + kScanF1 && key <= kExtendedKey + kScanF4) {
        session->mode = static_cast<int16_t>(session->mode ^ (1 << (kScanF4 - (key - kExtendedKey))));
        drawStatusLine(&session->status, session->mode);
      }
      return KeyResult::Wait;
  }
}

// Counts a ring the modem reported at atUs (or, answering by key, the ring that answers):
// true when it was the ring to answer on.
bool ringPass(ModemLink& link, LoopState& s, uint64_t atUs) {
  const Settings& settings = link.settings();
  if (atUs - s.lastRingUs > kRingLapseUs) s.rings = 0;
  // A report long before the first ring was another call's (some lines send it before the
  // first ring, most between the first and the second).
  if (s.rings == 0 && atUs - s.reportedUs > kRingLapseUs) s.reported = CallerReport{};
  if (s.rings == 0) logMessage("%s", CP866("* Обнаружен входящий звонок\r\n"));
  char text[64];
  std::snprintf(text, sizeof text, "         RING %d of %d", s.rings + 1, settings.Rings);
  completeLine(text);
  drawStatusLine(&s.session->status, s.session->mode);
  s.lastRingUs = atUs;
  ++s.rings;
  if (s.rings == settings.Rings) return true;
  if (settings.Sounds & 0x10) beepRing(5);
  return false;
}

// A ring the modem reported while a command had the line (the modem being set up again, a
// dial command going out), when it is recent enough to belong to a call still ringing.
bool heardRing(ModemLink& link, uint64_t* atUs) {
  const uint64_t now = nowUs();
  return link.takeHeardRing(now > kRingLapseUs ? now - kRingLapseUs : 0, atUs);
}

// What ended a wait of the loop for the next thing on the line.
struct Waited {
  LinkEvent event;  // a Line, a Key, Stop or Lost
  bool heard;       // no event: a ring heard while a command had the line
  uint64_t ringAt;  // when that ring came
};

// Until a line of the modem, a key, a stop, the device's loss or a ring heard before; the
// spinner, the countdown and the app's upkeep are looked after meanwhile.
Waited waitForLine(ModemLink& link, LoopState& s, bool watched, DialEnd* dialled) {
  for (;;) {
    Waited w{};
    if (stopRequested()) {  // asked to end from outside: leave as with ESC
      w.event.kind = LinkEventKind::Stop;
      return w;
    }
    upkeepPass(s);
    if ((*dialled = countdownPass(link, s)) != DialEnd::LineKept) return w;
    if (watched) spinnerPass(s);
    if (!link.lineInProgress() && heardRing(link, &w.ringAt)) {
      w.heard = true;
      return w;
    }
    // Unwatched, no spinner turns to bring the cursor back to column 1, where whatever
    // happens during the wait is reported.
    if (!watched) atColumn(1);
    w.event = link.next(nextWakeUs(link, s, watched));
    if (w.event.kind == LinkEventKind::Deadline) continue;
    // A line end alone belongs to the line before: it is no line of its own.
    if (w.event.kind == LinkEventKind::Line && w.event.line == "\n") continue;
    return w;
  }
}

// A V.253 modem reports caller ID between the first and the second ring: with Rings 1 the
// answer waits for it, CallerIdWait seconds at most (one ring gap), and for the lines after
// its NMBR a moment more. Keys wait meanwhile; a RING ends the wait (no report came before it).
void awaitCallerReport(ModemLink& link, LoopState& s) {
  const Settings& settings = link.settings();
  if (!v253Modem(settings) || settings.Rings != 1 || settings.CallerIdWait <= 0 || s.reported.number[0] ||
      s.reported.absent)
    return;
  uint64_t deadline = nowUs() + static_cast<uint64_t>(settings.CallerIdWait) * 1000000u;
  for (;;) {
    LinkEvent e = link.next(deadline, kWakeOnByte | kWakeOnLoss | kWakeOnStop);
    if (e.kind != LinkEventKind::Line) return;
    if (e.line.find("RING") != std::string_view::npos) return;
    if (!takeCallerIdLine(e.line, &s.reported)) continue;
    s.reportedUs = nowUs();
    if (s.reported.name[0] && (s.reported.number[0] || s.reported.absent)) return;
    if (s.reported.number[0] || s.reported.absent) {
      const uint64_t rest = deadlineAfter(limits::kCallerIdRest);
      if (rest < deadline) deadline = rest;
    }
  }
}

LoopEnd waitAndAnswer(ModemLink& link, CallSession* session, gsm codec) {
  discardKeys();
  LoopState s{};
  s.session = session;
  s.nextSpinnerUs = nowUs();
  const bool watched = screenWatched();
  printWaiting();
  for (;;) {
    s.countdownStart = clockTicks();
    s.countdownShown = -1;
    s.upkeepUs = nowUs();  // after every line and key: an event may have started a hook
    presentScreen();
    link.listenLines();

    DialEnd dialled = DialEnd::LineKept;
    Waited w = waitForLine(link, s, watched, &dialled);
    if (dialled != DialEnd::LineKept) return dialled == DialEnd::NoMemory ? LoopEnd::NoMemory : LoopEnd::SetUpAgain;
    clearWaitingLine();
    if (w.event.kind == LinkEventKind::Stop) return LoopEnd::Quit;
    if (w.event.kind == LinkEventKind::Lost) return LoopEnd::PortLost;

    bool ring = w.heard;
    uint64_t ringAt = w.ringAt;
    if (w.event.kind == LinkEventKind::Key) {
      switch (handleKey(link, s, w.event.key)) {
        case KeyResult::Quit: return LoopEnd::Quit;
        case KeyResult::SetUpAgain: return LoopEnd::SetUpAgain;
        case KeyResult::NoMemory: return LoopEnd::NoMemory;
        case KeyResult::Answer:
          // The operator answers now: the ring counted is the one to answer on.
          s.rings = link.settings().Rings - 1;
          s.lastRingUs = nowUs();
          ring = true;
          ringAt = s.lastRingUs;
          break;
        case KeyResult::Wait: break;
      }
    } else if (w.event.kind == LinkEventKind::Line) {
      if (takeCallerIdLine(w.event.line, &s.reported)) s.reportedUs = nowUs();
      if (w.event.line.find("RING") != std::string_view::npos) {
        ring = true;
        ringAt = nowUs();
      }
    }
    if (ring && ringPass(link, s, ringAt)) {
      awaitCallerReport(link, s);
      if (session->refreshLists) session->refreshLists(session->listsContext, session->lists);
      return answerCall(link, session, codec, s.reported);
    }
    printWaiting();
  }
}

}  // namespace

LoopEnd runEventLoop(ModemLink& link, CallSession* session, gsm codec) {
  LoopEnd end = waitAndAnswer(link, session, codec);
  // The loop is left after its last command (the hang-up): what rang before that belonged
  // to the call just ended, not to one that may ring while the modem is set up again.
  link.forgetHeardRings();
  return end;
}

}  // namespace kestrun
