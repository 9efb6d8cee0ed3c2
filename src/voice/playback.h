// Playback of sound files to the line, and the modem's speakerphone. The voice mailbox,
// which plays the recorded messages, is in voice/mailbox.
#pragma once
#include <cstdint>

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
  Watched,       // playWatched: the watch took a code of the modem as the end
};
// Whether the call goes on (and an autodial call counts) after a playing that ended so.
constexpr bool callGoesOn(PlayEnd end) {
  return end == PlayEnd::Played || end == PlayEnd::Stopped || end == PlayEnd::NotPlayable;
}

// Plays a WAV or raw GSM file to the line in one voice transmission.
PlayEnd playFile(ModemLink& link, const char* name);

// What a watched transmission looks at besides the keys: the modem's shielded codes (DTMF
// keys, busy), and how long silence is sent after the sound while it still looks.
struct PlayWatch {
  bool (*onCode)(void* context, uint8_t code);  // true: the transmission ends (Watched)
  void* context;
  uint64_t holdUs;  // silence after the sound; Played when it has passed
};
// Plays name as playFile does ("" plays nothing; a file that cannot be played is reported and
// left out), then silence for the hold, in one voice transmission during which every code of
// the modem goes to the watch. line is begun before PlayAnswer (no line end); the modem's
// answer word is added to it and it stays open (a refusal completes it). ENTER ends it as Speakerphone, with the
// speakerphone left to the caller (after it has completed the line).
PlayEnd playWatched(ModemLink& link, const char* name, const char* line, const PlayWatch& watch);
// Hands the call to the modem's speakerphone until ESC is pressed. The caller ends the
// screen line afterwards.
void speakerPhoneMode(ModemLink& link);

}  // namespace kestrun
