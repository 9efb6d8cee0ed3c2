// The waiting state of Kestrun: polls the modem and the keyboard, counts rings, answers
// calls (caller identification, lists, call record, greeting, recording, ring emulation)
// and runs the operator's keys.
#pragma once

#include "lists/phonelist.h"

constexpr double kRingLapseTicks = 109.2;  // 6 s without a ring start a new call
constexpr int kLineBufferSize = 255;       // bytes of one modem line

// Phone list index of the current caller, for the call record; -1 when none.
extern int currentPhoneIndex;

// 0 when the operator pressed ESC while waiting; 1 after a call, a dial or the
// speakerphone, after which the modem is to be set up again.
int runEventLoop();
// n times 440 Hz then 880 Hz for 50 ms each on the PC speaker, then silence.
void beepRing(int n);
// Waits for ticks: 1 when key was pressed, when ENTER took the call to the speakerphone, or
// when the modem reported the busy tone; 0 when the time ran out.
int waitKeyOrBusy(int ticks, int key);
// Lets the caller hear a ring signal for RingbackTime seconds while the operator can pick up.
void emulateRingSignal();
// The key of the lists from an identity of the form ddd-dd-dd:c; positions past the end of a
// shorter text read as NUL.
CallerKey callerKeyFrom(const char* identity);
