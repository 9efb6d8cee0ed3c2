// The configuration record and its key file reader.
#include "core/config.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/text.h"
#include "platform/platform.h"

Config config;

enum class Kind { Integer, Baud, String, YesFlag, NoFlag, SoundFormat, ModemType, Command };
enum class Range { Any, NotZero, AtLeast0, AtLeast1, ComPort, Requests, Digits, Irq, Method, RequestLen };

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
    INT_KEY(Rings, AtLeast0),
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
    STR_KEY(PhoneListFile, 127),
    STR_KEY(PortDevice, 127),
    STR_KEY(Journal, 127),
    STR_KEY(WebListen, 127),
    STR_KEY(WebPassword, 127),
    {"OnCall", Kind::Command, Range::Any, offsetof(Config, OnCall), sizeof(Config::OnCall) - 1},
    {"OnMessage", Kind::Command, Range::Any, offsetof(Config, OnMessage), sizeof(Config::OnMessage) - 1},
    {"OnDial", Kind::Command, Range::Any, offsetof(Config, OnDial), sizeof(Config::OnDial) - 1},
};

static bool inRange(Range range, int32_t v) {
  switch (range) {
    case Range::Any: return true;
    case Range::NotZero: return v != 0;
    case Range::AtLeast0: return v >= 0;
    case Range::AtLeast1: return v >= 1;
    case Range::ComPort: return v >= 1 && v <= 4;
    case Range::Requests: return v >= 1 && v <= 3;
    case Range::Digits: return v >= 1 && v <= 7;
    case Range::Irq: return v == 0 || v == 2 || v == 3 || v == 4 || v == 5 || v == 7;
    case Range::Method: return v >= 1 && v <= 3;
    case Range::RequestLen: return v >= 7 && v <= 20;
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
  config.InitTry = 1;
  config.FullGSMFrame = 1;
  config.CallCircle = 60;
  config.Sounds = -1;
  config.DialTime = 60;
  config.VCONIgnoreTime = 25;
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

int32_t parseNumber(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  uint32_t value = 0;  // wraps like the 32-bit arithmetic it stands for
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + static_cast<uint32_t>(*text - '0');
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

static bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Keys and values are taken into 127-character tokens; a longer token is cut, which makes
// a longer key unknown and a longer value no longer than any field holds anyway.
static constexpr std::size_t kTokenSize = 127;

ConfigStatus parseConfigLine(const char* line, int lineNumber) {
  if (line[0] == ';' || line[0] == '\r') return ConfigStatus::Read;
  const char* p = line;
  while (isBlank(*p)) ++p;
  if (*p == ';') return ConfigStatus::Read;

  char key[kTokenSize + 1];
  std::size_t n = 0;
  for (; *p && !isBlank(*p); ++p)
    if (n < kTokenSize) key[n++] = *p;
  key[n] = 0;
  while (isBlank(*p)) ++p;

  // A command (the hooks' keys) is the program and its arguments: the rest of the line up to
  // a comment, its trailing blanks left out.
  const char* rest = p;
  char value[kTokenSize + 1];
  n = 0;
  for (; *p && !isBlank(*p) && *p != ';' && *p != '\r'; ++p)
    if (n < kTokenSize) value[n++] = *p;
  value[n] = 0;
  while (isBlank(*p)) ++p;
  const bool trailing = *p != 0 && *p != ';' && *p != '\r';

  for (const KeyDef& def : keyTable) {
    if (!keyEquals(key, def.name)) continue;
    if (def.kind == Kind::Command) {
      if (value[0] == 0) return ConfigStatus::BadLine;
      size_t length = std::strcspn(rest, ";\r\n");
      while (length > 0 && isBlank(rest[length - 1])) --length;
      if (length > def.capacity) return ConfigStatus::BadValue;
      char* field = reinterpret_cast<char*>(&config) + def.offset;
      std::memcpy(field, rest, length);
      field[length] = 0;
      return ConfigStatus::Read;
    }
    if (trailing) return ConfigStatus::BadLine;
    char* field = reinterpret_cast<char*>(&config) + def.offset;
    switch (def.kind) {
      case Kind::Integer: {
        int16_t v = static_cast<int16_t>(static_cast<uint16_t>(parseNumber(value)));
        if (!inRange(def.range, v)) return ConfigStatus::BadValue;
        std::memcpy(field, &v, sizeof v);
        break;
      }
      case Kind::Baud: {
        int32_t v = parseNumber(value);
        if (!inRange(def.range, v)) return ConfigStatus::BadValue;
        std::memcpy(field, &v, sizeof v);
        break;
      }
      case Kind::String:
        copyString(field, value, def.capacity);
        break;
      case Kind::YesFlag:
        if (keyEquals(value, "YES")) {
          int16_t one = 1;
          std::memcpy(field, &one, sizeof one);
        }
        break;
      case Kind::NoFlag:
        if (keyEquals(value, "No")) {
          int16_t zero = 0;
          std::memcpy(field, &zero, sizeof zero);
        }
        break;
      case Kind::SoundFormat:
        if (keyEquals(value, "WAV")) config.SoundFileFormat = kSoundWav;
        else if (keyEquals(value, "GSM")) config.SoundFileFormat = kSoundGsm;
        else return ConfigStatus::BadValue;
        break;
      case Kind::ModemType:
        if (keyEquals(value, "USR")) config.ModemType = kModemUsr;
        else if (keyEquals(value, "V253")) config.ModemType = kModemV253;
        else return ConfigStatus::BadValue;
        break;
      case Kind::Command:
        break;  // taken above
    }
    return ConfigStatus::Read;
  }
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

void configErrorText(ConfigStatus status, const char* fileName, int line, char* out, size_t size) {
  switch (status) {
    case ConfigStatus::Read:
      std::snprintf(out, size, "%s", "");
      break;
    case ConfigStatus::NotFound:
      std::snprintf(out, size, "%s%s", CP866("! Невозможно открыть файл "), fileName ? fileName : "");
      break;
    case ConfigStatus::BadLine:
      std::snprintf(out, size, "%s%d%s", CP866("! Ошибка в строке "), line, CP866(" конфигурационного файла."));
      break;
    case ConfigStatus::BadValue:
      std::snprintf(out, size, "%s%d%s", CP866("! Недопустимый аргумент в строке "), line,
                    CP866(" конфигурационного файла."));
      break;
  }
}

ConfigResult readConfig(const char* path, bool beside) {
  ConfigResult result{ConfigStatus::Read, 0, {}};
  char* fileName = result.fileName;
  if (beside) {
    const char* slash = std::strrchr(path, '/');
    std::size_t dirLength = slash ? static_cast<std::size_t>(slash - path + 1) : 0;
    if (dirLength > sizeof result.fileName - 16) dirLength = 0;
    std::memcpy(fileName, path, dirLength);
    std::strcpy(fileName + dirLength, "KESTRUN.CFG");
  } else {
    std::snprintf(fileName, sizeof result.fileName, "%s", path);
  }
  setCommandDefaults();
  int file = isRegularFile(fileName) ? fileOpen(fileName, FileMode::Read) : kNoFile;
  if (file < 0) {
    result.status = ConfigStatus::NotFound;
    return result;
  }
  LineReader lines;
  startLines(&lines, file);
  char line[255];
  int lineNumber = 0;
  while (result.status == ConfigStatus::Read && readLine(&lines, line, sizeof line)) {
    result.status = parseConfigLine(line, ++lineNumber);
    result.line = lineNumber;
  }
  fileClose(file);
  return result;
}
