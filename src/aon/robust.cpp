// The robust reading of the caller-number reply. Each tone completes whole cycles in 80
// samples, so one table row per tone, indexed by the absolute sample position modulo 80,
// serves every 40-sample half; a 10 ms window is the sum of two halves' phasors. How far the
// exchange's tones are off their frequencies is measured from how their phasors turn, and
// each window taken apart into the six tones at the offset frequencies. What stays through
// the reception (a tone, hum) is measured per 100 Hz over the reception and taken out before
// the pairs are weighed. The windows are cut into signals as a whole (the best cut
// by dynamic programming), not one window at a time, because the codec smears every change
// of signal over several windows.
#include "aon/robust.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kestrun {

namespace {

constexpr int kTableSamples = 2 * kRobustHalfSamples;  // 80: the common period of the tones
constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 8000;  // samples a second

// ---- Tables -----------------------------------------------------------------------------

// cos and sin of 2pi*m/80 without the library, so that the tables are built at compile time.
consteval double taylorCos(double x) {
  double term = 1, sum = 1;
  for (int n = 1; n < 40; ++n) {
    term *= -x * x / ((2 * n - 1) * (2 * n));
    sum += term;
  }
  return sum;
}
consteval double cosTurn(int m) {  // cos of m/80 of a turn, m any integer
  m %= kTableSamples;
  if (m < 0) m += kTableSamples;
  if (m > kTableSamples / 2) m -= kTableSamples;  // angle in [-pi, pi]
  return taylorCos(2 * kPi * m / kTableSamples);
}

// Row j: the cosines of the six tones at sample j of the period, their sines, then the same
// of 100..600 Hz, side by side so that one sample updates all 24 sums at once (the tones'
// of the high-passed sample, the others' of the sample).
constexpr int kBinCycles[kRobustBins] = {7, 9, 11, 13, 15, 17, 1, 2, 3, 4, 5, 6};  // cycles in 80 samples
constexpr int kLowBins = kRobustBins - kRobustTones;
struct ToneRows {
  float at[kTableSamples][2 * kRobustBins];
};
consteval ToneRows makeRows() {
  ToneRows rows{};
  for (int j = 0; j < kTableSamples; ++j)
    for (int i = 0; i < kRobustBins; ++i) {
      const int at = i < kRobustTones ? i : 2 * kRobustTones + (i - kRobustTones);
      const int width = i < kRobustTones ? kRobustTones : kLowBins;
      rows.at[j][at] = static_cast<float>(cosTurn(kBinCycles[i] * j));
      rows.at[j][at + width] = static_cast<float>(cosTurn(kBinCycles[i] * j - kTableSamples / 4));
    }
  return rows;
}
constexpr ToneRows kRows = makeRows();

// The same for the spectrum of the rest: 800 Hz to 4 kHz by 100 Hz without the six tones.
constexpr int kSpectrumBins = 28;
struct SpectrumRows {
  int cycles[kSpectrumBins];
  float at[kTableSamples][2 * kSpectrumBins];
};
consteval SpectrumRows makeSpectrumRows() {
  SpectrumRows rows{};
  int b = 0;
  for (int m = 7; m <= kTableSamples / 2; ++m)
    if (m > 17 || (m > 7 && m % 2 == 0)) rows.cycles[b++] = m;
  for (int j = 0; j < kTableSamples; ++j)
    for (int k = 0; k < kSpectrumBins; ++k) {
      rows.at[j][k] = static_cast<float>(cosTurn(rows.cycles[k] * j));
      rows.at[j][kSpectrumBins + k] = static_cast<float>(cosTurn(rows.cycles[k] * j - kTableSamples / 4));
    }
  return rows;
}
constexpr SpectrumRows kSpectrumRows = makeSpectrumRows();
static_assert(kSpectrumRows.cycles[kSpectrumBins - 1] == kTableSamples / 2, "800 Hz to 4 kHz");

// A tone of amplitude A has power (40 A)^2 in its bin and energy 40 A^2 over a window.
constexpr float kPowerPerEnergy = kTableSamples / 2;

// The samples less their mean over 29 samples weighted 1, 2, .. 15, .. 2, 1 (two means over
// 15), against the sample 14 before: at frequency f, 1 - (sin(15 pi f / 8000) / (15 sin(pi f
// / 8000)))^2 of it passes, 3% of 50 Hz, a fourth of 150 Hz, and 95..100% of the tones, which
// their bins take back.
consteval double meanPassed(double hz) {
  constexpr int n = kRobustMeanSamples;
  double c = 0;  // the mean of n samples passes sum cos(pi f (n - 1 - 2m) / 8000) / n of a tone
  for (int m = 0; m < n; ++m) c += taylorCos(kPi * hz * (n - 1 - 2 * m) / 8000.0) / n;
  return 1 - c * c;
}
struct PassedBack {
  float of[kRobustTones];
  constexpr float operator[](int i) const { return of[i]; }
};
consteval PassedBack makePassedBack() {
  PassedBack back{};
  for (int i = 0; i < kRobustTones; ++i) back.of[i] = static_cast<float>(1 / meanPassed(100.0 * kBinCycles[i]));
  return back;
}
constexpr PassedBack kPassedBack = makePassedBack();

void completeHalf(RobustDetector& d) {
  if (d.haveLast && d.count < kRobustMaxWindows) {
    float* phasor = d.phasor[d.count];
    for (int l = 0; l < 2 * kRobustTones; ++l) phasor[l] = (d.lastSums[l] + d.sums[l]) * kPassedBack[l % kRobustTones];
    float low = 0;  // 100..600 Hz
    for (int l = 2 * kRobustTones; l < 2 * kRobustBins; ++l) {
      const float v = d.lastSums[l] + d.sums[l];
      low += v * v;
    }
    float sum = d.lastSum + d.sum;
    float energy = d.lastSquares + d.squares - sum * sum / kTableSamples - low / kPowerPerEnergy;
    d.energy[d.count] = energy > 0 ? energy : 0;
    ++d.count;
  }
  std::memcpy(d.lastSums, d.sums, sizeof d.lastSums);
  d.lastSum = d.sum;
  d.lastSquares = d.squares;
  std::memset(d.sums, 0, sizeof d.sums);
  d.sum = d.squares = 0;
  d.haveLast = true;
  d.halfFill = 0;
}

// ---- Tones off their frequencies ----------------------------------------------------------

// The exchange's clock may be off by a few percent, and all its tones with it. A tone off its
// bin's frequency turns by the same angle from each window to the next, and leaks into the
// bins beside it, at 1.5% by a tenth of its amplitude: beside the weak tone of a pair that
// the codec has made weaker still, as much as a third tone. The reading measures the offset
// from the turn of the tones that hold a good share of their windows, and takes each window
// apart into the six tones at the frequencies so offset.
constexpr float kTurningShare = 0.2f;  // of the windows' energy, in the windows about a turn
constexpr double kMaxOffset = 0.05;    // the turn tells the offset up to 100 Hz at 1700 Hz
constexpr double kTurnTolerance = 0.5;  // radians from the offset's turn, once it is measured

double toneHz(int i) { return 100.0 * kBinCycles[i]; }
// What the high-pass before the tones' bins passes of a tone of hz (meanPassed).
double passedAt(double hz) {
  const double a = kPi * hz / kRate, mean = std::sin(kRobustMeanSamples * a) / (kRobustMeanSamples * std::sin(a));
  return 1 - mean * mean;
}
// How far tone i turns from window to window per unit of offset: 2 pi f 40 / 8000.
double turnRate(int i) { return 2 * kPi * toneHz(i) * kRobustHalfSamples / kRate; }

double toneOffset(const float (*phasor)[2 * kRobustTones], const float* energy, int count) {
  // The turn of each tone from window to window: X(w+1) times the conjugate of X(w),
  // X = cosines - j sines, where it holds its share of the windows from w-1 to w+2. A tone in
  // part of a window turns with the middle of that part, not of the window, so the turns
  // across the start or the end of a signal are left out.
  auto holds = [&](int w, int i) {
    const float c = phasor[w][i], s = phasor[w][kRobustTones + i];
    return c * c + s * s >= kTurningShare * kPowerPerEnergy * energy[w];
  };
  auto turnOf = [&](int w, int i) {
    const double c0 = phasor[w][i], s0 = phasor[w][kRobustTones + i];
    const double c1 = phasor[w + 1][i], s1 = phasor[w + 1][kRobustTones + i];
    return std::complex<double>(c1 * c0 + s1 * s0, c1 * s0 - s1 * c0);
  };
  // A tone of offset e turns by 2 pi f e per 5 ms: the offset that fits the tones' summed
  // turns best, each weighed by how much of it there was. Then once more without the turns
  // far from that offset: a tone that begins again with each signal at its own phase jumps
  // where it goes on from one signal into the next, and so does the codec now and then.
  double offset = 0;
  const double within = std::cos(kTurnTolerance);
  for (int pass = 0; pass < 2; ++pass) {
    std::complex<double> back[kRobustTones];  // the turn of the offset so far, undone
    for (int i = 0; i < kRobustTones; ++i) back[i] = std::polar(1.0, -turnRate(i) * offset);
    std::complex<double> sum[kRobustTones] = {};
    for (int w = 1; w + 2 < count; ++w)
      for (int i = 0; i < kRobustTones; ++i) {
        if (!holds(w - 1, i) || !holds(w, i) || !holds(w + 1, i) || !holds(w + 2, i)) continue;
        const std::complex<double> turn = turnOf(w, i);
        const double along = (turn * back[i]).real();
        if (pass == 1 && (along < 0 || along * along < within * within * std::norm(turn))) continue;
        sum[i] += turn;
      }
    double num = 0, den = 0;
    for (int i = 0; i < kRobustTones; ++i) {
      const double weight = std::abs(sum[i]);
      if (!(weight > 0)) continue;
      num += weight * turnRate(i) * std::arg(sum[i]);
      den += weight * turnRate(i) * turnRate(i);
    }
    if (!(den > 0)) break;
    offset = std::clamp(num / den, -kMaxOffset, kMaxOffset);
  }
  return offset;
}

// The power of each window's tones at the offset frequencies, and the offset. Windows begin
// 40 samples apart, over which the bins' frequencies turn whole turns against each other,
// so bin j of every window holds tone i through the same response M[j][i], the sum of
// exp(j 2 pi (f_i' - f_j) m / 8000) over its 80 samples m (80 for a tone on its bin); the
// tones are M^-1 of the bins.
double tonePowers(const float (*phasor)[2 * kRobustTones], const float* energy, int count,
                  float (*power)[kRobustTones]) {
  const double offset = toneOffset(phasor, energy, count);
  using Complex = std::complex<double>;
  Complex m[kRobustTones][2 * kRobustTones] = {};  // M, then the inverse beside it
  for (int j = 0; j < kRobustTones; ++j) {
    for (int i = 0; i < kRobustTones; ++i) {
      const double a = 2 * kPi * (toneHz(i) * (1 + offset) - toneHz(j)) / kRate;
      const double half = std::sin(a / 2);
      const double gain = std::abs(half) < 1e-12 ? kTableSamples : std::sin(kTableSamples * a / 2) / half;
      // The high-pass before the bins passes the tone at its own frequency; bin j takes back
      // what it passes at the bin's.
      const double passed = passedAt(toneHz(i) * (1 + offset)) * kPassedBack[j];
      m[j][i] = std::polar(passed * gain / kTableSamples, a * (kTableSamples - 1) / 2);
    }
    m[j][kRobustTones + j] = 1;
  }
  for (int col = 0; col < kRobustTones; ++col) {  // Gauss-Jordan; M is near the identity
    int pivot = col;
    for (int r = col + 1; r < kRobustTones; ++r)
      if (std::abs(m[r][col]) > std::abs(m[pivot][col])) pivot = r;
    std::swap(m[col], m[pivot]);
    const Complex inverse = 1.0 / m[col][col];
    for (Complex& v : m[col]) v *= inverse;
    for (int r = 0; r < kRobustTones; ++r) {
      if (r == col) continue;
      const Complex factor = m[r][col];
      for (int k = 0; k < 2 * kRobustTones; ++k) m[r][k] -= factor * m[col][k];
    }
  }
  float re[kRobustTones][kRobustTones], im[kRobustTones][kRobustTones];
  for (int i = 0; i < kRobustTones; ++i)
    for (int j = 0; j < kRobustTones; ++j) {
      re[i][j] = static_cast<float>(m[i][kRobustTones + j].real());
      im[i][j] = static_cast<float>(m[i][kRobustTones + j].imag());
    }
  for (int w = 0; w < count; ++w) {
    const float* c = phasor[w];
    const float* s = phasor[w] + kRobustTones;
    for (int i = 0; i < kRobustTones; ++i) {
      float x = 0, y = 0;  // tone i: the inverse's row i times the bins (c - j s)
      for (int j = 0; j < kRobustTones; ++j) {
        x += re[i][j] * c[j] + im[i][j] * s[j];
        y += im[i][j] * c[j] - re[i][j] * s[j];
      }
      power[w][i] = x * x + y * y;
    }
  }
  return offset;
}

// ---- Symbols ------------------------------------------------------------------------------

constexpr char kNoPair = '?';
constexpr char kSilent = '.';
constexpr char kBreak = '|';  // in the signal list: the end of a stretch of signals

// The twelve signals of the 2-of-6 code and their two tones (indices of 700 + 200*i Hz).
constexpr char kCodeSymbols[] = "0123456789_R";
constexpr int kCodeCount = 12;
constexpr int kCodeLow[kCodeCount] = {3, 0, 0, 1, 0, 1, 2, 0, 1, 2, 2, 3};
constexpr int kCodeHigh[kCodeCount] = {4, 1, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5};

int toneMask(int k) { return (1 << kCodeLow[k]) | (1 << kCodeHigh[k]); }

// The signal of two tones (a mask of two bits), -1 for a pair that is no signal.
int codeOfTones(int mask) {
  for (int k = 0; k < kCodeCount; ++k)
    if (toneMask(k) == mask) return k;
  return -1;
}

// Whether a third tone t makes a signal with either tone of signal k.
bool rivals(int k, int t) {
  return codeOfTones(1 << kCodeLow[k] | 1 << t) >= 0 || codeOfTones(1 << kCodeHigh[k] | 1 << t) >= 0;
}

int codeIndex(char c) {
  for (int k = 0; k < kCodeCount; ++k)
    if (kCodeSymbols[k] == c) return k;
  return -1;
}

// ---- Windows --------------------------------------------------------------------------------

// Below this a window is silence, which ends a stretch of signals: the energy of one tone
// of amplitude 16 (-66 dBFS), 40 * 16^2.
constexpr float kSilenceEnergy = 40.0f * 16 * 16;
// A window that no signal fits better than this is nothing: no pair, or silence.
constexpr float kNothingFit = 0.35f;
// A window whose second best pair fits this close to its best votes for neither: the codec
// smears a change of signal, and a tone off its frequency or weak falls between two pairs.
constexpr float kNearEqual = 0.35f;  // of the best fit
// Nor does a window where a third tone comes this near the weaker tone of its pair.
constexpr float kThirdTone = 0.7f;  // of its amplitude
// The steady sound's share that stays in the measure of what varies: what the steady sound
// does to the codec's output and to the windows' powers varies a little, and a window that
// holds nothing but that little is not a signal.
constexpr float kSteadyKept = 0.05f;

// What the detector heard, or what stands for it.
struct Heard {
  const float (*power)[kRobustTones];
  const float* energy;
  int count;
  const int16_t* samples;  // the windows' audio, or null
  double offset;           // of the tones from their frequencies, as measured
};

// The spectrum of the rest, every 40 ms.
constexpr int kSpectrumEvery = 8;  // windows
constexpr int kMaxSpectra = kRobustMaxWindows / kSpectrumEvery;
// The bins of the rest that hold a steady tone are followed window by window, since the
// codec makes a loud tone's level wander by some dB from frame to frame; the other bins'
// steady part is taken out as it is.
constexpr int kMaxSteadyBins = 4;

// The steady sound of a reception: in each tone, and in the rest from 650 Hz, what is there
// in (nearly) every window that is not silent. A low share of the windows, not the least of
// them, so that noise is not taken for steady sound: a 100 Hz bin of noise is often near 0.
struct Steady {
  float tone[kRobustTones];      // power in each tone's bin
  float rest;                    // energy of the rest's bins not followed
  int bins;                      // the bins followed window by window
  int bin[kMaxSteadyBins];       //   (indices into kSpectrumRows)
  float level[kMaxSteadyBins];   //   and their typical energy
  float total;                   // energy of the steady sound in all
};

// The value that a share of 1/`share` of the values lie below; 0 for none. Reorders them.
float lowShare(float* values, int n, int share) {
  if (n == 0) return 0;
  float* at = values + n / share;
  std::nth_element(values, at, values + n);
  return *at;
}

// A tone is on in up to 8 of the 9 signals of a packet, so its floor is taken from the
// lowest 1/32 of the windows; the rest's bins from the lowest 1/8 of the spectra. A bin of
// the rest holds a steady tone when its floor is at least a fourth of its median (a bin of
// noise: about a fifth of that) and it is no less than 1/50 of the median window's energy.
constexpr int kToneFloorShare = 32;
constexpr int kRestFloorShare = 8;
constexpr float kSteadyBinRatio = 0.25f;
constexpr float kSteadyBinShare = 0.02f;

// The rows of the followed bins alone, side by side (cosines, then sines; unused ones 0).
struct FollowedRows {
  float at[kTableSamples][2 * kMaxSteadyBins];
};

FollowedRows followedRows(const int* bin, int bins) {
  FollowedRows rows = {};
  for (int j = 0; j < kTableSamples; ++j)
    for (int k = 0; k < bins; ++k) {
      rows.at[j][k] = kSpectrumRows.at[j][bin[k]];
      rows.at[j][kMaxSteadyBins + k] = kSpectrumRows.at[j][kSpectrumBins + bin[k]];
    }
  return rows;
}

// The followed bins' phasors over half h of the audio: cosines, then sines.
void halfPhasor(const int16_t* x, int h, const FollowedRows& rows, float (&out)[2 * kMaxSteadyBins]) {
  const int row = (h % 2) * kRobustHalfSamples;
  const int16_t* at = x + h * kRobustHalfSamples;
  float sums[2 * kMaxSteadyBins] = {};
  for (int j = 0; j < kRobustHalfSamples; ++j) {
    const float v = at[j];
    const float* r = rows.at[row + j];
    for (int l = 0; l < 2 * kMaxSteadyBins; ++l) sums[l] += v * r[l];
  }
  std::memcpy(out, sums, sizeof sums);
}

Steady measureSteady(const Heard& h) {
  Steady st = {};
  float values[kRobustMaxWindows];
  int m = 0;
  for (int w = 0; w < h.count; ++w)
    if (h.energy[w] >= kSilenceEnergy) values[m++] = h.energy[w];
  const float medianEnergy = lowShare(values, m, 2);
  for (int i = 0; i < kRobustTones; ++i) {
    m = 0;
    for (int w = 0; w < h.count; ++w)
      if (h.energy[w] >= kSilenceEnergy) values[m++] = h.power[w][i];
    st.tone[i] = lowShare(values, m, kToneFloorShare);
    st.total += st.tone[i] / kPowerPerEnergy;
  }
  if (!h.samples) return st;
  static_assert(kMaxSpectra * kSpectrumBins <= 4 * 1024, "the spectra stay small on the stack");
  float spectra[kMaxSpectra][kSpectrumBins];
  int n = 0;
  for (int w = 0; w < h.count; w += kSpectrumEvery) {
    if (!(h.energy[w] >= kSilenceEnergy)) continue;
    float sums[2 * kSpectrumBins] = {};
    const int16_t* x = h.samples + w * kRobustHalfSamples;
    const int row = (w % 2) * kRobustHalfSamples;
    for (int j = 0; j < kTableSamples; ++j) {
      const float v = x[j];
      const float* r = kSpectrumRows.at[(row + j) % kTableSamples];
      for (int l = 0; l < 2 * kSpectrumBins; ++l) sums[l] += v * r[l];
    }
    for (int b = 0; b < kSpectrumBins; ++b) spectra[n][b] = sums[b] * sums[b] + sums[kSpectrumBins + b] * sums[kSpectrumBins + b];
    ++n;
  }
  float floor[kSpectrumBins], median[kSpectrumBins];
  for (int b = 0; b < kSpectrumBins; ++b) {
    for (int k = 0; k < n; ++k) values[k] = spectra[k][b];
    floor[b] = lowShare(values, n, kRestFloorShare);
    median[b] = lowShare(values, n, 2);
  }
  // The loudest steady bins are followed; the rest's floor is taken out as it is.
  bool followed[kSpectrumBins] = {};
  while (st.bins < kMaxSteadyBins) {
    int best = -1;
    for (int b = 0; b < kSpectrumBins; ++b)
      if (!followed[b] && floor[b] >= kSteadyBinRatio * median[b] &&
          floor[b] / kPowerPerEnergy >= kSteadyBinShare * medianEnergy && floor[b] / kPowerPerEnergy >= kSilenceEnergy &&
          (best < 0 || floor[b] > floor[best]))
        best = b;
    if (best < 0) break;
    followed[best] = true;
    st.bin[st.bins] = best;
    st.level[st.bins++] = median[best] / kPowerPerEnergy;
    st.total += median[best] / kPowerPerEnergy;
  }
  for (int b = 0; b < kSpectrumBins; ++b)
    if (!followed[b]) st.rest += floor[b] / kPowerPerEnergy;
  st.total += st.rest;
  return st;
}

// What the cut of the windows needs of each one.
struct WindowEvidence {
  // How well windows 0..w-1 fit each signal, summed: the fit of a run of windows is the
  // difference of two sums.
  float fitSum[kRobustMaxWindows + 1][kCodeCount];
  float silentSum[kRobustMaxWindows + 1];  // silent windows among 0..w-1
  char strongest[kRobustMaxWindows];       // the pair that fits best, for the trace
  int8_t clear[kRobustMaxWindows];         // the signal a window votes for, -1 for none
  float root[kRobustMaxWindows][kRobustTones];  // each tone's amplitude above its floor
  Steady steady;
  double offset;                           // Heard::offset
  int count;
};

// How well a window holds signal k: twice the geometric mean of its two tones' powers over
// what the window's varying energy would give in one tone, 1 for the pair alone. What varies
// is the window's energy from 650 Hz less the steady sound in each tone and in the rest. A
// single tone, a window of another signal, noise, or sound outside the six tones comes near
// 0, a window across a change of two signals near 1/2.
void gatherEvidence(const Heard& h, WindowEvidence& e) {
  const int n = h.count;
  e.count = n;
  e.offset = h.offset;
  e.steady = measureSteady(h);
  const Steady& st = e.steady;
  std::memset(e.fitSum[0], 0, sizeof e.fitSum[0]);
  e.silentSum[0] = 0;
  // The followed bins' phasors of the half before the window.
  const FollowedRows rows = followedRows(st.bin, st.bins);
  float last[2 * kMaxSteadyBins] = {};
  if (st.bins) halfPhasor(h.samples, 0, rows, last);
  for (int w = 0; w < n; ++w) {
    float followed = 0;
    if (st.bins) {
      float now[2 * kMaxSteadyBins];
      halfPhasor(h.samples, w + 1, rows, now);
      for (int k = 0; k < st.bins; ++k) {
        float c = now[k] + last[k], s = now[kMaxSteadyBins + k] + last[kMaxSteadyBins + k];
        followed += (c * c + s * s) / kPowerPerEnergy;
      }
      std::memcpy(last, now, sizeof last);
    }
    float root[kRobustTones], tones = 0, varying = 0;
    for (int i = 0; i < kRobustTones; ++i) {
      float p = h.power[w][i] > 0 ? h.power[w][i] : 0;
      float above = p > st.tone[i] ? p - st.tone[i] : 0;
      root[i] = e.root[w][i] = std::sqrt(above);
      tones += p / kPowerPerEnergy;
      varying += above / kPowerPerEnergy;
    }
    float rest = h.energy[w] - tones - followed - st.rest;
    varying += rest > 0 ? rest : 0;
    bool silent = !(h.energy[w] >= kSilenceEnergy) || !(varying >= kSilenceEnergy);
    float scale = silent ? 0 : 2.0f / (kPowerPerEnergy * (varying + kSteadyKept * st.total));
    int best = 0;
    float bestFit = -1, secondFit = -1;
    for (int k = 0; k < kCodeCount; ++k) {
      float fit = root[kCodeLow[k]] * root[kCodeHigh[k]] * scale;
      e.fitSum[w + 1][k] = e.fitSum[w][k] + fit;
      if (fit > bestFit) {
        secondFit = bestFit;
        best = k, bestFit = fit;
      } else if (fit > secondFit) {
        secondFit = fit;
      }
    }
    e.silentSum[w + 1] = e.silentSum[w] + (silent ? 1.0f : 0.0f);
    e.strongest[w] = silent ? kSilent : bestFit >= kNothingFit ? kCodeSymbols[best] : kNoPair;
    // A signal is two tones: a third one near the weaker of them is other sound.
    float weaker = std::min(root[kCodeLow[best]], root[kCodeHigh[best]]), third = 0;
    for (int i = 0; i < kRobustTones; ++i)
      if (i != kCodeLow[best] && i != kCodeHigh[best]) third = std::max(third, root[i]);
    bool clear = !silent && bestFit >= kNothingFit && secondFit < (1 - kNearEqual) * bestFit &&
                 third < kThirdTone * weaker;
    e.clear[w] = static_cast<int8_t>(clear ? best : -1);
  }
}

// ---- The cut into signals -----------------------------------------------------------------

// A signal lasts 40 ms (8 hops) give or take; the cut allows 25..65 ms.
constexpr int kMinWindows = 5;
constexpr int kMaxWindows = 13;
constexpr int kNothing = kCodeCount;  // the label of windows that are no signal
constexpr int kLabels = kCodeCount + 1;
// A signal whose windows fit another pair nearly as well keeps its place in the packet but
// does not vote: the codec, late to follow a new pair, can make the tone of the signal before
// win over a weak tone for half a signal, the same way in every packet.
constexpr float kSureMargin = 0.3f;  // of the signal's own fit
// Nor does a signal with too few windows that clearly hold its pair (a window where two pairs
// are near-equal votes for neither), or with many that clearly hold another.
constexpr int kMinClearWindows = 2;
// Nor does a signal much longer than the exchange sends, which may be two alike in part.
constexpr int kMaxSureWindows = 11;  // 55 ms
// Nor does a signal at a change that the two signals' tones do not bear out: a tone of the
// signal before that stays at this much its level, a tone of its own already there at this
// much before, or a tone of both that keeps less than this much its level.
constexpr float kStaying = 0.75f;
constexpr float kKeeping = 0.3f;
// A digit of 1300 Hz with a 1700 Hz through it at this much the weaker of its pair may be a
// repeat.
constexpr float kRepeatTone = 0.5f;
// Nor does a signal whose clear windows hold a third tone at this much the weaker of its pair.
constexpr float kSignalThird = 0.5f;
constexpr float kBetweenThird = 0.65f;  // for a tone between the two of the pair

struct Segment {
  char symbol;  // a code symbol, kBreak, or 0 for a few windows of nothing between signals
  int first;    // window where it begins
  int windows;
  bool sure;    // its windows fit its pair clearly better than any other
  bool hidesRepeat;  // a digit of 1300 Hz with a 1700 Hz through it: maybe a repeat
  bool doubted;      // its tones speak against it otherwise (not only too few clear windows)
  float level[kRobustTones];  // each tone's mean amplitude above its floor, edges aside
};

struct SignalList {
  Segment items[kRobustMaxWindows];
  int count;
};

void judgeSignals(const WindowEvidence& e, SignalList& out);

// Cuts the windows into segments of one label each, signals of 5..13 windows and runs of
// nothing, two neighbouring signals never alike, so that the windows fit their labels best
// in all. Silent windows are nothing.
void cutSignals(const WindowEvidence& e, SignalList& out) {
  const int n = e.count;
  static_assert(kMaxWindows < 256 && kLabels < 256, "the way back is kept in bytes");
  float best[kRobustMaxWindows + 1][kLabels];
  uint8_t backLength[kRobustMaxWindows + 1][kLabels];
  uint8_t backLabel[kRobustMaxWindows + 1][kLabels];
  constexpr float kNever = -1e30f;
  // The two best labels at each boundary, so that a signal can follow the best one that
  // is not itself.
  int top1[kRobustMaxWindows + 1], top2[kRobustMaxWindows + 1];
  auto rank = [&](int t) {
    int a = 0, b = 1;
    if (best[t][b] > best[t][a]) a = 1, b = 0;
    for (int l = 2; l < kLabels; ++l) {
      if (best[t][l] > best[t][a]) {
        b = a;
        a = l;
      } else if (best[t][l] > best[t][b]) {
        b = l;
      }
    }
    top1[t] = a;
    top2[t] = b;
  };
  // For a signal k that begins at boundary s: the best way to s that does not end in k,
  // less the fit of the windows before s, kept for the last few boundaries (those before 0
  // read as never).
  struct Boundary {
    float from[kCodeCount];
    uint8_t fromLabel[kCodeCount];
    float silent;  // silent windows before it
  };
  constexpr int kRing = 16;
  static_assert(kRing > kMaxWindows && (kRing & (kRing - 1)) == 0);
  Boundary ring[kRing];
  for (Boundary& b : ring) {
    for (float& f : b.from) f = kNever;
    std::memset(b.fromLabel, 0, sizeof b.fromLabel);
    b.silent = 0;
  }
  // A signal over a silent window costs more than any cut can gain (a window fits 1 at most).
  constexpr float kSilentCost = 1e6f;
  auto close = [&](int t) {
    rank(t);
    Boundary& b = ring[t & (kRing - 1)];
    for (int k = 0; k < kCodeCount; ++k) {
      b.from[k] = best[t][top1[t]] - e.fitSum[t][k];
      b.fromLabel[k] = static_cast<uint8_t>(top1[t]);
    }
    if (top1[t] < kCodeCount) {
      b.from[top1[t]] = best[t][top2[t]] - e.fitSum[t][top1[t]];
      b.fromLabel[top1[t]] = static_cast<uint8_t>(top2[t]);
    }
    b.silent = e.silentSum[t];
  };
  for (int l = 0; l < kLabels; ++l) best[0][l] = kNever;
  best[0][kNothing] = 0;
  close(0);
  for (int t = 1; t <= n; ++t) {
    best[t][kNothing] = best[t - 1][top1[t - 1]] + kNothingFit;
    backLength[t][kNothing] = 1;
    backLabel[t][kNothing] = static_cast<uint8_t>(top1[t - 1]);
    for (int k = 0; k < kCodeCount; ++k) {
      float top = kNever;
      int at = t;
      for (int length = kMinWindows; length <= kMaxWindows; ++length) {
        const Boundary& b = ring[(t - length) & (kRing - 1)];
        float score = b.from[k] - kSilentCost * (e.silentSum[t] - b.silent);
        at = score > top ? t - length : at;
        top = score > top ? score : top;
      }
      best[t][k] = top > kNever ? top + e.fitSum[t][k] : kNever;
      backLength[t][k] = static_cast<uint8_t>(t - at);
      backLabel[t][k] = ring[at & (kRing - 1)].fromLabel[k];
    }
    close(t);
  }
  // Back from the end, then into time order.
  int count = 0;
  Segment reversed[kRobustMaxWindows];
  for (int t = n, label = top1[n]; t > 0;) {
    int length = backLength[t][label];
    int before = backLabel[t][label];
    Segment s = {label == kNothing ? static_cast<char>(0) : kCodeSymbols[label], t - length, length, false, false, false, {}};
    if (count > 0 && s.symbol == 0 && reversed[count - 1].symbol == 0) {
      reversed[count - 1].first = s.first;
      ++reversed[count - 1].windows;
    } else {
      reversed[count++] = s;
    }
    t -= length;
    label = before;
  }
  out.count = 0;
  for (int i = count - 1; i >= 0; --i) {
    Segment s = reversed[i];
    if (s.symbol == 0) {
      // A few windows of nothing between two signals are their edges; silence, or longer
      // nothing, ends the stretch.
      bool quiet = e.silentSum[s.first + s.windows] > e.silentSum[s.first];
      if (!quiet && s.windows < kMinWindows && i > 0 && i < count - 1) continue;
      if (out.count == 0 || out.items[out.count - 1].symbol == kBreak) continue;
      s.symbol = kBreak;
    } else if (out.count > 0 && out.items[out.count - 1].symbol == s.symbol) {
      out.items[out.count - 1].windows += s.windows;  // the same signal across a few windows
      continue;
    }
    out.items[out.count++] = s;
  }
  judgeSignals(e, out);
}

// Which signals vote: those whose windows clearly hold their pair, and whose tones bear them
// out against the signals beside them.
void judgeSignals(const WindowEvidence& e, SignalList& out) {
  for (int i = 0; i < out.count; ++i) {
    Segment& s = out.items[i];
    if (s.symbol == kBreak) continue;
    int k = codeIndex(s.symbol);
    const float* from = e.fitSum[s.first];
    const float* to = e.fitSum[s.first + s.windows];
    float own = to[k] - from[k], other = 0;
    for (int j = 0; j < kCodeCount; ++j)
      if (j != k && to[j] - from[j] > other) other = to[j] - from[j];
    int clearOwn = 0, clearOther = 0;
    for (int w = s.first; w < s.first + s.windows; ++w) {
      if (e.clear[w] == k)
        ++clearOwn;
      else if (e.clear[w] >= 0)
        ++clearOther;
    }
    s.sure = own - other >= kSureMargin * own && clearOwn >= kMinClearWindows && 2 * clearOther <= clearOwn;
    if (s.windows > kMaxSureWindows) s.sure = false, s.doubted = true;
  }
  // A tone of the signal before that is not in this one leaves at the change: where it stays
  // at much its level, another sound holds it, and this signal's pair is in doubt.
  for (int i = 0; i < out.count; ++i) {
    Segment& s = out.items[i];
    int from = s.first + 1, to = s.first + s.windows - 1;
    for (int t = 0; t < kRobustTones; ++t) {
      float sum = 0;
      for (int w = from; w < to; ++w) sum += e.root[w][t];
      s.level[t] = to > from ? sum / static_cast<float>(to - from) : 0;
    }
  }
  for (int i = 1; i < out.count; ++i) {
    Segment& s = out.items[i];
    const Segment& before = out.items[i - 1];
    if (s.symbol == kBreak || before.symbol == kBreak) continue;
    const int k = codeIndex(s.symbol), b = codeIndex(before.symbol);
    const int mine = toneMask(k), theirs = toneMask(b);
    const float* now = s.level;
    const float* then = before.level;
    float kept = -1;  // how much of its level a tone of both keeps
    for (int t = 0; t < kRobustTones; ++t)
      if ((mine & theirs) >> t & 1) kept = then[t] > 0 ? now[t] / then[t] : 0;
    for (int t = 0; t < kRobustTones; ++t) {
      if ((theirs & ~mine) >> t & 1) {
        // A tone that leaves drops to little.
        float left = then[t] > 0 ? now[t] / then[t] : 0;
        if (left >= kStaying) s.sure = false, s.doubted = true;
      }
      // A tone that comes was not there before.
      if ((mine & ~theirs) >> t & 1 && then[t] >= kStaying * now[t]) s.sure = false, s.doubted = true;
    }
    // A tone that stays keeps its level: one that fades is what the codec carried over.
    if (kept >= 0 && kept < kKeeping) s.sure = false, s.doubted = true;
  }
  // A third tone through the windows that clearly hold a signal, near the weaker of its
  // pair: the signal may as well be that tone and either of its pair, under other sound,
  // where those make a signal (700 or 900 Hz with 1700 Hz, and 1500 with 1700, make none).
  for (int i = 0; i < out.count; ++i) {
    Segment& s = out.items[i];
    if (s.symbol == kBreak) continue;
    const int k = codeIndex(s.symbol);
    float tone[kRobustTones] = {};
    for (int w = s.first; w < s.first + s.windows; ++w)
      if (e.clear[w] == k)
        for (int t = 0; t < kRobustTones; ++t) tone[t] += e.root[w][t];
    const float weaker = std::min(tone[kCodeLow[k]], tone[kCodeHigh[k]]);
    // The codec carries the tones of the signal before into this one for a while; those that
    // stay at much their level are seen to above.
    const int carried = i > 0 && out.items[i - 1].symbol != kBreak ? toneMask(codeIndex(out.items[i - 1].symbol)) : 0;
    for (int t = 0; t < kRobustTones; ++t) {
      if (t == kCodeLow[k] || t == kCodeHigh[k] || (carried >> t & 1) || !(tone[t] > 0) || !rivals(k, t)) continue;
      // The codec fills the gap between two tones of a pair more than anywhere else.
      bool between = t > kCodeLow[k] && t < kCodeHigh[k];
      if (tone[t] >= (between ? kBetweenThird : kSignalThird) * weaker) s.sure = false, s.doubted = true;
    }
  }
  // A repeat whose 1700 Hz is weak, off its frequency or lost in the codec is heard as the
  // digit of its 1300 Hz and whatever tone stands out next; such a digit with a 1700 Hz
  // through it does not vote, and its place is not read as that digit.
  const int repeat = codeIndex('R');
  const int high = kCodeHigh[repeat], shared = kCodeLow[repeat];
  for (int i = 0; i < out.count; ++i) {
    Segment& s = out.items[i];
    if (s.symbol == kBreak || s.symbol == 'R' || s.symbol == '_') continue;
    int k = codeIndex(s.symbol);
    if (kCodeLow[k] != shared && kCodeHigh[k] != shared) continue;
    // After a signal of 1700 Hz the codec carries it over; whether it stays too long is seen
    // to at the change.
    if (i > 0 && out.items[i - 1].symbol != kBreak && (toneMask(codeIndex(out.items[i - 1].symbol)) >> high & 1))
      continue;
    // Over the windows that clearly hold the digit: the codec's smear at the edges aside.
    float low = 0, top = 0, repeatHigh = 0;
    for (int w = s.first; w < s.first + s.windows; ++w) {
      if (e.clear[w] != k) continue;
      low += e.root[w][kCodeLow[k]];
      top += e.root[w][kCodeHigh[k]];
      repeatHigh += e.root[w][high];
    }
    // It does not vote until the packets together have told a repeat from the digit.
    if (repeatHigh > 0 && repeatHigh >= kRepeatTone * std::min(low, top)) s.sure = false, s.hidesRepeat = true;
  }
}

// ---- From signals to the packet ------------------------------------------------------------

// The votes of each place: place 0 is the category, places 1..7 the digits in the order
// they are sent (the last digit first).
constexpr int kPlaces = kRobustPacketSignals - 1;
constexpr int kMaxPackets = kRobustMaxWindows / kMinWindows / kPlaces + 4;
constexpr int8_t kNotHeard = -1;
// What one packet, or the piece of one at an edge of a stretch, heard at each place.
struct Packet {
  int8_t heard[kPlaces];  // a signal's code, or kNotHeard
  bool sure[kPlaces];     // the signal votes
  bool hidden[kPlaces];   // a digit that may hide a repeat
  bool doubted[kPlaces];  // the signal's tones speak against it otherwise
  float level[kPlaces][kRobustTones];  // the signal's tones (Segment::level)
  bool dropped;           // it disagreed with the others too often to be trusted
};
struct Votes {
  int count[kPlaces][kCodeCount];
  int unclear[kPlaces];  // signals at the place that did not vote
  int unclearAs[kPlaces][kCodeCount];  //   by what they were heard as, when not in doubt
  int unclearHeard[kPlaces][kCodeCount];  //   by what they were heard as
  bool repeatHeard[kPlaces];  // some packet heard a repeat there, or a digit that may hide
                              //   one, sure or not, dropped or not
  float settled[kPlaces];     // where the packets together told a repeat from its digit: 1700 Hz
                              //   against the digit's other tone; -1 elsewhere
  int packets;           // packets and edge pieces that voted
  int dropped;           //   of which dropped
  Packet packet[kMaxPackets];
};

// The symbol with the most sure votes at a place, and how many it and the next have.
struct Winner {
  int best;  // -1: no sure vote, or a tie
  int bestCount, secondCount;
};
Winner winnerAt(const Votes& votes, int p) {
  Winner w = {-1, 0, 0};
  int top = -1;
  for (int k = 0; k < kCodeCount; ++k) {
    int c = votes.count[p][k];
    if (c > w.bestCount) {
      top = k, w.secondCount = w.bestCount, w.bestCount = c;
    } else if (c > w.secondCount) {
      w.secondCount = c;
    }
  }
  w.best = w.bestCount > w.secondCount ? top : -1;
  return w;
}

// One stretch of signals without a break. Between two starts lie the eight signals of a
// packet, or 16, 24, ... when starts between them were not heard; any other count means a
// signal was lost or added, and those signals do not vote. The pieces before the first
// start and after the last are aligned to that start, when it agrees with its neighbour.
void voteStretch(const Segment* s, int n, Votes& votes) {
  Packet scratch;
  Packet* open = &scratch;
  auto vote = [&](int place, int at, bool opens) {
    if (opens) {
      open = votes.packets < kMaxPackets ? &votes.packet[votes.packets++] : &scratch;
      std::memset(open->heard, kNotHeard, sizeof open->heard);
      std::memset(open->hidden, 0, sizeof open->hidden);
      open->dropped = false;
    }
    open->heard[place] = static_cast<int8_t>(codeIndex(s[at].symbol));
    open->sure[place] = s[at].sure;
    open->hidden[place] = s[at].hidesRepeat;
    open->doubted[place] = s[at].doubted;
    std::memcpy(open->level[place], s[at].level, sizeof s[at].level);
  };
  int first = -1, second = -1, last = -1, beforeLast = -1;
  for (int i = 0; i < n; ++i) {
    if (s[i].symbol != '_') continue;
    if (first < 0) {
      first = i;
    } else if (second < 0) {
      second = i;
    }
    if (last >= 0) {
      int gap = i - last - 1;
      if (gap > 0 && gap % kPlaces == 0)
        for (int k = 0; k < gap; ++k) vote(k % kPlaces, last + 1 + k, k % kPlaces == 0);
    }
    beforeLast = last;
    last = i;
  }
  if (first < 0) return;
  if (first > 0 && (second < 0 || (second - first - 1) % kPlaces == 0))
    for (int j = 1; j <= first; ++j) vote(kPlaces - 1 - (j - 1) % kPlaces, first - j, (j - 1) % kPlaces == 0);
  int after = n - 1 - last;
  if (after > 0 && (beforeLast < 0 || (last - beforeLast - 1) % kPlaces == 0))
    for (int j = 1; j <= after; ++j) vote((j - 1) % kPlaces, last + j, (j - 1) % kPlaces == 0);
}

// The votes of the packets not dropped.
void tally(Votes& votes) {
  std::memset(votes.count, 0, sizeof votes.count);
  std::memset(votes.unclear, 0, sizeof votes.unclear);
  std::memset(votes.unclearAs, 0, sizeof votes.unclearAs);
  std::memset(votes.unclearHeard, 0, sizeof votes.unclearHeard);
  for (int k = 0; k < votes.packets; ++k) {
    const Packet& packet = votes.packet[k];
    if (packet.dropped) continue;
    for (int p = 0; p < kPlaces; ++p) {
      if (packet.heard[p] >= 0 && packet.sure[p])
        ++votes.count[p][packet.heard[p]];
      else if (packet.heard[p] >= 0)
        ++votes.unclear[p], ++votes.unclearHeard[p][packet.heard[p]],
            votes.unclearAs[p][packet.heard[p]] += packet.doubted[p] || packet.hidden[p] ? 0 : 1;
    }
  }
}

// Sound over the reply (a note, a key, a word) lasts several signals: a packet that it made
// disagree with the others at two places, or at one and unclear at two, is not trusted at
// the rest of its places either.
constexpr int kDroppedAt = 4;  // twice the places it disagrees at, and once the unclear ones

void dropDisagreeing(Votes& votes) {
  tally(votes);
  int winner[kPlaces];
  for (int p = 0; p < kPlaces; ++p) winner[p] = winnerAt(votes, p).best;
  for (int k = 0; k < votes.packets; ++k) {
    Packet& packet = votes.packet[k];
    int doubt = 0;
    for (int p = 0; p < kPlaces; ++p) {
      if (packet.heard[p] >= 0 && !packet.sure[p]) doubt += 1;
      if (packet.heard[p] >= 0 && packet.sure[p] && winner[p] >= 0 && packet.heard[p] != winner[p]) doubt += 2;
    }
    if (doubt >= kDroppedAt) {
      packet.dropped = true;
      ++votes.dropped;
    }
  }
  tally(votes);
}

// Every place must be heard alike in two packets at least, whatever the other places and
// packets show: one packet alone, with nothing to check it against, is how noise, stray
// sound and a misheard signal would make a number.
constexpr int kMinAgreeing = 2;
constexpr int kUnanimous = 3;

// A repeat (1300 + 1700 Hz) whose 1700 Hz the codec has lost in part is heard as a digit of
// its 1300 Hz in some packets, and that digit with some 1700 Hz through it as maybe a repeat.
// One signal does not tell them apart, the packets together do: at a place heard only as a
// repeat and one such digit, the 1700 Hz summed over the trusted packets, each against its
// 1300 Hz, is weighed against the digit's other tone summed alike. Where the 1700 Hz
// outweighs it, the repeat has the most sure votes and the signals heard as the digit hold
// much 1700 Hz themselves, they were the repeat, heard unclearly. Where it is well below it
// and no packet heard a repeat there, the digits that may hide one do not. After a signal of
// 1700 Hz, which the codec carries over, nothing is settled so.
constexpr float kRepeatOutweighs = 1.0f;  // 1700 Hz against the digit's tone: a repeat's
constexpr float kDigitHolds = 0.5f;       //   a digit's, at most

void settleRepeats(Votes& votes) {
  const int repeat = codeIndex('R'), shared = kCodeLow[repeat], high = kCodeHigh[repeat];
  bool changed = false;
  for (int p = 0; p < kPlaces; ++p) {
    votes.settled[p] = -1;
    const int before = p == 0 ? codeIndex('_') : winnerAt(votes, p - 1).best;
    if (before < 0 || (toneMask(before) >> high & 1)) continue;
    int digit = -1;
    bool repeatSeen = false, other = false;
    for (int k = 0; k < votes.packets; ++k) {
      const Packet& packet = votes.packet[k];
      const int heard = packet.heard[p];
      if (heard < 0) continue;
      if (heard == repeat) {
        repeatSeen = true;  // dropped or not
      } else if (!packet.dropped) {
        if (!(toneMask(heard) >> shared & 1) || (digit >= 0 && heard != digit)) other = true;
        digit = heard;
      }
    }
    if (other || digit < 0) continue;
    const int tone = kCodeLow[digit] == shared ? kCodeHigh[digit] : kCodeLow[digit];
    float withRepeat = 0, withDigit = 0, digitsRepeat = 0, digitsOwn = 0;  // all, those heard as the digit
    for (int k = 0; k < votes.packets; ++k) {
      const Packet& packet = votes.packet[k];
      const float* level = packet.level[p];
      if (packet.dropped || packet.heard[p] < 0 || !(level[shared] > 0)) continue;
      withRepeat += level[high] / level[shared];
      withDigit += level[tone] / level[shared];
      if (packet.heard[p] == digit) digitsRepeat += level[high] / level[shared], digitsOwn += level[tone] / level[shared];
    }
    const int forRepeat = votes.count[p][repeat], forDigit = votes.count[p][digit];
    const bool isRepeat = repeatSeen && forRepeat >= kMinAgreeing && forRepeat > forDigit &&
                          withRepeat > 0 && withRepeat >= kRepeatOutweighs * withDigit &&
                          digitsRepeat > kDigitHolds * digitsOwn;
    const bool isDigit = !repeatSeen && votes.repeatHeard[p] && forDigit >= kMinAgreeing &&
                         withDigit > 0 && withRepeat <= kDigitHolds * withDigit;
    if (!isRepeat && !isDigit) continue;
    for (int k = 0; k < votes.packets; ++k) {
      Packet& packet = votes.packet[k];
      if (packet.dropped || packet.heard[p] != digit) continue;
      if (isRepeat) packet.heard[p] = static_cast<int8_t>(repeat), packet.sure[p] = false;
      packet.hidden[p] = false;
    }
    if (isDigit) votes.repeatHeard[p] = false;
    votes.settled[p] = withDigit > 0 ? withRepeat / withDigit : 0;
    changed = true;
  }
  if (changed) tally(votes);
}

void countVotes(const SignalList& list, Votes& votes) {
  votes.packets = votes.dropped = 0;
  std::memset(votes.repeatHeard, 0, sizeof votes.repeatHeard);
  int begin = 0;
  for (int i = 0; i <= list.count; ++i) {
    if (i == list.count || list.items[i].symbol == kBreak) {
      voteStretch(list.items + begin, i - begin, votes);
      begin = i + 1;
    }
  }
  for (int k = 0; k < votes.packets; ++k)
    for (int p = 0; p < kPlaces; ++p) {
      const Packet& packet = votes.packet[k];
      if (packet.hidden[p] || packet.heard[p] == codeIndex('R')) votes.repeatHeard[p] = true;
    }
  dropDisagreeing(votes);
  settleRepeats(votes);
}


// The winner of every place, in time order (category first), and the verdict.
RobustVerdict decideVote(const Votes& votes, char (&places)[kPlaces]) {
  if (votes.packets == 0) return RobustVerdict::NoPacket;
  if (votes.dropped == votes.packets) return RobustVerdict::Unconfirmed;
  bool confirmed = true;
  for (int p = 0; p < kPlaces; ++p) {
    const Winner w = winnerAt(votes, p);
    if (w.bestCount == 0) return RobustVerdict::EmptyPlace;
    if (w.best < 0) return RobustVerdict::Tie;
    const int best = w.best, bestCount = w.bestCount;
    // The signals there that did not vote could have been anything, and the winner must
    // outvote the dissent twice over, those heard as another signal without voting included.
    int dissent = 0;
    for (int k = 0; k < kCodeCount; ++k) dissent += k == best ? 0 : votes.count[p][k] + votes.unclearHeard[p][k];
    // Or every packet heard the same there, three at least, those that did not vote for
    // too few clear windows only.
    bool unanimous = dissent == 0 && votes.unclearAs[p][best] == votes.unclear[p] &&
                     bestCount + votes.unclear[p] >= kUnanimous;
    if (!unanimous && (bestCount < kMinAgreeing || bestCount < votes.unclear[p] || bestCount <= 2 * dissent))
      confirmed = false;
    places[p] = kCodeSymbols[best];
  }
  if (!confirmed) return RobustVerdict::Unconfirmed;
  for (int p = 0; p + 1 < kPlaces; ++p)
    if (places[p] == places[p + 1]) return RobustVerdict::EqualNeighbours;
  if (places[kPlaces - 1] == 'R') return RobustVerdict::LeadingRepeat;
  // The codec follows a new pair late: the tone of the signal before can stand in for a
  // weak new tone (1500 Hz for 1700 Hz after an 8, say) in every packet alike. A place
  // whose winner and some dissent share one tone, and differ in a tone the winner shares
  // with the signal before it, may be such a stand-in.
  for (int p = 0; p < kPlaces; ++p) {
    int winner = toneMask(codeIndex(places[p]));
    int carried = winner & toneMask(codeIndex(p == 0 ? '_' : places[p - 1]));
    for (int k = 0; k < kCodeCount; ++k) {
      if (kCodeSymbols[k] == places[p] || votes.count[p][k] == 0) continue;
      int dissent = toneMask(k);
      if ((winner & dissent) && (winner & ~dissent & ~carried) == 0) return RobustVerdict::CarriedTone;
    }
  }
  // A repeat (1300 + 1700 Hz) whose 1700 Hz is weak, off its frequency or lost in the codec
  // is heard as the digit of 1300 Hz and its next strongest tone, the same way in every
  // packet; where some packet heard the repeat, if only unclearly, such a digit is not read.
  // Beside a repeat it can be none: the exchange never sends two in a row.
  const int repeat = codeIndex('R');
  for (int p = 0; p < kPlaces; ++p) {
    int k = codeIndex(places[p]);
    bool besideRepeat = (p > 0 && places[p - 1] == 'R') || (p + 1 < kPlaces && places[p + 1] == 'R');
    if (k != repeat && !besideRepeat && votes.repeatHeard[p] && (toneMask(k) & toneMask(repeat)))
      return RobustVerdict::FadedRepeat;
  }
  return RobustVerdict::Found;
}

// ---- Debug text -----------------------------------------------------------------------------

void tracef(RobustTrace* trace, const char* format, ...) {
  if (!trace || trace->length >= kRobustTraceSize - 1) return;
  va_list args;
  va_start(args, format);
  int room = kRobustTraceSize - trace->length;
  int n = std::vsnprintf(trace->text + trace->length, static_cast<size_t>(room), format, args);
  va_end(args);
  if (n > 0) trace->length += n < room ? n : room - 1;
}

const char* verdictText(RobustVerdict v) {
  switch (v) {
    case RobustVerdict::Found: return "number";
    case RobustVerdict::NoPacket: return "no packet framed by start signals";
    case RobustVerdict::EmptyPlace: return "a place never heard";
    case RobustVerdict::Tie: return "a tie at some place";
    case RobustVerdict::CarriedTone: return "a place that may hold the tone of the signal before";
    case RobustVerdict::Unconfirmed: return "a place not heard alike in two packets";
    case RobustVerdict::FadedRepeat: return "a digit where a repeat was heard";
    case RobustVerdict::EqualNeighbours: return "two equal neighbours";
    case RobustVerdict::LeadingRepeat: return "a repeat as the first digit";
  }
  return "";
}

void traceAll(RobustTrace* trace, const WindowEvidence& e, const SignalList& list,
              const Votes& votes, RobustVerdict verdict) {
  if (!trace) return;
  tracef(trace, "   Windows (%d, in time order):\r\n", e.count);
  for (int at = 0; at < e.count; at += 75)
    tracef(trace, "   %.*s\r\n", e.count - at < 75 ? e.count - at : 75, e.strongest + at);
  tracef(trace, "   Signals:");
  for (int i = 0; i < list.count; ++i) {
    if (i && i % 18 == 0) tracef(trace, "\r\n           ");
    const Segment& s = list.items[i];
    if (s.symbol == kBreak)
      tracef(trace, " |");
    else
      tracef(trace, " %c%d%s", s.symbol, s.windows, s.sure ? "" : "?");
  }
  tracef(trace, "\r\n   Votes (%d packets", votes.packets);
  if (votes.dropped) tracef(trace, ", %d dropped", votes.dropped);
  tracef(trace, "; category, then digits last to first):\r\n");
  for (int p = 0; p < kPlaces; ++p) {
    tracef(trace, "    ");
    for (int k = 0; k < kCodeCount; ++k)
      if (votes.count[p][k]) tracef(trace, " %c:%d", kCodeSymbols[k], votes.count[p][k]);
    if (votes.unclear[p]) tracef(trace, " ?:%d", votes.unclear[p]);
    if (votes.settled[p] >= 0) tracef(trace, "  (1700 Hz %.2f of the digit's tone)", votes.settled[p]);
    tracef(trace, "\r\n");
  }
  // The steady sound taken out, as the amplitude of one tone of that power against full
  // scale; '-' for nothing.
  auto level = [](float toneEnergy) {
    return toneEnergy >= kSilenceEnergy ? 10 * std::log10(toneEnergy / (40.0f * 32767 * 32767)) : 0.0f;
  };
  tracef(trace, "   Tones off their frequencies by %+.1f%%\r\n", 100 * e.offset);
  tracef(trace, "   Steady sound, dB of full scale: tones");
  for (float p : e.steady.tone) {
    float l = level(p / kPowerPerEnergy);
    tracef(trace, l < 0 ? " %.0f" : " -", l);
  }
  for (int k = 0; k < e.steady.bins; ++k)
    tracef(trace, ", %d Hz %.0f", kSpectrumRows.cycles[e.steady.bin[k]] * 100, level(e.steady.level[k]));
  float l = level(e.steady.rest);
  tracef(trace, l < 0 ? ", other %.0f\r\n" : ", other -\r\n", l);
  tracef(trace, "   Reading: %s\r\n", verdictText(verdict));
}

RobustResult decodeWindows(Heard heard, RobustTrace* trace, RobustVerdict* verdict) {
  if (trace) {
    trace->length = 0;
    trace->text[0] = 0;
  }
  heard.count = std::clamp(heard.count, 0, kRobustMaxWindows);
  // The working records live on the stack: with the cut's own, about 250 KB while decoding.
  static_assert(sizeof(WindowEvidence) + sizeof(SignalList) < 120 * 1024);
  WindowEvidence evidence;
  gatherEvidence(heard, evidence);
  SignalList list;
  cutSignals(evidence, list);
  Votes votes;
  countVotes(list, votes);
  char places[kPlaces] = {};
  RobustVerdict v = decideVote(votes, places);
  if (verdict) *verdict = v;
  traceAll(trace, evidence, list, votes, v);

  RobustResult result = {};
  if (v != RobustVerdict::Found) return result;
  // Reading order: the digits first to last, then the category; a repeat stands for the
  // signal before it in that order.
  char reading[8];
  for (int t = 0; t < 8; ++t) reading[t] = places[7 - t];
  for (int t = 1; t < 8; ++t)
    if (reading[t] == 'R') reading[t] = reading[t - 1];
  result.found = true;
  std::memcpy(result.digits, reading, 7);
  result.digits[7] = 0;
  result.category = reading[7];
  return result;
}

}  // namespace

void robustReset(RobustDetector& detector) { std::memset(&detector, 0, sizeof detector); }

void robustFeed(RobustDetector& d, std::span<const int16_t> samples) {
  size_t at = 0;
  while (at < samples.size()) {
    int take = kRobustHalfSamples - d.halfFill;
    if (static_cast<size_t>(take) > samples.size() - at) take = static_cast<int>(samples.size() - at);
    // Halves begin at multiples of 40 samples, so the table row is the position modulo 80.
    const int row = static_cast<int>(d.position % kTableSamples);
    // The samples high-passed for the tones: the sample 14 before less the sliding mean of
    // the sliding means over 15.
    float passed[kRobustHalfSamples];
    int32_t once = d.sumOnce, twice = d.sumTwice;
    int ring = d.meanAt;
    for (int j = 0; j < take; ++j) {
      const int32_t x = samples[at + static_cast<size_t>(j)];
      once += x - d.meanIn[ring];
      d.meanIn[ring] = x;
      twice += once - d.meanOnce[ring];
      d.meanOnce[ring] = once;
      ring = ring + 1 == kRobustMeanSamples ? 0 : ring + 1;
      constexpr float kMeanOfMeans = 1.0f / (kRobustMeanSamples * kRobustMeanSamples);
      passed[j] = static_cast<float>(d.meanIn[ring]) - static_cast<float>(twice) * kMeanOfMeans;
    }
    d.sumOnce = once, d.sumTwice = twice, d.meanAt = ring;
    float sums[2 * kRobustBins];
    std::memcpy(sums, d.sums, sizeof sums);
    float sum = d.sum, squares = d.squares;
    for (int j = 0; j < take; ++j) {
      const float x = samples[at + static_cast<size_t>(j)];
      const float y = passed[j];
      const float* r = kRows.at[row + j];
      for (int l = 0; l < 2 * kRobustTones; ++l) sums[l] += y * r[l];
      for (int l = 2 * kRobustTones; l < 2 * kRobustBins; ++l) sums[l] += x * r[l];
      sum += x;
      squares += x * x;
    }
    std::memcpy(d.sums, sums, sizeof sums);
    if (d.position < kRobustMaxSamples) {
      size_t keep = std::min<size_t>(static_cast<size_t>(take), static_cast<size_t>(kRobustMaxSamples - d.position));
      std::memcpy(d.samples + d.position, samples.data() + at, keep * sizeof(int16_t));
    }
    d.sum = sum;
    d.squares = squares;
    d.position += take;
    d.halfFill += take;
    at += static_cast<size_t>(take);
    if (d.halfFill == kRobustHalfSamples) completeHalf(d);
  }
}

void robustFeedBlock(RobustDetector& detector, const SampleBlock& block) {
  robustFeed(detector, std::span<const int16_t>(block.data(), block.size()));
}

RobustResult robustDecode(const RobustDetector& detector, RobustTrace* trace, RobustVerdict* verdict) {
  const int count = std::clamp(detector.count, 0, kRobustMaxWindows);
  float power[kRobustMaxWindows][kRobustTones];  // 24 KB beside the decoding's own
  const double offset = tonePowers(detector.phasor, detector.energy, count, power);
  return decodeWindows({power, detector.energy, count, detector.samples, offset}, trace, verdict);
}

RobustResult robustDecodeSymbols(std::string_view windows, RobustTrace* trace, RobustVerdict* verdict) {
  // Each window as the detector would measure exactly its pair, both tones of amplitude
  // 1000; a window of no pair holds as much sound, none of it in the six tones.
  constexpr float kAmplitude = 1000;
  constexpr float kTonePower = (40 * kAmplitude) * (40 * kAmplitude);
  constexpr float kPairEnergy = 2 * 40 * kAmplitude * kAmplitude;
  int n = windows.size() > static_cast<size_t>(kRobustMaxWindows) ? kRobustMaxWindows
                                                                    : static_cast<int>(windows.size());
  float power[kRobustMaxWindows][kRobustTones];
  float energy[kRobustMaxWindows];
  for (int w = 0; w < n; ++w) {
    char c = windows[static_cast<size_t>(w)];
    int k = codeIndex(c);
    for (int i = 0; i < kRobustTones; ++i)
      power[w][i] = k >= 0 && (i == kCodeLow[k] || i == kCodeHigh[k]) ? kTonePower : 0;
    energy[w] = c == kSilent ? 0 : kPairEnergy;
  }
  return decodeWindows({power, energy, n, nullptr, 0}, trace, verdict);
}

}  // namespace kestrun
