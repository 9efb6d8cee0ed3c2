// The modem's command interpreter: AT command lines with the basic Hayes commands, the
// Sportster's # voice commands or, in the V.253 dialect, the + voice commands; and the
// commands of the person playing the caller by hand.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <span>
#include <sstream>

#include "model.h"

namespace linesim {

namespace {

using Impl = LineSim::Impl;

// Parse state for one command line, shared by runLine and the handlers. A handler finds i just
// past its command name and moves it over the argument it takes; whatever it leaves is read as the
// next command name.
struct Run {
  std::string s;          // the command line in upper case, without "AT"
  size_t i = 0;
  Micros t = 0;           // advances while tones play
  std::string word;       // final result other than OK ("" = OK)
  bool noResult = false;  // the result comes later (dialling)
  bool done = false;      // the rest of the line is not looked at
  enum Start { None, Vrx, Vtx } start = None;
  // Gives '\0' at the end of the line, so handlers can compare the next character without a bounds
  // check of their own.
  char peek() const { return i < s.size() ? s[i] : '\0'; }
};

using Handler = int (*)(Impl&, Run&);
// A handler returns 0 when the command is accepted; any other value stops the line and runLine
// answers ERROR.
struct Command {
  const char* name;
  Handler fn;
};

// Reads up to maxDigits digits at i and tells whether there were any; without digits *v becomes 0.
// Digits over the limit stay in the line: S0=1234 stores 123, then "4" is looked up as a command,
// is not found, and the line ends in ERROR.
bool number(Run& r, int* v, int maxDigits = 3) {
  int n = 0, digits = 0;
  while (std::isdigit(static_cast<unsigned char>(r.peek())) && digits < maxDigits) {
    n = n * 10 + (r.peek() - '0');
    ++r.i, ++digits;
  }
  *v = n;
  return digits > 0;
}

// A number of at most `most`, 0 when none is given.
int numberUpTo(Run& r, int* out, int most) {
  int v = 0;
  // The return value is ignored because a missing number counts as 0.
  number(r, &v);
  // Refused before *out is written, so the setting keeps its old value.
  if (v > most) return -1;
  *out = v;
  return 0;
}

// An on/off argument: no number means off, so E is the same as E0. Anything above 1 is refused and
// leaves *f as it was.
int flag(Run& r, bool* f) {
  int v = 0;
  number(r, &v);
  if (v > 1) return -1;
  *f = v != 0;
  return 0;
}

// ---- tones ----

// Tone groups [f1,f2,d] and DTMF keys, separated by commas; d counts `unit`s. In the
// V.253 dialect a group may leave out d (the +VTD default) and a key may come as {K,d}.
// The modem answers once they have played, so the line's clock moves on.
int tones(Impl& m, Run& r, const char* how) {
  // The dialect sets the time scale. Outside V.253 a unit is 100000 microseconds, so [500,0,5]
  // plays for 0.5 s; in V.253 the unit comes from the profile and the default length from +VTD.
  const bool v253 = m.v253();
  const Micros unit = v253 ? m.prof().vtdUnit : 100000;
  const int defaultUnits = v253 ? m.vtd : 5;
  bool any = false;
  for (;;) {
    char c = r.peek();
    if (c == '[') {
      ++r.i;
      int v[3] = {0, 0, defaultUnits};
      int count = 0;
      // count ends as the index of the last number read, unless a comma follows the third: [500]
      // leaves it at 0, [500,0] at 1 and [500,0,5] at 2. Numbers left out keep their initial
      // values.
      for (; count < 3; ++count) {
        if (!number(r, &v[count], 4)) return -1;
        if (r.peek() == ',') {
          ++r.i;
          continue;
        }
        break;
      }
      // count < 1 refuses a group with a single frequency, so [500] is an error while [500,0]
      // plays for the default length. A fifth digit in a number also fails here, since it stands
      // where ']' is expected.
      if (r.peek() != ']' || count < 1 || v[0] > 3999 || v[1] > 3999 || v[2] > 255) return -1;
      ++r.i;
      Micros len = static_cast<Micros>(v[2]) * unit;
      m.log(r.t, v253 ? "tone %d+%d Hz for %.2f s" : "tone %d+%d Hz for %.1f s", v[0], v[1],
            static_cast<double>(len) / 1e6);
      // The tone is recorded at its start time before r.t moves on, so the tones of a list follow
      // each other without a gap.
      m.keepTone(r.t, len, v[0], v[1]);
      r.t += len;
      auto near500 = [](int f) { return f >= 480 && f <= 520; };
      // A tone counts as a request to the exchange when it lasts at least 100 ms and its
      // frequencies are within 480..520 Hz or 0, but not both 0. r.t has already advanced, so the
      // request is timed at the end of the tone: [500,0,5] qualifies 0.5 s after it began.
      if (len >= 100000 && (near500(v[0]) || v[0] == 0) && (near500(v[1]) || v[1] == 0) && (v[0] || v[1]))
        m.request(r.t, r.t, how);
    } else if ((c && std::strchr("0123456789*#ABCD", c)) || (v253 && c == '{')) {
      Micros len = v253 ? static_cast<Micros>(m.vtd) * unit : 100000;
      if (c == '{') {
        ++r.i;
        c = r.peek();
        int d = 0;
        // The test for '\0' is needed because strchr also finds the string's terminator, and the
        // end of the line would then pass as a key.
        if (!c || !std::strchr("0123456789*#ABCD", c)) return -1;
        ++r.i;
        // The comma operator steps over ',' before number() reads the length. i is left on '}',
        // which the shared increment below takes.
        if (r.peek() != ',' || (++r.i, !number(r, &d)) || d > 255 || r.peek() != '}') return -1;
        len = static_cast<Micros>(d) * unit;
      }
      // Steps over the key itself, or over the closing brace of {K,d}.
      ++r.i;
      m.log(r.t, "DTMF tone %c", c);
      static const char kKeys[] = "123A456B789C*0#D";
      static const int kRows[] = {697, 770, 852, 941}, kCols[] = {1209, 1336, 1477, 1633};
      // kKeys lists the keypad row by row, four keys to a row, so the index gives both tones: '6'
      // is at 6, which is row 1 (770 Hz) and column 2 (1477 Hz).
      int k = static_cast<int>(std::strchr(kKeys, c) - kKeys);
      m.keepTone(r.t, len, kRows[k / 4], kCols[k % 4]);
      r.t += len;
    } else {
      // An empty list is an error. After at least one tone, a comma followed by something else
      // ends the list, and that character is left for the caller.
      return any ? 0 : -1;
    }
    any = true;
    if (r.peek() != ',') return 0;
    ++r.i;
  }
}

// ---- basic commands ----

int cmdEcho(Impl& m, Run& r) { return flag(r, &m.echo); }
int cmdQuiet(Impl& m, Run& r) { return flag(r, &m.quiet); }
int cmdVerbose(Impl& m, Run& r) { return flag(r, &m.verbose); }
// For settings that are accepted without effect: the number is range-checked and then dropped, but
// it has to be consumed or its digits would be taken for the next command.
int cmdNumber(Impl&, Run& r) {
  int v;
  number(r, &v);
  return v > 255 ? -1 : 0;
}
// Takes no argument, so the character after P or T starts a new command.
int cmdNone(Impl&, Run&) { return 0; }

// The number is read just to move past it; Z, Z0 and Z1 do the same. The line is put on-hook
// before the settings are reset.
int cmdReset(Impl& m, Run& r) {
  int v;
  number(r, &v);
  m.goOnHook(r.t);
  m.resetSettings();
  m.log(r.t, "modem reset");
  return 0;
}

int cmdDtr(Impl& m, Run& r) { return numberUpTo(r, &m.dtrMode, 3); }

// &I: software flow control of the host's data (1 and 2: XON/XOFF).
int cmdSoftwareFlow(Impl& m, Run& r) { return numberUpTo(r, &m.swFlow, 255); }

// H and H0 hang up, H1 goes off-hook. The value is checked before the hook state changes, so H2
// has no effect on the line.
int cmdHook(Impl& m, Run& r) {
  int v = 0;
  number(r, &v);
  if (v > 1) return -1;
  if (v == 0) {
    m.goOnHook(r.t);
    return 0;
  }
  m.goOffHook(r.t);
  // H1=[f1,f2,d]: off-hook and at once a tone (the caller-number request).
  if (r.peek() == '=') {
    ++r.i;
    // Unlike the tone commands, this path does not ask for voice class 8. The time the tones take
    // is added to r.t, which delays the result of the whole line.
    return tones(m, r, "answer command");
  }
  return 0;
}

// Answering works in voice class 8 alone; in another class the line goes off-hook, straight back
// on-hook, and the result is NO CARRIER. The success word depends on the dialect.
int cmdAnswer(Impl& m, Run& r) {
  m.goOffHook(r.t);
  r.word = m.voiceClass != 8 ? "NO CARRIER" : m.v253() ? "OK" : "VCON";
  if (m.voiceClass != 8) m.goOnHook(r.t);
  else if (m.v253()) m.lineSelect = 1;  // as +VLS=1
  r.done = true;
  return 0;
}

// Collects digits, '*' and '#' up to a ';' and skips all other characters, so DT9,555-12 dials
// 955512. With noResult set, runLine sends no result when it finishes; hostByte can still end the
// call with NO CARRIER while dialling is in progress.
int cmdDial(Impl& m, Run& r) {
  std::string digits;
  while (r.i < r.s.size() && r.s[r.i] != ';') {
    char c = r.s[r.i++];
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '*' || c == '#') digits += c;
  }
  r.done = true;
  r.noResult = true;
  m.dial(digits, r.t);
  return 0;
}

int cmdSreg(Impl& m, Run& r) {
  int n;
  // A register number is required, and the upper bound comes from the size of sreg, which protects
  // the indexing below.
  if (!number(r, &n) || n >= static_cast<int>(m.sreg.size())) return -1;
  if (r.peek() == '=') {
    ++r.i;
    int v;
    if (!number(r, &v) || v > 255) return -1;
    m.sreg[static_cast<size_t>(n)] = v;
  } else if (r.peek() == '?') {
    ++r.i;
    char b[8];
    // Values set here are at most 255 and are shown with three digits: 5 is reported as 005.
    std::snprintf(b, sizeof b, "%03d", m.sreg[static_cast<size_t>(n)]);
    m.info(b, r.t);
  }
  return 0;
}

// ---- who the modem is ----

// ATI0..ATI9 of each family: the text lines of the answer (none: OK alone), or ERROR. Where
// the families' references do not say, the answers are the kind such a modem gives: the
// Sportster's ATI4 its settings, Conexant's ATI3 the chip's firmware and no product name.
struct InfoAnswer {
  int n;
  std::vector<std::string> lines;
};

// The Sportster's ATI4: the settings that matter on a voice line.
std::vector<std::string> settingsBlock(const Impl& m, const std::string& product) {
  char b[96];
  std::snprintf(b, sizeof b, "   E%d  Q%d  V%d  &D%d  &I%d", m.echo ? 1 : 0, m.quiet ? 1 : 0, m.verbose ? 1 : 0,
                m.dtrMode, m.swFlow);
  return {product + " Settings...", "", b};
}

bool infoAnswer(const Impl& m, int n, std::vector<std::string>* lines) {
  static const char kProduct[] = "LINESIM VOICE MODEM";
  static const InfoAnswer kConexant[] = {
      {0, {"56000"}}, {1, {"000"}}, {2, {}}, {3, {"CX93001-EIS_V0.2002-V92"}}, {4, {}}};
  static const InfoAnswer kUsr[] = {{0, {"5601"}},
                                    {1, {"000"}},
                                    {2, {}},
                                    {3, {"LINESIM USB 56K FAXMODEM (USR5637 CLASS) REV 1.2"}},
                                    {4, {"LINESIM USB 56K FAXMODEM (USR5637 CLASS)"}}};
  switch (m.prof().identity) {
    case Identity::Sportster:
      *lines = n == 0 ? std::vector<std::string>{"5601"} : n == 4 ? settingsBlock(m, kProduct)
                                                          : std::vector<std::string>{kProduct};
      return true;
    case Identity::V253:
      *lines = {n == 0 ? "5601" : kProduct};
      return true;
    case Identity::Conexant:
    case Identity::UsrUsb:
      for (const InfoAnswer& a : m.prof().identity == Identity::Conexant ? std::span(kConexant) : std::span(kUsr))
        if (a.n == n) {
          *lines = a.lines;
          return true;
        }
      return false;
  }
  return false;
}

int cmdInfo(Impl& m, Run& r) {
  int v;
  number(r, &v);
  std::vector<std::string> lines;
  if (!infoAnswer(m, v, &lines)) return -1;
  m.infoLines(lines, r.t);
  return 0;
}

// ---- the Sportster's # commands ----

// =n, ? and =? forms of a numeric setting among the allowed values.
int setting(Impl& m, Run& r, int* value, std::initializer_list<int> allowed, const char* range) {
  // The three forms share one handler: ? reports the stored value, =? reports the range text, and
  // =n stores n. A command without any of them is refused.
  if (r.peek() == '?') {
    ++r.i;
    m.info(std::to_string(*value), r.t);
    return 0;
  }
  if (r.peek() != '=') return -1;
  ++r.i;
  if (r.peek() == '?') {
    ++r.i;
    m.info(range, r.t);
    return 0;
  }
  int v;
  if (!number(r, &v)) return -1;
  // *value is written after this check, so a refused number leaves the setting unchanged.
  if (std::find(allowed.begin(), allowed.end(), v) == allowed.end()) return -1;
  *value = v;
  return 0;
}

// Classes as +FCLASS spells them ("8", "1.0", "2.0"), and the number voiceClass keeps for
// each (10 for 1.0, 20 for 2.0).
int classNumber(const std::string& text) {
  if (text == "1.0" || text == "2.0") return (text[0] - '0') * 10;
  return std::atoi(text.c_str());
}
std::string classText(int n) { return n == 10 || n == 20 ? std::to_string(n / 10) + ".0" : std::to_string(n); }

int cmdClass(Impl& m, Run& r) {
  if (r.peek() == '?') {
    ++r.i;
    m.info(classText(m.voiceClass), r.t);
    return 0;
  }
  return setting(m, r, &m.voiceClass, {0, 1, 2, 8}, "0,1,2,8");
}

int cmdLine(Impl& m, Run& r) {
  // setting() writes lineSelect directly, so the old value is kept to tell a real change from a
  // query or a repeated 6; just a change is logged.
  int before = m.lineSelect;
  if (setting(m, r, &m.lineSelect, {0, 1, 2, 3, 4, 5, 6, 7}, "0-7") != 0) return -1;
  if (m.lineSelect == 6 && before != 6) m.log(r.t, "speakerphone on");
  if (m.lineSelect != 6 && before == 6) m.log(r.t, "speakerphone off");
  return 0;
}

// A # setting: ? answers its value, =? the range, =VALUE sets it. on == nullptr: a setting
// the simulator takes and does not act on; else whether the value is not 0 (#CID=1:
// caller-ID reports after the first ring).
int voiceSetting(Impl& m, Run& r, bool* on) {
  if (r.peek() == '?') {
    ++r.i;
    m.info(on && *on ? "1" : "0", r.t);
    return 0;
  }
  // A bare name is accepted here, whereas setting() refuses it.
  if (r.peek() != '=') return 0;
  ++r.i;
  if (r.peek() == '?') {
    ++r.i;
    m.info("0-255", r.t);
    return 0;
  }
  // Takes a run of digits, commas and dots without checking it, so that lists are consumed whole.
  // For a switch atoi looks at the first number: "1,0" turns it on, and an empty value counts as 0
  // and turns it off.
  size_t from = r.i;
  while (std::isdigit(static_cast<unsigned char>(r.peek())) || r.peek() == ',' || r.peek() == '.') ++r.i;
  if (on) *on = std::atoi(r.s.substr(from, r.i - from).c_str()) != 0;
  return 0;
}

int cmdVoiceSetting(Impl& m, Run& r) { return voiceSetting(m, r, nullptr); }
int cmdCallerId(Impl& m, Run& r) { return voiceSetting(m, r, &m.callerIdOn); }

// Voice reception or transmission, in voice mode only: CONNECT, then the voice data.
int voiceMode(Impl& m, Run& r, Run::Start start) {
  if (m.voiceClass != 8) return -1;
  r.word = "CONNECT";
  // The start is just noted here. runLine sends CONNECT first and then calls startVrx or startVtx,
  // so the result goes out ahead of the voice data.
  r.start = start;
  r.done = true;
  return 0;
}

int cmdVrx(Impl& m, Run& r) { return voiceMode(m, r, Run::Vrx); }
int cmdVtx(Impl& m, Run& r) { return voiceMode(m, r, Run::Vtx); }

int cmdTone(Impl& m, Run& r) {
  if (m.voiceClass != 8 || r.peek() != '=') return -1;
  ++r.i;
  return tones(m, r, "tone command");
}

// ---- the V.253 + commands ----
// An extended command is +NAME then ?, =? or =VALUES, and a ';' before the next command.

enum class ExtForm { Action, Query, Test, Set };

// Tells the form from the next one or two characters and consumes them, leaving i at the values
// or, for an action, at whatever follows the name. It must therefore be called once, before
// extRest.
ExtForm extForm(Run& r) {
  if (r.peek() == '?') {
    ++r.i;
    return ExtForm::Query;
  }
  if (r.peek() != '=') return ExtForm::Action;
  ++r.i;
  if (r.peek() == '?') {
    ++r.i;
    return ExtForm::Test;
  }
  return ExtForm::Set;
}

// The rest of the command up to ';' (taken too) or the end of the line.
std::string extRest(Run& r) {
  // Moving past the ';' here is what lets runLine find the next command name at i.
  size_t end = r.s.find(';', r.i);
  std::string rest = r.s.substr(r.i, end == std::string::npos ? std::string::npos : end - r.i);
  r.i = end == std::string::npos ? r.s.size() : end + 1;
  return rest;
}

// Comma-separated numbers (0..65535); empty ones are -1.
bool extNumbers(const std::string& s, std::vector<int>* v, size_t most) {
  // An empty field is kept as -1 so that callers can leave that value alone: "1,,3" gives 1, -1,
  // 3, and an empty string gives a single -1.
  v->clear();
  size_t p = 0;
  for (;;) {
    int n = -1, digits = 0;
    while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p])) && digits < 5) n = (n < 0 ? 0 : n * 10) + (s[p++] - '0'), ++digits;
    // A sixth digit makes the whole list invalid instead of starting another number.
    if (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) return false;
    v->push_back(n);
    if (v->size() > most) return false;
    if (p == s.size()) return true;
    if (s[p++] != ',') return false;
  }
}

// A setting of one or more numbers, each among the allowed values (none given: 0..255).
int extSetting(Impl& m, Run& r, std::initializer_list<int*> values, std::initializer_list<int> allowed,
               const char* range) {
  // The form and the rest are taken before anything is judged, so i already stands at the next
  // command on each way out.
  ExtForm f = extForm(r);
  std::string rest = extRest(r);
  if (f == ExtForm::Query || f == ExtForm::Test) {
    if (!rest.empty()) return -1;
    std::string now;
    for (int* v : values) now += (now.empty() ? "" : ",") + std::to_string(*v);
    m.info(f == ExtForm::Query ? now : range, r.t);
    return 0;
  }
  std::vector<int> got;
  // More numbers than there are variables is an error; fewer is allowed.
  if (f != ExtForm::Set || !extNumbers(rest, &got, values.size())) return -1;
  size_t k = 0;
  for (int* v : values) {
    // Missing and empty fields keep their current value, so +IFC=,2 changes ifcModem and leaves
    // ifcHost alone.
    if (k < got.size() && got[k] >= 0) {
      bool ok = allowed.size() ? std::find(allowed.begin(), allowed.end(), got[k]) != allowed.end() : got[k] <= 255;
      if (!ok) return -1;
      *v = got[k];
    }
    ++k;
  }
  return 0;
}

// +FCLASS: the classes of the modem's list (the Sportster's are fax classes; its voice mode is #CLS).
int extClass(Impl& m, Run& r) {
  ExtForm f = extForm(r);
  std::string rest = extRest(r);
  if ((f == ExtForm::Query || f == ExtForm::Test) && rest.empty()) {
    m.info(f == ExtForm::Query ? classText(m.voiceClass) : m.prof().classes, r.t);
    return 0;
  }
  if (f != ExtForm::Set) return -1;
  std::istringstream list(m.prof().classes);
  for (std::string c; std::getline(list, c, ',');)
    if (c == rest) {
      m.voiceClass = classNumber(c);
      return 0;
    }
  return -1;
}

int extToneLength(Impl& m, Run& r) { return extSetting(m, r, {&m.vtd}, {}, "(0-255)"); }

// +VCID: 1 the formatted report, 2 (where offered) the packet in hex.
int extCallerId(Impl& m, Run& r) {
  int v = m.callerIdRaw ? 2 : m.callerIdOn ? 1 : 0;
  bool raw = m.prof().cidRaw;
  if ((raw ? extSetting(m, r, {&v}, {0, 1, 2}, "(0-2)") : extSetting(m, r, {&v}, {0, 1}, "(0-1)")) != 0) return -1;
  m.callerIdOn = v != 0;
  m.callerIdRaw = v == 2;
  return 0;
}

int extFlowControl(Impl& m, Run& r) {
  return extSetting(m, r, {&m.ifcHost, &m.ifcModem}, {0, 1, 2}, "(0-2),(0-2)");
}

int extAccepted(Impl& m, Run& r);

bool joins(const LineLabel& l, const char* devices) {
  for (const char* d = devices; *d; ++d)
    if (l.devices.find(*d) == std::string::npos) return false;
  return true;
}

// +VLS: the labels of the modem's list, each joining its devices: a label with the line
// (T) takes it off-hook (and answers a ringing call), one without puts it on-hook; M, S
// and T together are the speakerphone.
int extLine(Impl& m, Run& r) {
  const std::vector<LineLabel>& labels = m.prof().labels;
  ExtForm f = extForm(r);
  std::string rest = extRest(r);
  if ((f == ExtForm::Query || f == ExtForm::Test) && rest.empty()) {
    if (f == ExtForm::Query) {
      m.info(std::to_string(m.lineSelect), r.t);
    } else if (m.prof().labelDevices) {
      std::vector<std::string> lines;
      for (const LineLabel& l : labels)
        lines.push_back(std::to_string(l.label) + ",\"" + l.devices + "\",00000000,00000000,00000000");
      m.infoLines(lines, r.t);
    } else {
      std::string list;
      for (const LineLabel& l : labels) list += (list.empty() ? "" : ",") + std::to_string(l.label);
      m.info(list, r.t);
    }
    return 0;
  }
  std::vector<int> got;
  if (f != ExtForm::Set || !extNumbers(rest, &got, 1) || got[0] < 0) return -1;
  const LineLabel* l = nullptr;
  for (const LineLabel& k : labels)
    if (k.label == got[0]) l = &k;
  if (!l) return -1;
  const int before = m.lineSelect;
  const bool wasPhone = m.offHook && m.speakerphoneOn();
  if (!joins(*l, "T")) {
    m.goOnHook(r.t);
  } else {
    if (wasPhone && !joins(*l, "MST") && !m.speakerOn) m.log(r.t, "speakerphone off");
    m.goOffHook(r.t);
  }
  m.lineSelect = l->label;
  if (m.offHook && m.speakerphoneOn() && !wasPhone) m.log(r.t, "speakerphone on");
  if (joins(*l, "S") && !joins(*l, "MST") && before != l->label) m.log(r.t, "speaker on");
  return 0;
}

// +VSP (the modems that have it): 1 joins microphone and speaker to the line, taking it
// off-hook if it was not; 0 leaves the line as +VLS has it.
int extSpeakerphone(Impl& m, Run& r) {
  if (!m.prof().speakerCommand) return extAccepted(m, r);
  int v = m.speakerOn ? 1 : 0;
  const bool was = m.speakerOn;
  if (extSetting(m, r, {&v}, {0, 1}, "(0,1)") != 0) return -1;
  if ((v != 0) == was) return 0;
  if (m.voiceClass != 8) return -1;
  if (v && !m.offHook) {
    m.goOffHook(r.t);
    if (m.lineSelect == 0) m.lineSelect = 1;
  }
  const bool phoneBefore = m.speakerphoneOn();
  m.speakerOn = v != 0;
  if (m.speakerphoneOn() != phoneBefore) m.log(r.t, m.speakerOn ? "speakerphone on" : "speakerphone off");
  return 0;
}

// +VRA, +VRN: the ringback timers of a dial, where the modem reports the answer by OK.
int extRingback(Impl& m, Run& r, int* value) {
  if (!m.prof().dialOk) return extAccepted(m, r);
  return extSetting(m, r, {value}, {}, "(0-255)");
}
int extRingbackGone(Impl& m, Run& r) { return extRingback(m, r, &m.vra); }
int extRingbackNever(Impl& m, Run& r) { return extRingback(m, r, &m.vrn); }

// +GCI: the country of installation, a T.35 code among the modem's list.
int extCountry(Impl& m, Run& r) {
  const ModemProfile& p = m.prof();
  if (p.gci.empty()) return -1;
  ExtForm f = extForm(r);
  std::string rest = extRest(r);
  if (f == ExtForm::Query && rest.empty()) {
    m.info("+GCI: " + m.gci, r.t);
    return 0;
  }
  if (f == ExtForm::Test && rest.empty()) {
    m.info("+GCI: (" + p.gciList + ")", r.t);
    return 0;
  }
  if (f != ExtForm::Set || rest.size() != 2) return -1;
  for (size_t at = p.gciList.find(rest); at != std::string::npos; at = p.gciList.find(rest, at + 1))
    if (at % 3 == 0) {
      m.gci = rest;
      m.log(r.t, "country %s", rest.c_str());
      return 0;
    }
  return -1;
}

// One line of +VSM=?, in the modem's spelling of the rates: `130,"UNSIGNED PCM",8,0,8000,0,0`
// bare, `...,(7200,8000,11025),(0),(0)` in brackets.
std::string formatLine(const ModemProfile& p, const VoiceFormat& f) {
  const bool brackets = p.vsmRates[0] == '(';
  return (p.vsmPrefix ? "+VSM: " : "") + std::to_string(f.cml) + ",\"" + f.name + "\"," +
         std::to_string(f.bits ? f.bits : encodingBits(f.encoding)) + ",0," + p.vsmRates +
         (brackets ? ",(0),(0)" : ",0,0");
}

int extFormat(Impl& m, Run& r) {
  const std::vector<VoiceFormat>& list = m.prof().formats;
  ExtForm f = extForm(r);
  std::string rest = extRest(r);
  if (f == ExtForm::Test && rest.empty()) {
    std::vector<std::string> lines;
    for (const VoiceFormat& v : list) lines.push_back(formatLine(m.prof(), v));
    m.infoLines(lines, r.t);
    return 0;
  }
  if (f == ExtForm::Query && rest.empty()) {
    if (m.format >= list.size()) return -1;
    m.info((m.prof().vsmPrefix ? "+VSM: " : "") + std::to_string(list[m.format].cml) + ",8000,0,0", r.t);
    return 0;
  }
  std::vector<int> got;
  if (f != ExtForm::Set || !extNumbers(rest, &got, 4) || got[0] < 0) return -1;
  if (got.size() > 1 && got[1] != 8000 && got[1] != -1) return -1;  // samples at 8000 Hz only
  if (m.prof().vsmFull && got.size() < 4) return -1;                // this modem wants every field
  for (size_t k = 2; k < got.size(); ++k)
    if (got[k] > 0) return -1;  // the silence settings' ranges are (0)
  for (size_t k = 0; k < list.size(); ++k)
    if (list[k].cml == got[0]) {
      if (!list[k].carried) {
        m.log(r.t, "audio format %d %s is listed, but the simulator has no codec for it", list[k].cml,
              list[k].name.c_str());
        return -1;
      }
      m.format = k;
      m.log(r.t, "audio format %d %s", list[k].cml, list[k].name.c_str());
      return 0;
    }
  return -1;
}

// Voice settings the simulator takes and does not act on (+VIT, +VSD, +VSS, gains ...).
int extAccepted(Impl& m, Run& r) {
  // Nothing is stored, so a query answers 0 whatever was set before. The bare action form falls
  // through to the last branch and is refused.
  ExtForm f = extForm(r);
  std::string rest = extRest(r);
  std::vector<int> got;
  if (f == ExtForm::Query && rest.empty()) m.info("0", r.t);
  else if (f == ExtForm::Test && rest.empty()) m.info("(0-255)", r.t);
  else if (f != ExtForm::Set || !extNumbers(rest, &got, 8)) return -1;
  return 0;
}

int extReceive(Impl& m, Run& r) { return extForm(r) == ExtForm::Action ? voiceMode(m, r, Run::Vrx) : -1; }
int extTransmit(Impl& m, Run& r) { return extForm(r) == ExtForm::Action ? voiceMode(m, r, Run::Vtx) : -1; }

int extTone(Impl& m, Run& r) {
  // The checks run from left to right: extForm must consume the '=' before tones() starts. tones()
  // parses in place instead of through extRest, so a following ';' has to be taken separately.
  if (m.voiceClass != 8 || extForm(r) != ExtForm::Set || tones(m, r, "tone command") != 0) return -1;
  if (r.peek() == ';') ++r.i;
  return 0;
}

int extIdentity(Impl& m, Run& r, const char* text) {
  // Accepts just the bare name, alone or followed by ';'. extRest takes that ';' so the next
  // command can start.
  if (extForm(r) != ExtForm::Action || !extRest(r).empty()) return -1;
  m.info(text, r.t);
  return 0;
}

// +GMI, +GMM, +GMR, +GCAP of each V.253 modem.
struct GeneralIdentity {
  Identity who;
  const char *maker, *model, *revision, *capabilities;
};
constexpr GeneralIdentity kGeneral[] = {
    {Identity::V253, "LINESIM", "V.253 VOICE MODEM", "1.0", "+GCAP: +FCLASS,+V"},
    {Identity::Conexant, "LINESIM", "CX93010-CLASS V.92 USB MODEM", "V0.2002", "+GCAP: +FCLASS,+MS,+ES,+DS"},
    {Identity::UsrUsb, "LINESIM", "USB 56K FAXMODEM (USR5637 CLASS)", "1.2", "+GCAP: +FCLASS,+MS,+ES,+DS"},
};
const GeneralIdentity& general(const Impl& m) {
  for (const GeneralIdentity& g : kGeneral)
    if (g.who == m.prof().identity) return g;
  return kGeneral[0];
}

int extMaker(Impl& m, Run& r) { return extIdentity(m, r, general(m).maker); }
int extModel(Impl& m, Run& r) { return extIdentity(m, r, general(m).model); }
int extRevision(Impl& m, Run& r) { return extIdentity(m, r, general(m).revision); }
int extCapabilities(Impl& m, Run& r) { return extIdentity(m, r, general(m).capabilities); }

// Commands common to both dialects; runLine searches this table first. Names here are one
// character, or '&' and one more, matching how runLine cuts them from the line.
constexpr Command kBasic[] = {
    {"E", cmdEcho},    {"Q", cmdQuiet},   {"V", cmdVerbose}, {"Z", cmdReset},           {"H", cmdHook},
    {"A", cmdAnswer},  {"D", cmdDial},    {"S", cmdSreg},    {"I", cmdInfo},            {"X", cmdNumber},
    {"L", cmdNumber},  {"M", cmdNumber},  {"B", cmdNumber},  {"C", cmdNumber},          {"N", cmdNumber},
    {"W", cmdNumber},  {"Y", cmdNumber},  {"P", cmdNone},    {"T", cmdNone},            {"&D", cmdDtr},
    {"&F", cmdReset},  {"&C", cmdNumber}, {"&K", cmdNumber}, {"&H", cmdNumber},         {"&R", cmdNumber},
    {"&S", cmdNumber}, {"&W", cmdNumber}, {"&N", cmdNumber}, {"&B", cmdNumber},         {"&I", cmdSoftwareFlow},
    {"&M", cmdNumber}, {"&A", cmdNumber},
};

constexpr Command kSportster[] = {
    {"#CLS", cmdClass},        {"#VRX", cmdVrx},          {"#VTX", cmdVtx},          {"#VTS", cmdTone},
    {"#VLS", cmdLine},         {"#VSP", cmdVoiceSetting}, {"#VSD", cmdVoiceSetting}, {"#VSS", cmdVoiceSetting},
    {"#VBS", cmdVoiceSetting}, {"#VSR", cmdVoiceSetting}, {"#VGT", cmdVoiceSetting}, {"#VGR", cmdVoiceSetting},
    {"#VBT", cmdVoiceSetting}, {"#VCI", cmdVoiceSetting}, {"#BDR", cmdVoiceSetting}, {"#VTD", cmdVoiceSetting},
    {"#VSM", cmdVoiceSetting}, {"#CID", cmdCallerId},      {"+FCLASS", extClass},
};

constexpr Command kV253[] = {
    {"+FCLASS", extClass},  {"+VSM", extFormat},        {"+VLS", extLine},        {"+VTS", extTone},
    {"+VTD", extToneLength}, {"+VRX", extReceive},      {"+VTX", extTransmit},    {"+VCID", extCallerId},
    {"+IFC", extFlowControl}, {"+VIT", extAccepted},    {"+VSD", extAccepted},    {"+VSS", extAccepted},
    {"+VGT", extAccepted},  {"+VGR", extAccepted},      {"+VRA", extRingbackGone}, {"+VRN", extRingbackNever},
    {"+VNH", extAccepted},  {"+VEM", extAccepted},      {"+VDR", extAccepted},    {"+VBT", extAccepted},
    {"+VPR", extAccepted},  {"+VSP", extSpeakerphone},  {"+IPR", extAccepted},    {"+VGM", extAccepted},
    {"+VGS", extAccepted},  {"+GMI", extMaker},         {"+GMM", extModel},       {"+GMR", extRevision},
    {"+GCAP", extCapabilities}, {"+GCI", extCountry},
};

// Compares whole names and returns null for an unknown one, which runLine turns into ERROR.
template <size_t N>
const Command* find(const Command (&table)[N], const std::string& name) {
  for (const Command& c : table)
    if (name == c.name) return &c;
  return nullptr;
}

}  // namespace

// ---- host bytes ----

void Impl::hostByte(uint8_t b, Micros t) {
  // Checked ahead of the mode, so with flow control on these two bytes reach neither the voice
  // data nor the command line.
  if (hostFlowControl() && (b == XON || b == XOFF)) {
    // The serial link's software flow control takes these bytes, wherever they are.
    if (mode == Mode::Vtx) ++vtxSwallowed;
    return;
  }
  if (mode != Mode::Command) {
    hostVoiceByte(b, t);
    return;
  }
  if (dialing) {
    // Any byte during call progress abandons the call, as on a real modem.
    log(t, "dialling abandoned by a byte from the host");
    // The byte that abandons the call is used up by doing so: it is not echoed and does not start
    // a new command line.
    dialing = false;
    offHook = false;
    result("NO CARRIER", t);
    return;
  }
  // The echo goes out before the line is run, so the echoed CR precedes the result. It is withheld
  // while muted lines remain, since the modem is then meant to be silent.
  if (echo && muteLeft == 0) emit(&b, 1, t);
  if (b == CR) {
    std::string l;
    // The buffer and the overflow flag are cleared before runLine, so the next command starts
    // fresh whatever becomes of this one.
    l.swap(line);
    bool over = lineOverflow;
    lineOverflow = false;
    runLine(l, over, t);
  } else if (b == LF) {
  } else if (b == 8) {
    if (!line.empty()) line.pop_back();
  } else if (line.size() < 255) {
    line += static_cast<char>(b);
  } else {
    // Characters beyond 255 are dropped and the line is marked, so runLine refuses it instead of
    // running a shortened command.
    lineOverflow = true;
  }
}

void Impl::runLine(const std::string& raw, bool overflow, Micros t) {
  size_t p = 0;
  while (p < raw.size() && (raw[p] == ' ' || raw[p] == '\t')) ++p;
  if (p == raw.size()) return;  // an empty line is no command
  log(t, "command %s", printable(raw).c_str());
  // As on a Hayes modem, whatever comes before the attention sequence "AT" is ignored.
  std::string s = upper(raw.substr(p));
  size_t at = s.find("AT");
  if (at == std::string::npos) {
    log(t, "not an AT command: ignored");
    return;
  }
  s.erase(0, at);
  if (muteLeft > 0) {
    --muteLeft;
    log(t, "not answered (scenario)");
    return;
  }
  if (overflow) {
    result("ERROR", t);
    return;
  }
  for (size_t k = 0; k < sc.rules.size(); ++k) {
    if (ruleLeft[k] == 0 || s.find(sc.rules[k].pattern) == std::string::npos) continue;
    if (ruleLeft[k] > 0) --ruleLeft[k];
    if (sc.rules[k].refuse) {
      result("ERROR", t);
    } else {
      log(t, "not answered (scenario)");
    }
    return;
  }
  Run r;
  r.s = s.substr(2);
  r.t = t;
  bool error = false;
  while (!r.done && !error) {
    while (r.peek() == ' ') ++r.i;
    if (r.i >= r.s.size()) break;
    std::string name(1, r.s[r.i++]);
    if (name == "&" && r.i < r.s.size()) {
      name += r.s[r.i++];
    } else if (name == "#" || name == "+") {
      while (std::isalpha(static_cast<unsigned char>(r.peek()))) name += r.s[r.i++];
    }
    const Command* cmd = find(kBasic, name);
    if (!cmd) cmd = v253() ? find(kV253, name) : find(kSportster, name);
    const std::vector<std::string>& unknown = prof().unknown;
    if (cmd && std::find(unknown.begin(), unknown.end(), name) != unknown.end()) cmd = nullptr;
    error = !cmd || cmd->fn(*this, r) != 0;
  }
  busyUntil = std::max(busyUntil, r.t);
  if (error) {
    result("ERROR", r.t);
    return;
  }
  if (r.noResult) return;
  result(r.word.empty() ? "OK" : r.word, r.t);
  if (r.start == Run::Vrx) startVrx(r.t);
  if (r.start == Run::Vtx) startVtx(r.t);
}

// ---- by hand ----

int Impl::control(const std::string& text, Micros now, std::string* reply) {
  std::istringstream in(text);
  std::string cmd;
  in >> cmd;
  if (cmd.empty()) return 0;
  if (cmd == "ring") {
    if (ring.active || offHook) {
      *reply = "the line is busy with a call";
      return -1;
    }
    manualDefs.push_back(manualNext);
    insertPending({now, &manualDefs.back()});
    *reply = "ringing: " + callerText(manualNext.aon);
    log(now, "by hand: ring");
    // noaon and cid are for this call only; the number stays for the next ones.
    manualNext.aonReply = true;
    manualNext.cid = CallerId();
    return 0;
  }
  if (cmd == "hangup") {
    if (ring.active) {
      ring.giveUpAt = now;
    } else if (offHook && conn.script && !conn.gone) {
      conn.hangupAt = now;
    } else {
      *reply = "no call on the line";
      return -1;
    }
    log(now, "by hand: hangup");
    *reply = "the caller hangs up";
    return 0;
  }
  if (cmd == "dtmf" || cmd == "busy" || cmd == "quiet") {
    std::string keys;
    in >> keys;
    if (!offHook) {
      *reply = "no call is up";
      return -1;
    }
    if (cmd == "busy") keys = "b";
    if (cmd == "quiet") keys = "q";
    if (keys.empty()) {
      *reply = "dtmf needs keys";
      return -1;
    }
    for (size_t i = 0; i < keys.size(); ++i) {
      char c = cmd == "dtmf" ? static_cast<char>(std::toupper(static_cast<unsigned char>(keys[i]))) : keys[i];
      if (cmd == "dtmf" && !std::strchr("0123456789*#ABCD", c)) {
        *reply = "dtmf keys are 0-9 * # A-D";
        return -1;
      }
      extraCodes.push_back({now + i * 250000, c});
    }
    log(now, "by hand: %s %s", cmd.c_str(), keys.c_str());
    *reply = "sent";
    return 0;
  }
  if (cmd == "number") {
    std::string n;
    int cat = manualNext.aon.category;
    in >> n;
    if (!(in >> cat)) cat = manualNext.aon.category;
    if (n.size() != 7 || !std::all_of(n.begin(), n.end(), ::isdigit) || cat < 0 || cat > 9) {
      *reply = "number needs seven digits and a category 0..9";
      return -1;
    }
    manualNext.aon.number = n;
    manualNext.aon.category = cat;
    *reply = "next caller: " + callerText(manualNext.aon);
    return 0;
  }
  if (cmd == "cid") {
    std::string n, name, word;
    in >> n;
    while (in >> word) name += (name.empty() ? "" : " ") + word;
    if (n == "none") {
      manualNext.cid = CallerId();
      *reply = "the next caller sends no caller ID";
      return 0;
    }
    bool digits = !n.empty() && n.size() <= 20 && std::all_of(n.begin(), n.end(), ::isdigit);
    if (!(digits || n == "P" || n == "O") || name.size() > 50) {
      *reply = "cid needs a number (up to 20 digits, or P or O) and an optional name, or none";
      return -1;
    }
    manualNext.cid = {true, n, name};
    *reply = "next caller ID: " + n + (name.empty() ? "" : " " + name);
    return 0;
  }
  if (cmd == "noaon") {
    manualNext.aonReply = false;
    *reply = "the exchange does not answer the next call's request";
    return 0;
  }
  if (cmd == "help") {
    *reply =
        "ring                 an incoming call rings now\n"
        "hangup               the caller gives up or hangs up\n"
        "dtmf KEYS            the caller keys DTMF (0-9 * # A-D)\n"
        "number NNNNNNN [C]   number and category of the callers from now on\n"
        "cid NUMBER [NAME]    caller ID of the next caller only (cid none: without)\n"
        "noaon                the exchange does not answer the next caller's request\n"
        "busy, quiet          the modem reports a busy tone or quiet line\n"
        "quit                 end the simulator";
    return 0;
  }
  if (cmd == "quit" || cmd == "exit") return 1;
  *reply = "unknown command (help lists them)";
  return -1;
}

}  // namespace linesim
