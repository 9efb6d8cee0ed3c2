// The scenario loader: a small line-oriented text format (docs/scenarios.md), one
// directive per line, '#' comments, times in seconds with decimals.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "sim_internal.h"

namespace linesim {

namespace {

// Splits at white space, so runs of blanks count as one and a '\r' left at the end of a line is
// dropped. No word is ever empty, which lets callers look at w[4][0] unchecked; a blank line gives
// an empty list, and parseScenario skips it before anything reads w[0].
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// The whole word must be a number: "5s" stops strtod early and is refused. strtod also takes "inf"
// and "nan", and the isfinite test keeps them away from the callers' range checks, where a NaN
// would fail each comparison and slip past tests such as d < lo. *v is left alone on failure.
bool parseNumber(const std::string& s, double* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || *end != '\0' || !std::isfinite(d)) return false;
  *v = d;
  return true;
}

// Seconds (non-negative, at most about 11 days) as microseconds.
bool parseSeconds(const std::string& s, Micros* v) {
  double d;
  // With this limit the result is at most 1e12 microseconds. llround is used because a decimal
  // such as 0.29 has no exact binary form, and a plain cast could lose a microsecond.
  if (!parseNumber(s, &d) || d < 0 || d > 1e6) return false;
  *v = static_cast<Micros>(std::llround(d * 1e6));
  return true;
}

// Base 0 lets strtol choose by prefix: "0x1F" is 31 and "010" is octal 8. *v changes only on
// success, so callers pass the address of a live setting directly.
bool parseInt(const std::string& s, long lo, long hi, int* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  long n = std::strtol(s.c_str(), &end, 0);
  // A word without digits leaves end at its first character, so the *end test catches that too. A
  // number too large for long comes back as the largest long and fails the range test.
  if (*end != '\0' || n < lo || n > hi) return false;
  *v = static_cast<int>(n);
  return true;
}

// Names are tried first, then a single character, then hex. So "5" is the character 5 (code 53),
// not the number 5, and "0x41" is code 65; a longer decimal such as "65" is refused.
bool parseKey(const std::string& w, int* code) {
  for (const KeyName& k : kKeyNames)
    if (upper(w) == k.name) {
      *code = k.code;
      return true;
    }
  if (w.size() == 1) {
    *code = static_cast<unsigned char>(w[0]);
    return true;
  }
  // The upper limit 0x1FF leaves room for key codes that do not fit one byte.
  if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) return parseInt(w, 0, 0x1FF, code);
  return false;
}

// strchr also finds the terminating zero of its string, so '\0' has to be excluded separately. The
// lower-case letters at the end are the codes of kLineReports; the keys proper are upper case.
bool isCallCode(char c) {
  return std::strchr("0123456789#*ABCDbqsdl", c) != nullptr && c != '\0';
}

// The line reports a `call` or `dial` block may schedule, and their shielded codes.
struct LineReport {
  const char* directive;
  char code;
};
// These codes go into the same list as the DTMF keys, so they must stay lower case: 'd' is the
// dial tone, 'D' is a key. A new code here also belongs in isCallCode.
constexpr LineReport kLineReports[] = {
    {"busy", 'b'}, {"quiet", 'q'}, {"silence", 's'}, {"dial-tone", 'd'}, {"loop-break", 'l'}};

// Serves as test and lookup in one: null means the word is no line report. The result points into
// the constant table, so it stays valid.
const LineReport* lineReport(const std::string& d) {
  for (const LineReport& r : kLineReports)
    if (d == r.directive) return &r;
  return nullptr;
}

// Directives that describe the far end of a call (inside `call` and `dial` blocks).
// Returns 1 when the directive was one of them, 0 when not, -1 on a bad one.
int parseScriptLine(const std::vector<std::string>& w, const std::string& baseDir, size_t* audioBudget,
                    CallScript* s, std::string* why) {
  // Needs at least one word in w. audioBudget is shared by the whole scenario and shrinks with
  // each file read here.
  const std::string& d = w[0];
  if (d == "audio") {
    AudioSegment seg;
    // The word count is tested first so that w[1] to w[3] exist. For "end" the comma expression
    // stores kNever and yields true; any other word has to parse as seconds.
    if (w.size() < 4 || !parseSeconds(w[1], &seg.from) ||
        !(w[2] == "end" ? (seg.to = kNever, true) : parseSeconds(w[2], &seg.to))) {
      *why = "audio needs FROM TO KIND";
      return -1;
    }
    // An empty stretch is refused as well: "audio 2 2 silence" fails.
    if (seg.to <= seg.from) {
      *why = "audio ends before it starts";
      return -1;
    }
    const std::string& kind = w[3];
    double v;
    if (kind == "silence" && w.size() == 4) {
      seg.kind = AudioSegment::Silence;
    } else if (kind == "tone" && w.size() >= 5 && w.size() <= 7) {
      seg.kind = AudioSegment::Tone;
      // 4000 Hz is half the 8000 Hz sample rate, the highest frequency such audio can carry. F2
      // may be 0, F1 may not. Each optional word is looked at only when the count says it is
      // there; otherwise the segment keeps its default.
      if (!parseNumber(w[4], &seg.f1) || seg.f1 <= 0 || seg.f1 >= 4000 ||
          (w.size() > 5 && (!parseNumber(w[5], &seg.f2) || seg.f2 < 0 || seg.f2 >= 4000)) ||
          (w.size() > 6 && (!parseNumber(w[6], &seg.levelDb) || seg.levelDb > 0))) {
        *why = "audio tone needs F1 [F2 [LEVEL]] with 0 < F < 4000 and LEVEL <= 0";
        return -1;
      }
    } else if (kind == "noise" && w.size() <= 5) {
      seg.kind = AudioSegment::Noise;
      if (w.size() == 5 && (!parseNumber(w[4], &v) || v > 0)) {
        *why = "audio noise needs a LEVEL <= 0";
        return -1;
      }
      // v has a value only when a LEVEL was given; without one the segment's default level stands.
      if (w.size() == 5) seg.levelDb = v;
    } else if (kind == "file" && w.size() == 5) {
      seg.kind = AudioSegment::File;
      std::string path = w[4];
      // A relative path is taken from baseDir, not from the working directory; with an empty
      // baseDir it is used as written.
      if (path[0] != '/' && !baseDir.empty()) path = baseDir + "/" + path;
      std::string reason;
      // The samples are loaded while parsing, so an unreadable file fails the load with its line
      // number. A file named on two lines is read twice and charged to the budget twice.
      if (readWavSamples(path, audioBudget, &seg.samples, &reason) != 0) {
        *why = reason;
        return -1;
      }
    } else {
      *why = "audio kind must be silence, tone, noise or file";
      return -1;
    }
    // Turns decibels relative to full scale into a peak amplitude: 0 dB gives 32767, -20 dB a
    // tenth of it, about 3277.
    seg.amp = 32767.0 * std::pow(10.0, seg.levelDb / 20.0);
    s->audio.push_back(std::move(seg));
    return 1;
  }
  if (d == "dtmf" || lineReport(d)) {
    Micros at;
    if (w.size() != (d == "dtmf" ? 3u : 2u) || !parseSeconds(w[1], &at)) {
      *why = d == "dtmf" ? "dtmf needs TIME KEYS" : d + " needs TIME";
      return -1;
    }
    if (d == "dtmf") {
      // Keys follow each other at the pace of a person keying: 0.25 s apart.
      for (size_t i = 0; i < w[2].size(); ++i) {
        // Upper-casing comes before the check so that a typed 'b' means key B and not the busy
        // report. A 'q' becomes 'Q', which isCallCode does not know, and is refused.
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(w[2][i])));
        if (!isCallCode(c) || std::islower(static_cast<unsigned char>(c))) {
          *why = "dtmf keys are 0-9 # * A-D";
          return -1;
        }
        // "dtmf 2 15" puts '1' at 2000000 and '5' at 2250000 microseconds.
        s->codes.push_back({at + i * 250000, c});
      }
    } else {
      s->codes.push_back({at, lineReport(d)->code});
    }
    // Lines may name their times in any order, so the list is sorted again after each one. The
    // stable sort keeps codes of equal time in the order they were written.
    std::stable_sort(s->codes.begin(), s->codes.end(),
                     [](const TimedCode& a, const TimedCode& b) { return a.at < b.at; });
    return 1;
  }
  if (d == "hangup") {
    if (w.size() != 2 || !parseSeconds(w[1], &s->hangupAt)) {
      *why = "hangup needs TIME";
      return -1;
    }
    return 1;
  }
  // Not an error: parseScenario goes on to try the word as a call setting or a global directive.
  return 0;
}

// Fills in the call's number-reply settings from any number of pairs; a setting named twice keeps
// its last value, and those not named keep what the call already has.
int parseAon(const std::vector<std::string>& w, IncomingCall* c, std::string* why) {
  if (w.size() == 2 && w[1] == "none") {
    c->aonReply = false;
    return 0;
  }
  // The word "aon" plus complete pairs makes an odd count, so an even one means that a value is
  // missing.
  if (w.size() < 3 || w.size() % 2 == 0) {
    *why = "aon needs NAME VALUE pairs, or none";
    return -1;
  }
  for (size_t i = 1; i + 1 < w.size(); i += 2) {
    double v;
    const std::string& n = w[i];
    if (!parseNumber(w[i + 1], &v)) {
      *why = "aon " + n + ": not a number";
      return -1;
    }
    bool ok = true;
    // Assignment binds tighter than the comma: ok takes the range test, then the field is set
    // whether or not the test held. A failed test ends the load below, and the call is dropped
    // with the rest of the unfinished scenario.
    if (n == "delay") ok = v >= 0 && v < 100, c->aonDelay = static_cast<Micros>(v * 1e6);
    else if (n == "length") ok = v > 0 && v < 100, c->aonLength = static_cast<Micros>(v * 1e6);
    else if (n == "level") ok = v <= 0 && v > -120, c->aon.levelDb = v;
    else if (n == "snr") ok = v > -20, c->aon.snrDb = v;
    else if (n == "jitter") ok = v >= 0 && v < 0.9, c->aon.jitter = v;
    else if (n == "offset") ok = std::fabs(v) < 0.2, c->aon.freqOffset = v;
    else if (n == "twist") ok = std::fabs(v) < 40, c->aon.twistDb = v;
    else if (n == "signal") ok = v >= 5 && v <= 200, c->aon.signalMs = v;
    else if (n == "seed") ok = v >= 0 && v < 4294967296.0, c->aon.seed = static_cast<uint32_t>(v);
    else {
      *why = "unknown aon setting " + n;
      return -1;
    }
    if (!ok) {
      *why = "aon " + n + " out of range";
      return -1;
    }
  }
  return 0;
}

// Gives no reason of its own; parseScenario supplies the message. sscanf's %d reads decimal, so
// "08" and "09" work as months or hours, where parseInt would take the leading zero for octal.
int parseDate(const std::vector<std::string>& w, StartClock* c) {
  if (w.size() != 3) return -1;
  if (std::sscanf(w[1].c_str(), "%d-%d-%d", &c->year, &c->month, &c->day) != 3) return -1;
  if (std::sscanf(w[2].c_str(), "%d:%d:%d", &c->hour, &c->minute, &c->second) != 3) return -1;
  if (c->year < 1980 || c->year > 2099 || c->month < 1 || c->month > 12 || c->day < 1 ||
      c->day > 31 || c->hour < 0 || c->hour > 23 || c->minute < 0 || c->minute > 59 ||
      c->second < 0 || c->second > 59)
    return -1;
  return 0;
}

// A call-progress word of a `dial` line, in the one spelling the model uses: ANSWER is
// VCON (the called party answers, reported as the modem does), NO DIALTONE is NO DIAL TONE
// (spelt as the modem spells it). false for an unknown word.
bool callProgressWord(std::string* w) {
  // The respelling comes before the lookup, so whatever is accepted is stored in the one form. The
  // caller must have upper-cased the words and joined them with single blanks.
  if (*w == "ANSWER") *w = "VCON";
  if (*w == "NO DIALTONE") *w = "NO DIAL TONE";
  static const char* const kWords[] = {"VCON", "BUSY", "NO ANSWER", "NO CARRIER", "NO DIAL TONE",
                                       "OK", "ERROR", "CONNECT"};
  for (const char* k : kWords)
    if (*w == k) return true;
  return false;
}

bool onOff(const std::string& w, bool* v) {
  if (w != "on" && w != "off") return false;
  *v = w == "on";
  return true;
}

// Which of the preset's lists the scenario has replaced already: the first `modem vsm`
// line replaces the format list, the first `modem vls` line the line labels.
struct OwnLists {
  // Both flags go back to false when a `modem NAME` line loads a new preset, so the next `vsm` or
  // `vls` line clears that preset's list in turn.
  bool formats = false;
  bool labels = false;
};

// A rates field as +VSM=? prints it: digits, brackets, commas and dashes only.
bool ratesField(const std::string& v) {
  return !v.empty() && v.size() <= 40 &&
         std::all_of(v.begin(), v.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || std::strchr("(),-", c); });
}

// A T.35 country code as +GCI takes it: two hex digits, upper case.
bool countryCode(const std::string& v) {
  // Lower-case digits are refused, so callers pass the word through upper() first.
  return v.size() == 2 && std::all_of(v.begin(), v.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'); });
}

// `modem NAME` (a preset) or `modem SETTING VALUE...`.
int parseModem(const std::vector<std::string>& w, ModemProfile* m, OwnLists* own, std::string* why) {
  // A preset replaces the whole profile, including settings from earlier lines, so it has to come
  // before the settings that adjust it. An unknown name leaves the profile as it was and goes on
  // to the checks below.
  if (w.size() == 2 && applyModemPreset(w[1], m)) {
    *own = OwnLists();
    return 0;
  }
  if (w.size() < 3) {
    *why = w.size() < 2 ? std::string("modem needs a preset (") + modemPresetNames() + ") or a setting"
                        : "unknown modem preset or setting " + w[1];
    return -1;
  }
  const std::string& n = w[1];
  const std::string& v = w[2];
  double d = 0;
  int i = 0;
  // Stores the time only when there is exactly one value and it lies within the limits, both ends
  // included. The limits are in seconds, the result in microseconds.
  auto seconds = [&](double lo, double hi, Micros* out) {
    if (w.size() != 3 || !parseNumber(v, &d) || d < lo || d > hi) return false;
    *out = static_cast<Micros>(std::llround(d * 1e6));
    return true;
  };
  // Words the limits for the message; callers must repeat the numbers they gave to seconds().
  // range(0, 10) gives " 0 to 10", with the blank that follows the comma.
  auto range = [&](double lo, double hi) {
    char b[64];
    std::snprintf(b, sizeof b, " %g to %g", lo, hi);
    return std::string(b);
  };
  // In this chain a good value returns 0 at once. A bad one only sets *why and drops out to the
  // single return -1 at the end.
  if (n == "gsm-nibble") {
    if (w.size() == 3 && onOff(v, &m->gsmNibble)) return 0;
    *why = "modem gsm-nibble takes on or off";
  } else if (n == "silence-frames") {
    // "off" keeps the stored level. The level 0 is not the same as off: it switches the frames on
    // with silenceDb at 0.
    if (w.size() == 3 && v == "off") {
      m->silenceFrames = false;
      return 0;
    }
    if (w.size() == 3 && parseNumber(v, &d) && d <= 0 && d > -100) {
      m->silenceFrames = true;
      m->silenceDb = d;
      return 0;
    }
    *why = "modem silence-frames takes off or a LEVEL (dB, 0 or less)";
  } else if (n == "tx-buffer") {
    if (seconds(0, 10, &m->txPrefill)) return 0;
    *why = "modem tx-buffer takes seconds," + range(0, 10);
  } else if (n == "tx-capacity") {
    if (seconds(0, 60, &m->txCapacity)) return 0;
    *why = "modem tx-capacity takes seconds," + range(0, 60) + " (0: no limit)";
  } else if (n == "tx-end") {
    if (w.size() == 3 && (upper(v) == "VCON" || upper(v) == "OK")) {
      m->txEndWord = upper(v);
      return 0;
    }
    *why = "modem tx-end takes VCON or OK";
  } else if (n == "rx-tail") {
    if (w.size() == 3 && parseInt(v, 0, 100, &m->rxTailFrames)) return 0;
    *why = "modem rx-tail takes a number of frames, 0 to 100";
  } else if (n == "spurious-busy") {
    if (seconds(0, 3600, &m->spuriousBusy)) return 0;
    *why = "modem spurious-busy takes seconds," + range(0, 3600) + " (0: none)";
  } else if (n == "busy-repeat") {
    if (seconds(0.1, 60, &m->busyRepeat)) return 0;
    *why = "modem busy-repeat takes seconds," + range(0.1, 60);
  } else if (n == "xon-xoff") {
    if (w.size() == 3 && onOff(v, &m->xonXoff)) return 0;
    *why = "modem xon-xoff takes on or off";
  } else if (n == "stored-i") {
    if (w.size() == 3 && parseInt(v, 0, 2, &m->storedI)) return 0;
    *why = "modem stored-i takes 0, 1 or 2";
  } else if (n == "wire") {
    if (w.size() == 3 && (v == "usb" || v == "serial")) {
      m->usbWire = v == "usb";
      return 0;
    }
    *why = "modem wire takes serial or usb";
  } else if (n == "vtd-unit") {
    if (seconds(0.001, 1, &m->vtdUnit)) return 0;
    *why = "modem vtd-unit takes seconds," + range(0.001, 1);
  } else if (n == "vsm") {
    VoiceFormat f;
    if (w.size() >= 4 && parseInt(v, 0, 255, &i) && parseEncoding(w[3], &f.encoding)) {
      f.cml = i;
      // The name may have several words, joined by single blanks with their case kept: "modem vsm
      // 129 s16 16-BIT LINEAR" is named "16-BIT LINEAR". Without a name the encoding's own, in
      // upper case, is used.
      for (size_t k = 4; k < w.size(); ++k) f.name += (k > 4 ? " " : "") + w[k];
      if (f.name.empty()) f.name = upper(encodingName(f.encoding));
      if (f.name.find('"') == std::string::npos) {
        // The list is cleared only once the line has proved good, and only by the first such line.
        // After the conexant preset, "modem vsm 1 u8" leaves format 1 alone; a second line adds to
        // it. A number already listed is replaced in its place, so the order holds.
        if (!own->formats) m->formats.clear();
        own->formats = true;
        for (VoiceFormat& old : m->formats)
          if (old.cml == f.cml) {
            old = f;
            return 0;
          }
        m->formats.push_back(f);
        return 0;
      }
    }
    *why = "modem vsm takes NUMBER ENCODING [NAME] (NUMBER 0 to 255; u8, s8, s16, ulaw, alaw or adpcm)";
  } else if (n == "vsm-rates") {
    if (w.size() == 3 && ratesField(v)) {
      m->vsmRates = v;
      return 0;
    }
    *why = "modem vsm-rates takes the rates as the list prints them, e.g. 8000, (8000), (7200,8000,11025) or (7200-11025)";
  } else if (n == "vsm-prefix" || n == "vsm-full" || n == "vsp" || n == "silence-reports" || n == "cid-spaces" ||
             n == "gci-kept") {
    // The last name is not tested but falls through to gciKept. A name added to the condition
    // above needs its own arm here, or it would set gciKept.
    bool* field = n == "vsm-prefix" ? &m->vsmPrefix : n == "vsm-full" ? &m->vsmFull : n == "vsp" ? &m->speakerCommand
                : n == "silence-reports" ? &m->silenceReports : n == "cid-spaces" ? &m->cidSpaced : &m->gciKept;
    if (w.size() == 3 && onOff(v, field)) return 0;
    *why = "modem " + n + " takes on or off";
  } else if (n == "vls") {
    LineLabel l;
    if (w.size() <= 4 && parseInt(v, 0, 255, &l.label) &&
        (w.size() == 3 || std::all_of(w[3].begin(), w[3].end(), [](char c) { return std::strchr("TMSH", c) && c; }))) {
      if (w.size() == 4) l.devices = w[3];
      if (!own->labels) m->labels.clear();
      // The same rule as for vsm: the first good line drops the preset's labels, later ones add a
      // label or replace the one with the same number in its place.
      own->labels = true;
      for (LineLabel& old : m->labels)
        if (old.label == l.label) {
          old = l;
          return 0;
        }
      m->labels.push_back(l);
      return 0;
    }
    *why = "modem vls takes LABEL [DEVICES] (LABEL 0 to 255; DEVICES of T line, M microphone, S speaker, H handset)";
  } else if (n == "stop-dle") {
    if (w.size() == 3 && (v == "single" || v == "triple")) {
      m->stopTriple = v == "triple";
      return 0;
    }
    *why = "modem stop-dle takes single or triple";
  } else if (n == "dial-answer") {
    if (w.size() == 3 && (upper(v) == "VCON" || upper(v) == "OK")) {
      m->dialOk = upper(v) == "OK";
      return 0;
    }
    *why = "modem dial-answer takes VCON or OK";
  } else if (n == "no-dial-tone") {
    std::string word;
    // The value itself contains blanks, so it is put together from the remaining words. Both
    // spellings are kept as given, unlike on a dial line, where callProgressWord folds them into
    // one.
    for (size_t k = 2; k < w.size(); ++k) word += (k > 2 ? " " : "") + upper(w[k]);
    if (word == "NO DIAL TONE" || word == "NO DIALTONE") {
      m->noDialTone = word;
      return 0;
    }
    *why = "modem no-dial-tone takes NO DIAL TONE or NO DIALTONE";
  } else if (n == "gci") {
    if (w.size() == 3 && (countryCode(upper(v)) || v == "none")) {
      m->gci = v == "none" ? "" : upper(v);
      // Puts the chosen code on the list if it is not there: B6 with "00,B5" gives "00,B5,B6". A
      // plain text search is enough, because codes are two characters between commas and a match
      // cannot straddle two of them.
      if (!m->gci.empty() && m->gciList.find(m->gci) == std::string::npos)
        m->gciList += (m->gciList.empty() ? "" : ",") + m->gci;
      return 0;
    }
    *why = "modem gci takes a country code (two hex digits, e.g. B5) or none";
  } else if (n == "gci-list") {
    std::string list = upper(v);
    // N codes of two digits with N - 1 commas take 3N - 1 characters, so the length leaves 2 when
    // divided by 3: "00,B4,B5" has 8. A trailing comma makes 9 and fails. The new list replaces
    // the old one whole, with any code a `gci` line added, so `gci` should come after it.
    bool ok = w.size() == 3 && list.size() % 3 == 2;
    for (size_t p = 0; ok && p < list.size(); p += 3)
      ok = countryCode(list.substr(p, 2)) && (p + 2 == list.size() || list[p + 2] == ',');
    if (ok && !list.empty()) {
      m->gciList = list;
      return 0;
    }
    *why = "modem gci-list takes country codes separated by commas, e.g. 00,B4,B5";
  } else {
    *why = "unknown modem setting " + n;
  }
  return -1;
}

// `cid NUMBER [NAME]`: digits, or P (withheld) or O (out of area).
int parseCallerId(const std::vector<std::string>& w, CallerId* c, std::string* why) {
  // P and O count only in upper case and only as the whole word. The limit of 20 applies to
  // digits.
  bool digits = w.size() >= 2 && w[1].size() <= 20 &&
                std::all_of(w[1].begin(), w[1].end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  if (w.size() < 2 || !(digits || w[1] == "P" || w[1] == "O")) {
    *why = "cid needs a NUMBER (up to 20 digits, or P or O) and an optional NAME";
    return -1;
  }
  c->given = true;
  c->number = w[1];
  c->name.clear();
  for (size_t k = 2; k < w.size(); ++k) c->name += (k > 2 ? " " : "") + w[k];
  if (c->name.size() > 50) {
    *why = "cid NAME is at most 50 characters";
    return -1;
  }
  return 0;
}

}  // namespace

// Returns 0, or -1 with the line number and reason in *error, which may be null. All work is done
// on a local Scenario, so *out is untouched on failure.
int parseScenario(const std::string& text, const std::string& baseDir, const std::string& preset,
                  Scenario* out, std::string* error) {
  Scenario sc;
  // The caller's preset goes in before the text is read, so `modem` lines in the scenario adjust
  // or replace it. An empty name keeps the profile's defaults.
  if (!preset.empty() && !applyModemPreset(preset, &sc.modem)) {
    if (error) *error = "unknown modem preset " + preset;
    return -1;
  }
  OwnLists own;
  size_t audioBudget = kMaxAudioBytes;
  // Says which list's last entry the next lines belong to. Only `call` and `dial` change it; a
  // global directive in between does not end the block.
  enum { Global, InCall, InDial } block = Global;
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  // Returns -1 so that an error can be reported and returned in one statement. It reads lineNo at
  // the time of the call, counted from 1.
  auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
    return -1;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    // '#' starts a comment at the start of a line or after a blank (so AT#CLS is a
    // pattern, not a comment); in a dtmf line the third word is always the keys, which
    // may begin with '#', and further words are a comment.
    std::vector<std::string> w = words(line);
    // The line has to be split before comments are removed, because only its first word tells
    // which comment rule applies.
    if (!w.empty() && w[0] == "dtmf") {
      if (w.size() > 3) w.resize(3);
    } else {
      // The line itself is cut, not just the words, because `type` takes its text from it: "type 5
      // a#b" types a#b, while "type 5 a #b" types only a.
      for (size_t k = 0; k < line.size(); ++k)
        if (line[k] == '#' && (k == 0 || line[k - 1] == ' ' || line[k - 1] == '\t')) {
          line.resize(k);
          break;
        }
      w = words(line);
    }
    if (w.empty()) continue;
    const std::string& d = w[0];
    std::string why;

    if (d == "call") {
      IncomingCall c;
      if (w.size() != 2 || !parseSeconds(w[1], &c.at)) return fail("call needs TIME");
      sc.calls.push_back(c);
      block = InCall;
      continue;
    }
    if (d == "dial") {
      DialRule r;
      if (w.size() < 4) return fail("dial needs NUMBER DELAY WORD");
      r.number = w[1];
      if (r.number != "*")
        for (char ch : r.number)
          if (!std::isdigit(static_cast<unsigned char>(ch))) return fail("dial number must be digits or *");
      if (!parseSeconds(w[2], &r.delay)) return fail("dial delay must be seconds");
      for (size_t i = 3; i < w.size(); ++i) r.word += (i > 3 ? " " : "") + upper(w[i]);
      // NONE is stored as an empty word, and must be caught before callProgressWord, which does
      // not know it.
      if (r.word == "NONE") r.word.clear();
      else if (!callProgressWord(&r.word)) return fail("unknown call-progress word " + r.word);
      sc.dials.push_back(r);
      block = InDial;
      continue;
    }
    if (block != Global) {
      // The pointer is fetched afresh for each line, since adding a call or rule can move the
      // vector's elements. back() exists because block is set only after a push_back.
      CallScript* s = block == InCall ? &sc.calls.back().script : &sc.dials.back().script;
      int r = parseScriptLine(w, baseDir, &audioBudget, s, &why);
      if (r < 0) return fail(why);
      if (r > 0) continue;
    }
    // These settings exist only for calls. In a dial block they fall through to the end and are
    // reported as unknown directives.
    if (block == InCall) {
      IncomingCall& c = sc.calls.back();
      if (d == "repeat") {
        if (w.size() != 2 || !parseSeconds(w[1], &c.repeat) || c.repeat < kSecond)
          return fail("repeat needs a period of at least 1 second");
        continue;
      }
      if (d == "rings") {
        if (w.size() != 2 || !parseInt(w[1], 1, 1000, &c.rings)) return fail("rings needs 1..1000");
        continue;
      }
      if (d == "ring-interval") {
        if (w.size() != 2 || !parseSeconds(w[1], &c.ringInterval) || c.ringInterval < 100000)
          return fail("ring-interval needs at least 0.1 seconds");
        continue;
      }
      if (d == "number") {
        if (w.size() < 2 || w.size() > 3 || w[1].size() != 7 ||
            !std::all_of(w[1].begin(), w[1].end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
          return fail("number needs seven digits and an optional category");
        c.aon.number = w[1];
        if (w.size() == 3 && !parseInt(w[2], 0, 9, &c.aon.category)) return fail("category is 0..9");
        continue;
      }
      if (d == "category") {
        if (w.size() != 2 || !parseInt(w[1], 0, 9, &c.aon.category)) return fail("category is 0..9");
        continue;
      }
      if (d == "aon") {
        if (parseAon(w, &c, &why) != 0) return fail(why);
        continue;
      }
      if (d == "cid") {
        if (parseCallerId(w, &c.cid, &why) != 0) return fail(why);
        continue;
      }
    }
    // Global directives (also allowed after a block: they do not belong to it).
    if (d == "start") {
      if (parseDate(w, &sc.start) != 0) return fail("start needs YYYY-MM-DD HH:MM:SS");
    } else if (d == "end") {
      if (w.size() != 2 || !parseSeconds(w[1], &sc.end)) return fail("end needs TIME");
    } else if (d == "key") {
      Micros at;
      if (w.size() < 3 || !parseSeconds(w[1], &at)) return fail("key needs TIME KEY...");
      for (size_t i = 2; i < w.size(); ++i) {
        int code;
        if (!parseKey(w[i], &code)) return fail("unknown key " + w[i]);
        // Keys follow at 0.1 s: "key 3 A B C" presses at 3.0, 3.1 and 3.2 seconds.
        sc.keys.push_back({at + (i - 2) * 100000, code});
      }
    } else if (d == "type") {
      Micros at;
      if (w.size() < 3 || !parseSeconds(w[1], &at)) return fail("type needs TIME TEXT");
      // The text comes from the raw line so that the blanks inside it survive. The search for its
      // first word starts behind TIME, so "type 5 5" finds the second 5.
      size_t p = line.find(w[2], line.find(w[1]) + w[1].size());
      std::string t = line.substr(p);
      while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) t.pop_back();
      for (size_t i = 0; i < t.size(); ++i)
        sc.keys.push_back({at + i * 100000, static_cast<unsigned char>(t[i])});
    } else if (d == "mute") {
      if (w.size() != 2 || !parseInt(w[1], 0, 1000000, &sc.muteFirst)) return fail("mute needs a count");
    } else if (d == "refuse" || d == "ignore") {
      CommandRule r;
      r.refuse = d == "refuse";
      if (w.size() < 2 || w.size() > 3) return fail(d + " needs PATTERN [COUNT]");
      r.pattern = upper(w[1]);
      if (w.size() == 3 && !parseInt(w[2], 1, 1000000, &r.count)) return fail("count must be positive");
      sc.rules.push_back(r);
    } else if (d == "modem") {
      if (parseModem(w, &sc.modem, &own, &why) != 0) return fail(why);
    } else if (d == "vrx") {
      // The forms set separate fields, so several `vrx` lines add up. `cut` stores its time within
      // the condition, which is why its branch is empty.
      if (w.size() == 2 && w[1] == "bare") sc.vrxBare = true;
      else if (w.size() == 2 && w[1] == "no-close") sc.vrxNoClose = true;
      else if (w.size() == 3 && w[1] == "cut" && parseSeconds(w[2], &sc.vrxCutAfter)) {
      } else return fail("vrx takes bare, no-close or cut TIME");
    } else {
      return fail("unknown directive " + d);
    }
  }
  // Sorting has to wait until all lines are read: block lines go to sc.calls.back(), which must
  // stay the call written last. Equal times keep their written order. Dial rules are not sorted
  // and stay as written.
  std::stable_sort(sc.keys.begin(), sc.keys.end(),
                   [](const KeyEvent& a, const KeyEvent& b) { return a.at < b.at; });
  std::stable_sort(sc.calls.begin(), sc.calls.end(),
                   [](const IncomingCall& a, const IncomingCall& b) { return a.at < b.at; });
  *out = std::move(sc);
  return 0;
}

namespace {
// Assembles the value byte by byte, so neither the host's byte order nor alignment matters: 40 1F
// 00 00 gives 8000. The top byte is widened to unsigned first, since shifting 0x80 or more by 24
// would overflow an int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
}  // namespace

// A folder or a file that cannot be opened leaves *out as it was; a failure after that empties it,
// so no partial contents get out.
FileRead readBoundedFile(const std::string& path, size_t limit, std::string* out, std::string* why) {
  std::error_code ec;
  // On some systems a folder can be opened and fails only when read, so it is caught here. The
  // error_code form does not throw; a missing path goes on to fopen and is reported as CannotOpen.
  if (std::filesystem::is_directory(path, ec)) {
    *why = "it is a folder";
    return FileRead::CannotRead;
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *why = "cannot open";
    return FileRead::CannotOpen;
  }
  out->clear();
  char buf[65536];
  size_t n;
  FileRead rc = FileRead::Ok;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    // out never exceeds limit, so the subtraction cannot wrap, and no sum is formed that could
    // overflow. A file of exactly limit bytes is accepted.
    if (n > limit - out->size()) {
      *why = "larger than " + std::to_string(limit >> 20) + " MiB";
      rc = FileRead::TooLarge;
      break;
    }
    out->append(buf, n);
  }
  // fread returns 0 both at the end and on an error; only ferror tells them apart. errno is read
  // before fclose can change it.
  if (rc == FileRead::Ok && std::ferror(f)) {
    *why = std::strerror(errno);
    rc = FileRead::CannotRead;
  }
  std::fclose(f);
  if (rc != FileRead::Ok) out->clear();
  return rc;
}

// Replaces *out with the file's samples. The whole file, headers included, is taken off *budget
// once it has been read.
int readWavSamples(const std::string& path, size_t* budget, std::vector<int16_t>* out, std::string* error) {
  std::error_code ec;
  std::filesystem::file_status st = std::filesystem::status(path, ec);
  // When status itself fails, as for a missing file, the check is passed over and readBoundedFile
  // reports the reason.
  if (!ec && !std::filesystem::is_regular_file(st)) {
    // A device or a pipe would be read for ever (or block): only a file will do.
    *error = "cannot read " + path + (std::filesystem::is_directory(st) ? ": it is a folder" : ": not a regular file");
    return -1;
  }
  std::string bytes, why;
  FileRead rc = readBoundedFile(path, *budget, &bytes, &why);
  if (rc == FileRead::CannotOpen) {
    *error = path + ": cannot open";
    return -1;
  }
  // The limit handed down was only what remained of the budget, so its message would name a
  // puzzling size; this one names the total.
  if (rc == FileRead::TooLarge) why = "more than the " + std::to_string(kMaxAudioBytes >> 20) + " MiB of audio files a scenario may name";
  if (rc != FileRead::Ok) {
    *error = "cannot read " + path + ": " + why;
    return -1;
  }
  *budget -= bytes.size();
  const uint8_t* d = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t size = bytes.size();
  if (size < 12 || std::memcmp(d, "RIFF", 4) || std::memcmp(d + 8, "WAVE", 4)) {
    *error = path + ": not a WAV file";
    return -1;
  }
  int bits = 0;
  bool fmt = false;
  // Walks the chunks, each a 4-byte name, a 4-byte length and its body. The condition makes sure
  // that a full chunk header can be read.
  for (size_t p = 12; p + 8 <= size;) {
    uint32_t chunk = le32(d + p + 4);
    const uint8_t* body = d + p + 8;
    size_t avail = size - (p + 8);
    // A `fmt ` body needs 16 bytes for the fields read here: format at 0 (1 is PCM), channels at
    // 2, rate at 4, bits per sample at 14. A data chunk met before it is skipped, because its
    // sample size is not yet known.
    if (!std::memcmp(d + p, "fmt ", 4) && avail >= 16) {
      if (le16(body) != 1 || le16(body + 2) != 1 || le32(body + 4) != 8000) {
        *error = path + ": not 8000 Hz mono PCM";
        return -1;
      }
      bits = le16(body + 14);
      if (bits != 8 && bits != 16) {
        *error = path + ": not 8- or 16-bit samples";
        return -1;
      }
      fmt = true;
    } else if (!std::memcmp(d + p, "data", 4) && fmt) {
      // The length field may promise more than the file holds, as in a recording cut short; then
      // what is there is used. 8-bit samples are unsigned around 128, so 0, 128 and 255 become
      // -32768, 0 and 32512. In 16-bit data an odd last byte is dropped.
      size_t n = std::min<size_t>(chunk, avail);
      out->clear();
      if (bits == 8)
        for (size_t i = 0; i < n; ++i) out->push_back(static_cast<int16_t>((body[i] - 128) * 256));
      else
        for (size_t i = 0; i + 1 < n; i += 2) out->push_back(static_cast<int16_t>(le16(body + i)));
      return 0;
    }
    // A length larger than the whole file cannot be stepped over, so the search ends here.
    if (chunk > size) break;
    // Chunks are padded to an even length, and the pad byte is not counted in the length field: a
    // chunk of 5 bytes takes 8 + 5 + 1 = 14.
    p += 8 + chunk + (chunk & 1);
  }
  *error = path + ": no fmt and data chunks";
  return -1;
}

}  // namespace linesim
