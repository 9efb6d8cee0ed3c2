// The reading of the exchange's reply: the described decoder that lines up the repeated
// packets from the end of the reception, the robust reading's result in the same record, and
// the texts of a number.
#include "aon/decoder.h"

#include <cstdio>
#include <cstring>

namespace kestrun {

namespace {

constexpr int kDecodedSize = 80;  // positions of the decoded array

constexpr char kAlphabet[] = "0123456789_R?";

// 0..12 for a symbol of the alphabet, -1 for any other byte.
int symbolIndex(char c) {
  for (int s = 0; s < 13; ++s)
    if (kAlphabet[s] == c) return s;
  return -1;
}

// The string being decoded, with the rule that a position outside it holds no symbol:
// it reads as 0, which equals no symbol, and a write there is dropped.
struct SymbolView {
  char* text;
  int length;
  char at(int i) const {
    if (i < 0 || i >= length) return 0;
    return symbolIndex(text[i]) >= 0 ? text[i] : 0;
  }
  void set(int i, char c) {
    if (i >= 0 && i < length) text[i] = c;
  }
};

bool same(char a, char b) { return a != 0 && a == b; }
bool differs(char a, char b) { return !same(a, b); }
bool validSignal(char c) { return (c >= '0' && c <= '9') || c == 'R'; }

}  // namespace

char voteSymbol(const char* text, int length, int p, VoteMode mode) {
  SymbolView view{const_cast<char*>(text), length};
  int counts[13] = {};
  for (int k = 0; k < 4; ++k) {
    char c = view.at(p + k);
    if (c) ++counts[symbolIndex(c)];
  }
  for (int s = 0; s < 13; ++s)
    if (counts[s] >= 3) return kAlphabet[s];
  char middle = view.at(p + 1);
  if (same(middle, view.at(p + 2))) return middle;
  if (mode == VoteMode::Strict) return '?';
  for (int s = 0; s < 13; ++s)
    if (counts[s] == 2) return kAlphabet[s];
  return '?';
}

namespace {

// The first start signal from the end of the reception: index in R, or -1.
int findLastStart(const SymbolView& r, int n) {
  for (int i = 0; i < n; ++i) {
    char a = r.at(i), b = r.at(i + 1), c = r.at(i + 2), d = r.at(i + 3);
    if (a == '_' && b == '_' && c == '_' && d == '_') return i;
    if (a == '_' && b == '?' && c == '_') return i;
    if (a == '_' && b == '_' && c == '?') return i;
    if (a == '?' && b == '_' && c == '_') return i;
    if (a == '_' && b == '_' && c == '_') {
      if (same(r.at(i + 4), r.at(i + 5)) && same(r.at(i + 5), r.at(i + 6))) return i;
      if (same(d, r.at(i + 4)) && same(r.at(i + 4), r.at(i + 5))) return i;
    }
  }
  return -1;
}

// The eight signals after the start, forward in time, into d[7] down to d[0].
void reversePhase(SymbolView& r, int b, char* d) {
  int p = b - 4;
  while (p > 0 && r.at(p) == '_') --p;
  p -= 3;
  int k = 0;
  bool pending = false;
  char pendingSymbol = 0;
  while (k <= 7 && p >= -2) {
    char c = voteSymbol(r.text, r.length, p, VoteMode::Strict);
    d[7 - k] = c;
    ++k;
    if (c == '_') {
      d[7 - (k - 1)] = '?';
      p -= 4;
      continue;
    }
    if (pending) {
      pending = false;
      if (c == pendingSymbol) d[7 - (k - 2)] = '?';
    }
    if (same(r.at(p - 1), c) && differs(r.at(p - 2), c)) --p;
    char next = p >= 2 ? voteSymbol(r.text, r.length, p - 4, VoteMode::Strict) : '?';
    if (differs(r.at(p - 1), c)) {
      r.set(p - 1, r.at(p));
      r.set(p, next);
      ++p;
    }
    if (k == 1 || c != next) {
      while (same(r.at(p - 1), c)) --p;
    } else {
      pending = true;
      pendingSymbol = c;
    }
    p -= 4;
  }
}

// The start itself and the signals before it, backward in time, into d[8], d[9]...
// Returns the length of d.
int forwardPhase(SymbolView& r, int n, int b, char* d) {
  int q = b - 4;
  int m = 8;
  bool pending = false, retryUsed = false;
  char pendingSymbol = 0;
  while (q < n + 3 && m < kDecodedSize) {
    char c = voteSymbol(r.text, r.length, q, VoteMode::Strict);
    d[m] = c;
    ++m;
    q += 4;
    if (c == '_')
      while (r.at(q) == '_' && q < n + 3) ++q;
    if (m == 10 && c == '?' && !retryUsed) {
      retryUsed = true;
      q -= 3;
      --m;
      continue;
    }
    if (pending) {
      pending = false;
      if (m == 18) {
        --m;
        continue;
      }
      if (c == pendingSymbol) d[m - 1] = '?';
    }
    c = d[m - 1];
    if (same(r.at(q), c)) ++q;
    if (same(r.at(q), c) && differs(r.at(q + 1), c)) ++q;
    char next = voteSymbol(r.text, r.length, q, VoteMode::Lenient);
    if (differs(r.at(q), c)) {
      r.set(q - 1, r.at(q));
      r.set(q, next);
      --q;
    }
    if (c == next) {
      pending = true;
      pendingSymbol = c;
    } else {
      while (same(r.at(q), c)) ++q;
    }
  }
  return m;
}

// The packet to read: index of its start in d, or -1.
int choosePacket(const char* d, int length) {
  auto at = [&](int i) -> char { return i >= 0 && i < length ? d[i] : 0; };
  int starts = 0;
  for (int i = 0; i < length; ++i)
    if (d[i] == '_') ++starts;
  for (int s = 0; s < length; ++s) {
    if (d[s] != '_') continue;
    if (starts == 2 && at(s + 9) != '_') {
      starts = 0;
    } else if (starts < 3) {
      return s;
    } else {
      starts = 0;
    }
  }
  return -1;
}

// Each signal of the chosen packet, checked against the same signal of the packets
// after and before it.
void correctPacket(const char* d, int length, int s, char* f) {
  for (int t = 0; t < 8; ++t) {
    int pos = s + 1 + t;
    if (pos >= length) pos -= 9;
    char c = pos >= 0 && pos < length ? d[pos] : 0;
    bool hasAfter = pos + 9 < length, hasBefore = pos - 9 >= 0;
    char a = hasAfter ? d[pos + 9] : 0;
    char e = hasBefore ? d[pos - 9] : 0;
    if (validSignal(c)) {
      if ((hasAfter && a == c) || (hasBefore && e == c))
        f[t] = c;
      else if (hasAfter && hasBefore && a == e && validSignal(e))
        f[t] = a;
      else
        f[t] = c;
    } else if (hasAfter && validSignal(a)) {
      f[t] = a;
    } else if (hasBefore && validSignal(e)) {
      f[t] = e;
    } else {
      f[t] = '?';
    }
  }
}

}  // namespace

CallerNumber decodeCallerNumber(const SymbolString& symbols, bool debug) {
  CallerNumber result{};
  int n = symbols.count < 0 ? 0 : symbols.count > kMaxSymbols ? kMaxSymbols : symbols.count;
  char d[kDecodedSize];
  std::memset(d, '?', sizeof d);

  // Reversed, so that R[0] is the last symbol received, and padded.
  char text[kSymbolBufferSize];
  for (int i = 0; i < n; ++i) text[i] = symbols.text[n - 1 - i];
  std::memcpy(text + n, "????", 5);
  SymbolView r{text, n + 4};

  int o = 0;  // into result.debug
  if (debug) {
    std::memcpy(result.debug, "   ", 3);
    o = 3;
    for (int i = 0; i < n + 4; ++i) {
      if (i != 0 && i % 75 == 0) {
        std::memcpy(result.debug + o, "\r\n   ", 5);
        o += 5;
      }
      result.debug[o++] = text[i] ? text[i] : '?';
    }
    std::memcpy(result.debug + o, "\r\n", 2);
    o += 2;
  }

  int length = 0;
  int start = findLastStart(r, n);
  if (start >= 0) {
    int b = start;
    while (r.at(b) == '_') ++b;
    reversePhase(r, b, d);
    length = forwardPhase(r, n, b, d);
  }

  if (debug) {
    std::memcpy(result.debug + o, "   Number: ", 11);
    std::memcpy(result.debug + o + 11, d, static_cast<size_t>(length));
    std::memcpy(result.debug + o + 11 + length, "\r\n", 3);
  }

  char f[8];
  int s = choosePacket(d, length);
  if (s >= 0) {
    correctPacket(d, length, s, f);
    if (f[0] == 'R') f[0] = '?';
    for (int t = 1; t < 8; ++t)
      if (f[t] == 'R') f[t] = f[t - 1];
    int unknown = 0;
    for (char c : f)
      if (c == '?') ++unknown;
    result.found = unknown <= 4;
  }
  if (result.found) {
    for (char& c : f)
      if (c == '_') c = '?';
    std::memcpy(result.digits, f, 7);
    result.category = f[7];
  }
  return result;
}

CallerNumber decodeRobustNumber(const RobustDetector& detector, bool debug) {
  CallerNumber result{};
  RobustTrace trace;
  RobustResult read = robustDecode(detector, debug ? &trace : nullptr);
  if (debug) {
    static_assert(sizeof trace.text <= sizeof result.debug);
    std::memcpy(result.debug, trace.text, static_cast<size_t>(trace.length));
    result.debug[trace.length] = 0;
  }
  if (read.found) {
    result.found = true;
    std::memcpy(result.digits, read.digits, 7);
    result.category = read.category;
  }
  return result;
}

void numberText(const char* f, char* out) {
  std::snprintf(out, 10, "%c%c%c-%c%c-%c%c", f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
}

void callerIdentity(const CallerNumber& number, char* out, size_t size) {
  if (!number.found) {
    out[0] = 0;
    return;
  }
  char text[10];
  numberText(number.digits, text);
  std::snprintf(out, size, "%s:%c", text, number.category);
}

void robustCallerIdText(const RobustResult& result, char* out, size_t size) {
  if (!out || size == 0) return;
  std::memset(out, 0, size);
  if (!result.found || size < 12) return;
  auto known = [](char c) { return c >= '0' && c <= '9' ? c : '?'; };
  char digits[7];
  for (int i = 0; i < 7; ++i) digits[i] = known(result.digits[i]);
  char text[10];
  numberText(digits, text);
  std::snprintf(out, size, "%s:%c", text, known(result.category));
}

CallerNumber reportedCallerNumber(const char* digits) {
  CallerNumber number{};
  std::snprintf(number.reported, sizeof number.reported, "%s", digits);
  int n = static_cast<int>(std::strlen(number.reported));
  for (int i = 0; i < 7; ++i) {
    int from = n - 7 + i;
    number.digits[i] = from >= 0 ? number.reported[from] : '?';
  }
  number.category = '?';
  number.found = n > 0;
  return number;
}

void callerLine(const CallerNumber& number, int digits, char* out, size_t size) {
  // The report in brackets, as the modem gave it.
  char report[96] = "";
  if (number.reported[0] || number.reportedAbsent || number.reportedName[0]) {
    char absent[2] = {number.reportedAbsent, 0};
    const char* nmbr = number.reported[0] ? number.reported : absent;
    std::snprintf(report, sizeof report, " (%s%s%s%s%s)", nmbr[0] ? "NMBR " : "", nmbr,
                  nmbr[0] && number.reportedName[0] ? " " : "", number.reportedName[0] ? "NAME " : "",
                  number.reportedName);
  }
  if (!number.found) {
    std::snprintf(out, size, "         Caller: ---------%s", report);
    return;
  }
  // The whole text "123-45-67 ID: 1", shown from the digit Digits places before the last.
  char number7[10];
  numberText(number.digits, number7);
  char text[16];
  std::snprintf(text, sizeof text, "%s ID: %c", number7, number.category);
  if (digits < 1) digits = 1;
  if (digits > 7) digits = 7;
  int shown = 7 - digits;
  if (text[shown] == '-') ++shown;
  std::snprintf(out, size, "         Caller: %s%s", text + shown, report);
}

}  // namespace kestrun
