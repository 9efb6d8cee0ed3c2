// The modem link: the one object that owns the modem's serial device (its receive ring, its
// loss), the AT command channel (the RING reports it passes over, the refusals it has told),
// the audio format of the voice stream and the voice-stream reader. Every step of Kestrun
// takes what happens from next(): a line or a voice frame or a shielded code from the modem,
// a key, the deadline, a stop asked from outside, or the device lost.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/limits.h"
#include "modem/voiceframe.h"
#include "platform/platform.h"

namespace kestrun {

constexpr int kReceiveRingSize = 2560;
constexpr int kLineBytes = 255;     // bytes of one modem line; a longer one comes in pieces
constexpr int kResponseSize = 200;  // a result word's buffer
constexpr int kHeardRings = 8;      // RING reports kept while commands have the line

// What next() woke for besides its deadline: the platform's wake bits and the device's loss.
constexpr unsigned kWakeOnLoss = 8;
constexpr unsigned kWakeOnEvents = kWakeOnAll | kWakeOnLoss;

enum class LinkEventKind : uint8_t {
  Line,      // line: the modem's bytes up to a line end (CR or LF, kept) or kLineBytes of them
  Frame,     // frame: 20 ms of voice in the modem's format (33 GSM bytes, or PCM)
  Code,      // code: the byte after a single DLE ('b', 'q', 's', a DTMF key, kVoiceEtx ...)
  Key,       // key: as readKeyCode gives it (an extended key as kExtendedKey + its scan code)
  Deadline,  // the deadline passed
  Stop,      // a stop is asked from outside
  Lost,      // the device went away
};
struct LinkEvent {
  LinkEventKind kind;
  std::string_view line;   // Line; valid until the next call of next()
  const uint8_t* frame;    // Frame; the same
  uint8_t code;            // Code
  int key;                 // Key
};

// How the modem's bytes are read: as lines (command mode, dialling, the waiting loop) or as
// the voice stream (frames and shielded codes).
enum class LinkMode : uint8_t { Lines, Voice };

// How opening the port went.
enum class PortOpen {
  Opened,
  Failed,  // reported (unless quiet); the modem stages then find no modem
  InUse,   // reported: another live program holds the device
};

// The result word readAnswer found, or None when nothing came within the limit.
enum class ModemAnswer { Ok, Error, Vcon, Connect, None };
constexpr uint64_t kResponseLimitUs = toUs(limits::kResponse);

// Where no answer is read (the answer commands' Q1, the speakerphone), an ERROR among the
// bytes that arrive is still noticed: feed every byte; true once "ERROR" CR LF has come.
struct RefusalScan {
  int matched;  // characters of "ERROR\r\n" matched so far
};
bool scanForRefusal(RefusalScan* scan, uint8_t b);

class ModemLink {
 public:
  // The link keeps a reference to the settings: they outlive it.
  explicit ModemLink(const Settings& settings);
  ~ModemLink();
  ModemLink(const ModemLink&) = delete;
  ModemLink& operator=(const ModemLink&) = delete;

  const Settings& settings() const { return settings_; }

  // ---- the device ----
  // Opens the device the settings name (PortDevice, or /dev/ttyS<ComPort - 1>) at Baud (a
  // rate outside the port table runs at 115200), DTR low. A failure is reported on the
  // console and in the log (on standard error too when the console is not a terminal),
  // unless quiet.
  PortOpen open(bool quiet = false);
  // Why the last open() failed, in the lines it reports (CP866, without line ends): "! Невозможно
  // открыть порт DEVICE: REASON", and the hint to join dialout when access was denied;
  // empty after an open that went through.
  const std::vector<std::string>& openFailure() const { return openFailure_; }
  // DTR dropped, the device closed, what it left discarded.
  void close();
  bool isOpen() const { return open_; }
  const std::string& device() const { return device_; }
  void send(const uint8_t* bytes, size_t count);  // in one write
  void send(uint8_t b) { send(&b, 1); }
  void setDtr(bool raised);  // DTR and RTS together
  // The device failed while open (it hung up, a read failed, its file is gone): whatever runs
  // on the line ends, and the app opens it again.
  bool lost();
  // Reports the loss once ("! Связь с модемом на DEVICE потеряна: REASON"), at a line start.
  void reportLoss();

  // ---- what happens ----
  // From now on the modem's bytes are read as lines; a line begun earlier is dropped.
  void listenLines();
  // From now on they are read as one voice reception, with a fresh reader in the audio
  // format of the link.
  void listenVoice();
  LinkMode mode() const { return mode_; }
  // The next event among those wake names (kWakeOn... bits), or Deadline once deadlineUs
  // (nowUs) has passed. A stop is looked at first, then the deadline; as lines, a key comes
  // before the modem's bytes, in a voice reception between frames; the loss is told once the
  // bytes are taken. Sleeps in the platform's one wait while nothing is there.
  LinkEvent next(uint64_t deadlineUs, unsigned wake = kWakeOnEvents);
  // What is there now, as next() takes it, without waiting: Deadline when nothing is.
  LinkEvent poll(unsigned wake = kWakeOnEvents);
  // True while part of a line has been collected (as lines).
  bool lineInProgress() const { return mode_ == LinkMode::Lines && lineLength_ > 0 && !lineTaken_; }
  // True while part of a voice frame has been collected.
  bool frameInProgress() const { return mode_ == LinkMode::Voice && kestrun::frameInProgress(reader_); }
  // Discards everything received so far: the ring, what the device holds, a line begun;
  // RING reports among it are heard (see takeHeardRing).
  void flush();
  // Before a DTR drop: takes every waiting byte on each pass, 1 ms apart, and ends at the
  // first pass that finds none, or at the deadline.
  void drain(uint64_t deadlineUs);

  // ---- the AT command channel ----
  // Flushes, then sends the command: ' waits 100 ms, ~ waits 500 ms, | sends CR and ends the
  // sending; CR after the last character when no |. Reads lines from then on.
  void command(std::string_view text);
  // Waits at most kResponseLimitUs for OK, ERROR, VCON or CONNECT (each with CR LF); leaves
  // the word in buffer (kResponseSize bytes, "ERROR" when none came) and says which it was.
  ModemAnswer readAnswer(char* buffer);
  // readAnswer as a status: 0 for OK, VCON, CONNECT; -1 for ERROR or nothing.
  int readResponse(char* buffer);
  // Waits, as readResponse does, for OK or ERROR after a command that answers with lines of
  // information first (AT+VSM=?); keeps everything the modem sent in *out, whatever its
  // length. Ok, Error, or None when neither came within limitUs.
  ModemAnswer readInformation(std::string* out, uint64_t limitUs = kResponseLimitUs);
  // A command the modem answered ERROR goes into the log once a run, with the command, so
  // that the user can see which setting the modem refuses
  // ("! Модем ответил ERROR на команду COMMAND"); later refusals of the same command are quiet.
  void reportRefusal(const char* command);
  // Waits ms while it takes the lines that arrive (they are not kept); reports the command
  // with reportRefusal when the modem answered it ERROR meanwhile.
  void pauseWatchingRefusal(int ms, const char* command);
  // RING reports the modem made while a command had the line (flushed before it was sent or
  // read past while its result was awaited), the last kHeardRings with the time they were
  // seen, so that a call ringing in while the modem is set up again is still counted. The
  // oldest at or after notBeforeUs is taken (older ones are dropped); false when none is.
  bool takeHeardRing(uint64_t notBeforeUs, uint64_t* atUs);
  // Forgets every ring heard so far (they belonged to a call that has been taken).
  void forgetHeardRings() { rings_.count = 0; }

  // ---- what the modem offers beyond the settings (V.253), found at its voice set-up ----
  struct ModemOffer {
    bool speakerKnown = false;      // the speakerphone has been looked for this run
    std::string speakerOn;          // its command; "" when the modem has none
    std::string speakerOff;
    bool speakerMissingTold = false;  // "no speakerphone" has been said
  };
  ModemOffer& offer() { return offer_; }
  const ModemOffer& offer() const { return offer_; }

  // ---- the voice stream ----
  const AudioFormat& audioFormat() const { return format_; }
  void setAudioFormat(const AudioFormat& format) { format_ = format; }
  // True when the voice stream carries PCM samples rather than GSM frames.
  bool pcmAudio() const { return format_.encoding != AudioEncoding::Gsm; }
  // Sends one frame, shielded, in one write.
  void sendFrame(const ModemFrame& frame);

  // ---- the receive ring ----
  // The device's side (the platform's backend, or a test): false when the ring is full and
  // the byte is lost, which the link reports once when it next finds the ring empty.
  bool ringStore(uint8_t b);
  size_t ringRoom() const;  // bytes the ring can take now
  // The program's side, one byte: 0 and the byte, or -1 and 0 when the ring is empty.
  int receiveByte(uint8_t* out);
  bool bytesWaiting() const;
  // Bytes that found the ring full since the device was opened.
  uint32_t lostBytes() const { return lostBytes_.load(std::memory_order_relaxed); }

 private:
  struct PortLoss {
    bool lost = false;
    bool reported = false;
    std::string reason;
  };
  // The lines the channel passes over, looked at for the modem's RING reports: a line that
  // begins with RING.
  struct RingScan {
    int column;                  // bytes of the current line so far
    char head[4];                // its first four
    uint64_t atUs[kHeardRings];  // rings heard, oldest first
    int count;
  };
  static constexpr int kRefusalsKept = 16;
  struct Refusals {
    std::string commands[kRefusalsKept];
    int count = 0;
  };

  size_t store(const uint8_t* bytes, size_t count);
  void checkDeviceError();
  void scanRing(uint8_t b);
  bool parse(LinkEvent* event);
  int takeKey();
  bool ready(unsigned wake, LinkEvent* event);

  const Settings& settings_;
  bool open_ = false;
  std::string device_;
  std::vector<std::string> openFailure_;
  PortLoss loss_;
  bool overflowReported_ = false;
  // Receive ring: the device's side alone moves writeIndex_ (after storing the byte), the
  // program alone moves readIndex_. Both start at -1 (0xFFFF) and wrap after 2559; the ring
  // holds at most 2559 unread bytes, and a byte that finds it full is not stored.
  uint8_t ring_[kReceiveRingSize];
  std::atomic<uint16_t> writeIndex_{0xFFFF};
  std::atomic<uint16_t> readIndex_{0xFFFF};
  std::atomic<uint32_t> lostBytes_{0};  // bytes that found the ring full, since the port was opened
  SerialSink sink_;
  RingScan rings_{};
  Refusals refusals_;
  AudioFormat format_ = kGsmFormat;
  ModemOffer offer_;
  LinkMode mode_ = LinkMode::Lines;
  VoiceStreamReader reader_{};
  bool keysDue_ = false;        // voice: a frame was handed out, keys are looked at first
  char line_[kLineBytes];       // lines: the line being collected
  int lineLength_ = 0;
  bool lineTaken_ = false;      // the line in line_ was handed out: the next one starts afresh
};

// Divisor the port table's rate list gives for a speed (1 for any other value).
int baudDivisor(int32_t baud);

}  // namespace kestrun
