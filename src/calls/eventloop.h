// The waiting state of Kestrun: polls the modem and the keyboard, counts rings, answers
// calls (caller identification, lists, call record, greeting, recording, ring emulation)
// and runs the operator's keys.
#pragma once

#include <gsm.h>

#include "aon/callerid.h"
#include "lists/diallist.h"
#include "lists/dialing.h"
#include "lists/phonelist.h"

#include <cstdint>

#include "platform/platform.h"

constexpr uint64_t kRingLapseUs = ticksToUs(109.2);  // 6 s without a ring start a new call
constexpr int kLineBufferSize = 255;                 // bytes of one modem line

// How the waiting state was left.
enum class LoopEnd {
  Quit,        // ESC while waiting, or a stop from outside: the program ends
  SetUpAgain,  // after a call, a dial or the speakerphone: the modem is to be set up again
};
// The lists read at start-up: whom to name, whom to refuse, whom to call. The app owns
// them and may put freshly read ones in place between two runs of the loop.
struct CallLists {
  BlackList black;
  PhoneList phones;
  DialList dial;  // its marks change as the entries are called and the operator sets them
};
// What the waiting loop keeps from one run to the next; the app owns it for the whole run.
struct CallSession {
  int16_t mode;      // the Mode bits: 1 caller's number, 2 greeting, 4 message, 8 ring signal;
                     // F4, F3, F2, F1 toggle them
  DialState dial;    // the autodial cursor and the number typed last
  CallLists* lists;  // never null
};
// codec decodes the caller-number receptions of this run of the loop.
LoopEnd runEventLoop(CallSession* session, gsm codec);
// n times 440 Hz then 880 Hz for 50 ms each on the PC speaker, then silence.
void beepRing(int n);
// How a wait of the ring emulation ended.
enum class RingWait {
  TimeUp,        // the time ran out
  Key,           // the key waited for was pressed
  Speakerphone,  // ENTER took the call to the speakerphone (and it has ended)
  Busy,          // the modem reported the busy tone: the caller is gone
  Stop,          // a stop was requested from outside
};
// Waits durationUs for the key, ENTER or the modem's busy report; other keys are dropped.
RingWait waitKeyOrBusy(uint64_t durationUs, int key);
// Lets the caller hear a ring signal for RingbackTime seconds while the operator can pick up;
// says how it ended (a key waiting at the start of a round ends it as Key).
RingWait emulateRingSignal();
// The key of the lists from a number read: the seven digits and the category.
CallerKey callerKeyFrom(const CallerNumber& number);
