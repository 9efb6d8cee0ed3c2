// The line simulator's model, shared by its three parts: the line and its events
// (linesim.cpp), the voice modes (voice.cpp) and the command interpreter of both
// dialects (commands.cpp). Everything the modem and the line are is in this one record.
#pragma once
#include <gsm.h>

#include <array>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "linesim.h"
#include "played.h"
#include "sim_internal.h"
#include "voice/pcm.h"

namespace linesim {

constexpr Micros kFrameUs = 20000;        // one GSM frame or PCM chunk: 160 samples
constexpr Micros kUsPerSample = 125;      // 8000 samples per second
constexpr uint8_t DLE = 0x10, ETX = 0x03, CR = 0x0D, LF = 0x0A, XON = 0x11, XOFF = 0x13;

// Command text as it goes into the transcript: printable ASCII as is, others as \xNN.
std::string printable(const std::string& s);
// A caller as the transcript names it: 123-45-67:1.
std::string callerText(const AonReplyParams& p);
// A caller-ID message as +VCID=2 reports it: the packet's bytes in hex.
std::string callerIdPacket(const std::string& mmddhhmm, const CallerId& c);

constexpr size_t kPlayedTimesKept = 90000;  // frame arrival times kept (30 minutes of frames)

struct LineSim::Impl {
  Scenario sc;
  const ModemProfile& prof() const { return sc.modem; }
  bool v253() const { return sc.modem.dialect == Dialect::V253; }

  // Wire and record.
  double byteUs = 10e6 / 115200.0;  // one byte on the wire
  struct OutByte {
    double at;
    uint8_t b;
  };
  std::deque<OutByte> out;          // what the modem has sent, with the time it is through
  double lastOutAt = 0;
  std::string transcript;           // the latest part of the transcript (bounded)
  size_t transcriptKept;            // bytes of it kept in memory
  size_t playedTimesKept;           // frame arrival times kept (playedTimes)
  FILE* transcriptFile = nullptr;   // the whole transcript, as it happens
  bool transcriptFailed = false;
  Micros streamsSynced = 0;         // the line's time the streamed files were last synced
  std::function<void(const std::string&)> listener;
  PlayedFile played;                // the audio played, from time 0
  bool playedNoted = false;         // the note that the file is full is in the transcript

  // Modem settings.
  bool echo = true, quiet = false, verbose = true;
  int dtrMode = 0;                  // &D
  int voiceClass = 0;               // #CLS, +FCLASS
  int lineSelect = 0;               // #VLS, +VLS
  int swFlow = 0;                   // &I
  bool callerIdOn = false;          // #CID, +VCID: caller-ID reports after the first ring
  bool callerIdRaw = false;         // +VCID=2: the report is the packet in hex
  bool speakerOn = false;           // V.253 +VSP=1: microphone and speaker on the line
  int vra = 50, vrn = 10;           // V.253 +VRA (0.1 s), +VRN (s): the ringback timers of a dial
  std::string gci;                  // V.253 +GCI: the country the modem is set for
  size_t format = 0;                // V.253: the +VSM format selected, index into the list
  int vtd = 100;                    // V.253: default tone duration, in vtdUnit
  int ifcHost = 2, ifcModem = 2;    // V.253 +IFC: how the host stops the modem, and back (0 none, 1 XON/XOFF, 2 RTS/CTS)
  std::array<int, 100> sreg{};
  bool dtrHigh = false;

  // Command input.
  std::deque<std::pair<Micros, uint8_t>> input;
  Micros busyUntil = 0;             // a tone is playing or a transmission draining; commands wait
  std::string line;
  bool lineOverflow = false;
  int muteLeft = 0;
  std::vector<int> ruleLeft;

  enum class Mode { Command, Vrx, Vtx } mode = Mode::Command;

  // Voice reception.
  gsm enc = nullptr;
  PcmEncoder pcmOut;
  Micros vrxStart = 0, nextFrameAt = kNever, vrxCutAt = kNever;
  uint64_t vrxFrames = 0, vrxDropped = 0;
  bool vrxGot03 = false, vrxStalled = false, vrxDle = false;
  int vrxDleRun = 0;                // V.253: DLE bytes in a row from the host
  Micros spuriousAt = kNever;       // the false busy report of this voice operation

  // Voice transmission.
  gsm dec = nullptr;
  PcmDecoder pcmIn;
  bool vtxDle = false;
  int vtxDleRun = 0;                // DLE bytes in a row from the host
  std::array<uint8_t, 38> fbuf{};
  int ffill = 0;
  uint64_t vtxFrames = 0, vtxBroken = 0, vtxSkipped = 0, vtxSwallowed = 0, vtxDropped = 0;
  Micros vtxFirst = 0, vtxLast = 0; // arrival of the first and last frame of this transmission
  std::array<int16_t, 160> inBlock{};  // PCM: samples of the frame being received
  int inFill = 0;
  struct Transmit {
    bool playing = false;
    Micros playEnd = 0;             // while playing: when all handed to the line has been heard
    std::vector<int16_t> waiting;   // buffered before playing starts
    bool overrun = false;           // the current overrun is reported
    bool xoff = false;              // XOFF sent to the host and no XON yet
    Micros endAt = kNever;          // DLE ETX came: the answer is due when the buffer has played
  } tx;
  std::array<int16_t, 160> heard{};  // the played audio in 20 ms blocks, for the request detector
  int heardFill = 0;
  Micros heardStart = 0;
  int reqRun = 0;
  Micros reqRunEnd = 0;
  uint64_t playedCount = 0;
  std::vector<Micros> playedTimes;  // arrival of each frame played (the first ones)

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
    Micros cidAt = kNever;                 // the caller-ID report between the first two rings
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
    // A dialled call the modem took as answered before the far end did (+VRA, +VRN): the
    // dial line's outcome comes at farEndAt.
    const DialRule* farEnd = nullptr;
    Micros farEndAt = kNever;
    Micros dialledAt = 0;
  } conn;
  std::deque<TimedCode> extraCodes;     // codes sent by hand, absolute times

  // The exchange's reply.
  bool aonOn = false;
  uint64_t aonStartSample = 0;
  std::vector<int16_t> aon;

  // Dialling.
  bool dialing = false;
  Micros dialResultAt = kNever;     // the modem's answer to the dial is due
  Micros dialAt = 0, dialOutcomeAt = kNever;  // the dial, and the dial line's outcome
  bool dialSaysOk = false;          // the answer due is OK (timed by +VRA, +VRN), not the line's word
  const DialRule* dialRule = nullptr;
  std::vector<std::pair<std::string, int>> dialCounts;
  DialRule defaultDial;

  size_t nextKey = 0;

  Impl();
  ~Impl();
  void init();
  void resetSettings();

  // ---- record and output (linesim.cpp) ----
  void log(Micros t, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  bool streamTranscript(const std::string& path, std::string* error);
  void syncStreams(Micros t);
  void emit(const uint8_t* p, size_t n, Micros t);
  void emit(const std::string& s, Micros t);
  void result(const std::string& word, Micros t);
  void info(const std::string& text, Micros t);
  void infoLines(const std::vector<std::string>& lines, Micros t);
  void code(char c, Micros t, const char* note = nullptr);
  void lineCode(char c, Micros t);  // a line report, unless this modem gives none of its kind

  // ---- the line ----
  double callerSample(uint64_t n) const;
  void renderBlock(uint64_t first, int16_t* x) const;
  enum Kind { None, Input, Frame, Cut, Ring, CallerIdReport, PendingCall, Dial, FarEnd, Hangup, Busy, Code,
              Extra, Key, Spurious, TxEmpty, TxEnd, TxFlowOn };
  std::pair<Micros, Kind> nextInternal() const;
  void runTo(Micros now);
  void handle(Kind kind, Micros t);
  void startRinging(Micros t);
  void insertPending(Pending p);
  void ringEvent(Micros t);
  void callerIdReport(Micros t);
  void goOffHook(Micros t);
  void goOnHook(Micros t);
  void request(Micros end, Micros now, const char* how);
  void dial(const std::string& number, Micros t);
  void dialResult(Micros t);
  void farEndOutcome(Micros t);
  void connectCall(const DialRule* d, Micros at, Micros now);
  std::string word(const std::string& w) const;  // a result word as this modem spells it
  bool speakerphoneOn() const;
  void dtr(bool raised, Micros t);
  StartClock wallClock(Micros t) const;

  // ---- voice modes (voice.cpp) ----
  void sendFrame(Micros t, bool cut);
  void startVrx(Micros t);
  void endVrx(Micros t, bool close);
  void startVtx(Micros t);
  void endVtx(Micros t, bool answer);
  void hostVoiceByte(uint8_t b, Micros t);
  void vtxFrame(uint8_t b, Micros t);
  void vtxPcm(uint8_t b, Micros t);
  void frameArrived(Micros t);
  void txTake(const int16_t* s, size_t n, Micros t);
  size_t txLevel(Micros t) const;
  bool txEvents() const;
  void txStartPlaying(Micros t);
  void txEmpty(Micros t);
  void txFlowOn(Micros t);
  void txClear(Micros t);
  void txEnd(Micros t);
  void toLine(Micros at, const int16_t* s, size_t n, Micros now);
  void endRequestRun(Micros now);
  void keepTone(Micros at, Micros len, int f1, int f2);
  void keepAudio(Micros at, const int16_t* s, size_t n);
  bool hostFlowControl() const;
  Encoding encoding() const;        // V.253: of the selected format

  // ---- commands (commands.cpp) ----
  void hostByte(uint8_t b, Micros t);
  void runLine(const std::string& raw, bool overflow, Micros t);
  int control(const std::string& text, Micros now, std::string* reply);
};

}  // namespace linesim
