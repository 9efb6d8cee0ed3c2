// The configuration record and its key file reader.
#include "core/config.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/text.h"
#include "core/textfile.h"
#include "platform/platform.h"

namespace kestrun {

Config config;

enum class Kind { Integer, Baud, String, YesFlag, NoFlag, SoundFormat, Charset, ModemType, Command };
enum class Range { Any, NotZero, AtLeast0, AtLeast1, ComPort, Rings, Requests, Digits, Irq, Method, RequestLen, Decoder };

struct KeyDef {
  const char* name;
  Kind kind;
  Range range;
  std::size_t offset;    // of the field in Config
  std::size_t capacity;  // characters of a string field, without the terminator
};

#define INT_KEY(name, range) {#name, Kind::Integer, Range::range, offsetof(Config, name), 0}
#define STR_KEY(name, cap) {#name, Kind::String, Range::Any, offsetof(Config, name), cap}
#define FLAG_KEY(name) {#name, Kind::YesFlag, Range::Any, offsetof(Config, name), 0}

// In the order in which keys are tested.
static const KeyDef keyTable[] = {
    INT_KEY(ComPort, ComPort),
    STR_KEY(LogFile, 127),
    {"Baud", Kind::Baud, Range::NotZero, offsetof(Config, Baud), 0},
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
    {"SoundFileFormat", Kind::SoundFormat, Range::Any, offsetof(Config, SoundFileFormat), 0},
    FLAG_KEY(WarnSignal),
    INT_KEY(IRQ, Irq),
    {"Answer", Kind::String, Range::Any, offsetof(Config, Answer) + 0 * 80, 79},
    {"AnswerAON1", Kind::String, Range::Any, offsetof(Config, Answer) + 1 * 80, 79},
    {"AnswerAON2", Kind::String, Range::Any, offsetof(Config, Answer) + 2 * 80, 79},
    {"AnswerAON3", Kind::String, Range::Any, offsetof(Config, Answer) + 3 * 80, 79},
    INT_KEY(Amplitude, AtLeast1),
    INT_KEY(RequestMethod, Method),
    INT_KEY(RequestLen, RequestLen),
    INT_KEY(RequestPause, AtLeast1),
    INT_KEY(AONDecoder, Decoder),
    INT_KEY(InitTry, AtLeast1),
    {"FullGSMFrame", Kind::NoFlag, Range::Any, offsetof(Config, FullGSMFrame), 0},
    {"ModemType", Kind::ModemType, Range::Any, offsetof(Config, ModemType), 0},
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
    {"OnCall", Kind::Command, Range::Any, offsetof(Config, OnCall), sizeof(Config::OnCall) - 1},
    {"OnMessage", Kind::Command, Range::Any, offsetof(Config, OnMessage), sizeof(Config::OnMessage) - 1},
    {"OnDial", Kind::Command, Range::Any, offsetof(Config, OnDial), sizeof(Config::OnDial) - 1},
    {"Charset", Kind::Charset, Range::Any, offsetof(Config, Charset), 0},
};

static bool inRange(Range range, int32_t v) {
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
  }
  return false;
}

static void copyString(char* field, const char* value, std::size_t capacity) {
  std::size_t n = std::strlen(value);
  if (n > capacity) n = capacity;
  std::memcpy(field, value, n);
  field[n] = 0;
}

void resetConfig() {
  std::memset(&config, 0, sizeof config);
  config.ComPort = 1;
  config.Baud = 115200;
  config.Rings = 0;
  config.RingbackTime = 20;
  config.VoiceMaxTime = 10;
  config.Mode = -1;
  config.Requests = 1;
  config.Digits = 7;
  config.Delay2 = 205;
  config.Delay1 = 200;
  config.SoundFileFormat = kSoundGsm;
  config.WarnSignal = 1;
  config.Amplitude = 32000;
  config.RequestMethod = 3;
  config.RequestLen = 7;
  config.RequestPause = 100;
  config.AONDecoder = 1;
  config.InitTry = 1;
  config.FullGSMFrame = 1;
  config.CallCircle = 60;
  config.Sounds = -1;
  config.DialTime = 60;
  config.VCONIgnoreTime = 25;
  config.BusyReports = 1;
  std::strcpy(config.WebListen, "127.0.0.1:8077");
}

void setCommandDefaults() {
  std::strcpy(config.Init1, "ATZ");
  std::strcpy(config.Init2, "ATE0Q0");
  std::strcpy(config.SwitchToVoice, "AT#CLS=8");
  std::strcpy(config.AONRequest, "AT#VTS=[500,500,1]");
  std::strcpy(config.StartReception, "AT#VRX");
  std::strcpy(config.RingbackSound, "AT#VTS=[425,425,8]");
  std::strcpy(config.PlayAnswer, "AT#VTX");
  std::strcpy(config.DialPrefix, "ATX3DP,");
  std::strcpy(config.Answer[0], "ATQ1A");
  std::strcpy(config.Answer[1], "ATQ1A");
  std::strcpy(config.Answer[2], "ATQ1H1=[500,500,1]");
  std::strcpy(config.Answer[3], "ATQ1H1#VTX");
  config.DialListFile[0] = 0;
  config.BlackListFile[0] = 0;
  config.PhoneListFile[0] = 0;
  config.DTMFPassword[0] = 0;
  config.AONShortLog[0] = 0;
}

int keyEquals(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return 0;
    if (x == 0) return 1;
  }
}

ParsedNumber parseNumber(const char* text) {
  ParsedNumber n{false, true, 0};
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  for (; *text >= '0' && *text <= '9'; ++text) {
    n.digits = true;
    if (n.value <= INT64_C(1) << 40) n.value = n.value * 10 + (*text - '0');  // far past 32 bits: stays there
  }
  if (negative) n.value = -n.value;
  n.fits32 = n.value >= INT32_MIN && n.value <= INT32_MAX;
  return n;
}

static bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Keys and values are taken into 127-character tokens; a longer token is cut, which makes
// a longer key unknown and a longer value no longer than any field holds anyway.
static constexpr std::size_t kTokenSize = 127;

// What a range accepts, as the error message says it.
static const char* rangeText(Range range, bool wide) {
  switch (range) {
    case Range::Any: break;
    case Range::NotZero: return "a number other than 0";
    case Range::AtLeast0: return "0..32767";
    case Range::AtLeast1: return "1..32767";
    case Range::ComPort: return "1..4";
    case Range::Rings: return "0..255";
    case Range::Requests: return "1..3";
    case Range::Digits: return "1..7";
    case Range::Irq: return "0, 2, 3, 4, 5 or 7";
    case Range::Method: return "1..3";
    case Range::RequestLen: return "7..20";
  }
  return wide ? "-2147483648..2147483647" : "-32768..32767";
}

template <typename... Args>
static void describe(std::string* detail, const char* format, Args... args) {
  if (!detail) return;
  char text[400];
  std::snprintf(text, sizeof text, format, args...);
  *detail = text;
}

// A number of a 16-bit field, or of Baud's 32 bits: the digits must be there and the value
// must fit the field before its range is tested.
static ConfigStatus takeNumber(const KeyDef& def, const char* value, int32_t* out, std::string* detail) {
  const bool wide = def.kind == Kind::Baud;
  ParsedNumber n = parseNumber(value);
  if (!n.digits) {
    describe(detail, "%s: \"%s\" is not a number (%s)", def.name, value, rangeText(def.range, wide));
    return ConfigStatus::BadValue;
  }
  bool fits = wide ? n.fits32 : n.value >= INT16_MIN && n.value <= INT16_MAX;
  if (!fits || !inRange(def.range, static_cast<int32_t>(n.value))) {
    describe(detail, "%s: %s is out of range (%s)", def.name, value, rangeText(def.range, wide));
    return ConfigStatus::BadValue;
  }
  *out = static_cast<int32_t>(n.value);
  return ConfigStatus::Read;
}

static void setFlag(char* field, int16_t v) { std::memcpy(field, &v, sizeof v); }

static ConfigStatus storeValue(const KeyDef& def, const char* value, std::string* detail) {
  char* field = reinterpret_cast<char*>(&config) + def.offset;
  switch (def.kind) {
    case Kind::Integer:
    case Kind::Baud: {
      int32_t v = 0;
      ConfigStatus status = takeNumber(def, value, &v, detail);
      if (status != ConfigStatus::Read) return status;
      if (def.kind == Kind::Baud) {
        std::memcpy(field, &v, sizeof v);
      } else {
        int16_t v16 = static_cast<int16_t>(v);
        std::memcpy(field, &v16, sizeof v16);
      }
      return ConfigStatus::Read;
    }
    case Kind::String:
      copyString(field, value, def.capacity);
      return ConfigStatus::Read;
    case Kind::YesFlag:
      // YES sets it, NO or no value clears it; another word leaves it as it was.
      if (keyEquals(value, "YES")) setFlag(field, 1);
      else if (keyEquals(value, "NO") || value[0] == 0) setFlag(field, 0);
      return ConfigStatus::Read;
    case Kind::NoFlag:
      if (keyEquals(value, "No")) setFlag(field, 0);
      return ConfigStatus::Read;
    case Kind::SoundFormat:
      if (keyEquals(value, "WAV")) config.SoundFileFormat = kSoundWav;
      else if (keyEquals(value, "GSM")) config.SoundFileFormat = kSoundGsm;
      else {
        describe(detail, "%s: \"%s\" is not WAV or GSM", def.name, value);
        return ConfigStatus::BadValue;
      }
      return ConfigStatus::Read;
    case Kind::Command:
      break;  // taken whole by storeCommand
    case Kind::ModemType:
      if (keyEquals(value, "USR")) config.ModemType = kModemUsr;
      else if (keyEquals(value, "V253")) config.ModemType = kModemV253;
      else {
        describe(detail, "%s: \"%s\" is not USR or V253", def.name, value);
        return ConfigStatus::BadValue;
      }
      return ConfigStatus::Read;
    case Kind::Charset:
      if (keyEquals(value, "CP866")) config.Charset = kCharsetCp866;
      else if (keyEquals(value, "UTF-8") || keyEquals(value, "UTF8")) config.Charset = kCharsetUtf8;
      else {
        describe(detail, "%s: \"%s\" is not CP866 or UTF-8", def.name, value);
        return ConfigStatus::BadValue;
      }
      return ConfigStatus::Read;
  }
  return ConfigStatus::Read;
}

// A command (the hooks' keys) is the program and its arguments: the rest of the line up to
// a comment, its trailing blanks left out.
static ConfigStatus storeCommand(const KeyDef& def, const char* rest, const char* value, std::string* detail) {
  if (value[0] == 0) {
    describe(detail, "%s: no program named (the key, a blank, then the program and its arguments)", def.name);
    return ConfigStatus::BadLine;
  }
  size_t length = std::strcspn(rest, ";\r\n");
  while (length > 0 && isBlank(rest[length - 1])) --length;
  if (length > def.capacity) {
    describe(detail, "%s: a command of %zu characters (%zu at most)", def.name, length, def.capacity);
    return ConfigStatus::BadValue;
  }
  char* field = reinterpret_cast<char*>(&config) + def.offset;
  std::memcpy(field, rest, length);
  field[length] = 0;
  return ConfigStatus::Read;
}

ConfigStatus parseConfigLine(const char* line, int lineNumber, std::string* detail) {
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
  for (; *p && !isBlank(*p); ++p)
    if (n < kTokenSize) key[n++] = *p;
  key[n] = 0;
  const bool blankAfterKey = isBlank(*p);
  while (isBlank(*p)) ++p;

  const char* rest = p;  // where a command (the hooks' keys) starts
  char value[kTokenSize + 1];
  n = 0;
  for (; *p && !isBlank(*p) && *p != ';' && *p != '\r'; ++p)
    if (n < kTokenSize) value[n++] = *p;
  value[n] = 0;
  while (isBlank(*p)) ++p;
  const bool trailing = *p != 0 && *p != ';' && *p != '\r';

  for (const KeyDef& def : keyTable) {
    if (!keyEquals(key, def.name)) continue;
    if (!blankAfterKey) {
      describe(detail, "%s: no value (the key, a blank, then its value)", def.name);
      return ConfigStatus::BadLine;
    }
    if (def.kind == Kind::Command) return storeCommand(def, rest, value, detail);
    if (trailing) {
      std::string stray(p, std::strcspn(p, ";\r"));
      while (!stray.empty() && isBlank(stray.back())) stray.pop_back();
      describe(detail, "%s: \"%s\" follows the value (a comment starts with ';')", def.name, stray.c_str());
      return ConfigStatus::BadLine;
    }
    return storeValue(def, value, detail);
  }
  if (std::strchr(key, '='))
    describe(detail, "\"%s\": a key and its value are parted by blanks, not '='", key);
  else
    describe(detail, "\"%s\" is no key of the configuration (see kestrun.cfg(5))", key);
  return ConfigStatus::BadLine;
}

int configExitCode(ConfigStatus status) {
  switch (status) {
    case ConfigStatus::Read: return 0;
    case ConfigStatus::NotFound: return 1;
    case ConfigStatus::BadLine: return 2;
    case ConfigStatus::BadValue: return 4;
  }
  return 2;
}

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

std::string configErrorDetail(const ConfigResult& result) {
  if (result.status == ConfigStatus::Read) return "";
  if (result.status == ConfigStatus::NotFound) return result.fileName + ": " + result.detail;
  return result.fileName + ":" + std::to_string(result.line) + ": " + result.detail;
}

ConfigResult readConfig(const char* path, bool beside) {
  ConfigResult result{ConfigStatus::Read, 0, {}, {}};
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
    result.fileName.assign(path, static_cast<std::size_t>(slash - path + 1));
    result.fileName += "KESTRUN.CFG";
  } else {
    result.fileName = path;
  }
  setCommandDefaults();
  TextFile file;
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
    result.status = parseConfigLine(text.c_str(), ++lineNumber, &result.detail);
    result.line = lineNumber;
  }
  return result;
}

}  // namespace kestrun
