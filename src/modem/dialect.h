// What differs between the two kinds of voice modem Kestrun drives: the USR Sportster Voice
// (# commands, GSM frames on the line) and the modems of ITU V.253 (+ commands, PCM samples).
// Everything above this sees 20 ms blocks of 160 samples and the same shielded codes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrun {

// How the modem carries audio on the serial line.
enum class AudioEncoding : uint8_t {
  Gsm,   // GSM 06.10 frames (the Sportster)
  S16,   // 16-bit signed linear, little-endian
  Ulaw,  // G.711 mu-law
  U8,    // 8-bit unsigned linear
  S8,    // 8-bit signed linear
  Alaw,  // G.711 A-law
};

constexpr int kMaxBlockBytes = 320;  // 20 ms of 16-bit samples

// The audio format of the voice stream.
struct AudioFormat {
  AudioEncoding encoding;
  int number;      // V.253: the +VSM number of the format (0 for the Sportster's GSM)
  int blockBytes;  // bytes of 20 ms before shielding: 33 (a GsmFrame), 160 or 320
};

// True when ModemType is V253.
bool v253Modem();
// The format the voice stream uses now: GSM until the V.253 set-up has chosen a format.
const AudioFormat& audioFormat();
// True when the voice stream carries PCM samples rather than GSM frames.
bool pcmAudio();

// The format to use from the answer to AT+VSM=? (its lines, as the modem sent them): the
// best of the formats at 8000 Hz that Kestrun reads. 16-bit linear only when the line's byte
// rate (bitsPerSecond / 10) carries it with room for DLE doubling; then mu-law, 8-bit
// linear, A-law. found is false when the list holds none of them.
struct FormatChoice {
  bool found;
  AudioFormat format;
};
FormatChoice chooseAudioFormat(std::string_view answer, int32_t bitsPerSecond);

// With ModemType V253, each command key still at the Sportster's default takes the V.253
// command of the same purpose (a Sportster # command would only be refused). Called once
// the configuration has been read.
void applyDialectDefaults();

// The V.253 set-up after SwitchToVoice was answered: the audio format read from AT+VSM=?
// and set, caller-ID reports on, hardware flow control (never XON/XOFF inside the audio),
// inactivity timer off, silence reports after 5 s. response gets the last result word.
// Ready at once on the Sportster. NoFormat: the list holds no format Kestrun reads.
enum class VoiceSetup { Ready, Refused, NoFormat };
VoiceSetup setUpVoiceMode(char* response);

// The command that plays one tone of f1 and f2 Hz for ms milliseconds (the Sportster counts
// in 100 ms, V.253 in 10 ms); out has room for size bytes.
void toneCommand(int f1, int f2, int ms, char* out, size_t size);
// The four rising two-tone steps that close a mailbox visit.
const char* mailboxMelodyCommand();
// The speakerphone on the line, and back on-hook.
const char* speakerphoneOnCommand();
const char* speakerphoneOffCommand();

// V.253 answers the commands of an answer and of a voice reception or transmission with
// result words before any voice data; the Sportster's answer commands are quiet (Q1).
bool answerCommandsReport();
// Sends what stops a voice reception: on V.253 DLE ! whatever the caller is; on the
// Sportster usrBytes (CR, or ETX CAN), count of them.
void sendReceptionStop(const uint8_t* usrBytes, size_t count);

// The number of a caller-ID report line ("NMBR = 4951234567", "NMBR=..."): the digits into
// out (room for size bytes), true when it holds at least one digit. A withheld or
// unavailable number (P, O) or any other line gives false.
bool callerIdReport(std::string_view line, char* out, size_t size);

}  // namespace kestrun
