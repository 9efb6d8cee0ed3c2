// Recording of the caller's message into a time-named sound file (MMDDhhmm.GSM or .WAV in
// VoiceInbound): the warning tone, the reception with its end conditions, and the way into
// the voice mailbox or the speakerphone.
#pragma once
#include <cstddef>

#include "platform/platform.h"

// Why a recording stopped.
enum RecordEnd : int {
  kRecordTimeLimit = 0,     // VoiceMaxTime passed, at a frame boundary
  kRecordInterrupted = 1,   // ESC
  kRecordLineEvent = 2,     // busy tone or silence reported by the modem
  kRecordSpeakerphone = 3,  // ENTER
  kRecordMailbox = 4,       // DTMFPassword completed, or the key R
};

// A frame still being collected when VoiceMaxTime is up is waited for at most this long;
// a modem that stops in the middle of a frame is not waited for.
constexpr int kRecordOverrunMs = 200;

// 0 when the recording ended by its time limit or by ESC; 1 when the call is over or was
// handled here (line event, speakerphone, mailbox, failure).
int recordMessage();

// "MMDDhhmm.GSM" or "MMDDhhmm.WAV" for the moment t, by SoundFileFormat; out has room for
// at least 13 bytes. With suffix > 0 the name is "MMDDhhmm_NN.EXT" (a second message of the
// same minute), room for 16 bytes.
void messageFileName(const DateTime& t, int suffix, char* out, size_t size);
