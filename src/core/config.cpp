// The settings and their key file reader.
#include "core/config.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>
#include <algorithm>

#include "core/text.h"
#include "core/textfile.h"
#include "platform/platform.h"

namespace kestrun {

namespace {

// Reads a configuration file into Settings, driven by a table that gives each key its kind of
// value, its range and the field it fills. readConfig finds the file and passes its lines to
// parseConfigLine until one fails; that cuts out key and value, looks the key up and hands over to
// storeValue, or to storeCommand for a program with arguments. Status, line and detail gather in
// ConfigResult, from which the error texts are built. prepareSettings is a separate step that
// adjusts the settings once they are filled.
enum class Kind { Integer, Baud, String, YesFlag, NoFlag, SoundFormat, Charset, ModemType, Command, Screen, ChallengeFail, DtmfKey,
                  StopSequence, Country };
// Limits that inRange tests and rangeText puts into words. A new entry needs a case in both:
// without one inRange refuses every value and rangeText names the full width of the field.
enum class Range { Any, NotZero, AtLeast0, AtLeast1, ComPort, Rings, Requests, Digits, Irq, Method, RequestLen, Decoder,
                   FormatCode, Level };

// One key of the file: how its value is read and where it goes.
struct KeyDef {
  const char* name;
  Kind kind;
  Range range;
  int Settings::*number;           // Integer, YesFlag, NoFlag
  // A member pointer cannot name one element of the Answer array, so text keys go through a
  // function that returns the field's address.
  std::string* (*text)(Settings&);  // String, Command
  std::size_t capacity;            // characters a string keeps (a longer value is cut)
  ScreenAction Settings::*action;  // Screen, ChallengeFail
};

// The key's spelling and the Settings field come from one word, so renaming the field also renames
// the key that users write in their files.
#define INT_KEY(name, range) {#name, Kind::Integer, Range::range, &Settings::name, nullptr, 0, nullptr}
#define STR_KEY(name, cap) {#name, Kind::String, Range::Any, nullptr, [](Settings& s) { return &s.name; }, cap, nullptr}
#define FLAG_KEY(name) {#name, Kind::YesFlag, Range::Any, &Settings::name, nullptr, 0, nullptr}
#define ANSWER_KEY(name, i) {name, Kind::String, Range::Any, nullptr, [](Settings& s) { return &s.Answer[i]; }, 79, nullptr}
// The capacity is a limit here: storeCommand refuses a longer command, whereas storeValue cuts a
// longer string.
#define COMMAND_KEY(name) {#name, Kind::Command, Range::Any, nullptr, [](Settings& s) { return &s.name; }, 255, nullptr}
// Without a pointer in the table, storeValue names the field itself in the case of the kind, so
// such a kind can serve one key only.
#define WORD_KEY(name, kind) {#name, Kind::kind, Range::Any, nullptr, nullptr, 0, nullptr}
#define ACTION_KEY(name, kind) {#name, Kind::kind, Range::Any, nullptr, nullptr, 0, &Settings::name}

// In the order in which keys are tested.
constexpr KeyDef kKeys[] = {
    INT_KEY(ComPort, ComPort),
    STR_KEY(LogFile, 127),
    {"Baud", Kind::Baud, Range::NotZero, nullptr, nullptr, 0, nullptr},
    INT_KEY(Rings, Rings),
    STR_KEY(Init1, 39),
    STR_KEY(Init2, 39),
    STR_KEY(SwitchToVoice, 39),
    STR_KEY(AONRequest, 79),
    STR_KEY(StartReception, 39),
    INT_KEY(RingbackTime, NotZero),
    STR_KEY(RingbackSound, 79),
    STR_KEY(PlayAnswer, 39),
    STR_KEY(AnswerFile, 127),
    INT_KEY(VoiceMaxTime, AtLeast1),
    STR_KEY(VoiceInbound, 127),
    INT_KEY(Mode, AtLeast0),
    INT_KEY(Requests, Requests),
    INT_KEY(Digits, Digits),
    FLAG_KEY(Debug),
    INT_KEY(Delay2, AtLeast1),
    INT_KEY(Delay1, AtLeast1),
    FLAG_KEY(UseDTR),
    WORD_KEY(SoundFileFormat, SoundFormat),
    FLAG_KEY(WarnSignal),
    INT_KEY(IRQ, Irq),
    ANSWER_KEY("Answer", 0),
    ANSWER_KEY("AnswerAON1", 1),
    ANSWER_KEY("AnswerAON2", 2),
    ANSWER_KEY("AnswerAON3", 3),
    INT_KEY(Amplitude, AtLeast1),
    INT_KEY(RequestMethod, Method),
    INT_KEY(RequestLen, RequestLen),
    INT_KEY(RequestPause, AtLeast1),
    INT_KEY(AONDecoder, Decoder),
    INT_KEY(InitTry, AtLeast1),
    {"FullGSMFrame", Kind::NoFlag, Range::Any, &Settings::FullGSMFrame, nullptr, 0, nullptr},
    WORD_KEY(ModemType, ModemType),
    STR_KEY(BlackListFile, 127),
    INT_KEY(CallCircle, AtLeast0),
    STR_KEY(DialPrefix, 29),
    STR_KEY(DialListFile, 127),
    INT_KEY(Sounds, AtLeast0),
    INT_KEY(DialTime, AtLeast0),
    INT_KEY(VCONIgnoreTime, AtLeast0),
    STR_KEY(AONShortLog, 127),
    STR_KEY(DTMFPassword, 10),
    INT_KEY(BusyReports, AtLeast1),
    STR_KEY(PhoneListFile, 127),
    STR_KEY(PortDevice, 127),
    STR_KEY(Journal, 127),
    STR_KEY(WebListen, 127),
    STR_KEY(WebPassword, 127),
    COMMAND_KEY(OnCall),
    COMMAND_KEY(OnMessage),
    COMMAND_KEY(OnDial),
    WORD_KEY(Charset, Charset),
    ACTION_KEY(ScreenKnown, Screen),
    ACTION_KEY(ScreenUnknown, Screen),
    ACTION_KEY(ScreenNoNumber, Screen),
    ACTION_KEY(ScreenBlocked, Screen),
    STR_KEY(ChallengeFile, 127),
    INT_KEY(ChallengeTime, AtLeast1),
    WORD_KEY(ChallengeDigit, DtmfKey),
    ACTION_KEY(ChallengeFail, ChallengeFail),
    INT_KEY(ChallengeRemember, AtLeast0),
    STR_KEY(QuietHours, 127),
    INT_KEY(VoiceFormat, FormatCode),
    STR_KEY(SpeakerPhone, 39),
    INT_KEY(SilenceTime, AtLeast0),
    INT_KEY(SilenceLevel, Level),
    WORD_KEY(StopSequence, StopSequence),
    INT_KEY(CallerIdWait, AtLeast0),
    WORD_KEY(ModemCountry, Country),
};

#undef INT_KEY
#undef STR_KEY
#undef FLAG_KEY
#undef ANSWER_KEY
#undef COMMAND_KEY
#undef WORD_KEY
#undef ACTION_KEY

bool inRange(Range range, int32_t v) {
  switch (range) {
    case Range::Any: return true;
    case Range::NotZero: return v != 0;
    case Range::AtLeast0: return v >= 0;
    case Range::AtLeast1: return v >= 1;
    case Range::ComPort: return v >= 1 && v <= 4;
    case Range::Rings: return v >= 0 && v <= 255;
    case Range::Requests: return v >= 1 && v <= 3;
    case Range::Digits: return v >= 1 && v <= 7;
    case Range::Irq: return v == 0 || v == 2 || v == 3 || v == 4 || v == 5 || v == 7;
    case Range::Method: return v >= 1 && v <= 3;
    case Range::RequestLen: return v >= 7 && v <= 20;
    case Range::Decoder: return v >= 1 && v <= 2;
    case Range::FormatCode: return v >= 0 && v <= 255;
    case Range::Level: return v >= 1 && v <= 90;
  }
  return false;
}

}  // namespace

// The index counts from 0, and one outside 0..3 gives the first port instead of reading past the
// table.
const char* portDevicePath(int index) {
  static constexpr const char* kNames[4] = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};
  return index >= 0 && index < 4 ? kNames[index] : kNames[0];
}

// A PortDevice that is set wins over ComPort. ComPort counts from 1, so 3 becomes index 2,
// /dev/ttyS2.
std::string portDevice(const Settings& s) { return s.PortDevice.empty() ? portDevicePath(s.ComPort - 1) : s.PortDevice; }

// Translates the modem commands for a V.253 modem; Usr and Auto leave them alone, so the modem
// kind has to be settled before this runs. A second call changes nothing, because no translated
// text equals the one it replaced.
void applyDialectDefaults(Settings* s) {
  if (s->ModemType != ModemKind::V253) return;
  struct CommandDefault {
    std::string* field;
    const char* usr;
    const char* v253;
  };
  // Tone lengths: the Sportster counts in 100 ms, V.253 in 10 ms.
  const CommandDefault table[] = {
      {&s->SwitchToVoice, "AT#CLS=8", "AT+FCLASS=8"},
      {&s->AONRequest, "AT#VTS=[500,500,1]", "AT+VTS=[500,500,10]"},
      {&s->StartReception, "AT#VRX", "AT+VRX"},
      {&s->RingbackSound, "AT#VTS=[425,425,8]", "AT+VTS=[425,425,80]"},
      {&s->PlayAnswer, "AT#VTX", "AT+VTX"},
      {&s->Answer[0], "ATQ1A", "AT+VLS=1"},
      {&s->Answer[1], "ATQ1A", "AT+VLS=1"},
      {&s->Answer[2], "ATQ1H1=[500,500,1]", "AT+VLS=1;+VTS=[500,500,10]"},
      {&s->Answer[3], "ATQ1H1#VTX", "AT+VLS=1;+VTX"},
  };
  // Only a field that still holds exactly the USR text is replaced. A command that differs by a
  // single character counts as the user's own and stays.
  for (const CommandDefault& c : table)
    if (*c.field == c.usr) *c.field = c.v253;
}

// Meant to run once on freshly read settings: with UseDTR set, a second call would append "&D1" to
// Init2 again.
void prepareSettings(Settings* s, const std::string& portOverride) {
  if (!portOverride.empty()) s->PortDevice = portOverride;
  applyDialectDefaults(s);
  if (s->UseDTR) s->Init2 += "&D1";
  // The AtLeast0 range keeps a file from giving -1 for Mode or Sounds, so a 0 written there is not
  // mistaken for a missing value. 9 is bits 8 and 1, which the status line marks as СВ and АОН.
  if (s->Mode == -1) s->Mode = 9;
  if (s->Sounds == -1) s->Sounds = 19;
}

// Returns 1 for equal strings, the reverse of strcmp. Only A-Z are folded, by hand, so the locale
// has no say and bytes outside ASCII must match exactly. A shorter string differs at its
// terminating zero, which ends the loop before either pointer runs past its end.
int keyEquals(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return 0;
    if (x == 0) return 1;
  }
}

// Reads an optional sign and the digits after leading blanks, and stops at the first other
// character: "12abc" gives 12. With no digit at all, as in "abc" or a lone "-", digits stays false
// and the value is 0.
ParsedNumber parseNumber(const char* text) {
  ParsedNumber n{false, true, 0};
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  for (; *text >= '0' && *text <= '9'; ++text) {
    n.digits = true;
    // The last step that is let through starts at 2^40 at most, so the value ends near 1.1e13, far
    // below the limit of int64_t. Later digits are dropped, yet the number still fails every
    // 32-bit test.
    if (n.value <= INT64_C(1) << 40) n.value = n.value * 10 + (*text - '0');  // far past 32 bits: stays there
  }
  // The sign goes on before the width test, so that -2147483648 fits although 2147483648 does not.
  if (negative) n.value = -n.value;
  n.fits32 = n.value >= INT32_MIN && n.value <= INT32_MAX;
  return n;
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Keys and values are taken into 127-character tokens; a longer token is cut, which makes
// a longer key unknown and a longer value no longer than any field holds anyway.
constexpr std::size_t kTokenSize = 127;

// What a range accepts, as the error message says it.
const char* rangeText(Range range, bool wide) {
  switch (range) {
    case Range::Any: break;
    case Range::NotZero: return "a number other than 0";
    // The upper bound 32767 comes from the 16-bit test in takeNumber; inRange checks just the
    // lower one.
    case Range::AtLeast0: return "0..32767";
    case Range::AtLeast1: return "1..32767";
    case Range::ComPort: return "1..4";
    case Range::Rings: return "0..255";
    case Range::Requests: return "1..3";
    case Range::Digits: return "1..7";
    case Range::Irq: return "0, 2, 3, 4, 5 or 7";
    case Range::Method: return "1..3";
    case Range::RequestLen: return "7..20";
    case Range::Decoder: return "1..2";
    case Range::FormatCode: return "0..255";
    case Range::Level: return "1..90";
  }
  return wide ? "-2147483648..2147483647" : "-32768..32767";
}

template <typename... Args>
void describe(std::string* detail, const char* format, Args... args) {
  // A caller that wants only the status passes nullptr. Otherwise the text is cut at 399
  // characters, which leaves room for a full 127-character token and the words around it.
  if (!detail) return;
  char text[400];
  std::snprintf(text, sizeof text, format, args...);
  *detail = text;
}

// A number of a 16-bit field, or of Baud's 32 bits: the digits must be there and the value
// must fit the field before its range is tested.
ConfigStatus takeNumber(const KeyDef& def, const char* value, int32_t* out, std::string* detail) {
  const bool wide = def.kind == Kind::Baud;
  ParsedNumber n = parseNumber(value);
  if (!n.digits) {
    describe(detail, "%s: \"%s\" is not a number (%s)", def.name, value, rangeText(def.range, wide));
    return ConfigStatus::BadValue;
  }
  // The width is tested on the 64-bit value, before the cast: casting first would turn 4294967297
  // into 1 and let it pass.
  bool fits = wide ? n.fits32 : n.value >= INT16_MIN && n.value <= INT16_MAX;
  if (!fits || !inRange(def.range, static_cast<int32_t>(n.value))) {
    describe(detail, "%s: %s is out of range (%s)", def.name, value, rangeText(def.range, wide));
    return ConfigStatus::BadValue;
  }
  *out = static_cast<int32_t>(n.value);
  return ConfigStatus::Read;
}

// One of the words a key takes, matched case-blind; false when it is none of them.
template <typename T, std::size_t N>
bool takeWord(const char* value, const std::pair<const char*, T> (&words)[N], T* out) {
  // The output is written on a match only, so a wrong word leaves the setting as it was.
  for (const auto& [word, v] : words)
    if (keyEquals(value, word)) {
      *out = v;
      return true;
    }
  return false;
}

// Expects a definition from kKeys and a terminated value, which may be empty. Each case checks
// before it writes, so a BadValue return leaves the settings unchanged.
ConfigStatus storeValue(Settings* s, const KeyDef& def, const char* value, std::string* detail) {
  switch (def.kind) {
    case Kind::Integer:
    case Kind::Baud: {
      int32_t v = 0;
      ConfigStatus status = takeNumber(def, value, &v, detail);
      if (status != ConfigStatus::Read) return status;
      // The table holds no member pointer for Baud, so the field is named here; going through
      // def.number would use a null one.
      if (def.kind == Kind::Baud) s->Baud = v;
      else s->*def.number = v;
      return ConfigStatus::Read;
    }
    case Kind::String: {
      std::string* field = def.text(*s);
      // A long value is cut without an error: an Init1 of 50 characters keeps its first 39. An
      // empty value empties the field.
      field->assign(value, std::min(std::strlen(value), def.capacity));
      return ConfigStatus::Read;
    }
    case Kind::YesFlag:
      // YES sets it, NO or no value clears it; another word leaves it as it was.
      if (keyEquals(value, "YES")) s->*def.number = 1;
      else if (keyEquals(value, "NO") || value[0] == 0) s->*def.number = 0;
      return ConfigStatus::Read;
    case Kind::NoFlag:
      // NO is the one word that has an effect; YES, an empty value or another word leaves the flag
      // as it was and still counts as read.
      if (keyEquals(value, "No")) s->*def.number = 0;
      return ConfigStatus::Read;
    case Kind::SoundFormat: {
      static constexpr std::pair<const char*, SoundFormat> kWords[] = {{"WAV", SoundFormat::Wav},
                                                                       {"GSM", SoundFormat::Gsm}};
      if (takeWord(value, kWords, &s->SoundFileFormat)) return ConfigStatus::Read;
      describe(detail, "%s: \"%s\" is not WAV or GSM", def.name, value);
      return ConfigStatus::BadValue;
    }
    case Kind::Command:
      break;  // taken whole by storeCommand
    case Kind::ModemType: {
      static constexpr std::pair<const char*, ModemKind> kWords[] = {
          {"USR", ModemKind::Usr}, {"V253", ModemKind::V253}, {"AUTO", ModemKind::Auto}};
      if (takeWord(value, kWords, &s->ModemType)) return ConfigStatus::Read;
      describe(detail, "%s: \"%s\" is not USR, V253 or AUTO", def.name, value);
      return ConfigStatus::BadValue;
    }
    case Kind::StopSequence: {
      static constexpr std::pair<const char*, int> kWords[] = {{"SINGLE", 1}, {"TRIPLE", 3}};
      if (takeWord(value, kWords, &s->StopSequence)) return ConfigStatus::Read;
      describe(detail, "%s: \"%s\" is not SINGLE or TRIPLE", def.name, value);
      return ConfigStatus::BadValue;
    }
    case Kind::Charset: {
      static constexpr std::pair<const char*, Charset> kWords[] = {
          {"CP866", Charset::Cp866}, {"UTF-8", Charset::Utf8}, {"UTF8", Charset::Utf8}};
      if (takeWord(value, kWords, &s->Charset)) return ConfigStatus::Read;
      describe(detail, "%s: \"%s\" is not CP866 or UTF-8", def.name, value);
      return ConfigStatus::BadValue;
    }
    case Kind::Screen: {
      static constexpr std::pair<const char*, ScreenAction> kWords[] = {
          {"mode", ScreenAction::Mode},           {"ring", ScreenAction::Ring},
          {"message", ScreenAction::Message},     {"challenge", ScreenAction::Challenge},
          {"refuse", ScreenAction::Refuse}};
      // The field comes from the table, which lets the four Screen keys share this case.
      if (takeWord(value, kWords, &(s->*def.action))) return ConfigStatus::Read;
      describe(detail, "%s: \"%s\" is not mode, ring, message, challenge or refuse", def.name, value);
      return ConfigStatus::BadValue;
    }
    case Kind::ChallengeFail: {
      static constexpr std::pair<const char*, ScreenAction> kWords[] = {{"refuse", ScreenAction::Refuse},
                                                                        {"message", ScreenAction::Message}};
      if (takeWord(value, kWords, &(s->*def.action))) return ConfigStatus::Read;
      describe(detail, "%s: \"%s\" is not refuse or message", def.name, value);
      return ConfigStatus::BadValue;
    }
    case Kind::DtmfKey: {
      // One key of the telephone's pad, as the modem reports it (A..D in capitals).
      static constexpr char kKeys[] = "0123456789*#ABCD";
      char key = value[0] >= 'a' && value[0] <= 'd' ? static_cast<char>(value[0] - 'a' + 'A') : value[0];
      // strchr also finds the terminating zero of its string, so an empty value has to be ruled
      // out first. That test also makes sure that value[1] lies within the string.
      if (key != 0 && value[1] == 0 && std::strchr(kKeys, key)) {
        s->ChallengeDigit = key;
        return ConfigStatus::Read;
      }
      describe(detail, "%s: \"%s\" is not one key of 0-9, *, #, A-D", def.name, value);
      return ConfigStatus::BadValue;
    }
    case Kind::Country: {
      // A T.35 code as AT+GCI takes it: two hex digits, kept in capitals; none leaves the
      // modem's country alone.
      auto hex = [](char c) { return std::strchr("0123456789ABCDEFabcdef", c) != nullptr && c != 0; };
      // The order of the tests keeps the reads inside the string: value[1] is looked at only after
      // a good first digit, value[2] only after two. "b8" is stored as "B8", while "1" and "B80"
      // are refused.
      if (value[0] == 0 || (hex(value[0]) && hex(value[1]) && value[2] == 0)) {
        s->ModemCountry = value;
        for (char& c : s->ModemCountry)
          if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        return ConfigStatus::Read;
      }
      describe(detail, "%s: \"%s\" is not a country code (two hex digits, B8 for Russia)", def.name, value);
      return ConfigStatus::BadValue;
    }
  }
  return ConfigStatus::Read;
}

// A command (the hooks' keys) is the program and its arguments: the rest of the line up to
// a comment, its trailing blanks left out.
ConfigStatus storeCommand(Settings* s, const KeyDef& def, const char* rest, const char* value, std::string* detail) {
  // value is the first word after the key, so it is empty when the line ends there or a comment
  // starts at once.
  if (value[0] == 0) {
    describe(detail, "%s: no program named (the key, a blank, then the program and its arguments)", def.name);
    return ConfigStatus::BadLine;
  }
  // The length is measured on the line itself, as value holds no more than the first word. A ';'
  // ends the command even between quotes, so no argument can contain one.
  size_t length = std::strcspn(rest, ";\r\n");
  while (length > 0 && isBlank(rest[length - 1])) --length;
  // Refused and not cut, since a shortened command would run with other arguments than those
  // written.
  if (length > def.capacity) {
    describe(detail, "%s: a command of %zu characters (%zu at most)", def.name, length, def.capacity);
    return ConfigStatus::BadValue;
  }
  def.text(*s)->assign(rest, length);
  return ConfigStatus::Read;
}

}  // namespace

// Takes one line without its line feed. *keyName becomes the table's spelling as soon as the key
// is recognised, even if its value is then refused; it stays nullptr for comments, empty lines and
// unknown keys.
ConfigStatus parseConfigLine(Settings* settings, const char* line, int lineNumber, std::string* detail,
                             const char** keyName) {
  if (keyName) *keyName = nullptr;
  if (line[0] == ';' || line[0] == '\r' || line[0] == 0) return ConfigStatus::Read;
  const char* p = line;
  while (isBlank(*p)) ++p;
  if (*p == ';') return ConfigStatus::Read;
  if (*p == 0) {
    describe(detail, "%s", "only blanks on the line (empty it, or make it a ';' comment)");
    return ConfigStatus::BadLine;
  }

  char key[kTokenSize + 1];
  std::size_t n = 0;
  // The loop runs on when the token is full, so that p still arrives at the end of the key and the
  // value is looked for in the right place.
  for (; *p && !isBlank(*p); ++p)
    if (n < kTokenSize) key[n++] = *p;
  key[n] = 0;
  const bool blankAfterKey = isBlank(*p);
  while (isBlank(*p)) ++p;

  const char* rest = p;  // where a command (the hooks' keys) starts
  char value[kTokenSize + 1];
  n = 0;
  // A ';' ends the value even without a blank before it: "Rings 3;note" gives 3. Hence no value
  // can contain a semicolon.
  for (; *p && !isBlank(*p) && *p != ';' && *p != '\r'; ++p)
    if (n < kTokenSize) value[n++] = *p;
  value[n] = 0;
  while (isBlank(*p)) ++p;
  // Only a comment, a carriage return or the end of the line may follow. "Init1 ATZ E0" gives the
  // value "ATZ" and is refused for the "E0", so a modem command has to be written without blanks.
  const bool trailing = *p != 0 && *p != ';' && *p != '\r';

  (void)lineNumber;
  for (const KeyDef& def : kKeys) {
    if (!keyEquals(key, def.name)) continue;
    if (keyName) *keyName = def.name;
    // A bare "LogFile" is an error, but "LogFile" with a blank after it goes on with an empty
    // value, which empties a string and clears a YES flag.
    if (!blankAfterKey) {
      describe(detail, "%s: no value (the key, a blank, then its value)", def.name);
      return ConfigStatus::BadLine;
    }
    // This must come before the test for trailing text, which would refuse every command that has
    // arguments.
    if (def.kind == Kind::Command) return storeCommand(settings, def, rest, value, detail);
    if (trailing) {
      std::string stray(p, std::strcspn(p, ";\r"));
      while (!stray.empty() && isBlank(stray.back())) stray.pop_back();
      describe(detail, "%s: \"%s\" follows the value (a comment starts with ';')", def.name, stray.c_str());
      return ConfigStatus::BadLine;
    }
    return storeValue(settings, def, value, detail);
  }
  // Only blanks end a key, so "ComPort=1" arrives here as one unknown key and gets a hint of its
  // own.
  if (std::strchr(key, '='))
    describe(detail, "\"%s\": a key and its value are parted by blanks, not '='", key);
  else
    describe(detail, "\"%s\" is no key of the configuration (see kestrun.cfg(5))", key);
  return ConfigStatus::BadLine;
}

// The process exit status for each outcome. A new status needs its own case, or it ends as 2, like
// a bad line.
int configExitCode(ConfigStatus status) {
  switch (status) {
    case ConfigStatus::Read: return 0;
    case ConfigStatus::NotFound: return 1;
    case ConfigStatus::BadLine: return 2;
    case ConfigStatus::BadValue: return 4;
  }
  return 2;
}

// Returns the last line that gave the key, as a later value normally replaces an earlier one, or 0
// when the file does not give it.
int configKeyLine(const ConfigResult& result, const char* key) {
  int line = 0;
  for (const auto& [name, at] : result.given)
    if (keyEquals(name.c_str(), key)) line = at;
  return line;
}

void rejectConfigValue(ConfigResult* result, const char* key, const std::string& detail) {
  result->status = ConfigStatus::BadValue;
  result->line = configKeyLine(*result, key);
  result->detail = detail;
}

// The file name is used for NotFound only and may be null; the line number counts for the two line
// errors only.
std::string configErrorText(ConfigStatus status, const char* fileName, int line) {
  switch (status) {
    case ConfigStatus::Read: return "";
    case ConfigStatus::NotFound: return std::string(CP866("! Невозможно открыть файл ")) + (fileName ? fileName : "");
    case ConfigStatus::BadLine:
      return CP866("! Ошибка в строке ") + std::to_string(line) + CP866(" конфигурационного файла.");
    case ConfigStatus::BadValue:
      return CP866("! Недопустимый аргумент в строке ") + std::to_string(line) + CP866(" конфигурационного файла.");
  }
  return "";
}

// Builds "file:12: detail" for an error in a line. NotFound leaves the number out, as no line was
// reached.
std::string configErrorDetail(const ConfigResult& result) {
  if (result.status == ConfigStatus::Read) return "";
  if (result.status == ConfigStatus::NotFound) return result.fileName + ": " + result.detail;
  return result.fileName + ":" + std::to_string(result.line) + ": " + result.detail;
}

// With beside set, path is the program's own path and the file is looked for in its folder:
// "/opt/k/kestrun" leads to "/opt/k/KESTRUN.CFG". Otherwise path is the file itself. After an
// error the result still holds the settings taken from the lines before it.
ConfigResult readConfig(const char* path, bool beside) {
  ConfigResult result{ConfigStatus::Read, 0, {}, {}, {}, {}};
  if (beside) {
    // The folder of the program, never the current one: a program whose own path cannot
    // be read has no configuration beside it.
    const char* slash = std::strrchr(path, '/');
    if (!slash) {
      result.status = ConfigStatus::NotFound;
      result.fileName = "KESTRUN.CFG";
      result.detail = "the program's folder is unknown; name the file with -c FILE";
      return result;
    }
    // The + 1 keeps the slash, so the file name can be appended directly.
    result.fileName.assign(path, static_cast<std::size_t>(slash - path + 1));
    result.fileName += "KESTRUN.CFG";
  } else {
    result.fileName = path;
  }
  TextFile file;
  // Every failure to read ends as NotFound, not just a missing file; the detail tells them apart.
  if (!readTextFile(result.fileName.c_str(), &file, &result.detail)) {
    result.status = ConfigStatus::NotFound;
    return result;
  }
  // Lines are taken whole, so that a comment of any length stays a comment. Values are
  // used as the file writes them: they are commands, numbers and paths, and a path names
  // a file as the system spells it.
  TextLineReader lines;
  startTextLines(&lines, file, 0);
  TextLine line;
  int lineNumber = 0;
  while (result.status == ConfigStatus::Read && nextTextLine(&lines, &line)) {
    std::string text(line.raw);
    const char* key = nullptr;
    result.status = parseConfigLine(&result.settings, text.c_str(), ++lineNumber, &result.detail, &key);
    // The loop ends at the first error, so this stays at the line that failed.
    result.line = lineNumber;
    // Only lines that were read without error are noted, and a key given twice is listed twice;
    // configKeyLine relies on the file order kept here.
    if (key && result.status == ConfigStatus::Read) result.given.emplace_back(key, lineNumber);
  }
  return result;
}

}  // namespace kestrun
