// The two dialects of voice modem: the Sportster's # commands and GSM frames, and the V.253
// + commands with the PCM format read from the modem's own list.
#include "modem/dialect.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <string>
#include <vector>

#include "core/console.h"
#include "core/text.h"
#include "platform/platform.h"

#include "core/config.h"

namespace kestrun {

namespace {

// How good a format is for Kestrun: higher is better, 0 unusable.
int formatRank(AudioEncoding e, bool fastLine) {
  // S16 is best on a fast line and last on a slow one, yet still above 0, so a modem that offers
  // nothing else at 8000 Hz gets it. Gsm stands for "cannot be read" here and its 0 never beats
  // readFormatList's starting rank of 0.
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

// Changes ASCII letters alone, independent of the locale; other bytes pass through as they are.
std::string upperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The encoding of a format from its name (upper case) and bits per sample; Gsm when Kestrun
// cannot read it (ADPCM, G.729, an unknown name). Linear 8-bit samples are unsigned (silence
// is 0x80) unless the name says signed; 16-bit ones are signed.
AudioEncoding encodingOfName(const std::string& name, int bits) {
  // This test must come first: "ADPCM" contains "PCM", which the linear test below would accept,
  // and compressed data would be played as 8-bit samples.
  if (contains(name, "ADPCM") || contains(name, "G.72") || contains(name, "G72") || contains(name, "CELP"))
    return AudioEncoding::Gsm;
  // The companded names are settled before the linear ones, so a name such as "ULAW PCM" does not
  // end as linear. A width other than 8 makes the format unreadable.
  if (contains(name, "ULAW") || contains(name, "U-LAW") || contains(name, "MU-LAW") || contains(name, "G.711U") ||
      contains(name, "G711U") || contains(name, "G.711 U"))
    return bits == 8 ? AudioEncoding::Ulaw : AudioEncoding::Gsm;
  if (contains(name, "ALAW") || contains(name, "A-LAW") || contains(name, "G.711A") || contains(name, "G711A") ||
      contains(name, "G.711 A"))
    return bits == 8 ? AudioEncoding::Alaw : AudioEncoding::Gsm;
  // "UNSIGNED" contains "SIGNED", so the longer word is looked for first and rules the shorter one
  // out.
  const bool isUnsigned = contains(name, "UNSIGNED");
  const bool isSigned = !isUnsigned && contains(name, "SIGNED");
  // A name with none of these words is refused, since guessing the sample layout would give noise.
  if (!isUnsigned && !isSigned && !contains(name, "PCM") && !contains(name, "LINEAR")) return AudioEncoding::Gsm;
  if (bits == 8) return isSigned ? AudioEncoding::S8 : AudioEncoding::U8;
  if (bits == 16 && !isUnsigned) return AudioEncoding::S16;
  return AudioEncoding::Gsm;
}

// The recommendation's own codes, for a format the modem lists without a name.
AudioEncoding encodingOfCode(int code, int bits) {
  // Reached only for an empty name. The width is part of the choice: code 0 is S8 at 8 bits, S16
  // at 16, and unreadable at another width.
  switch (code) {
    case 0: return bits == 8 ? AudioEncoding::S8 : bits == 16 ? AudioEncoding::S16 : AudioEncoding::Gsm;
    case 1: return bits == 8 ? AudioEncoding::U8 : AudioEncoding::Gsm;
    case 4: return bits == 8 ? AudioEncoding::Ulaw : AudioEncoding::Gsm;
    case 5: return bits == 8 ? AudioEncoding::Alaw : AudioEncoding::Gsm;
    default: return AudioEncoding::Gsm;
  }
}

// Returns a view into the caller's text, so it must not outlive that text. Line ends are taken off
// the back only.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// A whole decimal number (at most 9 digits); false for anything else.
bool wholeNumber(std::string_view text, long* value) {
  text = trimmed(text);
  // Nine digits, at most 999999999, fit a 32-bit long, so the sum below cannot overflow. On false
  // *value is left untouched, and a sign makes the text fail.
  if (text.empty() || text.size() > 9) return false;
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

// A line of an answer without the "+NAME:" the modem may put before its values.
std::string_view withoutPrefix(std::string_view line) {
  if (line.empty() || line.front() != '+') return line;
  size_t colon = line.find(':');
  // A colon counts as the end of a prefix only when no comma, bracket or quote stands before it:
  // "+VLS: 0,1" becomes "0,1", while a colon inside a later quoted name leaves the line whole.
  if (colon == std::string_view::npos || line.substr(0, colon).find_first_of(",(\"") != std::string_view::npos)
    return line;
  return trimmed(line.substr(colon + 1));
}

// Splits a line at the commas outside brackets and quotes, into at most kFields fields.
constexpr int kFields = 12;
// The fields are trimmed views into line and live only as long as it does. An empty line gives one
// empty field; fields after the twelfth are dropped.
int splitFields(std::string_view line, std::string_view* fields) {
  int count = 0, depth = 0;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i <= line.size() && count < kFields; ++i) {
    // A comma is imagined after the last character so that the last field is closed by the same
    // branch as the others. Inside an unclosed quote or bracket it does not count, and that tail
    // is not returned.
    const char c = i < line.size() ? line[i] : ',';
    if (c == '"') quoted = !quoted;
    else if (!quoted && c == '(') ++depth;
    else if (!quoted && c == ')' && depth > 0) --depth;
    else if (!quoted && depth == 0 && c == ',') {
      fields[count++] = trimmed(line.substr(start, i - start));
      start = i + 1;
    }
  }
  return count;
}

// True when a rates field ("8000", "(8000)", "(7200,8000,11025)", "(7200-11025)") holds 8000.
bool offers8000(std::string_view rates) {
  // Walks the field number by number, remembering the previous number and whether a dash followed
  // it. That covers single rates, lists and ranges without parsing the brackets.
  size_t i = 0;
  long low = -1;
  bool range = false;
  while (i < rates.size()) {
    if (rates[i] >= '0' && rates[i] <= '9') {
      long v = 0;
      size_t start = i;
      while (i < rates.size() && rates[i] >= '0' && rates[i] <= '9' && i - start < 9) v = v * 10 + (rates[i++] - '0');
      // In "(7200-11025)" low is 7200 and range is set when 11025 is read, so 8000 lies between
      // and the answer is true. In "(7200,11025)" the comma has cleared range, and neither number
      // is 8000.
      if (v == 8000 || (range && low <= 8000 && v >= 8000)) return true;
      low = v;
      range = false;
      continue;
    }
    // A blank leaves range as it is, so "7200 - 11025" still reads as a range.
    if (rates[i] == '-') range = true;
    else if (rates[i] != ' ') range = false;
    ++i;
  }
  return false;
}

}  // namespace

// Fills *format only when the line is a format; on false it is unchanged. The echo "AT+VSM=?" and
// the word "OK" have fewer than three fields and fail, so callers may pass every line of an
// answer.
bool readFormatLine(std::string_view line, OfferedFormat* format) {
  line = trimmed(line);
  if (line.size() >= 5 && upperCase(line.substr(0, 5)) == "+VSM:") line = trimmed(line.substr(5));
  std::string_view f[kFields];
  const int n = splitFields(line, f);
  long code;
  if (n < 3 || !wholeNumber(f[0], &code)) return false;
  // <code>,"<name>",<bits>,<x>,<rates>,...; some firmware leaves the name out.
  int at = 1;
  // at is the index of the bits field. It is 2 after a quoted name or an empty field (1,,8,...),
  // and stays 1 when the name is left out altogether (1,8,...).
  std::string_view name;
  if (!f[1].empty() && f[1].front() == '"') {
    if (f[1].size() < 2 || f[1].back() != '"') return false;
    name = trimmed(f[1].substr(1, f[1].size() - 2));
    at = 2;
  } else if (f[1].empty()) {
    at = 2;
  }
  long bits;
  if (at >= n || !wholeNumber(f[at], &bits)) return false;
  // The rates are the second field after the bits; a shorter line has them in its first
  // bracketed field after the bits, or not at all.
  std::string_view rates;
  // For 128,"8-BIT LINEAR",8,0,(7200,8000),(0),(0) at is 2 and the rates are field 4. For
  // 128,8,(8000) at is 1 and n is 3, so the loop below finds the bracketed field 2.
  if (at + 2 < n) {
    rates = f[at + 2];
  } else {
    for (int k = at + 1; k < n && rates.empty(); ++k)
      if (!f[k].empty() && f[k].front() == '(') rates = f[k];
  }
  format->code = static_cast<int>(code);
  format->name = std::string(name);
  format->bits = static_cast<int>(bits);
  format->at8000 = offers8000(rates);
  // A name outweighs the code: the code decides only when the name is missing or blank.
  format->encoding = name.empty() ? encodingOfCode(format->code, format->bits)
                                  : encodingOfName(upperCase(name), format->bits);
  return true;
}

// Gsm reads "unreadable" because the functions above use it as the mark of a format Kestrun cannot
// decode. The return after the switch covers a value outside the enumeration.
const char* encodingName(AudioEncoding e) {
  switch (e) {
    case AudioEncoding::Gsm: return "unreadable";
    case AudioEncoding::S16: return "16-bit signed linear";
    case AudioEncoding::Ulaw: return "mu-law";
    case AudioEncoding::U8: return "8-bit unsigned linear";
    case AudioEncoding::S8: return "8-bit signed linear";
    case AudioEncoding::Alaw: return "A-law";
  }
  return "unreadable";
}

FormatReading readFormatList(std::string_view answer, int32_t bitsPerSecond, int wanted) {
  // 16-bit samples take 16000 bytes a second, and DLE doubling up to twice that; the line
  // must carry the common case with a quarter to spare.
  const bool fastLine = bitsPerSecond / 10 >= 20000;
  FormatReading r{};
  // This verdict stands unless a later branch replaces it, and kGsmFormat stays in chosen on each
  // path that does not end in Chosen.
  r.verdict = FormatVerdict::NothingUnderstood;
  r.chosen = kGsmFormat;
  int bestRank = 0;
  // Points into r.offered, so it is set only in the second loop, when the vector has stopped
  // growing; a push_back after that could leave it dangling.
  const OfferedFormat* best = nullptr;
  while (!answer.empty()) {
    // Splitting at either CR or LF yields an empty line between the two of a CR LF pair;
    // readFormatLine refuses it.
    size_t end = answer.find_first_of("\r\n");
    std::string_view line = answer.substr(0, end);
    answer.remove_prefix(end == std::string_view::npos ? answer.size() : end + 1);
    OfferedFormat f;
    if (readFormatLine(line, &f)) r.offered.push_back(f);
  }
  for (const OfferedFormat& f : r.offered) {
    if (wanted >= 0) {
      // With wanted given, the code alone decides and the first line with it wins; the listed
      // rates and the ranking are not consulted.
      if (f.code == wanted && !best) best = &f;
      continue;
    }
    if (!f.at8000) continue;
    int rank = formatRank(f.encoding, fastLine);
    // The strict comparison keeps the first of two equally ranked formats, in the modem's order,
    // and shuts out rank 0.
    if (rank > bestRank) {
      bestRank = rank;
      best = &f;
    }
  }
  char why[200];
  // Two cases share this verdict: the code is not in the list, or it is there with samples Kestrun
  // cannot read. The text in why tells them apart.
  if (wanted >= 0 && (!best || best->encoding == AudioEncoding::Gsm)) {
    r.verdict = FormatVerdict::NotOffered;
    std::snprintf(why, sizeof why, "VoiceFormat %d: %s", wanted,
                  best ? "Kestrun cannot read its samples" : "the modem does not list it");
  } else if (best) {
    r.verdict = FormatVerdict::Chosen;
    // Both sizes hold 160 samples, 20 ms at 8000 Hz: an S16 sample takes two bytes, the others
    // one.
    r.chosen = {best->encoding, best->code, best->encoding == AudioEncoding::S16 ? 320 : 160};
    std::snprintf(why, sizeof why, "%d \"%s\": %s, %s", best->code, best->name.c_str(), encodingName(best->encoding),
                  wanted >= 0 ? "as VoiceFormat names it"
                  : best->encoding == AudioEncoding::S16 ? "the line carries 16-bit samples"
                                                         : "the best at 8000 Hz for this line");
  } else if (r.offered.empty()) {
    std::snprintf(why, sizeof why, "no line of the answer is a format");
  } else {
    r.verdict = FormatVerdict::No8000;
    std::snprintf(why, sizeof why, "none of the %d formats listed is one Kestrun reads at 8000 Hz",
                  static_cast<int>(r.offered.size()));
  }
  r.why = why;
  return r;
}

FormatChoice chooseAudioFormat(std::string_view answer, int32_t bitsPerSecond) {
  FormatReading r = readFormatList(answer, bitsPerSecond);
  return {r.verdict == FormatVerdict::Chosen, r.chosen};
}

namespace {

// Sends a command and reads its result word; 0 for OK.
int ask(ModemLink& link, const char* command, char* response) {
  // The status is for callers that care; setUpVoiceMode ignores it for its optional settings.
  link.command(command);
  return link.readResponse(response);
}

// The labels of an AT+VLS=? answer with the devices each joins ("" where the list gives
// none): one label a line (`8,"M",00000000,...`) or a bare list (`0,1,4,5,7`, `0-5,8`).
struct Label {
  int number;
  std::string devices;
};
// Reads both shapes of answer: 8,"M",... gives label 8 with devices "M", and 0-5,8 gives 0 to 5
// and 8 with no devices. The devices are upper-cased so that chooseSpeakerphone can compare
// letters directly.
std::vector<Label> labelsOf(std::string_view answer) {
  std::vector<Label> labels;
  while (!answer.empty()) {
    size_t end = answer.find_first_of("\r\n");
    std::string_view line = trimmed(answer.substr(0, end));
    answer.remove_prefix(end == std::string_view::npos ? answer.size() : end + 1);
    line = withoutPrefix(line);
    if (line.empty() || line == "OK" || line == "ERROR") continue;
    std::string_view f[kFields];
    const int n = splitFields(line, f);
    long number;
    // A quoted second field is what tells the one-label-a-line form from a bare list.
    if (n >= 2 && wholeNumber(f[0], &number) && !f[1].empty() && f[1].front() == '"') {
      std::string_view devices = f[1].size() >= 2 ? f[1].substr(1, f[1].size() - 2) : std::string_view();
      labels.push_back({static_cast<int>(number), upperCase(devices)});
      continue;
    }
    // A bare list: numbers and ranges, in brackets or not.
    std::string bare;
    // Brackets go first, as splitFields would keep "(0,1,4)" together as a single field; here each
    // number must become its own item.
    for (char c : line)
      if (c != '(' && c != ')') bare += c;
    size_t at = 0;
    while (at <= bare.size()) {
      size_t comma = bare.find(',', at);
      std::string_view item = trimmed(std::string_view(bare).substr(at, comma == std::string::npos ? std::string::npos : comma - at));
      size_t dash = item.find('-');
      long low, high;
      // The limit of 256 keeps a strange range from filling memory. A wider one is dropped, since
      // its dash also fails wholeNumber below; a reversed one such as 5-0 adds nothing.
      if (dash != std::string_view::npos && wholeNumber(item.substr(0, dash), &low) &&
          wholeNumber(item.substr(dash + 1), &high) && high - low < 256) {
        for (long k = low; k <= high; ++k) labels.push_back({static_cast<int>(k), ""});
      } else if (wholeNumber(item, &low)) {
        labels.push_back({static_cast<int>(low), ""});
      }
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
  }
  return labels;
}

// Looks for the speakerphone once a run: SpeakerPhone set by hand, else what AT+VLS=? and
// AT+VSP=? offer.
void findSpeakerphone(ModemLink& link) {
  // A reference into the link, so what is stored below outlasts this call and later set-ups skip
  // the queries.
  ModemLink::ModemOffer& offer = link.offer();
  if (offer.speakerKnown || !link.settings().SpeakerPhone.empty()) return;
  std::string answer;
  link.command("AT+VLS=?");
  std::string labels;
  // Copied because answer is used again for AT+VSP=?, while the labels are still needed for the
  // second choice. They stay empty unless the modem ended with OK.
  if (link.readInformation(&answer) == ModemAnswer::Ok) labels = answer;
  SpeakerphoneChoice choice = chooseSpeakerphone(labels, false);
  if (choice.on.empty()) {
    link.command("AT+VSP=?");
    choice = chooseSpeakerphone(labels, link.readInformation(&answer) == ModemAnswer::Ok);
  }
  // Set even when nothing was found: speakerphoneOnCommand then returns the empty speakerOn
  // instead of assuming AT+VLS=7.
  offer.speakerKnown = true;
  offer.speakerOn = choice.on;
  offer.speakerOff = choice.off;
}

}  // namespace

bool valueListed(std::string_view answer, int value) {
  for (const Label& l : labelsOf(answer))
    if (l.number == value) return true;
  return false;
}

SpeakerphoneChoice chooseSpeakerphone(std::string_view vlsAnswer, bool vspTaken) {
  const std::vector<Label> labels = labelsOf(vlsAnswer);
  // Label 7 is sought through the whole list before devices are compared, so it wins even after a
  // label that joins M, S and T. A bare list has no devices and can match only here.
  for (const Label& l : labels)
    if (l.number == 7) return {"AT+VLS=7", "AT+VLS=0"};
  for (const Label& l : labels) {
    const std::string& d = l.devices;
    if (d.find('M') != std::string::npos && d.find('S') != std::string::npos && d.find('T') != std::string::npos)
      return {"AT+VLS=" + std::to_string(l.number), "AT+VLS=0"};
  }
  if (vspTaken) return {"AT+VSP=1", "AT+VSP=0"};
  return {"", ""};
}

VoiceSetupResult setUpVoiceMode(ModemLink& link, char* response) {
  VoiceSetupResult result{};
  result.status = VoiceSetup::Ready;
  result.formats.chosen = kGsmFormat;
  // The link goes back to GSM before anything is asked. It leaves GSM only once the modem has
  // accepted another format, so a failed set-up does not keep the format of an earlier one.
  link.setAudioFormat(kGsmFormat);
  const Settings& s = link.settings();
  if (!v253Modem(s)) return result;
  // Keeps status, failed and response in step for every failing exit. The command is stored in the
  // result, as the caller's local buffer is gone after the return.
  auto fail = [&](VoiceSetup status, const char* command) {
    result.status = status;
    result.failed = command;
    std::strcpy(response, "ERROR");
    return result;
  };
  link.command("AT+VSM=?");
  ModemAnswer listed = link.readInformation(&result.answer);
  if (listed != ModemAnswer::Ok)
    return fail(listed == ModemAnswer::None ? VoiceSetup::Unanswered : VoiceSetup::Refused, "AT+VSM=?");
  result.formats = readFormatList(result.answer, s.Baud, s.VoiceFormat);
  if (result.formats.verdict != FormatVerdict::Chosen) return fail(VoiceSetup::NoFormat, "AT+VSM=?");
  // Some modems want all four fields.
  char command[48];
  std::snprintf(command, sizeof command, "AT+VSM=%d,8000", result.formats.chosen.number);
  link.command(command);
  ModemAnswer selected = link.readAnswer(response);
  // Only a refusal is worth the longer form; silence goes straight to the failure below. The new
  // text replaces the old in command, so a failure names the form sent last.
  if (selected == ModemAnswer::Error) {
    std::snprintf(command, sizeof command, "AT+VSM=%d,8000,0,0", result.formats.chosen.number);
    link.command(command);
    selected = link.readAnswer(response);
  }
  if (selected == ModemAnswer::Error || selected == ModemAnswer::None)
    return fail(selected == ModemAnswer::None ? VoiceSetup::Unanswered : VoiceSetup::Refused, command);
  // Must follow the accepted AT+VSM, so that the link and the modem agree on the samples.
  link.setAudioFormat(result.formats.chosen);
  // Settings a modem may lack: their refusal changes nothing Kestrun relies on.
  ask(link, "AT+IFC=2,2", response);
  ask(link, "AT+VIT=0", response);
  ask(link, "AT+VSD=128,50", response);
  // Sent again at every set-up: some modems forget it at a reset.
  ask(link, "AT+VCID=1", response);
  // A dial answered by OK: 5 s without ringback once it was heard (the pause between two
  // rings is shorter), 10 s after the dial when none came; never at once (+VRN=0).
  ask(link, "AT+VRA=50", response);
  // The two timers count in different units: 50 above is tenths of a second, 10 here is whole
  // seconds.
  ask(link, "AT+VRN=10", response);
  findSpeakerphone(link);
  // The optional commands also wrote their words into response; a refused one would otherwise
  // leave "ERROR" beside the status Ready.
  std::strcpy(response, "OK");
  return result;
}

void reportVoiceSetup(const VoiceSetupResult& r, bool debug) {
  switch (r.status) {
    case VoiceSetup::Ready:
      if (debug && r.formats.verdict == FormatVerdict::Chosen) logMessage("* AT+VSM=%s\r\n", r.formats.why.c_str());
      return;
    case VoiceSetup::Unanswered:
      logMessage(CP866("! Модем не ответил на команду %s\r\n"), r.failed.c_str());
      break;
    case VoiceSetup::Refused:
      logMessage(CP866("! Модем ответил ERROR на команду %s\r\n"), r.failed.c_str());
      break;
    case VoiceSetup::NoFormat:
      switch (r.formats.verdict) {
        case FormatVerdict::NothingUnderstood:
          logMessage("%s", CP866("! Kestrun не понял ответа модема на AT+VSM=? (ни одной строки формата)\r\n"));
          break;
        case FormatVerdict::NotOffered:
          logMessage(CP866("! Модем не предлагает формата звука VoiceFormat, который понимает Kestrun (%s)\r\n"),
                     r.formats.why.c_str());
          break;
        default:
          logMessage("%s", CP866("! Модем не предлагает формата звука 8000 Гц, который понимает Kestrun (AT+VSM=?)\r\n"));
          break;
      }
      break;
  }
  // What the modem said, line by line, for the user and for whoever reads the log.
  std::string_view answer = r.answer;
  // The failing cases above leave the switch with break to reach this, while Ready returns. A
  // refused AT+VSM=<code> therefore also shows the list the code came from.
  while (!answer.empty()) {
    size_t end = answer.find_first_of("\r\n");
    std::string_view line = answer.substr(0, end);
    answer.remove_prefix(end == std::string_view::npos ? answer.size() : end + 1);
    if (!trimmed(line).empty())
      logMessage("  AT+VSM=? > %.*s\r\n", static_cast<int>(line.size()), line.data());
  }
}

ModemKind dialectFromAnswers(std::string_view fclassAnswer, std::string_view clsAnswer) {
  // The Sportster's own voice commands first: a modem that has both speaks them as
  // described.
  auto listsEight = [](std::string_view answer) {
    // The fields are views into bare, which is rebuilt for each line, so they are read before the
    // loop goes on. "0,1,8" and "0-8" both hold 8; "80" and "8.0" do not.
    std::string_view f[kFields];
    while (!answer.empty()) {
      size_t end = answer.find_first_of("\r\n");
      std::string_view line = trimmed(answer.substr(0, end));
      answer.remove_prefix(end == std::string_view::npos ? answer.size() : end + 1);
      if (line.size() >= 8 && upperCase(line.substr(0, 8)) == "+FCLASS:") line = trimmed(line.substr(8));
      std::string bare;
      for (char c : line)
        if (c != '(' && c != ')') bare += c;
      const int n = splitFields(bare, f);
      for (int k = 0; k < n; ++k) {
        long v;
        if (wholeNumber(f[k], &v) && v == 8) return true;
        size_t dash = f[k].find('-');
        long low, high;
        if (dash != std::string_view::npos && wholeNumber(f[k].substr(0, dash), &low) &&
            wholeNumber(f[k].substr(dash + 1), &high) && low <= 8 && high >= 8)
          return true;
      }
    }
    return false;
  };
  if (listsEight(clsAnswer)) return ModemKind::Usr;
  if (listsEight(fclassAnswer)) return ModemKind::V253;
  return ModemKind::Auto;
}

ModemKind detectDialect(ModemLink& link) {
  std::string fclass, cls;
  link.command("AT#CLS=?");
  // Text that did not end with OK is thrown away, so digits in a partial or refused answer cannot
  // pass for a list of classes.
  if (link.readInformation(&cls) != ModemAnswer::Ok) cls.clear();
  link.command("AT+FCLASS=?");
  if (link.readInformation(&fclass) != ModemAnswer::Ok) fclass.clear();
  return dialectFromAnswers(fclass, cls);
}

namespace {

// The country codes of an answer's lines, in order: the modem's own words (OK, ERROR) and
// the echo of the command left out, brackets taken off, one or two hex digits each.
std::vector<std::string> countryCodes(std::string_view answer) {
  std::vector<std::string> codes;
  while (!answer.empty()) {
    size_t end = answer.find_first_of("\r\n");
    std::string_view line = trimmed(answer.substr(0, end));
    answer.remove_prefix(end == std::string_view::npos ? answer.size() : end + 1);
    if (line.size() >= 2 && upperCase(line.substr(0, 2)) == "AT") continue;  // the echo
    line = withoutPrefix(line);
    if (line == "OK" || line == "ERROR") continue;
    // A list of some sixty countries is common: split at every comma.
    std::string item;
    // Runs one step past the end so that an imagined comma closes the last item. Unlike
    // splitFields it has no limit on the number of items.
    for (size_t i = 0; i <= line.size(); ++i) {
      const char c = i < line.size() ? line[i] : ',';
      if (c == '(' || c == ')' || c == ' ' || c == '\t') continue;
      if (c != ',') {
        item += c;
        continue;
      }
      const std::string code = upperCase(item);
      item.clear();
      // Anything but one or two hex digits is passed over. "b5" becomes "B5" and "9" becomes "09",
      // which gives each code one spelling to compare.
      if (code.empty() || code.size() > 2 || code.find_first_not_of("0123456789ABCDEF") != std::string::npos) continue;
      codes.push_back(code.size() == 1 ? "0" + code : code);
    }
  }
  return codes;
}

}  // namespace

std::string countryOf(std::string_view answer) {
  std::vector<std::string> codes = countryCodes(answer);
  return codes.empty() ? "" : codes.front();
}

std::vector<std::string> countriesListed(std::string_view answer) { return countryCodes(answer); }

CountryResult setModemCountry(ModemLink& link, const std::string& code) {
  // command holds the command sent last, so on return it is the one the status speaks of.
  CountryResult r{CountrySet::Set, "AT+GCI=?"};
  std::string answer;
  link.command(r.command);
  const ModemAnswer listed = link.readInformation(&answer);
  if (listed != ModemAnswer::Ok) {
    r.status = listed == ModemAnswer::Error ? CountrySet::NoCommand : CountrySet::Unanswered;
    return r;
  }
  const std::vector<std::string> codes = countriesListed(answer);
  // The comparison is exact: code must have two upper-case hex digits, as countryCodes writes
  // them. A code the modem does not list is never sent.
  if (std::find(codes.begin(), codes.end(), code) == codes.end()) {
    r.status = CountrySet::NotListed;
    return r;
  }
  r.command = "AT+GCI=" + code;
  char response[kResponseSize];
  link.command(r.command);
  // OK, VCON and CONNECT leave the status at Set, as it was initialised.
  const ModemAnswer set = link.readAnswer(response);
  if (set == ModemAnswer::Error) r.status = CountrySet::Refused;
  else if (set == ModemAnswer::None) r.status = CountrySet::Unanswered;
  return r;
}

// Returns the first line that is a bare class, such as "8", "1.0" or "+FCLASS: 8" without its
// prefix. Echo, OK and lists with commas fail the character test; "" means no such line.
std::string classOf(std::string_view answer) {
  while (!answer.empty()) {
    size_t end = answer.find_first_of("\r\n");
    std::string_view line = withoutPrefix(trimmed(answer.substr(0, end)));
    answer.remove_prefix(end == std::string_view::npos ? answer.size() : end + 1);
    if (!line.empty() && line.size() <= 4 && line.find_first_not_of("0123456789.") == std::string_view::npos &&
        line.front() != '.')
      return std::string(line);
  }
  return "";
}

// The + command counts time in hundredths of a second and the # command in tenths: 200 ms is sent
// as 20 or 2. The division drops the remainder, so 250 ms becomes 25 or 2.
void toneCommand(const Settings& s, int f1, int f2, int ms, char* out, size_t size) {
  if (v253Modem(s))
    std::snprintf(out, size, "AT+VTS=[%d,%d,%d]", f1, f2, ms / 10);
  else
    std::snprintf(out, size, "AT#VTS=[%d,%d,%d]", f1, f2, ms / 100);
}

// Both strings play the same four pairs for 200 ms each, in the units of toneCommand; a change to
// one belongs in the other.
const char* mailboxMelodyCommand(const Settings& s) {
  return v253Modem(s) ? "AT+VTS=[523,1047,20],[659,1318,20],[785,1568,20],[988,1975,20]"
                     : "AT#VTS=[523,1047,2],[659,1318,2],[785,1568,2],[988,1975,2]";
}

std::string speakerphoneOnCommand(const ModemLink& link) {
  const Settings& s = link.settings();
  if (!s.SpeakerPhone.empty()) return s.SpeakerPhone;
  if (!v253Modem(s)) return "AT#VLS=6A";
  // Before findSpeakerphone has run, label 7 is assumed. Afterwards its finding is used, and that
  // may be "" when the modem offers no speakerphone.
  return link.offer().speakerKnown ? link.offer().speakerOn : "AT+VLS=7";
}

std::string speakerphoneOffCommand(const ModemLink& link) {
  const Settings& s = link.settings();
  if (!v253Modem(s)) return "AT#VLS=0";
  // Derived from the command that switches on, so a SpeakerPhone set by hand is matched too:
  // "AT+VSP=1" is ended by "AT+VSP=0", not by a +VLS command.
  const std::string on = speakerphoneOnCommand(link);
  if (on.starts_with("AT+VSP")) return "AT+VSP=0";
  return "AT+VLS=0";
}

// DLE and the end code; StopSequence TRIPLE sends the DLE three times.
static void sendStop(ModemLink& link, uint8_t code) {
  uint8_t bytes[4] = {kVoiceDle, kVoiceDle, kVoiceDle, code};
  // The sending starts at bytes + 3 - dles: with one DLE the last two bytes go out, with three all
  // four. A single send keeps them together.
  const int dles = link.settings().StopSequence == 3 ? 3 : 1;
  link.send(bytes + 3 - dles, static_cast<size_t>(dles + 1));
}

// usrBytes and count matter only for the # dialect; a V.253 modem gets DLE and '!' instead.
void sendReceptionStop(ModemLink& link, const uint8_t* usrBytes, size_t count) {
  if (v253Modem(link.settings()))
    sendStop(link, '!');
  else
    link.send(usrBytes, count);
}

void sendTransmitEnd(ModemLink& link) {
  if (v253Modem(link.settings()))
    sendStop(link, kVoiceEtx);
  else {
    link.send(kVoiceDle);
    link.send(kVoiceEtx);
  }
}

const char* transmitEndCommand(const Settings& s) {
  // The bytes sendTransmitEnd sends, as a string: DLE is 0x10 and ETX 0x03. The two must change
  // together.
  return v253Modem(s) && s.StopSequence == 3 ? "\x10\x10\x10\x03" : "\x10\x03";
}

void dropVoiceByDtr(ModemLink& link) {
  if (!v253Modem(link.settings())) return;
  // Holds the caller for 400 ms in all: DTR is low for 250 ms so that the modem notices, then 150
  // ms pass before the next command may follow.
  link.setDtr(false);
  delayMs(250);
  link.setDtr(true);
  delayMs(150);
}

// "NMBR = +7123" gives "7123". Without the tag or '=' out is not written; with no digit after it
// out is "" and the result false.
bool callerIdReport(std::string_view line, char* out, size_t size) {
  size_t at = line.find("NMBR");
  if (at == std::string_view::npos || size == 0) return false;
  line.remove_prefix(at + 4);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  if (line.empty() || line.front() != '=') return false;
  line.remove_prefix(1);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  if (!line.empty() && line.front() == '+') line.remove_prefix(1);  // +7...
  size_t n = 0;
  for (char c : line) {
    if (c < '0' || c > '9') break;
    // Digits that do not fit are dropped while the loop goes on, which leaves room for the NUL; a
    // shortened number still returns true.
    if (n + 1 < size) out[n++] = c;
  }
  out[n] = 0;
  return n > 0;
}

// Fills one field a call, so the lines of one report are fed in turn with the same report. True
// means the tag was known; false leaves the report unchanged.
bool takeCallerIdLine(std::string_view line, CallerReport* report) {
  line = trimmed(line);
  // The tag, blanks, '=', blanks, the value.
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  const std::string tag = upperCase(trimmed(line.substr(0, eq)));
  const std::string_view value = trimmed(line.substr(eq + 1));
  // Cuts a value that is too long to size - 1 characters and always terminates it.
  auto copy = [&value](char* out, size_t size) {
    size_t n = value.size() < size - 1 ? value.size() : size - 1;
    std::memcpy(out, value.data(), n);
    out[n] = 0;
  };
  if (tag == "NMBR") {
    // Both are cleared first, so that neither a number nor an absence mark from an earlier line
    // outlives this one.
    report->absent = 0;
    report->number[0] = 0;
    // The letter itself is kept as the mark and number stays "". A value without digits also
    // leaves number empty, but with absent at 0.
    if (value == "P" || value == "O") report->absent = value[0];
    else callerIdReport(line, report->number, sizeof report->number);
    return true;
  }
  if (tag == "NAME") copy(report->name, sizeof report->name);
  else if (tag == "DATE") copy(report->date, sizeof report->date);
  else if (tag == "TIME") copy(report->time, sizeof report->time);
  else return false;
  return true;
}

}  // namespace kestrun
