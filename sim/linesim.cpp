// The line simulator's model: the line behind the modem (rings and caller ID, the
// exchange's caller-number reply, the caller's audio and keys, call progress of dialled
// numbers), its events on the host's clock, and what the modem sends and records. Time
// is handed in by the host; every byte the modem sends is queued with the time it
// leaves the wire.
#include "linesim.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "model.h"

namespace linesim {

namespace {

constexpr Micros kDefaultDialDelay = 45 * kSecond;

// Ringback while a dialled number rings, as a V.253 modem listens for it: a second of tone
// every five seconds from two seconds after the dial.
constexpr Micros kRingbackFirst = 2 * kSecond, kRingbackOn = kSecond, kRingbackPeriod = 5 * kSecond;

// When, after the dial, a modem that reports an answer by OK says it: +VRN seconds if no
// ringback has appeared by then, else +VRA tenths of a second after the ringback stopped
// (a +VRA shorter than the pause between rings takes the pause for the answer, as the
// modem does). The far end rings until ringsUntil (kNever: for ever; 0: it never rings).
// kNever: the modem never says OK.
Micros okAfterDial(Micros ringsUntil, int vra, int vrn) {
  const Micros gone = static_cast<Micros>(vra) * 100000, never = static_cast<Micros>(vrn) * kSecond;
  if (ringsUntil <= kRingbackFirst || never < kRingbackFirst) return never;
  for (Micros start = kRingbackFirst;; start += kRingbackPeriod) {
    Micros end = std::min(start + kRingbackOn, ringsUntil), next = start + kRingbackPeriod;
    if (end + gone <= next || next >= ringsUntil) return end + gone;
    if (ringsUntil == kNever) return kNever;  // every pause is shorter than +VRA
  }
}
constexpr size_t kTranscriptKept = 8u << 20;  // bytes of transcript kept in memory
constexpr size_t kTranscriptKeptFlat = 64u << 10;  // ... for a run whose owner reads the file

// A name from kKeyNames wins over the plain character. Space (32) is outside the printable test,
// so unless the table names it, it prints as 0x20; an extended key such as 0x13B falls through to
// hex too.
std::string keyName(int code) {
  for (const KeyName& k : kKeyNames)
    if (k.code == code) return k.name;
  if (code > 32 && code < 127) return std::string(1, static_cast<char>(code));
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", code);
  return b;
}

// Line noise: a fixed pseudo-random value per sample, so that frames cut anywhere
// render the same audio.
double noiseAt(uint64_t n) {
  // The sample number is the only input, mixed by shifts and multiplications so that neighbouring
  // samples come out unrelated. No generator state is kept, which is what lets callerSample stay
  // const.
  uint64_t z = n + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // Four 16-bit slices, each scaled to 0..1, sum to a roughly bell-shaped value with mean 2 and
  // variance 4/12. Subtracting 2 and multiplying by the square root of 3 brings the variance to 1;
  // the result stays within about 3.46 either way.
  double sum = 0;
  for (int i = 0; i < 4; ++i) sum += static_cast<double>((z >> (16 * i)) & 0xFFFF) / 65535.0;
  return (sum - 2.0) * 1.7320508;  // unit variance
}

// month counts from 1. The century rule makes 2000 a leap year and 1900 not.
int daysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

// The caller-ID message as the line carries it (an MDMF packet: date and time, the number or
// the reason it is absent, the name), in hex, as +VCID=2 reports it.
std::string callerIdPacket(const std::string& mmddhhmm, const CallerId& c) {
  std::vector<uint8_t> p = {0x80, 0};
  auto param = [&p](uint8_t type, const std::string& v) {
    p.push_back(type);
    p.push_back(static_cast<uint8_t>(v.size()));
    p.insert(p.end(), v.begin(), v.end());
  };
  const bool absent = c.number == "P" || c.number == "O";
  param(0x01, mmddhhmm);
  param(absent ? 0x04 : 0x02, c.number);
  if (!c.name.empty()) param(0x07, c.name);
  else if (absent) param(0x08, c.number);
  p[1] = static_cast<uint8_t>(p.size() - 2);
  unsigned sum = 0;
  for (uint8_t b : p) sum += b;
  p.push_back(static_cast<uint8_t>(-sum));
  std::string hex;
  for (uint8_t b : p) {
    char h[4];
    std::snprintf(h, sizeof h, "%02X", b);
    hex += h;
  }
  return hex;
}

// The number must have at least five characters, because substr throws when its start lies past
// the end; digits after the seventh are left out.
std::string callerText(const AonReplyParams& p) {
  return p.number.substr(0, 3) + "-" + p.number.substr(3, 2) + "-" + p.number.substr(5, 2) + ":" +
         std::to_string(p.category);
}

// The backslash is escaped as well, so a \x in the result always stands for an escaped byte.
// Reading the characters as unsigned keeps a byte such as 0xFF at two hex digits instead of a
// sign-extended eight.
std::string printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      out += b;
    }
  }
  return out;
}

LineSim::Impl::Impl() {
  transcriptKept = kTranscriptKept;
  playedTimesKept = kPlayedTimesKept;
  defaultDial.number = "*";
  defaultDial.delay = kDefaultDialDelay;
  defaultDial.word = "NO ANSWER";
  manualNext.rings = 20;
}

LineSim::Impl::~Impl() {
  if (enc) gsm_destroy(enc);
  if (dec) gsm_destroy(dec);
  playedClose(&played);
  if (transcriptFile) std::fclose(transcriptFile);
}

void LineSim::Impl::init() {
  muteLeft = sc.muteFirst;
  for (const CommandRule& r : sc.rules) ruleLeft.push_back(r.count);
  for (const IncomingCall& c : sc.calls) pending.push_back({c.at, &c});
  if (prof().usbWire) byteUs = 0.1;  // a USB modem: the line speed does not pace its bytes
  gci = prof().gci;
  resetSettings();
}

void LineSim::Impl::resetSettings() {
  echo = true;
  quiet = false;
  verbose = true;
  dtrMode = prof().storedD;
  voiceClass = 0;
  swFlow = prof().storedI;
  if (!prof().cidKept) callerIdOn = callerIdRaw = false;
  format = 0;
  for (size_t k = 0; k < prof().formats.size(); ++k)
    if (prof().formats[k].cml == prof().defaultCml) format = k;
  vtd = 100;
  vra = 50;
  vrn = 10;
  speakerOn = false;
  if (!prof().gciKept) gci = prof().gci;
  ifcHost = ifcModem = 2;
  sreg.fill(0);
  sreg[2] = 43;
  sreg[3] = 13;
  sreg[4] = 10;
  sreg[5] = 8;
  sreg[7] = 60;
}

// ---- record ----

void LineSim::Impl::log(Micros t, const char* fmt, ...) {
  char msg[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  char head[32];
  std::snprintf(head, sizeof head, "%08.3f ", static_cast<double>(t) / 1e6);
  std::string entry = std::string(head) + msg + "\n";
  if (transcriptFile && !transcriptFailed) transcriptFailed = std::fputs(entry.c_str(), transcriptFile) < 0;
  syncStreams(t);
  if (listener) listener(entry);
  // Memory keeps the latest part; a long run's whole transcript is in its file.
  if (transcript.size() + entry.size() > transcriptKept) {
    size_t cut = transcript.find('\n', transcript.size() / 2);
    transcript.erase(0, cut == std::string::npos ? transcript.size() : cut + 1);
  }
  transcript += entry;
}

// The streamed files on the disk within a second of the line's time, without a write
// for every line or frame, so that a run that is killed leaves them complete but for that.
void LineSim::Impl::syncStreams(Micros t) {
  // The second is added on the right rather than subtracted on the left because Micros is
  // unsigned: a small t would wrap to a huge value.
  if (t < streamsSynced + kSecond) return;
  streamsSynced = t;
  if (transcriptFile && !transcriptFailed) transcriptFailed = std::fflush(transcriptFile) != 0;
  if (played.f && !played.path.empty()) playedSync(&played);
}

bool LineSim::Impl::streamTranscript(const std::string& path, std::string* error) {
  // The new file is opened before the old one is closed, so a path that cannot be opened leaves
  // the present stream running.
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  if (transcriptFile) std::fclose(transcriptFile);
  transcriptFile = f;
  // The file begins with what memory still holds, and log appends from there. Lines already
  // trimmed from memory are not in it.
  transcriptFailed = std::fputs(transcript.c_str(), f) < 0 || std::fflush(f) != 0;
  return !transcriptFailed;
}

// ---- output ----

void LineSim::Impl::emit(const uint8_t* p, size_t n, Micros t) {
  // New bytes line up behind those still on the wire, so out stays sorted by time, as advance
  // needs. At 115200 baud a byte takes 86.8 us: the six bytes of a verbose OK queued at time 0 on
  // an idle wire are through at about 521 us.
  double at = std::max(static_cast<double>(t), lastOutAt);
  for (size_t i = 0; i < n; ++i) {
    at += byteUs;
    out.push_back({at, p[i]});
  }
  lastOutAt = at;
}

void LineSim::Impl::emit(const std::string& s, Micros t) {
  emit(reinterpret_cast<const uint8_t*>(s.data()), s.size(), t);
}

void LineSim::Impl::result(const std::string& word, Micros t) {
  if (quiet) {
    log(t, "result %s (quiet, not sent)", word.c_str());
    return;
  }
  log(t, "result %s", word.c_str());
  if (verbose) {
    emit("\r\n" + word + "\r\n", t);
    return;
  }
  static const struct {
    const char* word;
    const char* code;
  } kCodes[] = {{"OK", "0"},         {"CONNECT", "1"},      {"RING", "2"}, {"NO CARRIER", "3"},
                {"ERROR", "4"},      {"NO DIAL TONE", "6"}, {"NO DIALTONE", "6"}, {"BUSY", "7"},
                {"NO ANSWER", "8"}};
  for (const auto& c : kCodes)
    if (word == c.word) {
      emit(std::string(c.code) + "\r", t);
      return;
    }
  emit(word + "\r", t);
}

// Unlike result, this leaves no trace in the transcript, so a caller that wants a record must log
// it itself.
void LineSim::Impl::info(const std::string& text, Micros t) {
  if (quiet) return;
  emit(verbose ? "\r\n" + text + "\r\n" : text + "\r\n", t);
}

// Information text of several lines: one line end between them, as modems send lists.
void LineSim::Impl::infoLines(const std::vector<std::string>& lines, Micros t) {
  if (quiet || lines.empty()) return;
  std::string s = verbose ? "\r\n" : "";
  for (const std::string& l : lines) s += l + "\r\n";
  emit(s, t);
}

void LineSim::Impl::code(char c, Micros t, const char* note) {
  const uint8_t b[2] = {DLE, static_cast<uint8_t>(c)};
  emit(b, 2, t);
  bool report = std::strchr("bqsuodl", c) != nullptr;
  log(t, "%s %c%s", report ? "code" : "dtmf", c, note ? note : "");
}

void LineSim::Impl::lineCode(char c, Micros t) {
  if (!prof().silenceReports && (c == 's' || c == 'q')) {
    log(t, "%s not reported: this modem sends no silence reports", c == 's' ? "silence" : "quiet line");
    return;
  }
  if (!v253() && c == 'l') {
    log(t, "loop-current break not reported: the Sportster has no report for it");
    return;
  }
  code(c, t);
}

// ---- line audio ----

double LineSim::Impl::callerSample(uint64_t n) const {
  if (!conn.script) {
    // A dialled call the modem took as answered while the far end still rings: ringback.
    if (!conn.farEnd || conn.farEnd->word != "VCON" || n < conn.dialledAt / kUsPerSample) return 0;
    uint64_t since = n - conn.dialledAt / kUsPerSample, first = kRingbackFirst / kUsPerSample;
    if (since < first || (since - first) % (kRingbackPeriod / kUsPerSample) >= kRingbackOn / kUsPerSample) return 0;
    return 3277.0 * std::sin(2 * 3.14159265358979323846 * 425.0 * static_cast<double>(n) / 8000.0);
  }
  uint64_t a0 = conn.answeredAt / kUsPerSample;
  if (n < a0) return 0;
  if (conn.hangupAt != kNever && n >= conn.hangupAt / kUsPerSample) {
    // The caller has gone: the exchange's busy tone, 0.35 s on, 0.35 s off.
    uint64_t since = n - conn.hangupAt / kUsPerSample;
    if ((since / 2800) % 2) return 0;
    return 3277.0 * std::sin(2 * 3.14159265358979323846 * 425.0 * static_cast<double>(n) / 8000.0);
  }
  uint64_t rel = n - a0;
  double v = 0;
  for (const AudioSegment& s : conn.script->audio) {
    uint64_t from = s.from / kUsPerSample;
    uint64_t to = s.to == kNever ? UINT64_MAX : s.to / kUsPerSample;
    if (rel < from || rel >= to) continue;
    const double amp = s.amp;
    double tn = static_cast<double>(n) / 8000.0;
    switch (s.kind) {
      case AudioSegment::Silence:
        break;
      case AudioSegment::Tone:
        v += amp * std::sin(2 * 3.14159265358979323846 * s.f1 * tn);
        if (s.f2 > 0) v += amp * std::sin(2 * 3.14159265358979323846 * s.f2 * tn);
        break;
      case AudioSegment::Noise:
        v += amp * noiseAt(n);
        break;
      case AudioSegment::File:
        if (rel - from < s.samples.size()) v += s.samples[rel - from];
        break;
    }
  }
  return v;
}

void LineSim::Impl::renderBlock(uint64_t first, int16_t* x) const {
  for (int i = 0; i < 160; ++i) {
    uint64_t n = first + static_cast<uint64_t>(i);
    double v = offHook ? callerSample(n) : 0.0;
    // The comparison must come before the subtraction: the sample numbers are unsigned, and a
    // block before the reply would otherwise wrap around.
    if (aonOn && n >= aonStartSample && n - aonStartSample < aon.size()) v += aon[n - aonStartSample];
    // Caller and exchange are summed in floating point, so the total can exceed 16 bits; clamping
    // keeps a loud sum from wrapping to the opposite sign.
    x[i] = static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
  }
}

// ---- events ----

std::pair<Micros, LineSim::Impl::Kind> LineSim::Impl::nextInternal() const {
  Micros best = kNever;
  Kind kind = None;
  auto consider = [&](Micros t, Kind k) {
    if (t < best) best = t, kind = k;
  };
  // While a transmission drains, the host's next bytes are commands: they wait for its end.
  bool draining = mode == Mode::Vtx && tx.endAt != kNever;
  if (!input.empty() && !draining) consider(std::max(input.front().first, busyUntil), Input);
  if (mode == Mode::Vrx && !vrxStalled) {
    consider(nextFrameAt, Frame);
    consider(vrxCutAt, Cut);
  }
  if (mode != Mode::Command) consider(spuriousAt, Spurious);
  if (mode == Mode::Vtx) {
    consider(tx.endAt, TxEnd);
    if (tx.playing && tx.endAt == kNever && txEvents()) consider(tx.playEnd, TxEmpty);
    if (tx.playing && tx.xoff) {
      Micros low = static_cast<Micros>(prof().txCapacity / 4);
      consider(tx.playEnd > low ? tx.playEnd - low : 0, TxFlowOn);
    }
  }
  if (ring.active) {
    consider(std::min(ring.nextRing, ring.giveUpAt), Ring);
    consider(ring.cidAt, CallerIdReport);
  }
  if (!pending.empty()) consider(pending.front().at, PendingCall);
  if (dialing) consider(dialResultAt, Dial);
  if (offHook) consider(conn.farEndAt, FarEnd);
  if (offHook && conn.script) {
    if (!conn.gone) consider(conn.hangupAt, Hangup);
    consider(conn.nextBusy, Busy);
    if (conn.nextCode < conn.script->codes.size()) {
      Micros t = conn.answeredAt + conn.script->codes[conn.nextCode].at;
      if (t < conn.hangupAt) consider(t, Code);
    }
  }
  if (!extraCodes.empty()) consider(extraCodes.front().at, Extra);
  if (nextKey < sc.keys.size()) consider(sc.keys[nextKey].at, Key);
  return {best, kind};
}

void LineSim::Impl::runTo(Micros now) {
  // Each event is handled at its own time, not at now, so the result does not depend on how often
  // the host calls. Events a handler creates are picked up by the same loop if they are due by
  // now. The guard bounds the loop at ten million events.
  for (int guard = 0; guard < 10000000; ++guard) {
    auto [t, kind] = nextInternal();
    if (kind == None || t > now) return;
    handle(kind, t);
  }
}

void LineSim::Impl::handle(Kind kind, Micros t) {
  switch (kind) {
    case Input: {
      uint8_t b = input.front().second;
      input.pop_front();
      hostByte(b, t);
      break;
    }
    case Frame:
      sendFrame(t, false);
      break;
    case Cut:
      sendFrame(t, true);
      break;
    case Ring:
      ringEvent(t);
      break;
    case CallerIdReport:
      callerIdReport(t);
      break;
    case PendingCall:
      startRinging(t);
      break;
    case Dial:
      dialResult(t);
      break;
    case FarEnd:
      farEndOutcome(t);
      break;
    case Hangup:
      log(t, "call %d: the far end hangs up", conn.id);
      conn.gone = true;
      conn.nextBusy = t;  // the busy reports carry on from here
      break;
    case Busy:
      code('b', t);
      conn.nextBusy = t + prof().busyRepeat;
      break;
    case Code:
      lineCode(conn.script->codes[conn.nextCode++].code, t);
      break;
    case Extra: {
      TimedCode c = extraCodes.front();
      extraCodes.pop_front();
      if (offHook) lineCode(c.code, t);
      break;
    }
    case Key:
      log(t, "key %s", keyName(sc.keys[nextKey].code).c_str());
      ++nextKey;
      break;
    case Spurious:
      spuriousAt = kNever;
      code('b', t, " (a false report, as the real modem gives)");
      break;
    case TxEmpty:
      txEmpty(t);
      break;
    case TxEnd:
      txEnd(t);
      break;
    case TxFlowOn:
      txFlowOn(t);
      break;
    case None:
      break;
  }
}

// ---- rings ----

void LineSim::Impl::startRinging(Micros t) {
  Pending p = pending.front();
  pending.erase(pending.begin());
  if (ring.active || offHook || dialing) {
    // The line is taken: the caller tries again a moment later.
    insertPending({t + kSecond, p.def});
    return;
  }
  // The repeat interval counts from when ringing really starts: the call that got through at 13 s
  // with a repeat of 60 s is next due at 73 s.
  if (p.def->repeat) insertPending({t + p.def->repeat, p.def});
  ring = Ringing();
  ring.active = true;
  ring.def = p.def;
  ring.id = ++callCounter;
  ring.nextRing = t;
  log(t, "call %d: %s rings", ring.id,
      p.def->aonReply ? callerText(p.def->aon).c_str() : "a caller without number");
}

void LineSim::Impl::insertPending(Pending p) {
  // upper_bound places the call after others with the same time, so equal times keep the order in
  // which they were added.
  auto it = std::upper_bound(pending.begin(), pending.end(), p,
                             [](const Pending& a, const Pending& b) { return a.at < b.at; });
  pending.insert(it, p);
}

void LineSim::Impl::ringEvent(Micros t) {
  // giveUpAt is kNever until the last ring has been given, so this branch ends only a call that
  // has used up its rings.
  if (t >= ring.giveUpAt) {
    log(t, "call %d: the caller gives up after %d rings", ring.id, ring.count);
    ring.active = false;
    return;
  }
  if (offHook || dialing || mode != Mode::Command) {
    // A busy modem does not use up rings: the event is tried again each second, and count stays
    // where it is.
    ring.nextRing = t + kSecond;
    return;
  }
  ++ring.count;
  log(t, "ring %d of call %d", ring.count, ring.id);
  result("RING", t);
  // Caller ID travels in the silence after the first ring.
  if (ring.count == 1 && ring.def->cid.given) ring.cidAt = t + ring.def->ringInterval / 2;
  // With 3 rings, an interval of 5 s and the first at 10 s, the rings come at 10, 15 and 20 s and
  // the caller gives up at 25 s.
  if (ring.count >= ring.def->rings) {
    ring.nextRing = kNever;
    ring.giveUpAt = t + ring.def->ringInterval;
  } else {
    ring.nextRing = t + ring.def->ringInterval;
  }
}

void LineSim::Impl::callerIdReport(Micros t) {
  ring.cidAt = kNever;
  const CallerId& c = ring.def->cid;
  if (!callerIdOn || mode != Mode::Command) {
    log(t, "call %d: caller ID %s not reported (%s)", ring.id, c.number.c_str(),
        callerIdOn ? "the modem is in a voice mode" : "not asked for");
    return;
  }
  StartClock w = wallClock(t);
  char date[16], time[16];
  std::snprintf(date, sizeof date, "%02d%02d", w.month, w.day);
  std::snprintf(time, sizeof time, "%02d%02d", w.hour, w.minute);
  log(t, "call %d: caller ID %s%s%s", ring.id, c.number.c_str(), c.name.empty() ? "" : " ", c.name.c_str());
  if (callerIdRaw) {
    info(callerIdPacket(std::string(date) + time, c), t);
    return;
  }
  const std::string eq = prof().cidSpaced ? " = " : "=";
  std::vector<std::string> lines = {"DATE" + eq + date, "TIME" + eq + time, "NMBR" + eq + c.number};
  if (!c.name.empty()) lines.push_back("NAME" + eq + c.name);
  infoLines(lines, t);
}

StartClock LineSim::Impl::wallClock(Micros t) const {
  StartClock c = sc.start;
  // Seconds since midnight of the start day, plus the running time; whole days carry into the date
  // below. A start at 23:59:30 on 31 December plus 45 s gives 86415, which is 00:00:15 and one
  // day, so the date becomes 1 January of the next year.
  uint64_t s = static_cast<uint64_t>(c.hour) * 3600 + c.minute * 60 + c.second + t / kSecond;
  c.hour = static_cast<int>(s / 3600 % 24);
  c.minute = static_cast<int>(s / 60 % 60);
  c.second = static_cast<int>(s % 60);
  for (uint64_t days = s / 86400; days > 0; --days)
    if (++c.day > daysInMonth(c.year, c.month)) {
      c.day = 1;
      if (++c.month > 12) c.month = 1, ++c.year;
    }
  return c;
}

// ---- hook ----

void LineSim::Impl::goOffHook(Micros t) {
  // Already off-hook, the call in progress must be kept, as the next lines would wipe conn.
  if (offHook) return;
  offHook = true;
  conn = Connected();
  if (ring.active) {
    conn.id = ring.id;
    conn.in = ring.def;
    conn.script = &ring.def->script;
    conn.answeredAt = t;
    // The scenario gives the hangup relative to the answer. kNever is passed through because
    // adding t to it would wrap to a time in the past.
    conn.hangupAt = ring.def->script.hangupAt == kNever ? kNever : t + ring.def->script.hangupAt;
    ring.active = false;
    log(t, "call %d: answered", conn.id);
  } else {
    log(t, "off-hook (no call on the line)");
  }
}

void LineSim::Impl::goOnHook(Micros t) {
  if (dialing) {
    dialing = false;
    log(t, "dialling abandoned");
  }
  if (!offHook) return;
  offHook = false;
  aonOn = false;
  if (speakerphoneOn()) log(t, "speakerphone off");
  lineSelect = 0;
  speakerOn = false;
  if (conn.id) log(t, "call %d: on-hook", conn.id);
  else log(t, "on-hook");
  conn = Connected();
}

// ---- the exchange ----

// A 500 Hz request that ended at `end`, noticed at `now`.
void LineSim::Impl::request(Micros end, Micros now, const char* how) {
  log(now, "500 Hz request (%s) ending at %.3f", how, static_cast<double>(end) / 1e6);
  // conn.in is set only for an answered incoming call, so a call the modem dialled gets no reply
  // from the exchange.
  if (!offHook || !conn.in) {
    log(now, "no exchange reply: no incoming call is up");
    return;
  }
  if (!conn.in->aonReply) {
    log(now, "no exchange reply (scenario)");
    return;
  }
  if (aonOn) return;  // already answering
  // The delay runs from the end of the tone, not from when it was noticed. A tone ending at 12.000
  // s with a delay of 250 ms gives a reply from 12.250 s, which is sample 98000.
  Micros start = end + conn.in->aonDelay;
  aonOn = true;
  aonStartSample = start / kUsPerSample;
  aon = synthesizeAonReply(conn.in->aon, static_cast<double>(conn.in->aonLength) / 1000.0);
  log(now, "exchange reply %s from %.3f", callerText(conn.in->aon).c_str(), static_cast<double>(start) / 1e6);
}

// ---- dialling ----

void LineSim::Impl::dial(const std::string& number, Micros t) {
  int& count = [&]() -> int& {
    for (auto& c : dialCounts)
      if (c.first == number) return c.second;
    dialCounts.push_back({number, 0});
    return dialCounts.back().second;
  }();
  // The rules for this number in file order, the k-th dial taking the k-th rule and
  // the last one repeating; then the rules for any number; then no answer.
  const DialRule* chosen = nullptr;
  for (const char* pass : {"exact", "any"}) {
    std::vector<const DialRule*> rules;
    for (const DialRule& d : sc.dials)
      if (pass[0] == 'e' ? d.number == number : d.number == "*") rules.push_back(&d);
    if (!rules.empty()) {
      chosen = rules[std::min(static_cast<size_t>(count), rules.size() - 1)];
      break;
    }
  }
  if (!chosen) chosen = &defaultDial;
  ++count;
  dialing = true;
  dialRule = chosen;
  dialAt = t;
  dialOutcomeAt = chosen->word.empty() ? kNever : t + chosen->delay;
  dialResultAt = dialOutcomeAt;
  dialSaysOk = false;
  log(t, "dialling %s: %s%s", number.c_str(), chosen->word.empty() ? "no word ever" : word(chosen->word).c_str(),
      chosen->word.empty() ? "" : " follows");
  // A V.253 modem that reports an answer by OK times it by the ringback it hears (+VRA,
  // +VRN): the far end that answers gets OK, and so may one that rings on, is busy or
  // never rings when a timer runs out first. No dial tone is found before dialling.
  const std::string& w = chosen->word;
  bool answers = w == "VCON", rings = w.empty() || answers || w == "NO ANSWER";
  if (!prof().dialOk || voiceClass != 8 || !(rings || w == "BUSY" || w == "NO CARRIER")) return;
  Micros ok = okAfterDial(!rings ? 0 : answers ? chosen->delay : kNever, vra, vrn);
  if (ok == kNever || (!answers && t + ok >= dialOutcomeAt)) return;
  dialResultAt = t + ok;
  dialSaysOk = true;
  log(t, "the modem will say OK %.3f s after the dial (+VRA=%d, +VRN=%d)", static_cast<double>(ok) / 1e6, vra, vrn);
}

std::string LineSim::Impl::word(const std::string& w) const {
  return w == "NO DIAL TONE" ? prof().noDialTone : w;
}

// The called party is on the line from `at` (which may lie before now, when the modem said
// OK only some time after the answer: what the far end did before now went unheard).
void LineSim::Impl::connectCall(const DialRule* d, Micros at, Micros now) {
  conn.script = &d->script;
  conn.answeredAt = at;
  conn.hangupAt = d->script.hangupAt == kNever ? kNever : std::max(now, at + d->script.hangupAt);
  while (conn.nextCode < d->script.codes.size() && at + d->script.codes[conn.nextCode].at < now) ++conn.nextCode;
  log(now, "call %d: the called party answers", conn.id);
}

void LineSim::Impl::dialResult(Micros t) {
  dialing = false;
  const DialRule* d = dialRule;
  if (dialSaysOk) {
    result("OK", t);
    offHook = true;
    conn = Connected();
    conn.id = ++callCounter;
    conn.dialledAt = dialAt;
    if (d->word == "VCON" && dialOutcomeAt <= t) {
      connectCall(d, dialOutcomeAt, t);
      return;
    }
    conn.farEnd = d;
    conn.farEndAt = dialOutcomeAt;
    log(t, "call %d: taken as answered before the far end %s", conn.id,
        d->word == "VCON" ? "answers" : d->word == "BUSY" ? "is found busy" : "has answered");
    return;
  }
  result(word(d->word), t);
  if (d->word == "VCON") {
    offHook = true;
    conn = Connected();
    conn.id = ++callCounter;
    connectCall(d, t, t);
  }
}

// What the dial line says, once the modem has said OK already: the far end answers, is
// busy (the busy tone and its reports), or nothing happens.
void LineSim::Impl::farEndOutcome(Micros t) {
  const DialRule* d = conn.farEnd;
  conn.farEnd = nullptr;
  conn.farEndAt = kNever;
  if (d->word == "VCON") {
    connectCall(d, t, t);
  } else if (d->word == "BUSY") {
    conn.script = &d->script;
    conn.answeredAt = conn.hangupAt = conn.nextBusy = t;
    conn.gone = true;
    log(t, "call %d: the called number is busy", conn.id);
  } else {
    log(t, "call %d: %s, after the OK", conn.id, d->word.c_str());
  }
}

bool LineSim::Impl::speakerphoneOn() const {
  if (!v253()) return lineSelect != 0;
  if (speakerOn) return true;
  for (const LineLabel& l : prof().labels)
    if (l.label == lineSelect) return l.devices.find('M') != std::string::npos &&
                                      l.devices.find('S') != std::string::npos && l.devices.find('T') != std::string::npos;
  return false;
}

// ---- DTR ----

void LineSim::Impl::dtr(bool raised, Micros t) {
  if (raised == dtrHigh) return;
  dtrHigh = raised;
  log(t, "DTR %s", raised ? "raised" : "dropped");
  if (raised) return;
  if (dtrMode == 0 && prof().dtrEndsVoice && mode != Mode::Command) {
    // The host's way out of a voice mode the modem does not end: back to commands.
    log(t, "the DTR drop ends the voice mode");
    if (mode == Mode::Vrx) endVrx(t, false);
    if (mode == Mode::Vtx) endVtx(t, false);
    return;
  }
  if (dtrMode == 0) return;
  // &D1 and &D2: the call and any voice operation end; &D3 also resets.
  if (mode == Mode::Vrx) endVrx(t, false);
  if (mode == Mode::Vtx) endVtx(t, false);
  goOnHook(t);
  line.clear();
  if (dtrMode == 3) resetSettings();
}

// ---- the public face ----

LineSim::LineSim(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LineSim::~LineSim() = default;

static std::unique_ptr<LineSim::Impl> build(const std::string& text, const std::string& dir,
                                            const std::string& preset, std::string* error) {
  auto impl = std::make_unique<LineSim::Impl>();
  std::string why;
  if (parseScenario(text, dir, preset, &impl->sc, &why) != 0) {
    if (error) *error = why;
    return nullptr;
  }
  // init stores pointers into sc, so the parse must be finished. They stay valid afterwards
  // because only the unique_ptr is moved on, not the Impl it owns.
  impl->init();
  return impl;
}

std::unique_ptr<LineSim> LineSim::load(const std::string& path, std::string* error, const std::string& preset) {
  std::string text, why;
  FileRead rc = readBoundedFile(path, kMaxScenarioBytes, &text, &why);
  if (rc != FileRead::Ok) {
    if (error) *error = path + ": " + (rc == FileRead::CannotOpen ? why : "cannot read: " + why);
    return nullptr;
  }
  size_t slash = path.rfind('/');
  // The scenario's directory: calls/a.txt gives calls, a bare a.txt gives the current directory,
  // and /a.txt keeps the one slash instead of becoming empty.
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
  auto impl = build(text, dir, preset, &why);
  if (!impl) {
    if (error) *error = path + ": " + why;
    return nullptr;
  }
  return std::unique_ptr<LineSim>(new LineSim(std::move(impl)));
}

std::unique_ptr<LineSim> LineSim::fromText(const std::string& text, std::string* error, const std::string& preset) {
  auto impl = build(text, ".", preset, error);
  if (!impl) return nullptr;
  return std::unique_ptr<LineSim>(new LineSim(std::move(impl)));
}

const char* LineSim::presetNames() { return modemPresetNames(); }

bool LineSim::knownPreset(const std::string& name) {
  ModemProfile p;
  return applyModemPreset(name, &p);
}

bool LineSim::presetSpeaksV253(const std::string& name) {
  ModemProfile p;
  return applyModemPreset(name, &p) && p.dialect == Dialect::V253;
}

void LineSim::fromHost(const uint8_t* data, size_t count, Micros now) {
  // Everything due by now happens before the new bytes are queued; the second run then handles
  // those that need not wait. now must not go back between calls, or input would lose its time
  // order.
  impl_->runTo(now);
  for (size_t i = 0; i < count; ++i) impl_->input.push_back({now, data[i]});
  impl_->runTo(now);
}

void LineSim::setDtr(bool raised, Micros now) {
  impl_->runTo(now);
  impl_->dtr(raised, now);
}

void LineSim::setBaud(long baud) {
  // Ten bits per byte: 9600 baud gives about 1042 us. Zero and negative speeds are ignored, which
  // also avoids the division by zero. Bytes already queued keep their times.
  if (baud > 0 && !impl_->prof().usbWire) impl_->byteUs = 10e6 / static_cast<double>(baud);
}

void LineSim::advance(Micros now, std::vector<uint8_t>& out) {
  impl_->runTo(now);
  auto& q = impl_->out;
  // Bytes still on the wire stay queued. out is appended to and not cleared, so the caller empties
  // it between calls.
  while (!q.empty() && q.front().at <= static_cast<double>(now)) {
    out.push_back(q.front().b);
    q.pop_front();
  }
}

Micros LineSim::nextEventTime() const {
  Micros t = impl_->nextInternal().first;
  // Rounded up because byte times have fractions: a byte due at 86.8 us would not yet be handed
  // out by advance at 86, and the host would have woken for nothing.
  if (!impl_->out.empty()) t = std::min(t, static_cast<Micros>(std::ceil(impl_->out.front().at)));
  return t;
}

const std::vector<KeyEvent>& LineSim::keys() const { return impl_->sc.keys; }
Micros LineSim::endTime() const { return impl_->sc.end; }
StartClock LineSim::startClock() const { return impl_->sc.start; }
const std::string& LineSim::transcript() const { return impl_->transcript; }

void LineSim::keepMemoryFlat() {
  impl_->transcriptKept = kTranscriptKeptFlat;
  impl_->playedTimesKept = 0;
  impl_->playedTimes.clear();
  impl_->playedTimes.shrink_to_fit();
}

void LineSim::onTranscriptLine(std::function<void(const std::string&)> listener) {
  // The listener is called from within log, before the line is added to transcript().
  impl_->listener = std::move(listener);
}

bool LineSim::writeTranscript(const std::string& path) const {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const std::string& t = impl_->transcript;
  bool ok = std::fwrite(t.data(), 1, t.size(), f) == t.size();
  // fclose stands first so that the file is closed even after a short write; it also reports
  // errors that show only when the buffer is flushed.
  return std::fclose(f) == 0 && ok;
}

bool LineSim::streamTo(const std::string& transcriptPath, const std::string& playedPath, std::string* error) {
  // The transcript is switched first; if the audio file then fails, the call returns false but the
  // transcript goes on streaming.
  if (!transcriptPath.empty() && !impl_->streamTranscript(transcriptPath, error)) return false;
  if (playedPath.empty()) return true;
  PlayedFile& p = impl_->played;
  std::string why;
  if (!p.f) {
    if (playedOpen(&p, playedPath, &why)) return true;
    if (error) *error = playedPath + ": " + why;
    return false;
  }
  // Something was played already: it is copied, and the copy goes on from there.
  bool ok = playedCopy(&p, playedPath);
  // The record is saved and put back around playedClose to keep its other fields. Its old handle
  // is replaced at once by one on the copy, opened r+b because wb would empty the file.
  PlayedFile before = p;
  playedClose(&p);
  p = before;
  p.f = ok ? std::fopen(playedPath.c_str(), "r+b") : nullptr;
  p.path = playedPath;
  p.pos = UINT64_MAX;
  if (!p.f && error) *error = playedPath + ": cannot write";
  return p.f != nullptr;
}

bool LineSim::finishStreams() {
  bool ok = true;
  if (impl_->played.f) ok = playedSync(&impl_->played);
  // ok stands last so that a failure in the audio file does not skip the flush of the transcript.
  // Both files stay open.
  if (impl_->transcriptFile) ok = !impl_->transcriptFailed && std::fflush(impl_->transcriptFile) == 0 && ok;
  return ok;
}

bool LineSim::writePlayedWav(const std::string& path) const {
  PlayedFile& p = impl_->played;
  // When nothing has been played yet, the record is opened first so that playedCopy has something
  // to copy.
  if (!p.f) {
    std::string why;
    if (!playedOpen(&p, "", &why)) return false;
  }
  return playedCopy(&p, path);
}

size_t LineSim::playedFrames() const { return impl_->playedCount; }
const std::vector<Micros>& LineSim::playedFrameTimes() const { return impl_->playedTimes; }

int LineSim::control(const std::string& command, Micros now, std::string* reply) {
  // The command must meet the line as it is now, so overdue rings and hangups are handled first.
  impl_->runTo(now);
  std::string r;
  int rc = impl_->control(command, now, &r);
  impl_->runTo(now);  // what the command set off now happens now
  if (reply) *reply = r;
  return rc;
}

}  // namespace linesim
