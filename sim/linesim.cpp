// The line simulator's model: the modem's AT interpreter, its voice modes and the line
// behind it (rings, the exchange's caller-number reply, the caller's audio and keys,
// call progress of dialled numbers). Time is handed in by the host; every byte the
// modem sends is queued with the time it leaves the wire.
#include "linesim.h"

#include <gsm.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <sstream>

#include "sim_internal.h"

namespace linesim {

namespace {

constexpr Micros kFrameUs = 20000;           // one GSM frame: 160 samples
constexpr Micros kUsPerSample = 125;         // 8000 samples per second
constexpr Micros kBusyReportUs = kSecond;    // 'b' repeats while the busy tone lasts
constexpr Micros kMaxBacklogUs = 2 * kSecond;  // more queued output than this: frames dropped
constexpr size_t kMaxPlayedFrames = 90000;   // audio kept for the played WAV (30 minutes)
constexpr int kRequestFrames = 4;            // 80 ms of 500 Hz make a request
constexpr Micros kDefaultDialDelay = 45 * kSecond;
constexpr uint8_t DLE = 0x10, ETX = 0x03, CR = 0x0D, LF = 0x0A;

// Command text as it goes into the transcript: printable ASCII as is, others as \xNN.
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

std::string keyName(int code) {
  for (const KeyName& k : kKeyNames)
    if (k.code == code) return k.name;
  if (code > 32 && code < 127) return std::string(1, static_cast<char>(code));
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", code);
  return b;
}

std::string callerText(const AonReplyParams& p) {
  return p.number.substr(0, 3) + "-" + p.number.substr(3, 2) + "-" + p.number.substr(5, 2) + ":" +
         std::to_string(p.category);
}

// Line noise: a fixed pseudo-random value per sample, so that frames cut anywhere
// render the same audio.
double noiseAt(uint64_t n) {
  uint64_t z = n + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  double sum = 0;
  for (int i = 0; i < 4; ++i) sum += static_cast<double>((z >> (16 * i)) & 0xFFFF) / 65535.0;
  return (sum - 2.0) * 1.7320508;  // unit variance
}

// Share of a block's energy at 500 Hz (Goertzel at bin 10 of 160), 0..1.
double share500(const int16_t* x, double* rms) {
  const double coeff = 2.0 * std::cos(2.0 * 3.14159265358979323846 * 500.0 / 8000.0);
  double s1 = 0, s2 = 0, energy = 0;
  for (int i = 0; i < 160; ++i) {
    double s0 = x[i] + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += static_cast<double>(x[i]) * x[i];
  }
  double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  *rms = std::sqrt(energy / 160.0);
  return energy > 0 ? 2.0 * power / (160.0 * energy) : 0.0;
}

}  // namespace

struct LineSim::Impl {
  Scenario sc;

  // Wire and record.
  double byteUs = 10e6 / 115200.0;
  struct OutByte {
    double at;
    uint8_t b;
  };
  std::deque<OutByte> out;
  double lastOutAt = 0;
  std::string transcript;

  // Modem settings.
  bool echo = true, quiet = false, verbose = true;
  int dtrMode = 0;   // &D
  int voiceClass = 0;
  int lineSelect = 0;  // #VLS
  std::array<int, 100> sreg{};
  bool dtrHigh = false;

  // Command input.
  std::deque<std::pair<Micros, uint8_t>> input;
  Micros busyUntil = 0;  // a tone is playing; commands wait for it
  std::string line;
  bool lineOverflow = false;
  int muteLeft = 0;
  std::vector<int> ruleLeft;

  enum class Mode { Command, Vrx, Vtx } mode = Mode::Command;

  // Voice reception.
  gsm enc = nullptr;
  Micros vrxStart = 0, nextFrameAt = kNever, vrxCutAt = kNever;
  uint64_t vrxFrames = 0, vrxDropped = 0;
  bool vrxGot03 = false, vrxStalled = false;

  // Voice transmission.
  gsm dec = nullptr;
  bool vtxDle = false;
  std::array<uint8_t, 38> fbuf{};
  int ffill = 0;
  uint64_t vtxFrames = 0, vtxBroken = 0, vtxSkipped = 0;
  Micros playCursor = 0;
  int reqRun = 0;
  Micros reqRunEnd = 0;
  std::vector<Micros> playedTimes;
  struct PlayedFrame {
    Micros playAt;
    std::array<int16_t, 160> s;
  };
  std::vector<PlayedFrame> played;
  struct ToneSpan {
    Micros at, len;
    int f1, f2;  // Hz; 0 = none
  };
  std::vector<ToneSpan> playedTones;  // #VTS tones, also part of what the far end heard

  // Calls.
  struct Pending {
    Micros at;
    const IncomingCall* def;
  };
  std::vector<Pending> pending;            // calls still to ring, in time order
  std::deque<IncomingCall> manualDefs;     // calls rung by hand (stable addresses)
  IncomingCall manualNext;                 // number and category for the next manual call
  struct Ringing {
    bool active = false;
    const IncomingCall* def = nullptr;
    int id = 0, count = 0;
    Micros nextRing = kNever, giveUpAt = kNever;
  } ring;
  int callCounter = 0;
  bool offHook = false;
  struct Connected {
    int id = 0;
    const CallScript* script = nullptr;
    const IncomingCall* in = nullptr;   // the exchange's reply settings (incoming calls)
    Micros answeredAt = 0, hangupAt = kNever, nextBusy = kNever;
    size_t nextCode = 0;
    bool gone = false;                  // the far end has hung up
  } conn;
  std::deque<TimedCode> extraCodes;     // codes sent by hand, absolute times

  // The exchange's reply.
  bool aonOn = false;
  uint64_t aonStartSample = 0;
  std::vector<int16_t> aon;

  // Dialling.
  bool dialing = false;
  Micros dialResultAt = kNever;
  const DialRule* dialRule = nullptr;
  std::vector<std::pair<std::string, int>> dialCounts;
  DialRule defaultDial;

  size_t nextKey = 0;

  Impl() {
    defaultDial.number = "*";
    defaultDial.delay = kDefaultDialDelay;
    defaultDial.word = "NO ANSWER";
    manualNext.rings = 20;
  }
  ~Impl() {
    if (enc) gsm_destroy(enc);
    if (dec) gsm_destroy(dec);
  }

  void init() {
    muteLeft = sc.muteFirst;
    for (const CommandRule& r : sc.rules) ruleLeft.push_back(r.count);
    for (const IncomingCall& c : sc.calls) pending.push_back({c.at, &c});
    resetSettings();
  }

  void resetSettings() {
    echo = true;
    quiet = false;
    verbose = true;
    dtrMode = 0;
    voiceClass = 0;
    sreg.fill(0);
    sreg[2] = 43;
    sreg[3] = 13;
    sreg[4] = 10;
    sreg[5] = 8;
    sreg[7] = 60;
  }

  // ---- record ----
  void log(Micros t, const char* fmt, ...) __attribute__((format(printf, 3, 4))) {
    char msg[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    char head[32];
    std::snprintf(head, sizeof head, "%08.3f ", static_cast<double>(t) / 1e6);
    transcript += head;
    transcript += msg;
    transcript += '\n';
  }

  // ---- output ----
  void emit(const uint8_t* p, size_t n, Micros t) {
    double at = std::max(static_cast<double>(t), lastOutAt);
    for (size_t i = 0; i < n; ++i) {
      at += byteUs;
      out.push_back({at, p[i]});
    }
    lastOutAt = at;
  }
  void emit(const std::string& s, Micros t) {
    emit(reinterpret_cast<const uint8_t*>(s.data()), s.size(), t);
  }

  void result(const std::string& word, Micros t) {
    if (quiet) {
      log(t, "result %s (quiet, not sent)", word.c_str());
      return;
    }
    log(t, "result %s", word.c_str());
    if (verbose) {
      emit("\r\n" + word + "\r\n", t);
      return;
    }
    static const struct { const char* word; const char* code; } kCodes[] = {
        {"OK", "0"}, {"CONNECT", "1"}, {"RING", "2"}, {"NO CARRIER", "3"}, {"ERROR", "4"},
        {"NO DIAL TONE", "6"}, {"BUSY", "7"}, {"NO ANSWER", "8"}};
    for (const auto& c : kCodes)
      if (word == c.word) {
        emit(std::string(c.code) + "\r", t);
        return;
      }
    emit(word + "\r", t);
  }

  void info(const std::string& text, Micros t) {
    if (quiet) return;
    emit(verbose ? "\r\n" + text + "\r\n" : text + "\r\n", t);
  }

  void code(char c, Micros t) {
    const uint8_t b[2] = {DLE, static_cast<uint8_t>(c)};
    emit(b, 2, t);
    log(t, "%s %c", (c == 'b' || c == 'q' || c == 's') ? "code" : "dtmf", c);
  }

  // ---- line audio ----
  double callerSample(uint64_t n) const {
    if (!conn.script) return 0;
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

  void renderBlock(uint64_t first, int16_t* x) const {
    for (int i = 0; i < 160; ++i) {
      uint64_t n = first + static_cast<uint64_t>(i);
      double v = offHook ? callerSample(n) : 0.0;
      if (aonOn && n >= aonStartSample && n - aonStartSample < aon.size()) v += aon[n - aonStartSample];
      x[i] = static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
    }
  }

  // ---- events ----
  enum Kind { None, Input, Frame, Cut, Ring, PendingCall, Dial, Hangup, Busy, Code, Extra, Key };

  std::pair<Micros, Kind> nextInternal() const {
    Micros best = kNever;
    Kind kind = None;
    auto consider = [&](Micros t, Kind k) {
      if (t < best) best = t, kind = k;
    };
    if (!input.empty()) consider(std::max(input.front().first, busyUntil), Input);
    if (mode == Mode::Vrx && !vrxStalled) {
      consider(nextFrameAt, Frame);
      consider(vrxCutAt, Cut);
    }
    if (ring.active) consider(std::min(ring.nextRing, ring.giveUpAt), Ring);
    if (!pending.empty()) consider(pending.front().at, PendingCall);
    if (dialing) consider(dialResultAt, Dial);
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

  void runTo(Micros now) {
    for (int guard = 0; guard < 10000000; ++guard) {
      auto [t, kind] = nextInternal();
      if (kind == None || t > now) return;
      handle(kind, t);
    }
  }

  void handle(Kind kind, Micros t) {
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
      case PendingCall:
        startRinging(t);
        break;
      case Dial:
        dialResult(t);
        break;
      case Hangup:
        log(t, "call %d: the far end hangs up", conn.id);
        conn.gone = true;
        conn.nextBusy = t;  // the busy reports carry on from here
        break;
      case Busy:
        code('b', t);
        conn.nextBusy = t + kBusyReportUs;
        break;
      case Code:
        code(conn.script->codes[conn.nextCode++].code, t);
        break;
      case Extra: {
        TimedCode c = extraCodes.front();
        extraCodes.pop_front();
        if (offHook) code(c.code, t);
        break;
      }
      case Key:
        log(t, "key %s", keyName(sc.keys[nextKey].code).c_str());
        ++nextKey;
        break;
      case None:
        break;
    }
  }

  // ---- rings ----
  void startRinging(Micros t) {
    Pending p = pending.front();
    pending.erase(pending.begin());
    if (ring.active || offHook || dialing) {
      // The line is taken: the caller tries again a moment later.
      insertPending({t + kSecond, p.def});
      return;
    }
    if (p.def->repeat) insertPending({t + p.def->repeat, p.def});
    ring = Ringing();
    ring.active = true;
    ring.def = p.def;
    ring.id = ++callCounter;
    ring.nextRing = t;
    log(t, "call %d: %s rings", ring.id,
        p.def->aonReply ? callerText(p.def->aon).c_str() : "a caller without number");
  }

  void insertPending(Pending p) {
    auto it = std::upper_bound(pending.begin(), pending.end(), p,
                               [](const Pending& a, const Pending& b) { return a.at < b.at; });
    pending.insert(it, p);
  }

  void ringEvent(Micros t) {
    if (t >= ring.giveUpAt) {
      log(t, "call %d: the caller gives up after %d rings", ring.id, ring.count);
      ring.active = false;
      return;
    }
    if (offHook || dialing || mode != Mode::Command) {
      ring.nextRing = t + kSecond;
      return;
    }
    ++ring.count;
    log(t, "ring %d of call %d", ring.count, ring.id);
    result("RING", t);
    if (ring.count >= ring.def->rings) {
      ring.nextRing = kNever;
      ring.giveUpAt = t + ring.def->ringInterval;
    } else {
      ring.nextRing = t + ring.def->ringInterval;
    }
  }

  // ---- hook ----
  void goOffHook(Micros t) {
    if (offHook) return;
    offHook = true;
    conn = Connected();
    if (ring.active) {
      conn.id = ring.id;
      conn.in = ring.def;
      conn.script = &ring.def->script;
      conn.answeredAt = t;
      conn.hangupAt = ring.def->script.hangupAt == kNever ? kNever : t + ring.def->script.hangupAt;
      ring.active = false;
      log(t, "call %d: answered", conn.id);
    } else {
      log(t, "off-hook (no call on the line)");
    }
  }

  void goOnHook(Micros t) {
    if (dialing) {
      dialing = false;
      log(t, "dialling abandoned");
    }
    if (!offHook) return;
    offHook = false;
    aonOn = false;
    if (lineSelect) log(t, "speakerphone off");
    lineSelect = 0;
    if (conn.id) log(t, "call %d: on-hook", conn.id);
    else log(t, "on-hook");
    conn = Connected();
  }

  // ---- the exchange ----
  // A 500 Hz request that ended at `end`, noticed at `now`.
  void request(Micros end, Micros now, const char* how) {
    log(now, "500 Hz request (%s) ending at %.3f", how, static_cast<double>(end) / 1e6);
    if (!offHook || !conn.in) {
      log(now, "no exchange reply: no incoming call is up");
      return;
    }
    if (!conn.in->aonReply) {
      log(now, "no exchange reply (scenario)");
      return;
    }
    if (aonOn) return;  // already answering
    Micros start = end + conn.in->aonDelay;
    aonOn = true;
    aonStartSample = start / kUsPerSample;
    aon = synthesizeAonReply(conn.in->aon, static_cast<double>(conn.in->aonLength) / 1000.0);
    log(now, "exchange reply %s from %.3f", callerText(conn.in->aon).c_str(), static_cast<double>(start) / 1e6);
  }

  // ---- voice reception ----
  void sendFrame(Micros t, bool cut) {
    int16_t x[160];
    uint64_t first = (t - kFrameUs) / kUsPerSample;
    renderBlock(first, x);
    gsm_byte g[33];
    gsm_encode(enc, x, g);
    std::vector<uint8_t> bytes;
    if (!sc.vrxBare) bytes.insert(bytes.end(), {0xFE, 0xFE});
    for (uint8_t b : g) {
      if (b == DLE) bytes.push_back(DLE);
      bytes.push_back(b);
    }
    if (!sc.vrxBare) bytes.insert(bytes.end(), {0x00, 0xA5, 0xA5});
    if (cut) {
      emit(bytes.data(), bytes.size() / 2, t);
      vrxStalled = true;
      log(t, "voice data stops in the middle of frame %llu (scenario)",
          static_cast<unsigned long long>(vrxFrames + 1));
      return;
    }
    nextFrameAt = t + kFrameUs;
    if (lastOutAt - static_cast<double>(t) > kMaxBacklogUs) {
      ++vrxDropped;  // the line is too slow for the voice data: the modem drops frames
      return;
    }
    emit(bytes.data(), bytes.size(), t);
    ++vrxFrames;
  }

  void startVrx(Micros t) {
    mode = Mode::Vrx;
    vrxStart = t;
    nextFrameAt = t + kFrameUs;
    vrxCutAt = sc.vrxCutAfter == kNever ? kNever : t + sc.vrxCutAfter;
    vrxFrames = vrxDropped = 0;
    vrxGot03 = vrxStalled = false;
    if (!enc) enc = gsm_create();
    log(t, "voice reception starts");
  }

  void endVrx(Micros t, bool close) {
    mode = Mode::Command;
    if (enc) gsm_destroy(enc);
    enc = nullptr;
    log(t, "voice reception ends: %llu frames sent%s", static_cast<unsigned long long>(vrxFrames),
        vrxDropped ? " (some dropped: the line is too slow)" : "");
    if (aonOn) {
      aonOn = false;
      log(t, "exchange reply ends");
    }
    if (!close) return;
    if (sc.vrxNoClose) {
      log(t, "voice data left open (scenario)");
      return;
    }
    const uint8_t end[2] = {DLE, ETX};
    emit(end, 2, t);
    result("VCON", t);
  }

  // ---- voice transmission ----
  void startVtx(Micros t) {
    mode = Mode::Vtx;
    vtxDle = false;
    ffill = 0;
    vtxFrames = vtxBroken = vtxSkipped = 0;
    playCursor = t;
    reqRun = 0;
    if (!dec) dec = gsm_create();
    log(t, "voice transmission starts");
  }

  void endRequestRun(Micros now) {
    if (reqRun >= kRequestFrames) request(reqRunEnd, now, "voice frames");
    reqRun = 0;
  }

  void endVtx(Micros t, bool answer) {
    endRequestRun(t);
    mode = Mode::Command;
    if (dec) gsm_destroy(dec);
    dec = nullptr;
    double span = 0;
    if (vtxFrames > 1)
      span = static_cast<double>(playedTimes.back() - playedTimes[playedTimes.size() - vtxFrames]) / 1e6;
    log(t, "voice transmission ends: %llu frames played%s, arriving over %.3f s",
        static_cast<unsigned long long>(vtxFrames), vtxBroken ? " (some broken)" : "", span);
    if (vtxSkipped)
      log(t, "%llu bytes outside frames skipped", static_cast<unsigned long long>(vtxSkipped));
    if (answer) result("VCON", t);
  }

  void vtxData(uint8_t b, Micros t) {
    // Frames: FE FE, 33 bytes, 00, A5 A5. Bytes outside a frame are skipped until FE FE.
    if (ffill < 2 && b != 0xFE) {
      ffill = 0;
      ++vtxSkipped;
      return;
    }
    fbuf[static_cast<size_t>(ffill++)] = b;
    if (ffill < 38) return;
    ffill = 0;
    if (fbuf[36] != 0xA5 || fbuf[37] != 0xA5) {
      ++vtxBroken;
      return;
    }
    ++vtxFrames;
    playedTimes.push_back(t);
    PlayedFrame f;
    f.playAt = std::max(t, playCursor);
    playCursor = f.playAt + kFrameUs;
    if (gsm_decode(dec, fbuf.data() + 2, f.s.data()) != 0) {
      ++vtxBroken;
      f.s.fill(0);
    }
    if (played.size() < kMaxPlayedFrames) played.push_back(f);
    double rms;
    if (share500(f.s.data(), &rms) > 0.6 && rms > 1000) {
      ++reqRun;
      reqRunEnd = f.playAt + kFrameUs;
    } else {
      endRequestRun(t);
    }
  }

  // ---- host bytes ----
  void hostByte(uint8_t b, Micros t) {
    switch (mode) {
      case Mode::Vrx:
        if (b == CR || (b == 0x18 && vrxGot03)) endVrx(t, true);
        else vrxGot03 = b == ETX;
        return;
      case Mode::Vtx:
        if (vtxDle) {
          vtxDle = false;
          if (b == DLE) vtxData(b, t);
          else if (b == ETX) endVtx(t, true);
          // any other shielded byte from the host means nothing here
        } else if (b == DLE) {
          vtxDle = true;
        } else {
          vtxData(b, t);
        }
        return;
      case Mode::Command:
        break;
    }
    if (dialing) {
      // Any byte during call progress abandons the call, as on a real modem.
      log(t, "dialling abandoned by a byte from the host");
      dialing = false;
      offHook = false;
      result("NO CARRIER", t);
      return;
    }
    if (echo && muteLeft == 0) emit(&b, 1, t);
    if (b == CR) {
      std::string l;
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
      lineOverflow = true;
    }
  }

  // ---- the AT interpreter ----
  struct Run {
    std::string s;        // the command line in upper case, without "AT"
    size_t i = 0;
    Micros t = 0;         // advances while tones play
    std::string word;     // final result other than OK ("" = OK)
    bool noResult = false;  // the result comes later (dialling)
    bool done = false;    // the rest of the line is not looked at
    enum { None, Vrx, Vtx } start = None;
    char peek() const { return i < s.size() ? s[i] : '\0'; }
  };

  using Handler = int (*)(Impl&, Run&);
  struct Command {
    const char* name;
    Handler fn;
  };

  static bool number(Run& r, int* v, int maxDigits = 3) {
    int n = 0, digits = 0;
    while (std::isdigit(static_cast<unsigned char>(r.peek())) && digits < maxDigits) {
      n = n * 10 + (r.peek() - '0');
      ++r.i, ++digits;
    }
    *v = n;
    return digits > 0;
  }

  static int flag(Run& r, bool* f) {
    int v = 0;
    number(r, &v);
    if (v > 1) return -1;
    *f = v != 0;
    return 0;
  }

  static int cmdEcho(Impl& m, Run& r) { return flag(r, &m.echo); }
  static int cmdQuiet(Impl& m, Run& r) { return flag(r, &m.quiet); }
  static int cmdVerbose(Impl& m, Run& r) { return flag(r, &m.verbose); }
  static int cmdNumber(Impl&, Run& r) {
    int v;
    number(r, &v);
    return v > 255 ? -1 : 0;
  }
  static int cmdNone(Impl&, Run&) { return 0; }

  static int cmdReset(Impl& m, Run& r) {
    int v;
    number(r, &v);
    m.goOnHook(r.t);
    m.resetSettings();
    m.log(r.t, "modem reset");
    return 0;
  }

  static int cmdDtr(Impl& m, Run& r) {
    int v = 0;
    number(r, &v);
    if (v > 3) return -1;
    m.dtrMode = v;
    return 0;
  }

  static int cmdHook(Impl& m, Run& r) {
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
      return m.tones(r, "answer command");
    }
    return 0;
  }

  static int cmdAnswer(Impl& m, Run& r) {
    m.goOffHook(r.t);
    r.word = m.voiceClass == 8 ? "VCON" : "NO CARRIER";
    if (m.voiceClass != 8) m.goOnHook(r.t);
    r.done = true;
    return 0;
  }

  static int cmdDial(Impl& m, Run& r) {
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

  static int cmdSreg(Impl& m, Run& r) {
    int n;
    if (!number(r, &n) || n >= static_cast<int>(m.sreg.size())) return -1;
    if (r.peek() == '=') {
      ++r.i;
      int v;
      if (!number(r, &v) || v > 255) return -1;
      m.sreg[static_cast<size_t>(n)] = v;
    } else if (r.peek() == '?') {
      ++r.i;
      char b[8];
      std::snprintf(b, sizeof b, "%03d", m.sreg[static_cast<size_t>(n)]);
      m.info(b, r.t);
    }
    return 0;
  }

  static int cmdInfo(Impl& m, Run& r) {
    int v;
    number(r, &v);
    m.info(v == 0 ? "5601" : "LINESIM VOICE MODEM", r.t);
    return 0;
  }

  // =n, ? and =? forms of a numeric setting among the allowed values.
  static int setting(Impl& m, Run& r, int* value, std::initializer_list<int> allowed, const char* range) {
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
    if (std::find(allowed.begin(), allowed.end(), v) == allowed.end()) return -1;
    *value = v;
    return 0;
  }

  static int cmdClass(Impl& m, Run& r) { return setting(m, r, &m.voiceClass, {0, 1, 2, 8}, "0,1,2,8"); }

  static int cmdLine(Impl& m, Run& r) {
    int before = m.lineSelect;
    if (setting(m, r, &m.lineSelect, {0, 1, 2, 3, 4, 5, 6, 7}, "0-7") != 0) return -1;
    if (m.lineSelect == 6 && before != 6) m.log(r.t, "speakerphone on");
    if (m.lineSelect != 6 && before == 6) m.log(r.t, "speakerphone off");
    return 0;
  }

  static int cmdVoiceSetting(Impl& m, Run& r) {
    if (r.peek() == '?') {
      ++r.i;
      m.info("0", r.t);
      return 0;
    }
    if (r.peek() != '=') return 0;
    ++r.i;
    if (r.peek() == '?') {
      ++r.i;
      m.info("0-255", r.t);
      return 0;
    }
    while (std::isdigit(static_cast<unsigned char>(r.peek())) || r.peek() == ',' || r.peek() == '.') ++r.i;
    return 0;
  }

  static int cmdVrx(Impl& m, Run& r) {
    if (m.voiceClass != 8) return -1;
    r.word = "CONNECT";
    r.start = Run::Vrx;
    r.done = true;
    return 0;
  }

  static int cmdVtx(Impl& m, Run& r) {
    if (m.voiceClass != 8) return -1;
    r.word = "CONNECT";
    r.start = Run::Vtx;
    r.done = true;
    return 0;
  }

  static int cmdTone(Impl& m, Run& r) {
    if (m.voiceClass != 8 || r.peek() != '=') return -1;
    ++r.i;
    return m.tones(r, "tone command");
  }

  void keepTone(Micros at, Micros len, int f1, int f2) {
    if (len && playedTones.size() < kMaxPlayedFrames) playedTones.push_back({at, len, f1, f2});
  }

  // Tone groups [f1,f2,d] (d in tenths of a second) and DTMF keys, separated by commas.
  // The modem answers once they have played, so the line's clock moves on.
  int tones(Run& r, const char* how) {
    bool any = false;
    for (;;) {
      char c = r.peek();
      if (c == '[') {
        ++r.i;
        int v[3] = {0, 0, 5};
        int count = 0;
        for (; count < 3; ++count) {
          if (!number(r, &v[count], 4)) return -1;
          if (r.peek() == ',') {
            ++r.i;
            continue;
          }
          break;
        }
        if (r.peek() != ']' || count < 1 || v[0] > 3999 || v[1] > 3999 || v[2] > 255) return -1;
        ++r.i;
        Micros len = static_cast<Micros>(v[2]) * 100000;
        log(r.t, "tone %d+%d Hz for %.1f s", v[0], v[1], v[2] / 10.0);
        keepTone(r.t, len, v[0], v[1]);
        r.t += len;
        auto near500 = [](int f) { return f >= 480 && f <= 520; };
        if (len >= 100000 && (near500(v[0]) || v[0] == 0) && (near500(v[1]) || v[1] == 0) &&
            (v[0] || v[1]))
          request(r.t, r.t, how);
      } else if (c && std::strchr("0123456789*#ABCD", c)) {
        ++r.i;
        log(r.t, "DTMF tone %c", c);
        static const char kKeys[] = "123A456B789C*0#D";
        static const int kRows[] = {697, 770, 852, 941}, kCols[] = {1209, 1336, 1477, 1633};
        int k = static_cast<int>(std::strchr(kKeys, c) - kKeys);
        keepTone(r.t, 100000, kRows[k / 4], kCols[k % 4]);
        r.t += 100000;
      } else {
        return any ? 0 : -1;
      }
      any = true;
      if (r.peek() != ',') return 0;
      ++r.i;
    }
  }

  static constexpr Command kCommands[] = {
      {"E", cmdEcho},       {"Q", cmdQuiet},     {"V", cmdVerbose},   {"Z", cmdReset},
      {"H", cmdHook},       {"A", cmdAnswer},    {"D", cmdDial},      {"S", cmdSreg},
      {"I", cmdInfo},       {"X", cmdNumber},    {"L", cmdNumber},    {"M", cmdNumber},
      {"B", cmdNumber},     {"C", cmdNumber},    {"N", cmdNumber},    {"W", cmdNumber},
      {"Y", cmdNumber},     {"P", cmdNone},      {"T", cmdNone},      {"&D", cmdDtr},
      {"&F", cmdReset},     {"&C", cmdNumber},   {"&K", cmdNumber},   {"&H", cmdNumber},
      {"&R", cmdNumber},    {"&S", cmdNumber},   {"&W", cmdNumber},   {"&N", cmdNumber},
      {"&B", cmdNumber},    {"&I", cmdNumber},   {"&M", cmdNumber},   {"&A", cmdNumber},
      {"#CLS", cmdClass},   {"#VRX", cmdVrx},    {"#VTX", cmdVtx},    {"#VTS", cmdTone},
      {"#VLS", cmdLine},    {"#VSP", cmdVoiceSetting}, {"#VSD", cmdVoiceSetting},
      {"#VSS", cmdVoiceSetting}, {"#VBS", cmdVoiceSetting}, {"#VSR", cmdVoiceSetting},
      {"#VGT", cmdVoiceSetting}, {"#VGR", cmdVoiceSetting}, {"#VBT", cmdVoiceSetting},
      {"#VCI", cmdVoiceSetting}, {"#BDR", cmdVoiceSetting}, {"#VTD", cmdVoiceSetting},
      {"#VSM", cmdVoiceSetting}, {"#CID", cmdVoiceSetting},
  };

  void runLine(const std::string& raw, bool overflow, Micros t) {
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
      } else if (name == "#") {
        while (std::isalpha(static_cast<unsigned char>(r.peek()))) name += r.s[r.i++];
      }
      const Command* cmd = nullptr;
      for (const Command& c : kCommands)
        if (name == c.name) cmd = &c;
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

  // ---- dialling ----
  void dial(const std::string& number, Micros t) {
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
    dialResultAt = chosen->word.empty() ? kNever : t + chosen->delay;
    log(t, "dialling %s: %s%s", number.c_str(), chosen->word.empty() ? "no word ever" : chosen->word.c_str(),
        chosen->word.empty() ? "" : " follows");
  }

  void dialResult(Micros t) {
    dialing = false;
    const DialRule* d = dialRule;
    result(d->word, t);
    if (d->word == "VCON") {
      offHook = true;
      conn = Connected();
      conn.id = ++callCounter;
      conn.script = &d->script;
      conn.answeredAt = t;
      conn.hangupAt = d->script.hangupAt == kNever ? kNever : t + d->script.hangupAt;
      log(t, "call %d: the called party answers", conn.id);
    }
  }

  // ---- DTR ----
  void dtr(bool raised, Micros t) {
    if (raised == dtrHigh) return;
    dtrHigh = raised;
    log(t, "DTR %s", raised ? "raised" : "dropped");
    if (raised || dtrMode == 0) return;
    // &D1 and &D2: the call and any voice operation end; &D3 also resets.
    if (mode == Mode::Vrx) endVrx(t, false);
    if (mode == Mode::Vtx) endVtx(t, false);
    goOnHook(t);
    line.clear();
    if (dtrMode == 3) resetSettings();
  }

  // ---- by hand ----
  int control(const std::string& text, Micros now, std::string* reply) {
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
    if (cmd == "noaon") {
      manualNext.aonReply = !manualNext.aonReply;
      *reply = manualNext.aonReply ? "the exchange answers requests" : "the exchange does not answer";
      return 0;
    }
    if (cmd == "help") {
      *reply =
          "ring                 an incoming call rings now\n"
          "hangup               the caller gives up or hangs up\n"
          "dtmf KEYS            the caller keys DTMF (0-9 * # A-D)\n"
          "number NNNNNNN [C]   number and category of the next caller\n"
          "noaon                the exchange does (not) answer the next request\n"
          "busy, quiet          the modem reports a busy tone or quiet line\n"
          "quit                 end the simulator";
      return 0;
    }
    if (cmd == "quit" || cmd == "exit") return 1;
    *reply = "unknown command (help lists them)";
    return -1;
  }

  bool writeWav(const std::string& path) const {
    uint64_t total = 0;
    for (const PlayedFrame& f : played) total = std::max<uint64_t>(total, (f.playAt + kFrameUs) / kUsPerSample);
    for (const ToneSpan& t : playedTones) total = std::max<uint64_t>(total, (t.at + t.len) / kUsPerSample);
    std::vector<int16_t> s(total, 0);
    for (const PlayedFrame& f : played) {
      uint64_t at = f.playAt / kUsPerSample;
      std::copy(f.s.begin(), f.s.end(), s.begin() + static_cast<long>(at));
    }
    // Tones at -10 dB each, as the modem's tone generator sends them.
    for (const ToneSpan& t : playedTones)
      for (uint64_t n = t.at / kUsPerSample; n < (t.at + t.len) / kUsPerSample; ++n) {
        double x = static_cast<double>(n) / 8000.0, v = 0;
        for (int f : {t.f1, t.f2})
          if (f > 0) v += 10362.0 * std::sin(2 * 3.14159265358979323846 * f * x);
        s[n] = static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
      }
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) return false;
    uint32_t data = static_cast<uint32_t>(s.size() * 2);
    uint8_t h[44];
    auto put32 = [&](int o, uint32_t v) {
      for (int i = 0; i < 4; ++i) h[o + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    auto put16 = [&](int o, uint32_t v) {
      h[o] = static_cast<uint8_t>(v);
      h[o + 1] = static_cast<uint8_t>(v >> 8);
    };
    std::memcpy(h, "RIFF", 4);
    put32(4, 36 + data);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, 8000);
    put32(28, 16000);
    put16(32, 2);
    put16(34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(40, data);
    bool ok = std::fwrite(h, 1, 44, fp) == 44;
    for (int16_t v : s) {
      uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8)};
      ok = ok && std::fwrite(b, 1, 2, fp) == 2;
    }
    return std::fclose(fp) == 0 && ok;
  }
};

// ---- the public face ----

LineSim::LineSim(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LineSim::~LineSim() = default;

static std::unique_ptr<LineSim::Impl> build(const std::string& text, const std::string& dir,
                                            std::string* error) {
  auto impl = std::make_unique<LineSim::Impl>();
  std::string why;
  if (parseScenario(text, dir, &impl->sc, &why) != 0) {
    if (error) *error = why;
    return nullptr;
  }
  impl->init();
  return impl;
}

std::unique_ptr<LineSim> LineSim::load(const std::string& path, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    if (error) *error = path + ": cannot open";
    return nullptr;
  }
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    if (error) *error = path + ": cannot read";
    return nullptr;
  }
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
  std::string why;
  auto impl = build(text, dir, &why);
  if (!impl) {
    if (error) *error = path + ": " + why;
    return nullptr;
  }
  return std::unique_ptr<LineSim>(new LineSim(std::move(impl)));
}

std::unique_ptr<LineSim> LineSim::fromText(const std::string& text, std::string* error) {
  auto impl = build(text, ".", error);
  if (!impl) return nullptr;
  return std::unique_ptr<LineSim>(new LineSim(std::move(impl)));
}

void LineSim::fromHost(const uint8_t* data, size_t count, Micros now) {
  impl_->runTo(now);
  for (size_t i = 0; i < count; ++i) impl_->input.push_back({now, data[i]});
  impl_->runTo(now);
}

void LineSim::setDtr(bool raised, Micros now) {
  impl_->runTo(now);
  impl_->dtr(raised, now);
}

void LineSim::setBaud(long baud) {
  if (baud > 0) impl_->byteUs = 10e6 / static_cast<double>(baud);
}

void LineSim::advance(Micros now, std::vector<uint8_t>& out) {
  impl_->runTo(now);
  auto& q = impl_->out;
  while (!q.empty() && q.front().at <= static_cast<double>(now)) {
    out.push_back(q.front().b);
    q.pop_front();
  }
}

Micros LineSim::nextEventTime() const {
  Micros t = impl_->nextInternal().first;
  if (!impl_->out.empty()) t = std::min(t, static_cast<Micros>(std::ceil(impl_->out.front().at)));
  return t;
}

const std::vector<KeyEvent>& LineSim::keys() const { return impl_->sc.keys; }
Micros LineSim::endTime() const { return impl_->sc.end; }
StartClock LineSim::startClock() const { return impl_->sc.start; }
const std::string& LineSim::transcript() const { return impl_->transcript; }

bool LineSim::writeTranscript(const std::string& path) const {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const std::string& t = impl_->transcript;
  bool ok = std::fwrite(t.data(), 1, t.size(), f) == t.size();
  return std::fclose(f) == 0 && ok;
}

bool LineSim::writePlayedWav(const std::string& path) const { return impl_->writeWav(path); }
size_t LineSim::playedFrames() const { return impl_->playedTimes.size(); }
const std::vector<Micros>& LineSim::playedFrameTimes() const { return impl_->playedTimes; }

int LineSim::control(const std::string& command, Micros now, std::string* reply) {
  impl_->runTo(now);
  std::string r;
  int rc = impl_->control(command, now, &r);
  impl_->runTo(now);  // what the command set off now happens now
  if (reply) *reply = r;
  return rc;
}

}  // namespace linesim
