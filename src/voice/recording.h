// Recording of the caller's message into a time-named sound file (MMDDhhmm.GSM or .WAV in
// VoiceInbound): the warning tone, the reception with its end conditions, and the way into
// the voice mailbox or the speakerphone.
#pragma once
#include <cstddef>

#include "core/config.h"
#include "core/limits.h"
#include "modem/link.h"
#include "platform/platform.h"

namespace kestrun {

// How a recording ended.
enum class RecordEnd {
  TimeLimit,     // VoiceMaxTime passed, at a frame boundary: the call goes on
  Interrupted,   // ESC, or a stop from outside: the call goes on
  LineEvent,     // busy tone or silence reported by the modem: the caller is gone
  Speakerphone,  // ENTER: the call went to the speakerphone and is over
  Mailbox,       // DTMFPassword completed, or the key R: the mailbox was visited
  NoFile,        // the message file could not be made (reported)
  Refused,       // the modem refused the reception command
  ModemGone,     // the modem never ended its voice data (reported)
  WriteFailed,   // the file refused a frame (a full disk; reported, what it took kept): the
                 // call goes on as after the time limit
  PortLost,      // the modem's device went away (reported): the file is kept as it stands
  NoMemory,      // no memory for a codec's state (here or in the mailbox): the program ends
                 // (the app says so)
};

// A frame still being collected when VoiceMaxTime is up is waited for at most this long;
// a modem that stops in the middle of a frame is not waited for.
constexpr int kRecordOverrunMs = static_cast<int>(limits::kFrameOverrun.count() / 1000);

// A message that was recorded and kept.
struct RecordedMessage {
  bool kept;          // the file holds the reception and stays (not for the mailbox, whose
                      // password removes it, nor when the reception never started)
  DateTime started;   // when the recording began
  char path[200];     // VoiceInbound and the file's name
  double seconds;     // frames stored x 20 ms
};

// Records the caller's message. With the ring signal to follow, a recording that runs to
// its time limit leaves its line open for the ring signal's message. What was kept goes into
// *message when it is given.
RecordEnd recordMessage(ModemLink& link, bool ringSignalFollows, RecordedMessage* message = nullptr);
// Whether the call goes on after a recording that ended so.
constexpr bool callGoesOn(RecordEnd end) {
  return end == RecordEnd::TimeLimit || end == RecordEnd::Interrupted || end == RecordEnd::WriteFailed;
}

// "MMDDhhmm.GSM" or "MMDDhhmm.WAV" for the moment t, by the format (SoundFileFormat); out has
// room for at least 13 bytes. With suffix > 0 the name is "MMDDhhmm_NN.EXT" (a second message
// of the same minute), room for 16 bytes.
void messageFileName(const DateTime& t, SoundFormat format, int suffix, char* out, size_t size);

}  // namespace kestrun
