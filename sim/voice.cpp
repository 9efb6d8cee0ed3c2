// The modem's voice modes: reception (the line's audio as GSM frames, or as PCM in the
// V.253 dialect, 20 ms at a time with DLE doubled) and transmission (the host's frames
// or PCM through the modem's transmit buffer to the line), the played audio kept for
// inspection, and the 500 Hz request heard in what is played.
#include <algorithm>
#include <cmath>

#include "model.h"

namespace linesim {

namespace {

constexpr Micros kMaxBacklogUs = 2 * kSecond;  // more queued output than this: frames dropped
constexpr int kRequestFrames = 4;              // 80 ms of 500 Hz make a request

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

// Level of a block in dB below full scale (-200 for digital silence).
double levelDb(const int16_t* x) {
  double energy = 0;
  for (int i = 0; i < 160; ++i) energy += static_cast<double>(x[i]) * x[i];
  double rms = std::sqrt(energy / 160.0);
  return rms > 0 ? 20 * std::log10(rms / 32767.0) : -200;
}

}  // namespace

// ---- voice reception ----

// The bytes of the 20 ms of line audio that end at t, shielded: a GSM voice frame (38
// bytes, or 33 bare) or, in the V.253 dialect, the samples in the selected format.
static std::vector<uint8_t> buildFrame(LineSim::Impl& m, Micros t) {
  int16_t x[160];
  m.renderBlock((t - kFrameUs) / kUsPerSample, x);
  std::vector<uint8_t> raw;
  if (m.v253()) {
    encodePcm(&m.pcmOut, x, 160, &raw);
  } else {
    gsm_byte g[33];
    gsm_encode(m.enc, x, g);
    // The real modem leaves the GSM signature nibble 0, and marks frames of silence.
    if (!m.prof().gsmNibble) g[0] &= 0x0F;
    bool silent = m.prof().silenceFrames && levelDb(x) < m.prof().silenceDb;
    if (!m.sc.vrxBare) raw.insert(raw.end(), 2, silent ? 0xB6 : 0xFE);
    raw.insert(raw.end(), g, g + 33);
    if (!m.sc.vrxBare) raw.insert(raw.end(), {0x00, 0xA5, 0xA5});
  }
  std::vector<uint8_t> bytes;
  for (uint8_t b : raw) {
    if (b == DLE) bytes.push_back(DLE);
    bytes.push_back(b);
  }
  return bytes;
}

void LineSim::Impl::sendFrame(Micros t, bool cut) {
  std::vector<uint8_t> bytes = buildFrame(*this, t);
  if (cut) {
    emit(bytes.data(), bytes.size() / 2, t);
    vrxStalled = true;
    log(t, "voice data stops in the middle of frame %llu (scenario)", static_cast<unsigned long long>(vrxFrames + 1));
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

void LineSim::Impl::startVrx(Micros t) {
  mode = Mode::Vrx;
  vrxStart = t;
  nextFrameAt = t + kFrameUs;
  vrxCutAt = sc.vrxCutAfter == kNever ? kNever : t + sc.vrxCutAfter;
  vrxFrames = vrxDropped = 0;
  vrxGot03 = vrxStalled = vrxDle = false;
  vrxDleRun = 0;
  spuriousAt = prof().spuriousBusy ? t + prof().spuriousBusy : kNever;
  if (v253()) {
    pcmOut = PcmEncoder();
    pcmOut.encoding = encoding();
  } else if (!enc) {
    enc = gsm_create();
  }
  log(t, "voice reception starts");
}

void LineSim::Impl::endVrx(Micros t, bool close) {
  // What the modem still had when it was told to stop comes after the stop.
  std::vector<uint8_t> tail;
  int tailFrames = close && !sc.vrxNoClose && !vrxStalled ? prof().rxTailFrames : 0;
  for (int k = 0; k < tailFrames; ++k) {
    std::vector<uint8_t> f = buildFrame(*this, nextFrameAt + static_cast<Micros>(k) * kFrameUs);
    tail.insert(tail.end(), f.begin(), f.end());
  }
  mode = Mode::Command;
  spuriousAt = kNever;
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
  if (tailFrames) {
    emit(tail.data(), tail.size(), t);
    log(t, "%d more frames sent after the stop", tailFrames);
  }
  const uint8_t end[2] = {DLE, ETX};
  emit(end, 2, t);
  result(v253() ? "OK" : "VCON", t);
}

// ---- voice transmission ----

void LineSim::Impl::startVtx(Micros t) {
  mode = Mode::Vtx;
  vtxDle = false;
  vtxDleRun = 0;
  ffill = inFill = heardFill = 0;
  vtxFrames = vtxBroken = vtxSkipped = vtxSwallowed = vtxDropped = 0;
  tx = Transmit();
  reqRun = 0;
  spuriousAt = prof().spuriousBusy ? t + prof().spuriousBusy : kNever;
  if (v253()) {
    pcmIn = PcmDecoder();
    pcmIn.encoding = encoding();
  } else if (!dec) {
    dec = gsm_create();
  }
  log(t, "voice transmission starts");
}

void LineSim::Impl::endRequestRun(Micros now) {
  if (reqRun >= kRequestFrames) request(reqRunEnd, now, v253() ? "voice data" : "voice frames");
  reqRun = 0;
}

void LineSim::Impl::endVtx(Micros t, bool answer) {
  endRequestRun(t);
  mode = Mode::Command;
  spuriousAt = kNever;
  if (dec) gsm_destroy(dec);
  dec = nullptr;
  double span = vtxFrames > 1 ? static_cast<double>(vtxLast - vtxFirst) / 1e6 : 0;
  log(t, "voice transmission ends: %llu frames played%s, arriving over %.3f s",
      static_cast<unsigned long long>(vtxFrames), vtxBroken ? " (some broken)" : "", span);
  if (vtxSkipped) log(t, "%llu bytes outside frames skipped", static_cast<unsigned long long>(vtxSkipped));
  if (vtxSwallowed)
    log(t, "%llu bytes of voice data taken as flow control (XON/XOFF)", static_cast<unsigned long long>(vtxSwallowed));
  if (vtxDropped)
    log(t, "%llu samples lost: the transmit buffer was full", static_cast<unsigned long long>(vtxDropped));
  if (tx.xoff) emit(&XON, 1, t);  // the host may send commands again
  tx = Transmit();
  if (answer) result(v253() ? "OK" : prof().txEndWord, t);
}

// Whether a modem that wants DLE DLE DLE before ! and ETX ignores this stop, which came
// after `run` DLE bytes in a row.
static bool singleDleIgnored(LineSim::Impl& m, uint8_t b, int run, Micros t) {
  if (!m.prof().stopTriple || run >= 3) return false;
  m.log(t, "DLE %s ignored: this modem stops on DLE DLE DLE %s only", b == ETX ? "ETX" : "!", b == ETX ? "ETX" : "!");
  return true;
}

// Host bytes while a voice mode is on. Reception: the Sportster stops on CR or 0x03
// 0x18, a V.253 modem on DLE ! or DLE ESC. Transmission: data with DLE doubled, DLE ETX
// ends it; V.253 also knows DLE CAN (clear the buffer) and DLE ! (abort).
void LineSim::Impl::hostVoiceByte(uint8_t b, Micros t) {
  if (mode == Mode::Vrx) {
    if (v253()) {
      const int run = vrxDleRun;
      vrxDleRun = b == DLE ? vrxDleRun + 1 : 0;
      if (vrxDle) {
        vrxDle = false;
        if ((b == '!' || b == 0x1B) && !(b == '!' && singleDleIgnored(*this, b, run, t))) endVrx(t, true);
      } else {
        vrxDle = b == DLE;
      }
      return;
    }
    if (b == CR || (b == 0x18 && vrxGot03)) endVrx(t, true);
    else vrxGot03 = b == ETX;
    return;
  }
  const int run = vtxDleRun;
  vtxDleRun = b == DLE ? vtxDleRun + 1 : 0;
  if (!vtxDle && b == DLE) {
    vtxDle = true;
    return;
  }
  bool shielded = vtxDle;
  vtxDle = false;
  if (!shielded || b == DLE) {
    if (v253()) vtxPcm(b, t);
    else vtxFrame(b, t);
    return;
  }
  if ((b == ETX || b == '!') && singleDleIgnored(*this, b, run, t)) return;
  if (b == ETX) {
    // The end of the data: the modem plays what it has buffered, then answers.
    if (!tx.playing && !tx.waiting.empty()) txStartPlaying(t);
    bool drains = prof().txPrefill > 0 || v253();
    Micros until = tx.playing ? std::max(t, tx.playEnd) : t;
    if (!drains || until <= t) {
      endVtx(t, true);
      return;
    }
    tx.endAt = until;
    busyUntil = std::max(busyUntil, until);
    log(t, "end of voice data: %.3f s still to play", static_cast<double>(until - t) / 1e6);
  } else if (v253() && b == 0x18) {
    txClear(t);
  } else if (v253() && b == '!') {
    txClear(t);
    endVtx(t, true);
  }
  // any other shielded byte from the host means nothing here
}

void LineSim::Impl::frameArrived(Micros t) {
  ++vtxFrames;
  ++playedCount;
  if (vtxFrames == 1) vtxFirst = t;
  vtxLast = t;
  if (playedTimes.size() < playedTimesKept) playedTimes.push_back(t);
}

// Frames: FE FE, 33 bytes, 00, A5 A5. Bytes outside a frame are skipped until FE FE.
void LineSim::Impl::vtxFrame(uint8_t b, Micros t) {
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
  frameArrived(t);
  // The real modem's codec does not look at the signature nibble.
  if (!prof().gsmNibble) fbuf[2] = static_cast<uint8_t>((fbuf[2] & 0x0F) | 0xD0);
  std::array<int16_t, 160> s;
  if (gsm_decode(dec, fbuf.data() + 2, s.data()) != 0) {
    ++vtxBroken;
    s.fill(0);
  }
  txTake(s.data(), s.size(), t);
}

void LineSim::Impl::vtxPcm(uint8_t b, Micros t) {
  int16_t s[2];
  int n = decodePcmByte(&pcmIn, b, s);
  for (int i = 0; i < n; ++i)
    if (++inFill == 160) {
      inFill = 0;
      frameArrived(t);
    }
  txTake(s, static_cast<size_t>(n), t);
}

// ---- the transmit buffer ----
// Samples wait until the buffer holds the prefill (0: none), then play one after the
// other from then on; a buffer that runs empty stops playing until it is filled again.

bool LineSim::Impl::txEvents() const { return prof().txPrefill > 0 || v253(); }

size_t LineSim::Impl::txLevel(Micros t) const {
  if (!tx.playing) return tx.waiting.size();
  return tx.playEnd > t ? static_cast<size_t>((tx.playEnd - t) / kUsPerSample) : 0;
}

void LineSim::Impl::txTake(const int16_t* s, size_t n, Micros t) {
  // With no event to stop it (the described modem), a buffer that ran dry stopped then.
  if (tx.playing && tx.playEnd < t) tx.playing = false;
  const size_t capacity = static_cast<size_t>(prof().txCapacity / kUsPerSample);
  size_t level = txLevel(t);
  std::vector<int16_t> kept;
  for (size_t i = 0; i < n; ++i) {
    if (capacity && level >= capacity) {
      ++vtxDropped;
      if (!tx.overrun) {
        tx.overrun = true;
        log(t, "transmit buffer full: voice data lost");
        if (v253()) code('o', t);
      }
      continue;
    }
    tx.overrun = false;
    ++level;
    (tx.playing ? kept : tx.waiting).push_back(s[i]);
  }
  if (!kept.empty()) {
    toLine(tx.playEnd, kept.data(), kept.size(), t);
    tx.playEnd += kept.size() * kUsPerSample;
  }
  if (!tx.playing && tx.waiting.size() * kUsPerSample >= prof().txPrefill && !tx.waiting.empty())
    txStartPlaying(t);
  // With +IFC=...,1 the modem holds the host back in-band when its buffer fills.
  if (v253() && ifcModem == 1 && capacity && !tx.xoff && txLevel(t) >= capacity * 3 / 4) {
    tx.xoff = true;
    emit(&XOFF, 1, t);
    log(t, "flow control: XOFF (the transmit buffer is three quarters full)");
  }
}

void LineSim::Impl::txStartPlaying(Micros t) {
  tx.playing = true;
  tx.playEnd = t;
  if (prof().txPrefill > 0)
    log(t, "playing starts with %.3f s buffered", static_cast<double>(tx.waiting.size()) / 8000.0);
  toLine(t, tx.waiting.data(), tx.waiting.size(), t);
  tx.playEnd += tx.waiting.size() * kUsPerSample;
  tx.waiting.clear();
}

void LineSim::Impl::txEmpty(Micros t) {
  tx.playing = false;
  log(t, "transmit buffer empty: playing stops");
  if (v253()) code('u', t);
}

void LineSim::Impl::txFlowOn(Micros t) {
  tx.xoff = false;
  emit(&XON, 1, t);
  log(t, "flow control: XON");
}

void LineSim::Impl::txClear(Micros t) {
  if (tx.playing && tx.playEnd > t) {
    // What was still to play is not heard after all.
    uint64_t from = t / kUsPerSample, to = tx.playEnd / kUsPerSample;
    playedSilence(&played, from, to - from);
  }
  tx.waiting.clear();
  tx.playing = false;
  log(t, "transmit buffer cleared");
  if (tx.xoff) txFlowOn(t);
}

void LineSim::Impl::txEnd(Micros t) {
  tx.endAt = kNever;
  endVtx(t, true);
}

// Samples handed to the line to be heard from `at` on: kept in the played audio, and
// listened to in 20 ms blocks for the exchange's request tone.
void LineSim::Impl::toLine(Micros at, const int16_t* s, size_t n, Micros now) {
  keepAudio(at, s, n);
  syncStreams(now);
  for (size_t i = 0; i < n; ++i) {
    if (heardFill == 0) heardStart = at + i * kUsPerSample;
    heard[static_cast<size_t>(heardFill++)] = s[i];
    if (heardFill < 160) continue;
    heardFill = 0;
    double rms;
    if (share500(heard.data(), &rms) > 0.6 && rms > 1000) {
      ++reqRun;
      reqRunEnd = heardStart + kFrameUs;
    } else {
      endRequestRun(now);
    }
  }
}

void LineSim::Impl::keepAudio(Micros at, const int16_t* s, size_t n) {
  if (!played.f) {
    std::string why;
    if (!playedOpen(&played, "", &why)) {
      if (!playedNoted) log(at, "played audio not kept: %s", why.c_str());
      playedNoted = true;
      return;
    }
  }
  playedPut(&played, at / kUsPerSample, s, n);
  if (played.full && !playedNoted) {
    playedNoted = true;
    log(at, "played audio reaches the largest size of a WAV file: the rest is not kept");
  }
}

// Tones at -10 dB each, as the modem's tone generator sends them.
void LineSim::Impl::keepTone(Micros at, Micros len, int f1, int f2) {
  int16_t chunk[4096];
  const uint64_t first = at / kUsPerSample, last = (at + len) / kUsPerSample;
  for (uint64_t n0 = first; n0 < last; n0 += 4096) {
    size_t k = static_cast<size_t>(std::min<uint64_t>(4096, last - n0));
    for (size_t i = 0; i < k; ++i) {
      double x = static_cast<double>(n0 + i) / 8000.0, v = 0;
      for (int f : {f1, f2})
        if (f > 0) v += 10362.0 * std::sin(2 * 3.14159265358979323846 * f * x);
      chunk[i] = static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
    }
    keepAudio(n0 * kUsPerSample, chunk, k);
  }
  syncStreams(at);
}

Encoding LineSim::Impl::encoding() const {
  return format < prof().formats.size() ? prof().formats[format].encoding : Encoding::U8;
}

bool LineSim::Impl::hostFlowControl() const {
  return v253() ? ifcHost == 1 : prof().xonXoff && swFlow != 0;
}

}  // namespace linesim
