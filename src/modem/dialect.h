// What differs between the two kinds of voice modem Kestrun drives: the USR Sportster Voice
// (# commands, GSM frames on the line) and the modems of ITU V.253 (+ commands, PCM samples).
// Everything above this sees 20 ms blocks of 160 samples and the same shielded codes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "modem/link.h"
#include "modem/voiceframe.h"

namespace kestrun {

// True when ModemType is V253.
inline bool v253Modem(const Settings& s) { return s.ModemType == ModemKind::V253; }

// One format line of the answer to AT+VSM=? as Kestrun reads it, in any of the spellings
// modems print (`1,"UNSIGNED PCM",8,0,8000,0,0`, `128,"8-BIT LINEAR",8,0,(7200,8000,11025),
// (0),(0)`, a range `(7200-11025)`, a "+VSM: " before it).
struct OfferedFormat {
  int code;                // the number AT+VSM= takes
  std::string name;        // as the modem spells it; "" when it gives none
  int bits;                // bits per sample
  bool at8000;             // its rates include 8000 Hz
  AudioEncoding encoding;  // Gsm: Kestrun cannot read its samples (ADPCM, G.729, unknown)
};
// false for a line that is no format line.
bool readFormatLine(std::string_view line, OfferedFormat* format);
// "mu-law", "8-bit unsigned linear", ... ("unreadable" for Gsm), for messages.
const char* encodingName(AudioEncoding e);

// What Kestrun makes of a whole answer to AT+VSM=?.
enum class FormatVerdict {
  Chosen,             // chosen holds the format to use
  NothingUnderstood,  // no line of the answer is a format line
  No8000,             // formats are listed, none of them one Kestrun reads at 8000 Hz
  NotOffered,         // the code asked for (VoiceFormat) is not listed, or not readable
};
struct FormatReading {
  std::vector<OfferedFormat> offered;  // every format line, in the modem's order
  FormatVerdict verdict;
  AudioFormat chosen;                  // Chosen: the format; else kGsmFormat
  std::string why;                     // the choice or its failure in a few words (ASCII)
};
// The best of the formats at 8000 Hz that Kestrun reads: 16-bit linear only when the line's
// byte rate (bitsPerSecond / 10) carries it with room for DLE doubling; then mu-law, 8-bit
// linear (unsigned before signed), A-law; the first listed of equal ones. wanted >= 0 takes
// that code instead (VoiceFormat), when the list has it in an encoding Kestrun reads.
FormatReading readFormatList(std::string_view answer, int32_t bitsPerSecond, int wanted = -1);
// readFormatList's choice alone; found is false when there is none.
struct FormatChoice {
  bool found;
  AudioFormat format;
};
FormatChoice chooseAudioFormat(std::string_view answer, int32_t bitsPerSecond);

// The speakerphone a V.253 modem offers, from its answer to AT+VLS=? (labels one a line with
// their devices, `8,"M",...`, or bare, `0,1,4,5,7`, ranges `0-5` too): label 7 when listed,
// else a label whose devices join microphone (M), speaker (S) and line (T); else, when
// vspTaken (the modem took AT+VSP=?), AT+VSP=1. on is "" when there is none.
struct SpeakerphoneChoice {
  std::string on;   // "AT+VLS=7", "AT+VLS=N", "AT+VSP=1", or ""
  std::string off;  // "AT+VLS=0", "AT+VSP=0", or ""
};
SpeakerphoneChoice chooseSpeakerphone(std::string_view vlsAnswer, bool vspTaken);
// Whether an answer to a test command lists the value: a label of AT+VLS=? (with its
// devices or bare), a setting of AT+VCID=? (`(0-2)`, `0,1`, `+VCID: (0,1)`).
bool valueListed(std::string_view answer, int value);
inline bool labelListed(std::string_view vlsAnswer, int label) { return valueListed(vlsAnswer, label); }

// How the V.253 set-up after SwitchToVoice went.
enum class VoiceSetup {
  Ready,
  Unanswered,  // a command the set-up needs got no answer
  Refused,     // ... or ERROR
  NoFormat,    // the format list holds none Kestrun can use (formats.verdict says why)
};
struct VoiceSetupResult {
  VoiceSetup status;
  FormatReading formats;  // what AT+VSM=? listed and what was made of it
  std::string answer;     // the modem's bytes after AT+VSM=?, as they came
  std::string failed;     // the command that was refused or not answered
};
// The V.253 set-up after SwitchToVoice was answered: the audio format read from AT+VSM=?
// (VoiceFormat names one by hand) and set on the link, AT+VSM=N,8000 retried as
// AT+VSM=N,8000,0,0 on ERROR; the speakerphone found once a run (link.voice()); caller-ID
// reports on, hardware flow control (never XON/XOFF inside the audio), inactivity timer off,
// silence reports after 5 s, the dial's answer timers (+VRA, +VRN) such that OK after a
// dial means the far end answered. response gets the last result word. Ready at once on the
// Sportster (whose link stays on GSM).
VoiceSetupResult setUpVoiceMode(ModemLink& link, char* response);
// Puts into the log (console too) why a set-up failed, with the lines the modem sent; with
// debug, which format a set-up that went through took and why.
void reportVoiceSetup(const VoiceSetupResult& result, bool debug);

// The dialect a modem speaks, from its answers to AT+FCLASS=? and AT#CLS=? (each "" when it
// gave none or ERROR): V.253 when the +FCLASS classes include 8, the Sportster's when #CLS
// answers with a list; Auto when neither says.
ModemKind dialectFromAnswers(std::string_view fclassAnswer, std::string_view clsAnswer);
// Asks the modem both questions (quietly) and says what dialectFromAnswers made of them.
ModemKind detectDialect(ModemLink& link);
// The class an answer to AT+FCLASS? names ("0", "1.0", "8", with or without "+FCLASS: "),
// "" when it names none.
std::string classOf(std::string_view fclassAnswer);

// The country of installation, AT+GCI: T.35 codes, two hex digits in capitals. The code
// an answer to AT+GCI? names (`+GCI: B5`), "" when it names none.
std::string countryOf(std::string_view answer);
// The codes an answer to AT+GCI=? lists (`+GCI: (00,B4,B5)`, with or without the prefix and
// the brackets), in its order.
std::vector<std::string> countriesListed(std::string_view answer);
inline constexpr const char* kRussia = "B8";  // Russia's T.35 code

// How setting the country went (ModemCountry).
enum class CountrySet {
  Set,         // AT+GCI=<code> was answered OK
  NotListed,   // AT+GCI=? does not list the code
  NoCommand,   // AT+GCI=? was refused: the modem has no country setting
  Refused,     // AT+GCI=<code> was answered ERROR
  Unanswered,  // command got no answer
};
struct CountryResult {
  CountrySet status;
  std::string command;  // the command last sent
};
// Asks AT+GCI=? and, when the code is listed, sends AT+GCI=<code>.
CountryResult setModemCountry(ModemLink& link, const std::string& code);

// The command that plays one tone of f1 and f2 Hz for ms milliseconds (the Sportster counts
// in 100 ms, V.253 in 10 ms); out has room for size bytes.
void toneCommand(const Settings& s, int f1, int f2, int ms, char* out, size_t size);
// The four rising two-tone steps that close a mailbox visit.
const char* mailboxMelodyCommand(const Settings& s);
// The speakerphone on the line, and back: SpeakerPhone when set, the Sportster's command, or
// what the V.253 modem offered (link.voice(); "" when it has none).
std::string speakerphoneOnCommand(const ModemLink& link);
std::string speakerphoneOffCommand(const ModemLink& link);

// V.253 answers the commands of an answer and of a voice reception or transmission with
// result words before any voice data; the Sportster's answer commands are quiet (Q1).
inline bool answerCommandsReport(const Settings& s) { return v253Modem(s); }
// Sends what stops a voice reception: on V.253 DLE ! (StopSequence TRIPLE: DLE DLE DLE !)
// whatever the caller is; on the Sportster usrBytes (CR, or ETX CAN), count of them.
void sendReceptionStop(ModemLink& link, const uint8_t* usrBytes, size_t count);
// Sends the end of a voice transmission: DLE ETX (on V.253 with StopSequence TRIPLE DLE DLE
// DLE ETX).
void sendTransmitEnd(ModemLink& link);
// The same as a command's text (link.command sends it with its CR).
const char* transmitEndCommand(const Settings& s);
// A V.253 modem that never closed its voice stream: DTR dropped and raised again, which ends
// +VRX and +VTX on these modems whatever &D says. Nothing on the Sportster.
void dropVoiceByDtr(ModemLink& link);

// The number of a caller-ID report line ("NMBR = 4951234567", "NMBR=..."): the digits into
// out (room for size bytes), true when it holds at least one digit. A withheld or
// unavailable number (P, O) or any other line gives false.
bool callerIdReport(std::string_view line, char* out, size_t size);

// The modem's caller-ID report of a ringing call, as its lines come (AT+VCID=1 between the
// first and the second ring: DATE, TIME, NMBR, NAME, in any spacing).
struct CallerReport {
  char number[21];  // NMBR: the digits as reported, "" when none
  char absent;      // NMBR P (withheld) or O (unavailable): 'P' or 'O'; 0 otherwise
  char name[51];    // NAME as reported (the modem's bytes, blanks at the ends left out)
  char date[5];     // DATE MMDD, "" when none
  char time[5];     // TIME HHMM, "" when none
};
// Takes one line of a report into *report; true when it was one (NMBR, NAME, DATE, TIME).
bool takeCallerIdLine(std::string_view line, CallerReport* report);
// Whether a report says anything of the caller (a number, its absence, a name).
inline bool reportHeard(const CallerReport& r) { return r.number[0] || r.absent || r.name[0]; }

}  // namespace kestrun
