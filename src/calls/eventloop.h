// The waiting state of Kestrun: takes the modem's lines and the operator's keys from the
// link, counts rings, answers calls (caller identification, lists, call record, greeting,
// recording, ring emulation) and runs the operator's keys.
#pragma once

#include <gsm.h>

#include <cstdint>

#include "aon/decoder.h"
#include "aon/request.h"
#include "calls/screen.h"
#include "calls/status.h"
#include "core/limits.h"
#include "journal/journal.h"
#include "lists/diallist.h"
#include "lists/dialing.h"
#include "lists/phonelist.h"
#include "modem/dialect.h"
#include "modem/link.h"
#include "platform/platform.h"
#include "voice/recording.h"
#include "voice/voicestream.h"

namespace kestrun {

constexpr uint64_t kRingLapseUs = toUs(limits::kRingLapse);

// How the waiting state was left.
enum class LoopEnd {
  Quit,        // ESC while waiting, or a stop from outside: the program ends
  SetUpAgain,  // after a call, a dial or the speakerphone: the modem is to be set up again
  PortLost,    // the modem's device went away: it is to be opened again
  NoMemory,    // no memory for a codec's state during a call or a dial: the program ends
};

// One answered call as its steps find it out, from the answer to the hang-up.
struct Call {
  DateTime time;            // when it was answered
  int mode;                 // the Mode bits it was answered with
  int requestMethod;        // RequestMethod 1..3; 0: the number was not asked for
  CallerNumber number;      // the caller, as read or as the modem reported it
  CallerReport report;      // the modem's caller-ID report as it came (empty: none)
  const char* name;         // from the phone list (CP866), nullptr when not in it
  bool blacklisted;         // in the black list: refused
  CallEnd end;              // how it ended
  RecordedMessage message;  // the message recorded, when one was kept
  Screening screen;         // what the screening made of it
};

// What happened on the line, one record per event, made when the event is over (a call hung
// up, its message kept, a dial attempt ended): the app hands it to the journal and the hooks.
enum class EventKind { Call, Message, Dial };
struct LineEvent {
  EventKind kind;
  DateTime time;            // the call answered, the recording started, the number dialled
  char port[128];           // the modem's device
  // The caller, of a call and of its message.
  char caller[10];          // "ddd-dd-dd" as shown ('?' where a digit was not read); "": none
  char category;            // '0'..'9' or '?'; 0: none read
  char name[64];            // from the phone list, CP866; "": not in it
  // The modem's caller-ID report: the whole number ("P" withheld, "O" unavailable), the
  // name as reported (CP866 bytes), the exchange's DATE and TIME ("MMDD HHMM"); "": none.
  char cidNumber[21];
  char cidName[51];
  char cidTime[10];
  bool blacklisted;
  int requestMethod;        // RequestMethod 1..3; 0: the number was not asked for
  CallEnd end;              // Call: how it ended
  char screen[kScreenWordSize];  // the screening's verdict (screenWord); "": none
  // Message: the file as written (VoiceInbound and its name) and its length.
  char messagePath[200];
  double seconds;
  // Dial: the autodial entry (from 1; 0 for a number typed), the number, the modem's word.
  int entry;
  char number[32];
  char result[16];
  int dialSeconds;
};
// The events of a call once it is over: the call's, and its message's when one was kept.
LineEvent callEvent(const Call& call, const char* port);
LineEvent messageEvent(const Call& call, const char* port);

// What the app does beside the line. onEvent takes each event as it is made, at the start of
// a console line. upkeep is called while the line waits, when it asked to be: it looks after
// what the events started (the hooks) without printing, says when it wants to be called
// again (kNoDeadline: not before the next event) and sets *report when it has lines to show,
// which report then prints (the waiting text is cleared for them).
// passedBefore says whether the caller of number ("ddd-dd-dd") passed a challenge within the
// last days days (the journal's memory; nullptr: nothing is remembered).
struct EventHandler {
  void* context;
  void (*onEvent)(void* context, const LineEvent& event);  // nullptr: events are dropped
  uint64_t (*upkeep)(void* context, bool* report);         // nullptr: none needed
  void (*report)(void* context);
  bool (*passedBefore)(void* context, const char* number, int days);
};
// The lists read at start-up: whom to name, whom to refuse, whom to call. The app owns
// them and may put freshly read ones in place between two runs of the loop, and through
// refreshLists just before a call is answered.
struct CallLists {
  BlackList black;
  PhoneList phones;
  DialList dial;  // its marks change as the entries are called and the operator sets them
};
// What the waiting loop keeps from one run to the next; the app owns it for the whole run.
struct CallSession {
  int16_t mode;      // the Mode bits: 1 caller's number, 2 greeting, 4 message, 8 ring signal;
                     // F4, F3, F2, F1 toggle them
  bool autodial;     // the autodial list is in use: CallCircle set and the list read with entries
  DialState dial;    // the autodial cursor and the number typed last
  CallLists* lists;  // never null
  CallerIdParts* callerId;  // never null: the reception's detectors, the capture, the tone
  StatusLine status;
  EventHandler events;
  // Called with the line still idle when a call is about to be answered, so that a list
  // changed meanwhile is the one the call meets; nullptr: the lists stay as they are.
  void (*refreshLists)(void* context, CallLists* lists);
  void* listsContext;
};
// codec decodes the caller-number receptions of this run of the loop.
LoopEnd runEventLoop(ModemLink& link, CallSession* session, gsm codec);
// n times 440 Hz then 880 Hz for 50 ms each on the PC speaker, then silence.
void beepRing(int n);
// How a wait of the ring emulation ended.
enum class RingWait {
  TimeUp,        // the time ran out
  Key,           // the key waited for was pressed
  PortLost,      // the modem's device went away
  Speakerphone,  // ENTER took the call to the speakerphone (and it has ended)
  Busy,          // the modem reported the busy tone: the caller is gone
  Stop,          // a stop was requested from outside
};
// Waits durationUs for the key, ENTER or the modem's busy report (BusyReports of them in a
// row, counted in busy across the waits of one ring emulation, or in a watch of this wait's
// own when null); other keys are dropped.
RingWait waitKeyOrBusy(ModemLink& link, uint64_t durationUs, int key, BusyWatch* busy = nullptr);
// Lets the caller hear a ring signal for RingbackTime seconds while the operator can pick up;
// says how it ended (a key waiting at the start of a round ends it as Key).
RingWait emulateRingSignal(ModemLink& link);

}  // namespace kestrun
