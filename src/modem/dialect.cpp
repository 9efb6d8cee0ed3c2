// The two dialects of voice modem: the Sportster's # commands and GSM frames, and the V.253
// + commands with the PCM format read from the modem's own list.
#include "modem/dialect.h"

#include <cstdio>
#include <cstring>

#include <string>

#include "core/config.h"

namespace kestrun {

namespace {

// How good a format is for Kestrun: higher is better, 0 unusable.
int formatRank(AudioEncoding e, bool fastLine) {
  switch (e) {
    case AudioEncoding::S16: return fastLine ? 6 : 1;
    case AudioEncoding::Ulaw: return 5;
    case AudioEncoding::U8: return 4;
    case AudioEncoding::S8: return 3;
    case AudioEncoding::Alaw: return 2;
    case AudioEncoding::Gsm: return 0;
  }
  return 0;
}

bool contains(std::string_view text, const char* word) { return text.find(word) != std::string_view::npos; }

// The encoding a format line names, from its name and bits per sample; Gsm when Kestrun
// cannot read it (ADPCM, other rates' only formats, unknown names).
AudioEncoding encodingOf(std::string_view name, int bits) {
  if (contains(name, "ADPCM")) return AudioEncoding::Gsm;
  if (bits == 8 && (contains(name, "ULAW") || contains(name, "U-LAW") || contains(name, "MU-LAW") ||
                    contains(name, "G.711U") || contains(name, "G711U")))
    return AudioEncoding::Ulaw;
  if (bits == 8 && (contains(name, "ALAW") || contains(name, "A-LAW") || contains(name, "G.711A") ||
                    contains(name, "G711A")))
    return AudioEncoding::Alaw;
  if (contains(name, "UNSIGNED")) return bits == 8 ? AudioEncoding::U8 : AudioEncoding::Gsm;
  if (contains(name, "PCM") || contains(name, "LINEAR")) {
    if (bits == 16) return AudioEncoding::S16;
    if (bits == 8) return AudioEncoding::S8;  // "SIGNED PCM", "8-BIT LINEAR"
  }
  return AudioEncoding::Gsm;
}

// Reads a decimal number at text[*i]; false when there is none.
bool readNumber(std::string_view text, size_t* i, long* value) {
  size_t start = *i;
  long v = 0;
  while (*i < text.size() && text[*i] >= '0' && text[*i] <= '9' && *i - start < 9) v = v * 10 + (text[(*i)++] - '0');
  *value = v;
  return *i > start;
}

// True when a rate list "(8000)", "(7200,8000,11025)" or "(4800-9600)" holds 8000.
bool offers8000(std::string_view rates) {
  size_t i = 0;
  long low = -1;
  bool range = false;
  while (i < rates.size()) {
    long v;
    if (readNumber(rates, &i, &v)) {
      if (v == 8000 || (range && low <= 8000 && v >= 8000)) return true;
      low = v;
      range = false;
      continue;
    }
    range = rates[i] == '-';
    ++i;
  }
  return false;
}

// One line of the +VSM=? answer: `128,"8-BIT LINEAR",8,0,(8000),(0),(0)`, with or without
// a "+VSM:" before it. false for any other line.
bool parseFormatLine(std::string_view line, AudioFormat* format) {
  if (line.starts_with("+VSM:")) line.remove_prefix(5);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  size_t i = 0;
  long number;
  if (!readNumber(line, &i, &number) || i >= line.size() || line[i] != ',') return false;
  size_t open = line.find('"', i);
  size_t close = open == std::string_view::npos ? open : line.find('"', open + 1);
  if (close == std::string_view::npos) return false;
  std::string_view name = line.substr(open + 1, close - open - 1);
  i = close + 1;
  long bits;
  if (i >= line.size() || line[i] != ',') return false;
  ++i;
  if (!readNumber(line, &i, &bits)) return false;
  // The rates are the first group in brackets after the bits.
  size_t from = line.find('(', i);
  size_t to = from == std::string_view::npos ? from : line.find(')', from);
  if (to == std::string_view::npos || !offers8000(line.substr(from, to - from + 1))) return false;
  char upper[64];
  size_t n = name.size() < sizeof upper ? name.size() : sizeof upper - 1;
  for (size_t k = 0; k < n; ++k) upper[k] = name[k] >= 'a' && name[k] <= 'z' ? static_cast<char>(name[k] - 32) : name[k];
  AudioEncoding e = encodingOf(std::string_view(upper, n), static_cast<int>(bits));
  if (e == AudioEncoding::Gsm) return false;
  *format = {e, static_cast<int>(number), e == AudioEncoding::S16 ? 320 : 160};
  return true;
}

// Sends a command and reads its result word; 0 for OK.
int ask(ModemLink& link, const char* command, char* response) {
  link.command(command);
  return link.readResponse(response);
}

}  // namespace

FormatChoice chooseAudioFormat(std::string_view answer, int32_t bitsPerSecond) {
  // 16-bit samples take 16000 bytes a second, and DLE doubling up to twice that; the line
  // must carry the common case with a quarter to spare.
  const bool fastLine = bitsPerSecond / 10 >= 20000;
  FormatChoice best{false, kGsmFormat};
  int bestRank = 0;
  while (!answer.empty()) {
    size_t end = answer.find_first_of("\r\n");
    std::string_view line = answer.substr(0, end);
    answer.remove_prefix(end == std::string_view::npos ? answer.size() : end + 1);
    AudioFormat f;
    if (!parseFormatLine(line, &f)) continue;
    int rank = formatRank(f.encoding, fastLine);
    if (rank > bestRank) {
      bestRank = rank;
      best = {true, f};
    }
  }
  return best;
}

VoiceSetup setUpVoiceMode(ModemLink& link, char* response) {
  link.setAudioFormat(kGsmFormat);
  if (!v253Modem(link.settings())) return VoiceSetup::Ready;
  std::string answer;
  link.command("AT+VSM=?");
  if (link.readInformation(&answer) != 0) {
    std::strcpy(response, "ERROR");
    return VoiceSetup::Refused;
  }
  FormatChoice choice = chooseAudioFormat(answer, link.settings().Baud);
  if (!choice.found) {
    std::strcpy(response, "ERROR");
    return VoiceSetup::NoFormat;
  }
  char command[40];
  std::snprintf(command, sizeof command, "AT+VSM=%d,8000", choice.format.number);
  if (ask(link, command, response) != 0) return VoiceSetup::Refused;
  link.setAudioFormat(choice.format);
  // Settings a modem may lack: their refusal changes nothing Kestrun relies on.
  ask(link, "AT+IFC=2,2", response);
  ask(link, "AT+VIT=0", response);
  ask(link, "AT+VSD=128,50", response);
  ask(link, "AT+VCID=1", response);
  std::strcpy(response, "OK");
  return VoiceSetup::Ready;
}

void toneCommand(const Settings& s, int f1, int f2, int ms, char* out, size_t size) {
  if (v253Modem(s))
    std::snprintf(out, size, "AT+VTS=[%d,%d,%d]", f1, f2, ms / 10);
  else
    std::snprintf(out, size, "AT#VTS=[%d,%d,%d]", f1, f2, ms / 100);
}

const char* mailboxMelodyCommand(const Settings& s) {
  return v253Modem(s) ? "AT+VTS=[523,1047,20],[659,1318,20],[785,1568,20],[988,1975,20]"
                     : "AT#VTS=[523,1047,2],[659,1318,2],[785,1568,2],[988,1975,2]";
}

const char* speakerphoneOnCommand(const Settings& s) { return v253Modem(s) ? "AT+VLS=7" : "AT#VLS=6A"; }
const char* speakerphoneOffCommand(const Settings& s) { return v253Modem(s) ? "AT+VLS=0" : "AT#VLS=0"; }

void sendReceptionStop(ModemLink& link, const uint8_t* usrBytes, size_t count) {
  static const uint8_t kAbort[2] = {0x10, '!'};  // DLE !
  if (v253Modem(link.settings()))
    link.send(kAbort, sizeof kAbort);
  else
    link.send(usrBytes, count);
}

bool callerIdReport(std::string_view line, char* out, size_t size) {
  size_t at = line.find("NMBR");
  if (at == std::string_view::npos || size == 0) return false;
  line.remove_prefix(at + 4);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  if (line.empty() || line.front() != '=') return false;
  line.remove_prefix(1);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  size_t n = 0;
  for (char c : line) {
    if (c < '0' || c > '9') break;
    if (n + 1 < size) out[n++] = c;
  }
  out[n] = 0;
  return n > 0;
}

}  // namespace kestrun
