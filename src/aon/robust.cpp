// The robust reading of the caller-number reply. Each tone completes whole cycles in 80
// samples, so one table row per tone, indexed by the absolute sample position modulo 80,
// serves every 40-sample half; a 10 ms window is the sum of two halves' phasors.
#include "aon/robust.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#ifndef SECOND_OVER_THIRD
#define SECOND_OVER_THIRD 4.0f
#endif
#ifndef RELATIVE_SILENCE
#define RELATIVE_SILENCE 1e-3f
#endif
#ifndef MIN_CONFIRMED
#define MIN_CONFIRMED 8
#endif
#ifndef TWIST_LIMIT
#define TWIST_LIMIT 0.0f
#endif

namespace {

constexpr int kTableSamples = 2 * kRobustHalfSamples;  // 80: the common period of the tones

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
  constexpr double kPi = 3.14159265358979323846;
  m %= kTableSamples;
  if (m < 0) m += kTableSamples;
  if (m > kTableSamples / 2) m -= kTableSamples;  // angle in [-pi, pi]
  return taylorCos(2 * kPi * m / kTableSamples);
}

// Row j: the cosines of the six tones at sample j of the period, then their sines, side
// by side so that one sample updates all twelve sums at once.
struct ToneRows {
  float at[kTableSamples][2 * kRobustTones];
};
consteval ToneRows makeRows() {
  ToneRows rows{};
  for (int j = 0; j < kTableSamples; ++j)
    for (int i = 0; i < kRobustTones; ++i) {
      int cycles = 7 + 2 * i;  // 700 Hz is 7 cycles in 80 samples, and so on by 200 Hz
      rows.at[j][i] = static_cast<float>(cosTurn(cycles * j));
      rows.at[j][kRobustTones + i] = static_cast<float>(cosTurn(cycles * j - kTableSamples / 4));
    }
  return rows;
}
constexpr ToneRows kRows = makeRows();

// Below this the two strongest tones together are taken for silence: the power of one tone
// of amplitude 16 (-66 dBFS) over a window, (40 * 16)^2.
constexpr float kSilencePower = 640.0f * 640.0f;

// The twelve signals of the 2-of-6 code by tone mask (bit i = tone i).
char symbolOfMask(int mask) {
  switch (mask) {
    case 24: return '0';
    case 3: return '1';
    case 5: return '2';
    case 6: return '3';
    case 9: return '4';
    case 10: return '5';
    case 12: return '6';
    case 17: return '7';
    case 18: return '8';
    case 20: return '9';
    case 36: return '_';
    case 40: return 'R';
  }
  return kRobustNoCode;
}

// The second tone of a signal must stand this far above the third (power ratio): a single
// tone in noise, or a window across two signals, names no pair.
constexpr float kSecondOverThird = SECOND_OVER_THIRD;

// The window made of the last completed half and the current one: its symbol and level.
void classifyWindow(const RobustDetector& d, char* symbol, float* level) {
  float power[kRobustTones];
  for (int i = 0; i < kRobustTones; ++i) {
    float c = d.lastCos[i] + d.cosSum[i];
    float s = d.lastSin[i] + d.sinSum[i];
    power[i] = c * c + s * s;
  }
  int first = 0, second = -1, third = -1;
  for (int i = 1; i < kRobustTones; ++i) {
    if (power[i] > power[first]) {
      third = second;
      second = first;
      first = i;
    } else if (second < 0 || power[i] > power[second]) {
      third = second;
      second = i;
    } else if (third < 0 || power[i] > power[third]) {
      third = i;
    }
  }
  *level = power[first] + power[second];
  if (!(*level > kSilencePower))
    *symbol = kRobustSilent;
  else if (!(power[second] >= kSecondOverThird * power[third]) ||
           !(power[second] >= TWIST_LIMIT * power[first]))
    *symbol = kRobustNoCode;
  else
    *symbol = symbolOfMask((1 << first) | (1 << second));
}

void completeHalf(RobustDetector& d) {
  if (d.haveLast && d.count < kRobustMaxWindows) {
    classifyWindow(d, &d.symbols[d.count], &d.levels[d.count]);
    ++d.count;
  }
  std::memcpy(d.lastCos, d.cosSum, sizeof d.lastCos);
  std::memcpy(d.lastSin, d.sinSum, sizeof d.lastSin);
  std::memset(d.cosSum, 0, sizeof d.cosSum);
  std::memset(d.sinSum, 0, sizeof d.sinSum);
  d.haveLast = true;
  d.halfFill = 0;
}

// Windows far below the loudest of the reception are silence too: what the codec makes of
// the line after the reply ends (a decaying offset with steps at the frame edges) would
// otherwise read as weak signals. The reference is the level of the 8th loudest window,
// so that a click of a window or two does not set it.
constexpr int kReferenceRank = 8;
constexpr float kRelativeSilence = RELATIVE_SILENCE;  // -30 dB

float silenceLevel(const float* levels, int n) {
  float top[kReferenceRank] = {};
  for (int w = 0; w < n; ++w) {
    float v = levels[w];
    if (!(v > top[kReferenceRank - 1])) continue;
    int k = kReferenceRank - 1;
    for (; k > 0 && top[k - 1] < v; --k) top[k] = top[k - 1];
    top[k] = v;
  }
  return top[kReferenceRank - 1] * kRelativeSilence;
}

// ---- From window symbols to signals ------------------------------------------------------

constexpr char kBreak = '|';  // silence, or a held tone: the end of a stretch of signals

// A run of windows of one symbol, or a break.
struct Signal {
  char symbol;  // a symbol of the code, or kBreak
  int first;    // window where it begins
  int windows;  // windows counted for it
};

struct SignalList {
  Signal items[kRobustMaxWindows];
  int count;
};

bool isCodeSymbol(char c) { return (c >= '0' && c <= '9') || c == '_' || c == 'R'; }

int toneMask(char symbol) {
  for (int mask = 0; mask < 64; ++mask)
    if (symbolOfMask(mask) == symbol) return mask;
  return 0;
}

// Appends a run, joining it to the one before when both are of one symbol.
void appendRun(SignalList& list, const Signal& run) {
  if (list.count > 0 && list.items[list.count - 1].symbol == run.symbol) {
    list.items[list.count - 1].windows += run.windows;
    return;
  }
  list.items[list.count++] = run;
}

// Runs of equal window symbols; '?' windows belong to none (they neither add nor end), and
// silence makes a break. A blip of another symbol inside a run (a window or two where the
// codec turned a weak tone into its neighbour) is part of the run when the run goes on
// after it.
void findRuns(std::string_view windows, SignalList& runs) {
  runs.count = 0;
  const int n = static_cast<int>(windows.size());
  auto symbolAt = [&](int w) {
    char c = windows[static_cast<size_t>(w)];
    return c == kRobustSilent ? kBreak : c;
  };
  int w = 0;
  while (w < n) {
    char c = symbolAt(w);
    if (c != kBreak && !isCodeSymbol(c)) {
      ++w;
      continue;
    }
    // The block of c from w: its windows, and where the next block begins.
    int count = 0, next = w;
    while (next < n && (symbolAt(next) == c || (c != kBreak && !isCodeSymbol(symbolAt(next))))) {
      if (symbolAt(next) == c) ++count;
      ++next;
    }
    Signal block = {c, w, count};
    Signal* last = runs.count > 0 ? &runs.items[runs.count - 1] : nullptr;
    if (last && c != kBreak && last->symbol != kBreak && count < kRobustMinRun && next < n) {
      // Does the run before go on after this block, and is it long enough with it?
      int after = 0;
      for (int k = next; k < n; ++k) {
        char d = symbolAt(k);
        if (d == last->symbol) {
          ++after;
        } else if (d == kBreak || isCodeSymbol(d)) {
          break;
        }
      }
      if (after > 0 && last->windows + after >= kRobustMinRun) block.symbol = last->symbol;
    }
    appendRun(runs, block);
    w = next;
  }
}

// Runs of a few windows at the edge of a signal are mostly the codec's: over a change of
// signal it mixes the tones of both, and it takes a while to follow a new tone, so a
// signal begins with a run of a wrong pair that shares a tone with it.
constexpr int kShortRun = 4;  // windows (20 ms): half a signal

// Removes run i; the runs either side of it join when they are of one symbol.
void eraseRun(SignalList& runs, int i) {
  int from = i + 1;
  if (i > 0 && from < runs.count && runs.items[i - 1].symbol == runs.items[from].symbol) {
    runs.items[i - 1].windows += runs.items[from].windows;
    ++from;
  }
  int removed = from - i;
  for (int k = from; k < runs.count; ++k) runs.items[k - removed] = runs.items[k];
  runs.count -= removed;
}

bool isShortCode(const Signal& run) { return run.symbol != kBreak && run.windows <= kShortRun; }

void cleanRuns(SignalList& runs) {
  // First the mixtures: a short run whose tones all belong to the signals either side of it,
  // shortest first, until none is left.
  for (bool changed = true; changed;) {
    changed = false;
    for (int length = 1; length <= kShortRun && !changed; ++length)
      for (int i = 1; i + 1 < runs.count && !changed; ++i) {
        const Signal &a = runs.items[i - 1], &x = runs.items[i], &b = runs.items[i + 1];
        if (x.windows != length || x.symbol == kBreak || a.symbol == kBreak || b.symbol == kBreak)
          continue;
        if ((toneMask(x.symbol) & ~(toneMask(a.symbol) | toneMask(b.symbol))) != 0) continue;
        eraseRun(runs, i);
        changed = true;
      }
  }
  // Then the late starts: a short run that shares a tone with the run after it and none with
  // the run before is the beginning of the next signal.
  for (int i = 0; i + 1 < runs.count; ++i) {
    const Signal& x = runs.items[i];
    const Signal& b = runs.items[i + 1];
    if (!isShortCode(x) || b.symbol == kBreak) continue;
    int mx = toneMask(x.symbol);
    int ma = i > 0 ? toneMask(runs.items[i - 1].symbol) : 0;
    if (!(mx & toneMask(b.symbol)) || (mx & ma)) continue;
    runs.items[i + 1].first = x.first;
    runs.items[i + 1].windows += x.windows;
    eraseRun(runs, i);
    --i;
  }
}

void addBreak(SignalList& list, int window) {
  if (list.count > 0 && list.items[list.count - 1].symbol == kBreak) return;
  list.items[list.count++] = {kBreak, window, 0};
}

// Signals from the runs: short runs are passed over, long ones (a held tone) break the
// stretch, and a run equal to the signal before it is the rest of that signal.
void findSignals(std::string_view windows, SignalList& list) {
  static_assert(sizeof(SignalList) < 16 * 1024, "the run lists live on the stack");
  SignalList runs;
  findRuns(windows, runs);
  cleanRuns(runs);
  const SignalList& cleaned = runs;
  list.count = 0;
  for (int i = 0; i < cleaned.count; ++i) {
    const Signal& run = cleaned.items[i];
    if (run.symbol == kBreak) {
      addBreak(list, run.first);
    } else if (run.windows > kRobustMaxRun) {
      addBreak(list, run.first);
    } else if (run.windows >= kRobustMinRun) {
      Signal* before = list.count > 0 ? &list.items[list.count - 1] : nullptr;
      if (before && before->symbol == run.symbol) {
        before->windows += run.windows;
        if (before->windows > kRobustMaxRun) *before = {kBreak, before->first, 0};
      } else {
        list.items[list.count++] = run;
      }
    }
  }
}

// ---- From signals to the packet ------------------------------------------------------------

// Symbols of the vote, and the votes of each place: place 0 is the category, places 1..7
// the digits in the order they are sent (the last digit first).
constexpr char kVoteSymbols[] = "0123456789_R";
constexpr int kVoteSymbolCount = 12;
struct Votes {
  int count[kRobustPacketSignals - 1][kVoteSymbolCount];
  int packets;  // complete packets and edge pieces that voted
};

int voteIndex(char c) {
  for (int k = 0; k < kVoteSymbolCount; ++k)
    if (kVoteSymbols[k] == c) return k;
  return -1;
}

// One stretch of signals without a break. Between two starts lie the eight signals of a
// packet, or 16, 24, ... when the codec swallowed starts between them (the 1700 Hz tone of
// the start is the one it loses first); any other count means a signal was lost or added,
// and those signals do not vote. The pieces before the first start and after the last are
// aligned to that start, when it agrees with its neighbour start.
void voteStretch(const Signal* s, int n, Votes& votes) {
  constexpr int kInfo = kRobustPacketSignals - 1;  // 8 signals after each start
  auto vote = [&](int place, int at) { ++votes.count[place][voteIndex(s[at].symbol)]; };
  int first = -1, last = -1, second = -1, beforeLast = -1;
  for (int i = 0; i < n; ++i) {
    if (s[i].symbol != '_') continue;
    if (first < 0) {
      first = i;
    } else if (second < 0) {
      second = i;
    }
    if (last >= 0) {
      int gap = i - last - 1;
      if (gap > 0 && gap % kInfo == 0) {
        for (int k = 0; k < gap; ++k) vote(k % kInfo, last + 1 + k);
        votes.packets += gap / kInfo;
      }
    }
    beforeLast = last;
    last = i;
  }
  if (first < 0) return;
  if (first > 0 && (second < 0 || (second - first - 1) % kInfo == 0)) {
    for (int j = 1; j <= first; ++j) vote(kInfo - 1 - (j - 1) % kInfo, first - j);
    ++votes.packets;
  }
  int after = n - 1 - last;
  if (after > 0 && (beforeLast < 0 || (last - beforeLast - 1) % kInfo == 0)) {
    for (int j = 1; j <= after; ++j) vote((j - 1) % kInfo, last + j);
    ++votes.packets;
  }
}

void countVotes(const SignalList& list, Votes& votes) {
  std::memset(&votes, 0, sizeof votes);
  int begin = 0;
  for (int i = 0; i <= list.count; ++i) {
    if (i == list.count || list.items[i].symbol == kBreak) {
      voteStretch(list.items + begin, i - begin, votes);
      begin = i + 1;
    }
  }
}

// Places that must be heard alike in two packets at least: one packet alone, with nothing to
// check it against, is how noise and stray tones would make a number.
constexpr int kMinConfirmed = MIN_CONFIRMED;

// The winner of every place, in time order (category first), and the verdict.
RobustVerdict decideVote(const Votes& votes, char (&places)[kRobustPacketSignals - 1]) {
  constexpr int kPlaces = kRobustPacketSignals - 1;
  if (votes.packets == 0) return RobustVerdict::kNoPacket;
  int confirmed = 0;
  for (int p = 0; p < kPlaces; ++p) {
    int best = -1, bestCount = 0;
    bool tie = false;
    for (int k = 0; k < kVoteSymbolCount; ++k) {
      int c = votes.count[p][k];
      if (c > bestCount) {
        best = k;
        bestCount = c;
        tie = false;
      } else if (c == bestCount && c > 0) {
        tie = true;
      }
    }
    if (best < 0) return RobustVerdict::kEmptyPlace;
    if (tie) return RobustVerdict::kTie;
    if (bestCount >= 2) ++confirmed;
    places[p] = kVoteSymbols[best];
  }
  if (confirmed < kMinConfirmed) return RobustVerdict::kUnconfirmed;
  for (int p = 0; p + 1 < kPlaces; ++p)
    if (places[p] == places[p + 1]) return RobustVerdict::kEqualNeighbours;
  if (places[kPlaces - 1] == 'R') return RobustVerdict::kLeadingRepeat;
  return RobustVerdict::kFound;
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
    case RobustVerdict::kFound: return "number";
    case RobustVerdict::kNoPacket: return "no packet framed by start signals";
    case RobustVerdict::kEmptyPlace: return "a place never heard";
    case RobustVerdict::kTie: return "a tie at some place";
    case RobustVerdict::kUnconfirmed: return "a place heard in one packet only";
    case RobustVerdict::kEqualNeighbours: return "two equal neighbours";
    case RobustVerdict::kLeadingRepeat: return "a repeat as the first digit";
  }
  return "";
}

void traceWindows(RobustTrace* trace, std::string_view windows) {
  tracef(trace, "   Windows (%d, in time order):\r\n", static_cast<int>(windows.size()));
  for (size_t at = 0; at < windows.size(); at += 75)
    tracef(trace, "   %.*s\r\n", static_cast<int>(windows.size() - at < 75 ? windows.size() - at : 75),
           windows.data() + at);
}

void traceSignals(RobustTrace* trace, const SignalList& list) {
  tracef(trace, "   Signals:");
  for (int i = 0; i < list.count; ++i) {
    if (i && i % 18 == 0) tracef(trace, "\r\n          ");
    const Signal& s = list.items[i];
    if (s.symbol == kBreak)
      tracef(trace, " |");
    else
      tracef(trace, " %c%d", s.symbol, s.windows);
  }
  tracef(trace, "\r\n");
}

void traceVotes(RobustTrace* trace, const Votes& votes) {
  tracef(trace, "   Votes (%d packets; category, then digits last to first):\r\n", votes.packets);
  for (int p = 0; p < kRobustPacketSignals - 1; ++p) {
    tracef(trace, "    ");
    for (int k = 0; k < kVoteSymbolCount; ++k)
      if (votes.count[p][k]) tracef(trace, " %c:%d", kVoteSymbols[k], votes.count[p][k]);
    tracef(trace, "\r\n");
  }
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
    float sums[2 * kRobustTones];
    std::memcpy(sums, d.cosSum, sizeof d.cosSum);
    std::memcpy(sums + kRobustTones, d.sinSum, sizeof d.sinSum);
    for (int j = 0; j < take; ++j) {
      const float x = samples[at + static_cast<size_t>(j)];
      const float* r = kRows.at[row + j];
      for (int l = 0; l < 2 * kRobustTones; ++l) sums[l] += x * r[l];
    }
    std::memcpy(d.cosSum, sums, sizeof d.cosSum);
    std::memcpy(d.sinSum, sums + kRobustTones, sizeof d.sinSum);
    d.position += take;
    d.halfFill += take;
    at += static_cast<size_t>(take);
    if (d.halfFill == kRobustHalfSamples) completeHalf(d);
  }
}

void robustFeedBlock(RobustDetector& detector, const SampleBlock& block) {
  robustFeed(detector, std::span<const int16_t>(block.data(), block.size()));
}

RobustResult robustDecodeSymbols(std::string_view windows, RobustTrace* trace,
                                 RobustVerdict* verdict) {
  if (trace) trace->length = 0, trace->text[0] = 0;
  if (windows.size() > static_cast<size_t>(kRobustMaxWindows)) windows = windows.substr(0, kRobustMaxWindows);
  SignalList list;
  findSignals(windows, list);
  Votes votes;
  countVotes(list, votes);
  char places[kRobustPacketSignals - 1] = {};
  RobustVerdict v = decideVote(votes, places);
  if (verdict) *verdict = v;

  traceWindows(trace, windows);
  traceSignals(trace, list);
  traceVotes(trace, votes);
  tracef(trace, "   Reading: %s\r\n", verdictText(v));

  RobustResult result = {};
  if (v != RobustVerdict::kFound) return result;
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

RobustResult robustDecode(const RobustDetector& detector, RobustTrace* trace) {
  int n = detector.count < 0 ? 0 : detector.count > kRobustMaxWindows ? kRobustMaxWindows : detector.count;
  char windows[kRobustMaxWindows];
  float quiet = silenceLevel(detector.levels, n);
  for (int w = 0; w < n; ++w)
    windows[w] = detector.levels[w] < quiet ? kRobustSilent : detector.symbols[w];
  return robustDecodeSymbols(std::string_view(windows, static_cast<size_t>(n)), trace);
}

void robustCallerIdText(const RobustResult& result, char* out, size_t size) {
  if (!out || size == 0) return;
  std::memset(out, 0, size);
  if (!result.found || size < 12) return;
  auto place = [&](int i) {
    char c = result.digits[i];
    return c >= '0' && c <= '9' ? c : '?';
  };
  char category = result.category >= '0' && result.category <= '9' ? result.category : '?';
  std::snprintf(out, size, "%c%c%c-%c%c-%c%c:%c", place(0), place(1), place(2), place(3), place(4),
                place(5), place(6), category);
}
