// Dialling: the autodial step picks the next due entry, dials it and plays its file when
// the called party answers in time; manual dialling reads a number on the top row and hands
// an answered call to the speakerphone. Both follow the call progress with dialNumber.
#include "lists/dialing.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/console.h"
#include "core/limits.h"
#include "core/screen.h"
#include "core/text.h"
#include "lists/diallist.h"
#include "modem/dialect.h"
#include "platform/platform.h"
#include "voice/playback.h"

namespace kestrun {

constexpr int kCommandSize = 64;        // DialPrefix (29) and a number (29)
constexpr int kCountdownOffset = 2;     // the countdown stands two columns after the log line
constexpr int kTopRowCells = 58;        // cells of the status line taken by the typed number
constexpr const char* kManualKeys = "0123456789*#@,!tprwTPRW";


void reportDialResult(const char* word, int seconds) {
  char text[64];
  std::snprintf(text, sizeof text, CP866("%s (%d сек.)"), word, seconds);
  completeLine(text);
}

// Puts the modem on hook by dropping DTR for ms, then reports the result.
static DialResult hangUpByDtr(ModemLink& link, int ms, const char* word, int seconds, DialResult result) {
  link.setDtr(false);
  delayMs(ms);
  link.setDtr(true);
  reportDialResult(word, seconds);
  delayMs(ms);
  return result;
}

struct ProgressWord {
  const char* word;
  DialResult result;
};
// Searched in this order: the first one found in the reply decides.
constexpr ProgressWord kProgressWords[] = {
    {"NO DIAL TONE", DialResult::NoDialTone}, {"NO DIALTONE", DialResult::NoDialTone},
    {"VCON", DialResult::Vcon},               {"BUSY", DialResult::Busy},
    {"NO CARRIER", DialResult::NoCarrier},    {"NO ANSWER", DialResult::NoAnswer},
};

// A V.253 modem in voice mode answers a dial with OK once the far end has answered (+VRA and
// +VRN time it), where the Sportster says VCON.
static bool answeredByOk(std::string_view reply) {
  for (size_t at = reply.find("OK\r"); at != std::string_view::npos; at = reply.find("OK\r", at + 1))
    if (at == 0 || reply[at - 1] == '\n' || reply[at - 1] == '\r') return true;
  return false;
}

// One dial attempt as it progresses.
struct DialProgress {
  int x0;                           // the column after the announcement
  long startTicks;                  // when the command went out
  char reply[kDialResponseLength];  // the modem's bytes since then
  int length;
  int shown;                        // the second the countdown shows, -1 before the first
};

// Until the countdown's next second (only while the screen is watched) or the time-out.
static uint64_t nextSecondUs(const DialProgress& d, int seconds, int dialTime) {
  uint64_t timeOut = shownSecondAt(d.startTicks, dialTime);
  uint64_t next = shownSecondAt(d.startTicks, seconds + 1);
  return screenWatched() && next < timeOut ? next : timeOut;
}

const char* dialResultWord(DialResult result) {
  for (const ProgressWord& w : kProgressWords)
    if (w.result == result) return w.word;
  return "NO CARRIER";
}

static DialResult followProgress(ModemLink& link, const char* command, SecondHook tick, int* secondsTaken);

DialResult dialNumber(ModemLink& link, const char* command, SecondHook tick, int* seconds) {
  int taken = 0;
  DialResult result = followProgress(link, command, tick, &taken);
  if (seconds) *seconds = taken;
  return result;
}

// Puts the cursor back after the announcement with the countdown erased, and looks for the
// modem's word in what came; true when one was found (and reported).
static bool searchReply(const Settings& s, DialProgress& d, int seconds, DialResult* result) {
  gotoXY(d.x0 + kCountdownOffset, whereY());
  consoleText("        ");
  gotoXY(d.x0, whereY());
  std::string_view text(d.reply, static_cast<size_t>(d.length));
  for (const ProgressWord& w : kProgressWords) {
    if (text.find(w.word) != std::string_view::npos) {
      reportDialResult(w.word, seconds);
      *result = w.result;
      return true;
    }
  }
  if (v253Modem(s) && answeredByOk(text)) {
    reportDialResult("OK", seconds);
    *result = DialResult::Vcon;
    return true;
  }
  return false;
}

static DialResult followProgress(ModemLink& link, const char* command, SecondHook tick, int* secondsTaken) {
  const int dialTime = link.settings().DialTime;
  DialProgress d{};
  d.x0 = whereX();
  link.command(command);
  d.startTicks = clockTicks();
  d.shown = -1;
  DialResult result = DialResult::NoCarrier;
  for (;;) {
    int seconds = shownSecondsSince(d.startTicks);
    *secondsTaken = seconds;
    if (seconds != d.shown) {
      gotoXY(d.x0 + kCountdownOffset, whereY());
      consolePrintf(CP866("%02d сек.   "), dialTime - seconds);
      if (tick.tick) tick.tick(tick.context);
      d.shown = seconds;
    }
    if (seconds >= dialTime) return hangUpByDtr(link, 200, "NO ANSWER", seconds, DialResult::NoAnswer);
    // Bytes beyond a full buffer are dropped, and what it holds is searched on every pass.
    if (d.length == kDialResponseLength && searchReply(link.settings(), d, seconds, &result)) return result;
    LinkEvent e = link.next(nextSecondUs(d, seconds, dialTime));
    if (e.kind == LinkEventKind::Stop || e.kind == LinkEventKind::Lost)
      return hangUpByDtr(link, 250, "NO CARRIER", seconds, DialResult::NoCarrier);
    if (e.kind == LinkEventKind::Line) {
      // What the modem sends is searched at each CR.
      for (char c : e.line)
        if (d.length < kDialResponseLength) d.reply[d.length++] = c;
      if (e.line.back() == '\r' && searchReply(link.settings(), d, seconds, &result)) return result;
    } else if (e.kind == LinkEventKind::Key) {
      if (e.key == kKeyEsc) return hangUpByDtr(link, 250, "NO CARRIER", seconds, DialResult::NoCarrier);
      // Passed on as the keyboard gives it: the modem takes any byte as the end of dialling.
      if (e.key >= kExtendedKey) {
        const uint8_t bytes[2] = {0, static_cast<uint8_t>(e.key - kExtendedKey)};
        link.send(bytes, 2);
      } else {
        link.send(static_cast<uint8_t>(e.key));
      }
      d.shown = -1;
      if (searchReply(link.settings(), d, seconds, &result)) return result;
    }
  }
}

// The dial command: DialPrefix followed by the number.
static void buildCommand(const Settings& s, char (&command)[kCommandSize], const char* number) {
  std::snprintf(command, sizeof command, "%s%s", s.DialPrefix.c_str(), number);
}

static bool eligible(const DialEntry& e) {
  return ((e.flags & kDialActive) && !(e.flags & kDialHeld)) || (e.flags & kDialImmediate);
}

int nextAutodialEntry(const DialState& state, DialList* list) {
  evaluateSchedule(list);
  const int count = list->count;
  int from = state.autodialCursor >= 0 && state.autodialCursor < count ? state.autodialCursor : 0;
  for (int k = 0; k < count; ++k)
    if (eligible(list->entries[(from + k) % count])) return (from + k) % count;
  return -1;
}

// Dials and follows the call progress, noting the attempt (when, which entry and number,
// the result and its seconds) when asked to.
static DialResult dialNoted(ModemLink& link, const char* command, SecondHook tick, DialAttempt* attempt, int entry,
                            const char* number) {
  DateTime started = localTime();
  int seconds = 0;
  DialResult result = dialNumber(link, command, tick, &seconds);
  if (attempt) {
    *attempt = DialAttempt{};
    attempt->made = true;
    attempt->time = started;
    attempt->entry = entry;
    std::snprintf(attempt->number, sizeof attempt->number, "%s", number);
    attempt->result = result;
    attempt->seconds = seconds;
  }
  return result;
}

DialEnd dialAutodialEntry(ModemLink& link, DialState* state, DialList* list, int index, SecondHook tick,
                          DialAttempt* attempt) {
  const int count = list->count;
  DialEntry& e = list->entries[index];
  char command[kCommandSize];
  buildCommand(link.settings(), command, e.phone);
  logMessage(CP866("* Вызов %s (%s)  "), e.name, e.phone);

  const uint64_t answerBy = nowUs() + static_cast<uint64_t>(link.settings().VCONIgnoreTime) * 1000000u;
  DialResult result = dialNoted(link, command, tick, attempt, index + 1, e.phone);
  if (result == DialResult::Vcon) {
    if (nowUs() < answerBy) {
      const PlayEnd played = playFile(link, e.file);
      if (played == PlayEnd::NoMemory) return DialEnd::NoMemory;
      if (callGoesOn(played)) {
        // The call counts: a period starts again now, the entry rests until its window
        // closes (or the operator clears it), an immediate mark is used up.
        if (e.flags & kDialPeriodic) restartPeriod(&e, localTime());
        bool immediateOnly = (e.flags & kDialImmediate) && !(e.flags & kDialActive);
        if (!immediateOnly) e.flags |= kDialHeld;
        e.flags &= static_cast<uint8_t>(~kDialImmediate);
      }
    } else {
      logMessage("%s", CP866("* Попытка дозвона не защитывается\r\n"));
    }
  }
  DialEnd end = DialEnd::LineKept;
  if (result == DialResult::Vcon || result == DialResult::NoCarrier || result == DialResult::NoAnswer) {
    delayMs(100);
    link.command("ATH0");
    delayMs(100);
    end = DialEnd::HungUp;
  }
  evaluateSchedule(list);
  state->autodialCursor = (index + 1) % count;
  return end;
}

static void blankTopCell(int col) { putCell(col, 1, ' ', getCell(col, 1).attr); }

// Waits for a key; -1 when the program is asked to stop.
static int waitKey(ModemLink& link) {
  LinkEvent e = link.next(kNoDeadline, kWakeOnKey | kWakeOnStop);
  return e.kind == LinkEventKind::Key ? e.key : -1;
}

DialEnd manualDial(ModemLink& link, DialState* state, SecondHook tick, DialAttempt* attempt) {
  char* manualNumber = state->manualNumber;
  const int cursorX = whereX(), cursorY = whereY();
  for (int col = 1; col <= kTopRowCells; ++col) blankTopCell(col);
  // The number offered again is printed in the console's colours; keys typed later go
  // into the cells and keep the colours those cells have.
  gotoXY(1, 1);
  consoleText(manualNumber);
  presentScreen();
  for (;;) {
    int key = waitKey(link);
    if (key == kKeyEsc || key < 0) {
      gotoXY(cursorX, cursorY);
      return DialEnd::LineKept;
    }
    int length = static_cast<int>(std::strlen(manualNumber));
    if (key >= kExtendedKey || key == 0) {
      // an arrow or function key types nothing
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
  buildCommand(link.settings(), command, manualNumber);
  gotoXY(cursorX, cursorY);
  logMessage(CP866("+ Набор номера %-15s "), manualNumber);
  if (dialNoted(link, command, tick, attempt, 0, manualNumber) == DialResult::Vcon) {
    speakerPhoneMode(link);
    completeLine("");
  }
  delayMs(50);
  link.command("ATH0");
  return DialEnd::HungUp;
}

}  // namespace kestrun
