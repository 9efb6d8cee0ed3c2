// The challenge of a screened caller: a sound that names the key to press (ChallengeFile),
// then ChallengeTime seconds of waiting, in one voice transmission; the caller's first key
// decides. Machines that only talk never pass it.
#pragma once

#include "modem/link.h"

namespace kestrun {

// How a challenge ended.
enum class ChallengeEnd {
  Passed,        // the caller keyed ChallengeDigit
  WrongKey,      // another key
  NoAnswer,      // no key within ChallengeTime after the sound
  HungUp,        // the busy tone (BusyReports of them): the caller is gone
  Interrupted,   // ESC, or a stop from outside
  Speakerphone,  // ENTER: the operator took the call on the speakerphone, and it is over
  Refused,       // the modem refused PlayAnswer (reported)
  PortLost,      // the modem's device went away
  NoMemory,      // no memory for the codec's state: the program ends (the app says so)
};
struct ChallengeResult {
  ChallengeEnd end;
  char key;  // the DTMF key heard ('0'..'9', '*', '#', 'A'..'D'); 0: none
};

// Runs the challenge on the answered call, on a line of its own
// ("* Проверка: ожидание клавиши 5" with the modem's answer word and what was heard).
ChallengeResult runChallenge(ModemLink& link);

}  // namespace kestrun
