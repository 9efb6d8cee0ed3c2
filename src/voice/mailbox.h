// The voice mailbox: the owner keys DTMFPassword during a recording and then listens to
// the stored messages over the telephone, steering with DTMF keys (1 next, 2 delete,
// 3 end). Also the path rule shared with the recorder for files in VoiceInbound.
#pragma once
#include <cstddef>
#include <string_view>

#include "core/config.h"
#include "modem/link.h"
#include "voice/voicestream.h"

namespace kestrun {

// The modem's DTMF keys as shielded codes.
constexpr char kDtmfAlphabet[] = "0123456789#*ABCD";

// How much of DTMFPassword one recording has heard keyed in a row.
struct PasswordMatch {
  int matched;  // characters matched, 0..the password's length
};

// 1 when c completes the password (DTMFPassword), else 0. A character outside the DTMF
// alphabet changes nothing; a mismatch starts the match again (the mismatching key does not
// count as the first key of a new attempt). An empty password never matches.
int matchPasswordDigit(PasswordMatch* match, std::string_view password, char c);

// What the owner asked for during a message.
enum class MessageAction {
  Next,    // go on with the next message
  Delete,  // delete this message and go on
  Stop,    // end the mailbox visit
  NoMemory,  // no memory for the codec's state: the program ends (the app says so)
};

// Plays the message name of dir (the message directory) into the voice transmission already
// started, watching the modem's codes for the owner's keys; ESC on the keyboard stops the
// visit. A file that cannot be played (reported) gives Next. busy counts the modem's busy
// reports across the messages of a visit (a watch of its own when null).
MessageAction playMessage(ModemLink& link, const char* dir, const char* name, BusyWatch* busy = nullptr);

// How a mailbox visit ended: whether the modem answered the closing melody.
// NoMemory: a message's codec state could not be made, and the visit ended there.
enum class MailboxEnd { MelodyPlayed, MelodyUnanswered, NoMemory };
// Plays every message of the current SoundFileFormat in VoiceInbound (names sorted, the
// first eight characters digits) in one voice transmission, deletes those the owner asks
// to, then plays the melody.
MailboxEnd runMailbox(ModemLink& link);

// VoiceInbound with a '/' after it unless it is empty or already ends with one; "" for an
// empty VoiceInbound (the current directory). out has room for size bytes; 0 ok, -1 when
// the text does not fit.
int messageDirectory(const Settings& settings, char* out, size_t size);
// True when name is a message file name: its first eight characters are decimal digits.
bool isMessageName(const char* name);

}  // namespace kestrun
