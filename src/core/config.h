// The settings and their reader (KESTRUN.CFG). readConfig returns the settings as a value;
// start-up completes them once (prepareSettings) and every part is handed them read-only.
// A file that cannot be used is a result the app turns into its exit.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kestrun {

enum class SoundFormat : uint8_t { Wav, Gsm };
// The kind of voice modem: the Sportster's # commands and GSM, or ITU V.253 and PCM; Auto
// as read: the modem's answers decide at start-up (Usr or V253 from then on).
enum class ModemKind : uint8_t { Usr, V253, Auto };
// How the log and the call record are written.
enum class Charset : uint8_t { Cp866, Utf8 };
// What is done with a caller of a kind (ScreenKnown, ScreenUnknown, ScreenNoNumber,
// ScreenBlocked), and after a failed challenge (ChallengeFail: Refuse or Message).
enum class ScreenAction : uint8_t {
  Mode,       // what the Mode bits say
  Ring,       // straight to the ring signal for the operator, no greeting
  Message,    // the greeting and the recording, no ring signal
  Challenge,  // the caller keys ChallengeDigit first
  Refuse,     // hung up as the black list does
};

// One field per key of the file, named as the file spells it. Numbers hold what a 16-bit
// field of the file holds (Baud 32 bits); strings hold at most what the file's field held
// (a longer value is cut, as the key table says per key).
struct Settings {
  int ComPort = 1;                    // 1..4: /dev/ttyS0..3 unless PortDevice is set
  std::string LogFile;                // log path; empty = no log
  int32_t Baud = 115200;              // line speed, bit/s
  int Rings = 0;                      // ring count at which a call is answered; 0 = never by itself
  std::string Init1 = "ATZ";          // first start-up command
  std::string Init2 = "ATE0Q0";       // second start-up command ("&D1" joined with UseDTR)
  std::string SwitchToVoice = "AT#CLS=8";           // voice mode command
  std::string AONRequest = "AT#VTS=[500,500,1]";    // request tone command, RequestMethod 1
  std::string StartReception = "AT#VRX";            // voice reception command
  int RingbackTime = 20;              // ring emulation length, s
  std::string RingbackSound = "AT#VTS=[425,425,8]"; // command repeated during ring emulation
  std::string PlayAnswer = "AT#VTX";                // voice playback command
  std::string AnswerFile;             // greeting sound file
  int VoiceMaxTime = 10;              // longest message, s
  std::string VoiceInbound;           // directory of recorded messages
  int Mode = -1;                      // feature bits: 1 AON, 2 greeting, 4 recording, 8 ring
                                      // emulation; -1 as read: not given (9 once prepared)
  int Requests = 1;                   // caller-number requests per call, 1..3
  int Digits = 7;                     // digits shown, 1..7
  int Debug = 0;                      // flag
  int Delay2 = 205;                   // ms between request and StartReception
  int Delay1 = 200;                   // ms between answer command and request
  int UseDTR = 0;                     // flag: hang up by DTR, "&D1" joined to Init2
  SoundFormat SoundFileFormat = SoundFormat::Gsm;
  int WarnSignal = 1;                 // flag: tone before recording
  int IRQ = 0;                        // 0, 2, 3, 4, 5, 7 (of no use on Linux)
  // [0] Answer, [1..3] AnswerAON1..3, indexed by RequestMethod.
  std::array<std::string, 4> Answer = {"ATQ1A", "ATQ1A", "ATQ1H1=[500,500,1]", "ATQ1H1#VTX"};
  int Amplitude = 32000;              // request tone peak amplitude
  int RequestMethod = 3;              // 1..3
  int RequestLen = 7;                 // request tone length in 20 ms frames, 7..20
  int RequestPause = 100;             // ms between request repetitions
  int AONDecoder = 1;                 // 1 the described reading of the reply, 2 the robust one
  int InitTry = 1;                    // attempts per start-up stage
  int FullGSMFrame = 1;               // 1: 38-byte voice frames from the modem, 0: bare 33-byte frames
  ModemKind ModemType = ModemKind::Usr;
  std::string BlackListFile;
  int CallCircle = 60;                // s between autodial steps; 0 = off
  std::string DialPrefix = "ATX3DP,"; // put before a dialled number
  std::string DialListFile;
  int Sounds = -1;                    // PC speaker signal bits; -1 as read: not given (19 once prepared)
  int DialTime = 60;                  // s to wait for an answer
  int VCONIgnoreTime = 25;            // s within which VCON counts as answered (autodial)
  std::string AONShortLog;            // call record file
  std::string DTMFPassword;           // voice mailbox password
  int BusyReports = 1;                // busy reports in a row (each within 10 s) that end a call's voice step
  std::string PhoneListFile;
  std::string PortDevice;             // serial device path; overrides ComPort when not empty
  std::string Journal;                // SQLite database of calls, messages and dial attempts; empty = none
  std::string WebListen = "127.0.0.1:8077";  // kestrun-web's address:port
  std::string WebPassword;            // kestrun-web's login, a salted hash (kestrun-web --hash-password)
  // Event hooks: a program and its arguments (split on blanks, never given to a shell) run
  // after each call, recorded message and dial attempt; empty = none.
  std::string OnCall;
  std::string OnMessage;
  std::string OnDial;
  kestrun::Charset Charset = kestrun::Charset::Cp866;  // the text of the log and the call record
  // Screening: what each kind of caller gets once the number is known.
  ScreenAction ScreenKnown = ScreenAction::Mode;     // in the phone list
  ScreenAction ScreenUnknown = ScreenAction::Mode;   // a number in neither list
  ScreenAction ScreenNoNumber = ScreenAction::Mode;  // no number read or reported
  ScreenAction ScreenBlocked = ScreenAction::Refuse; // in the black list
  std::string ChallengeFile;          // the sound that names the key; empty = none played
  int ChallengeTime = 6;              // s the key is waited for after the sound
  char ChallengeDigit = '5';          // the key that passes: a DTMF key 0-9 * # A-D
  ScreenAction ChallengeFail = ScreenAction::Refuse;  // Refuse or Message
  int ChallengeRemember = 0;          // days a passed number rings through (from the journal); 0 = never
  std::string QuietHours;             // a time window as the autodial list writes it; empty = none
  // V.253 modems: what a modem's own answers would otherwise decide.
  int VoiceFormat = -1;               // the +VSM code of the audio format; -1 = the best one listed
  std::string SpeakerPhone;           // the speakerphone's command; "" = from what the modem offers
  int SilenceTime = 5;                // s of silence in the audio that end a message; 0 = not measured
  int SilenceLevel = 45;              // dB below full scale under which the audio is silence
  int StopSequence = 1;               // DLEs before ! or ETX that end a reception or transmission: 1 or 3
  int CallerIdWait = 5;               // s the answer on Rings 1 waits for the caller-ID report; 0 = none
  std::string ModemCountry;           // T.35 country code for AT+GCI (two hex digits, upper case);
                                      // "" = the modem's country is left as it is
};

// The modem's device: PortDevice, or /dev/ttyS<ComPort - 1>.
std::string portDevice(const Settings& settings);
// The device of a port index 0..3 (ComPort - 1); /dev/ttyS0 for any other index.
const char* portDevicePath(int index);

// What reading the file came to; the app ends the program with the code in brackets.
enum class ConfigStatus {
  Read,      // every line was taken
  NotFound,  // (1) the file cannot be opened
  BadLine,   // (2) a line that is no key and value, or an unknown key
  BadValue,  // (4) a value out of its range
};

struct ConfigResult {
  ConfigStatus status;
  int line;              // BadLine, BadValue: the line, from 1
  std::string fileName;  // the file tried
  std::string detail;    // what was wrong and what is allowed: `Rings: "abc" is not a number
                         // (0..255)`, or why the file cannot be read
  Settings settings;     // as read, up to the first bad line; the defaults for the rest
  std::vector<std::pair<std::string, int>> given;  // each key read (as the table names it) and
                                                   // its line, in file order
};

// The exit code of a configuration that cannot be used: 1 not found, 2 a bad line, 4 a bad
// value (0 when it was read).
int configExitCode(ConfigStatus status);
// The line on which the file last gave key (0: never), for a value that a later part of
// start-up finds wrong.
int configKeyLine(const ConfigResult& result, const char* key);
// Marks result as a bad value of key, found after reading (a later part checks it): the
// line of the key and detail.
void rejectConfigValue(ConfigResult* result, const char* key, const std::string& detail);
// Why it cannot be used, as the console shows it (no line end): "! Невозможно открыть файл
// NAME", "! Ошибка в строке N конфигурационного файла." or "! Недопустимый аргумент в
// строке N конфигурационного файла."; "" when it was read.
std::string configErrorText(ConfigStatus status, const char* fileName, int line);
// The same for a person who edits the file: "FILE:LINE: DETAIL", or "FILE: REASON" for a
// file that cannot be read; "" when it was read. The name and the value quoted are the
// file's bytes (UTF-8 in a UTF-8 file).
std::string configErrorDetail(const ConfigResult& result);

// Reads the configuration: beside = true takes KESTRUN.CFG in the directory of path
// (the executable's path; an empty path has none). Reading stops at the first bad line.
ConfigResult readConfig(const char* path, bool beside);
// One line into the settings, without its line end; *detail (when given) says what is wrong
// with a bad one.
// *key (when given) is the key's name as the table spells it, for a line that named one.
ConfigStatus parseConfigLine(Settings* settings, const char* line, int lineNumber, std::string* detail = nullptr,
                             const char** key = nullptr);

// What start-up completes once, before any part is handed the settings: the defaults of
// Mode and Sounds, "&D1" joined to Init2 with UseDTR, the device named for this run (empty:
// as configured), and with ModemType V253 the V.253 commands (applyDialectDefaults).
void prepareSettings(Settings* settings, const std::string& portOverride);
// With ModemType V253, each command still at the Sportster's default takes the V.253 command
// of the same purpose (a Sportster # command would only be refused). With Auto nothing
// changes: start-up calls it again once the modem's answers have named the dialect.
void applyDialectDefaults(Settings* settings);

int keyEquals(const char* a, const char* b);
// A decimal number as the file writes it: leading blanks, an optional sign, the digits up
// to the first character that is none.
struct ParsedNumber {
  bool digits;    // there was at least one
  bool fits32;    // the value fits 32 signed bits
  int64_t value;  // stays far outside 32 bits once it has left them
};
ParsedNumber parseNumber(const char* text);

}  // namespace kestrun
