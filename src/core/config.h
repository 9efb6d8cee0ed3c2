// The configuration record and its reader (KESTRUN.CFG). The record is filled at start-up
// and only read after it; a file that cannot be used is a result the app turns into its exit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrun {

enum : int16_t { kSoundWav = 0, kSoundGsm = 1 };
// The kind of voice modem: the Sportster's # commands and GSM, or ITU V.253 and PCM.
enum : int16_t { kModemUsr = 0, kModemV253 = 1 };
enum : int16_t { kCharsetCp866 = 0, kCharsetUtf8 = 1 };

struct Config {
  int16_t ComPort;            // 1..4: /dev/ttyS0..3 unless PortDevice is set
  char LogFile[128];          // log path; empty = no log
  int32_t Baud;               // line speed, bit/s
  int16_t Rings;              // ring count at which a call is answered; 0 = never by itself
  char Init1[40];             // first start-up command
  char Init2[43];             // second start-up command, room for "&D1"
  char SwitchToVoice[40];     // voice mode command
  char AONRequest[80];        // request tone command, RequestMethod 1
  char StartReception[40];    // voice reception command
  int16_t RingbackTime;       // ring emulation length, s
  char RingbackSound[80];     // command repeated during ring emulation
  char PlayAnswer[40];        // voice playback command
  char AnswerFile[128];       // greeting sound file
  int16_t VoiceMaxTime;       // longest message, s
  char VoiceInbound[128];     // directory of recorded messages
  int16_t Mode;               // feature bits: 1 AON, 2 greeting, 4 recording, 8 ring emulation
  int16_t Requests;           // caller-number requests per call, 1..3
  int16_t Digits;             // digits shown, 1..7
  int16_t Debug;              // flag
  int16_t Delay2;             // ms between request and StartReception
  int16_t Delay1;             // ms between answer command and request
  int16_t UseDTR;             // flag: hang up by DTR, "&D1" appended to Init2
  int16_t SoundFileFormat;    // kSoundWav or kSoundGsm
  int16_t WarnSignal;         // flag: tone before recording
  int16_t IRQ;                // 0, 2, 3, 4, 5, 7 (no use on Linux)
  char Answer[4][80];         // [0] Answer, [1..3] AnswerAON1..3, indexed by RequestMethod
  int16_t Amplitude;          // request tone peak amplitude
  int16_t RequestMethod;      // 1..3
  int16_t RequestLen;         // request tone length in 20 ms frames, 7..20
  int16_t RequestPause;       // ms between request repetitions
  int16_t AONDecoder;         // 1 the described reading of the reply, 2 the robust one
  int16_t InitTry;            // attempts per start-up stage
  int16_t FullGSMFrame;       // 1: 38-byte voice frames from the modem, 0: bare 33-byte frames
  int16_t ModemType;          // kModemUsr or kModemV253
  char BlackListFile[128];
  int16_t CallCircle;         // s between autodial steps; 0 = off
  char DialPrefix[30];        // put before a dialled number
  char DialListFile[128];
  int16_t Sounds;             // PC speaker signal bits
  int16_t DialTime;           // s to wait for an answer
  int16_t VCONIgnoreTime;     // s within which VCON counts as answered (autodial)
  char AONShortLog[128];      // call record file
  char DTMFPassword[11];      // voice mailbox password
  int16_t BusyReports;        // busy reports in a row (each within 10 s) that end a call's voice step
  char PhoneListFile[128];
  char PortDevice[128];       // serial device path; overrides ComPort when not empty
  char Journal[128];          // SQLite database of calls, messages and dial attempts; empty = none
  char WebListen[128];        // kestrun-web's address:port
  char WebPassword[128];      // kestrun-web's login, a salted hash (kestrun-web --hash-password)
  // Event hooks: a program and its arguments (split on blanks, never given to a shell) run
  // after each call, recorded message and dial attempt; empty = none.
  char OnCall[256];
  char OnMessage[256];
  char OnDial[256];
  int16_t Charset;            // kCharsetCp866 or kCharsetUtf8: the text of the log and call record
};

extern Config config;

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
};

// The exit code of a configuration that cannot be used: 1 not found, 2 a bad line, 4 a bad
// value (0 when it was read).
int configExitCode(ConfigStatus status);
// Why it cannot be used, as the console shows it (no line end): "! Невозможно открыть файл
// NAME", "! Ошибка в строке N конфигурационного файла." or "! Недопустимый аргумент в
// строке N конфигурационного файла."; "" when it was read.
std::string configErrorText(ConfigStatus status, const char* fileName, int line);
// The same for a person who edits the file: "FILE:LINE: DETAIL", or "FILE: REASON" for a
// file that cannot be read; "" when it was read. The name and the value quoted are the
// file's bytes (UTF-8 in a UTF-8 file).
std::string configErrorDetail(const ConfigResult& result);

// Sets the defaults of program start (also used by tests before reading a file).
void resetConfig();
// The command strings a configuration file starts from (readConfig sets them first).
void setCommandDefaults();
// Reads the configuration: beside = true takes KESTRUN.CFG in the directory of path
// (the executable's path; an empty path has none). Reading stops at the first bad line.
ConfigResult readConfig(const char* path, bool beside);
// One line, without its line end; *detail (when given) says what is wrong with a bad one.
ConfigStatus parseConfigLine(const char* line, int lineNumber, std::string* detail = nullptr);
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
