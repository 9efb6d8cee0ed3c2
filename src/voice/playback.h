// Playback of sound files to the line, and the modem's speakerphone. The voice mailbox,
// which plays the recorded messages, is in voice/mailbox.
#pragma once
#include "modem/link.h"

namespace kestrun {

// How the playing of a file ended.
enum class PlayEnd {
  Played,        // to its end
  Stopped,       // ESC, or a stop from outside
  NotPlayable,   // the file could not be opened or is no sound (reported)
  Refused,       // the modem refused PlayAnswer: the call is taken to be over
  Speakerphone,  // ENTER took the call to the speakerphone, and it is over
  PortLost,      // the modem's device went away
  NoMemory,      // no memory for the codec's state: the program ends (the app says so)
};
// Whether the call goes on (and an autodial call counts) after a playing that ended so.
constexpr bool callGoesOn(PlayEnd end) {
  return end == PlayEnd::Played || end == PlayEnd::Stopped || end == PlayEnd::NotPlayable;
}

// Plays a WAV or raw GSM file to the line in one voice transmission.
PlayEnd playFile(ModemLink& link, const char* name);
// Hands the call to the modem's speakerphone until ESC is pressed. The caller ends the
// screen line afterwards.
void speakerPhoneMode(ModemLink& link);

}  // namespace kestrun
