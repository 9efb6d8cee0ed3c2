// Caller identification: the AON request by one of three methods, the reception of
// about 1.44 s of the exchange's reply as GSM voice data, and the decoder that lines up
// the repeated packets of the reply and turns them into the number and the category (or,
// with AONDecoder 2, the robust reading); what was read is shown afterwards, once.
#include "aon/callerid.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/config.h"
#include "core/console.h"
#include "core/screen.h"
#include "core/text.h"
#include "modem/command.h"
#include "modem/dialect.h"
#include "modem/serial.h"
#include "platform/platform.h"
#include "voice/soundfile.h"
#include "voice/voicestream.h"

namespace kestrun {

namespace {

constexpr uint64_t kReceiveUs = ticksToUs(18.2 + 8.0);    // about 1.44 s of reply
constexpr uint64_t kDrainUs = ticksToUs(36.4);            // UseDTR: discard the rest for up to 2 s
constexpr uint64_t kVoiceEndUs = ticksToUs(36.4 + 9.0);   // about 2.5 s for the end of voice data
constexpr int kSpeakerHz = 1880;
constexpr int kDecodedSize = 80;                 // positions of the decoded array

// The capture file of the first reception of the run (kept by this module for the run).
struct Capture {
  int file = kNoFile;          // open for writing while on
  bool on = false;             // this reception is still to be captured
  bool headerWritten = false;  // WAV: the header went out before the first block
  FileStream stream{};         // over file
  WavWriter wav{};             // WAV: the file's writer once the header went out
  std::string path;            // as named, for the report of a failed write
  uint8_t buffer[4096] = {};   // the stream's
  gsm encoder = nullptr;       // GSM from a PCM modem: the encoder once the first frame came
};
Capture capture;

// What the reception under way hears, for the reading AONDecoder chose. One reception at a
// time, and the robust detector (about 30 KB) does not belong on the stack.
struct Reception {
  ToneDetector tones;     // AONDecoder 1
  RobustDetector robust;  // AONDecoder 2
};
Reception reception;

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

// Once, when the capture ends: a file that did not take everything is reported.
void closeCapture() {
  if (!capture.on) return;
  bool written = capture.headerWritten ? finishWavFile(&capture.wav) == WavWrite::Ok : streamFlush(&capture.stream);
  fileClose(capture.file);
  if (capture.encoder) gsm_destroy(capture.encoder);
  capture.encoder = nullptr;
  if (!written)
    reportWriteFailure(capture.path.c_str(), capture.stream.reason.c_str());
  capture.file = kNoFile;
  capture.on = capture.headerWritten = false;
}

// The highlight of the number and the category just printed after the 17-character
// prefix: columns 18..26 and 32 of the cursor's row.
void highlightNumber(bool on) {
  int row = screen.cursorRow;
  uint8_t base = getCell(1, row).attr;
  for (int col = 18; col <= 32; ++col) {
    if (col > 26 && col < 32) continue;
    if (on)
      setAttr(col, row, getCell(col, row).attr | 0x08);
    else
      setAttr(col, row, base);
  }
}

}  // namespace

int openCaptureFile(const char* path) {
  if (capture.on || !path || !path[0]) return -1;
  int file = fileOpen(path, FileMode::Replace);
  if (file < 0) return -1;
  capture.file = file;
  capture.on = true;
  capture.headerWritten = false;
  capture.path = path;
  startStream(&capture.stream, file, capture.buffer, sizeof capture.buffer);
  return 0;
}

namespace {

// The GSM half of the capture step: the modem's frame as it came, or a PCM modem's samples
// encoded, so that a capture is a GSM file either way.
void captureGsmFrame(const uint8_t* frame, const SampleBlock& block) {
  if (!capture.on || config.SoundFileFormat != kSoundGsm) return;
  if (!pcmAudio()) {
    streamWrite(&capture.stream, frame, kGsmFrameBytes);
    return;
  }
  if (!capture.encoder) capture.encoder = gsm_create();
  if (!capture.encoder) return;
  uint8_t gsmFrame[kGsmFrameBytes];
  gsm_encode(capture.encoder, const_cast<int16_t*>(block.data()), gsmFrame);
  streamWrite(&capture.stream, gsmFrame, kGsmFrameBytes);
}

// The WAV half of the capture step, for every block of the reception.
void captureVoiceBlock(const SampleBlock& block) {
  if (!capture.on || config.SoundFileFormat != kSoundWav) return;
  if (!capture.headerWritten) {
    writeWavHeader(&capture.wav, &capture.stream, 1, WavRules::Kestrun);
    capture.headerWritten = true;
  }
  writeWavBlock(&capture.wav, block);  // a failed write refuses the rest, reported at the end
}

}  // namespace

void sendRequestTone() {
  int frames = config.RequestLen < 0 ? 0 : config.RequestLen;
  if (frames > kRequestToneFrameCount) frames = kRequestToneFrameCount;
  for (int r = 0; r < config.Requests; ++r) {
    // Paced by the frame schedule; the last slot is waited out so that the frame has
    // been played before the pause (or the end of the transmission).
    FramePacer pacer;
    startFramePacer(&pacer);
    for (int f = 0; f < frames; ++f) {
      ModemFrame frame;
      requestToneFrame(f, &frame);
      sendPacedFrame(&pacer, frame);
    }
    if (frames > 0) awaitFrameSlot(&pacer);
    if (r + 1 < config.Requests) delayMs(config.RequestPause);
  }
  sendByte(kVoiceDle);
  sendByte(kVoiceEtx);
}

void receiveAonAudio(gsm codec, ToneDetector* detector, RobustDetector* robust, VoiceStreamReader* readerOut) {
  const uint64_t end = nowUs() + kReceiveUs;
  const uint64_t overrunEnd = end + static_cast<uint64_t>(kFrameOverrunMs) * 1000u;
  VoiceStreamReader local;
  VoiceStreamReader& reader = readerOut ? *readerOut : local;
  reader = newVoiceStreamReader();
  if (detector) startDetector(detector);
  if (robust) robustReset(*robust);
  for (;;) {
    uint64_t now = nowUs();
    bool timeUp = now >= end;
    if (timeUp && !frameInProgress(&reader)) break;
    // Past the reception time only a frame being collected keeps the loop going, and only
    // for a short while: a modem that stops in the middle of a frame (or sends nothing but
    // event codes) is not waited for.
    if (now >= overrunEnd) break;
    uint8_t b;
    if (receiveByte(&b) != 0) {
      waitEvent(timeUp ? overrunEnd : end, kWakeOnByte);
      continue;
    }
    VoiceEvent event = feedVoiceByte(&reader, b);
    if (event.kind != kVoiceFrame) continue;  // shielded codes mean nothing here
    SampleBlock block{};
    frameSamples(codec, event.frame, &block);
    captureGsmFrame(event.frame, block);
    if (detector) stepDetector(detector, block);
    if (robust) robustFeedBlock(*robust, block);
    captureVoiceBlock(block);
  }
}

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
  if (mode == kVoteStrict) return '?';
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
    char c = voteSymbol(r.text, r.length, p, kVoteStrict);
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
    char next = p >= 2 ? voteSymbol(r.text, r.length, p - 4, kVoteStrict) : '?';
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
    char c = voteSymbol(r.text, r.length, q, kVoteStrict);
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
    char next = voteSymbol(r.text, r.length, q, kVoteLenient);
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

void callerIdentity(const CallerNumber& number, char* out, size_t size) {
  if (!number.found) {
    out[0] = 0;
    return;
  }
  const char* f = number.digits;
  std::snprintf(out, size, "%c%c%c-%c%c-%c%c:%c", f[0], f[1], f[2], f[3], f[4], f[5], f[6], number.category);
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
  if (!number.found) {
    std::snprintf(out, size, "         Caller: ---------");
    return;
  }
  // The whole text "123-45-67 ID: 1", shown from the digit Digits places before the last.
  const char* f = number.digits;
  char text[16];
  std::snprintf(text, sizeof text, "%c%c%c-%c%c-%c%c ID: %c", f[0], f[1], f[2], f[3], f[4], f[5], f[6],
                number.category);
  if (digits < 1) digits = 1;
  if (digits > 7) digits = 7;
  int shown = 7 - digits;
  if (text[shown] == '-') ++shown;
  if (number.reported[0])
    std::snprintf(out, size, "         Caller: %s (NMBR %s)", text + shown, number.reported);
  else
    std::snprintf(out, size, "         Caller: %s", text + shown);
}

void showCallerNumber(const CallerNumber& number, int digits, bool debug, bool click) {
  if (debug) bothText(number.debug);
  char line[64];
  callerLine(number, digits, line, sizeof line);
  if (number.found && click) platform->speakerOn(kSpeakerHz);
  bothText(line);
  if (number.found) {
    delayMs(10);
    platform->speakerOff();
    highlightNumber(true);
  }
  bothText("\r\n");
  highlightNumber(false);
}

CallerId requestCallerId(gsm codec, const char* reported) {
  int method = config.RequestMethod >= 1 && config.RequestMethod <= 3 ? config.RequestMethod : 1;
  // The Sportster's answer commands hold Q1 and answer nothing; the pauses after them still
  // look for a refusal, so that a command the modem does not take shows in the log. A V.253
  // modem answers each with a result word, heard out before the next one, so that no word is
  // taken for voice data and no data goes out before CONNECT.
  const bool reports = answerCommandsReport();
  char response[kResponseSize];
  const char* answer = config.Answer[method];
  sendCommand(answer);
  if (reports) readResponse(response);
  if (method != 2) pauseWatchingRefusal(config.Delay1, answer);
  if (method == 1) sendCommand(config.AONRequest);
  if (method == 1 && reports) readResponse(response);
  if (method == 3) sendRequestTone();
  if (method == 3 && reports) readResponse(response);  // once the tone has been played out
  pauseWatchingRefusal(config.Delay2, method == 1 ? config.AONRequest : answer);
  sendCommand(config.StartReception);
  if (reports) readResponse(response);
  const bool robust = config.AONDecoder == 2;
  VoiceStreamReader reader;
  receiveAonAudio(codec, robust ? nullptr : &reception.tones, robust ? &reception.robust : nullptr, &reader);

  if (config.UseDTR) {
    drainVoiceData(nowUs() + kDrainUs);
    discardKeys();
    dropDtr(serialPort.portBase);
  } else {
    static const uint8_t kCr[1] = {0x0D};
    sendReceptionStop(kCr, sizeof kCr);
  }

  const bool debug = config.Debug != 0;
  CallerId id{CallerIdEnd::GoOn, robust ? decodeRobustNumber(reception.robust, debug)
                                        : decodeCallerNumber(reception.tones.heard, debug)};
  if (!id.number.found && reported && reported[0]) {
    char working[kReadingDebugSize];
    std::memcpy(working, id.number.debug, sizeof working);
    id.number = reportedCallerNumber(reported);
    std::memcpy(id.number.debug, working, sizeof working);
  }
  showCallerNumber(id.number, config.Digits, config.Debug != 0, (config.Sounds & 1) != 0);

  if (config.UseDTR) {
    delayMs(200);
    raiseDtr(serialPort.portBase);
    delayMs(50);
  } else {
    // The end of the voice data, DLE ETX, through the reception's reader: a byte 0x03
    // inside the data is data. What still comes before it is the modem's rest of the
    // reception, heard after the reading was made: it is dropped, and the capture holds
    // what the reading was made of.
    VoiceEnd end = awaitVoiceEnd(&reader, nowUs() + kVoiceEndUs, VoiceTail{nullptr, nullptr});
    if (end == VoiceEnd::Ended && reports) readResponse(response);  // the OK after the data
    if (end == VoiceEnd::PortLost) {
      id.end = CallerIdEnd::ModemHungUp;  // the device went away; the app says so
    } else if (end == VoiceEnd::TimedOut) {
      logMessage("%s", CP866("! Модем бросил трубку\r\n"));
      id.end = CallerIdEnd::ModemHungUp;
    }
  }
  closeCapture();
  return id;
}

}  // namespace kestrun
