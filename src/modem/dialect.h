// What differs between the two kinds of voice modem Kestrun drives: the USR Sportster Voice
// (# commands, GSM frames on the line) and the modems of ITU V.253 (+ commands, PCM samples).
// Everything above this sees 20 ms blocks of 160 samples and the same shielded codes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/config.h"
#include "modem/link.h"
#include "modem/voiceframe.h"

namespace kestrun {

// True when ModemType is V253.
inline bool v253Modem(const Settings& s) { return s.ModemType == ModemKind::V253; }

// The format to use from the answer to AT+VSM=? (its lines, as the modem sent them): the
// best of the formats at 8000 Hz that Kestrun reads. 16-bit linear only when the line's byte
// rate (bitsPerSecond / 10) carries it with room for DLE doubling; then mu-law, 8-bit
// linear, A-law. found is false when the list holds none of them.
struct FormatChoice {
  bool found;
  AudioFormat format;
};
FormatChoice chooseAudioFormat(std::string_view answer, int32_t bitsPerSecond);

// The V.253 set-up after SwitchToVoice was answered: the audio format read from AT+VSM=?
// and set on the link, caller-ID reports on, hardware flow control (never XON/XOFF inside
// the audio), inactivity timer off, silence reports after 5 s. response gets the last result
// word. Ready at once on the Sportster (whose link stays on GSM). NoFormat: the list holds no
// format Kestrun reads.
enum class VoiceSetup { Ready, Refused, NoFormat };
VoiceSetup setUpVoiceMode(ModemLink& link, char* response);

// The command that plays one tone of f1 and f2 Hz for ms milliseconds (the Sportster counts
// in 100 ms, V.253 in 10 ms); out has room for size bytes.
void toneCommand(const Settings& s, int f1, int f2, int ms, char* out, size_t size);
// The four rising two-tone steps that close a mailbox visit.
const char* mailboxMelodyCommand(const Settings& s);
// The speakerphone on the line, and back on-hook.
const char* speakerphoneOnCommand(const Settings& s);
const char* speakerphoneOffCommand(const Settings& s);

// V.253 answers the commands of an answer and of a voice reception or transmission with
// result words before any voice data; the Sportster's answer commands are quiet (Q1).
inline bool answerCommandsReport(const Settings& s) { return v253Modem(s); }
// Sends what stops a voice reception: on V.253 DLE ! whatever the caller is; on the
// Sportster usrBytes (CR, or ETX CAN), count of them.
void sendReceptionStop(ModemLink& link, const uint8_t* usrBytes, size_t count);

// The number of a caller-ID report line ("NMBR = 4951234567", "NMBR=..."): the digits into
// out (room for size bytes), true when it holds at least one digit. A withheld or
// unavailable number (P, O) or any other line gives false.
bool callerIdReport(std::string_view line, char* out, size_t size);

}  // namespace kestrun
