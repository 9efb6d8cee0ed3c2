// The time limits of Kestrun in one table. The described ones count ticks of the PC clock,
// 18.2 a second: they become microseconds here, once, as the first microsecond at which that
// many ticks have passed. The seconds shown on the screen count ticks too, 18 to a second, as
// the DOS program showed them: they are counted here alone.
#pragma once
#include <chrono>
#include <cstdint>

#include "platform/platform.h"

namespace kestrun {

using Micros = std::chrono::microseconds;
using namespace std::chrono_literals;

// A limit given in ticks of the PC clock.
constexpr Micros fromTicks(double ticks) { return Micros(ticksToUs(ticks)); }

namespace limits {

constexpr Micros kResponse = fromTicks(36.4 + 5.0);      // a result word (about 2.3 s)
constexpr Micros kRingLapse = fromTicks(109.2);          // 6 s without a ring start a new call
constexpr Micros kRingTone = fromTicks(15);              // the ring signal's tone
constexpr Micros kRingPause = fromTicks(55);             // and the silence after it
constexpr Micros kAonReception = fromTicks(18.2 + 8.0);  // the exchange's reply (about 1.44 s)
constexpr Micros kAonVoiceEnd = fromTicks(36.4 + 9.0);   // the end of its voice data (about 2.5 s)
constexpr Micros kVoiceDrain = fromTicks(36.4);          // UseDTR: the rest discarded for up to 2 s
constexpr Micros kRecordStopReply = fromTicks(54.6);     // the end of a message's voice data (3 s)
constexpr Micros kFrameOverrun = 200ms;                  // a frame still collected after a time limit
constexpr Micros kBusyRepeatWithin = 10s;                // busy reports that count as one busy tone
constexpr Micros kReopen = 2s;                           // a modem that went away is looked for again
constexpr Micros kSpinnerStep = 250ms;                   // the waiting spinner turns
constexpr Micros kSpeakerphoneLook = 500ms;              // the modem looked at on the speakerphone
constexpr Micros kHelpClockLook = 100ms;                 // the clock kept while the help box is open
constexpr Micros kMenuClockLook = 200ms;                 // and while the autodial menu is
constexpr Micros kCallerIdRest = 300ms;                  // the report's lines after its NMBR
constexpr Micros kCheckAnswer = 1500ms;                  // a question of the modem check

}  // namespace limits

// The deadline (nowUs) that many microseconds from now.
inline uint64_t deadlineAfter(Micros limit) { return nowUs() + static_cast<uint64_t>(limit.count()); }
constexpr uint64_t toUs(Micros limit) { return static_cast<uint64_t>(limit.count()); }

// The seconds shown since the tick start: 18 ticks to a shown second.
inline int shownSecondsSince(long startTicks) { return static_cast<int>((clockTicks() - startTicks) / 18); }
// When the shown count since startTicks reaches seconds (nowUs).
inline uint64_t shownSecondAt(long startTicks, int seconds) { return tickStartUs(startTicks + 18L * seconds); }

}  // namespace kestrun
