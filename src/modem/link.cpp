// The modem link: the device behind the platform layer with its receive ring, the events
// made of its bytes, the keyboard and the clock, and the AT command channel on top of them.
#include "modem/link.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/console.h"
#include "core/text.h"

namespace kestrun {

namespace {

struct RateRow {
  int32_t rate;
  int divisor;
};
constexpr RateRow kRates[12] = {{110, 1040}, {150, 768},  {300, 384},   {600, 192},
                                {1200, 96},  {2400, 48},  {4800, 24},   {9600, 12},
                                {19200, 6},  {38400, 3},  {57600, 2},   {115200, 1}};

// Ring positions run 0..2559; the starting index -1 stands just before 0, where 2559 does.
unsigned ringPosition(uint16_t index) { return index == 0xFFFF ? kReceiveRingSize - 1 : index; }

size_t unread(uint16_t r, uint16_t w) {
  return (ringPosition(w) + kReceiveRingSize - ringPosition(r)) % kReceiveRingSize;
}

uint16_t nextIndex(uint16_t i) {
  i = static_cast<uint16_t>(i + 1);
  return i > kReceiveRingSize - 1 ? 0 : i;
}

constexpr const char* kResultWords[4] = {"OK\r\n", "ERROR\r\n", "VCON\r\n", "CONNECT\r\n"};
constexpr ModemAnswer kAnswers[4] = {ModemAnswer::Ok, ModemAnswer::Error, ModemAnswer::Vcon, ModemAnswer::Connect};

}  // namespace

int baudDivisor(int32_t baud) {
  for (const RateRow& row : kRates)
    if (row.rate == baud) return row.divisor;
  return 1;
}

ModemLink::ModemLink(const Settings& settings) : settings_(settings) {
  sink_.context = this;
  sink_.room = [](void* link) { return static_cast<ModemLink*>(link)->ringRoom(); };
  sink_.deliver = [](void* link, const uint8_t* bytes, size_t count) {
    static_cast<ModemLink*>(link)->store(bytes, count);
  };
}

ModemLink::~ModemLink() { close(); }

// ---- the receive ring ----

size_t ModemLink::ringRoom() const {
  uint16_t w = writeIndex_.load(std::memory_order_relaxed);
  uint16_t r = readIndex_.load(std::memory_order_acquire);
  return kReceiveRingSize - 1 - unread(r, w);
}

// Stores what fits, in order, and counts the rest as lost; the bytes stored.
size_t ModemLink::store(const uint8_t* bytes, size_t count) {
  const size_t fits = std::min(count, ringRoom());
  uint16_t w = writeIndex_.load(std::memory_order_relaxed);
  for (size_t i = 0; i < fits; ++i) {
    w = nextIndex(w);
    ring_[w] = bytes[i];
  }
  writeIndex_.store(w, std::memory_order_release);
  if (fits < count) lostBytes_.fetch_add(static_cast<uint32_t>(count - fits), std::memory_order_relaxed);
  return fits;
}

bool ModemLink::ringStore(uint8_t b) { return store(&b, 1) == 1; }

bool ModemLink::bytesWaiting() const {
  return readIndex_.load(std::memory_order_relaxed) != writeIndex_.load(std::memory_order_acquire);
}

int ModemLink::receiveByte(uint8_t* out) {
  uint16_t r = readIndex_.load(std::memory_order_relaxed);
  uint16_t w = writeIndex_.load(std::memory_order_acquire);
  if (r == w) {
    *out = 0;
    checkDeviceError();
    return -1;
  }
  r = nextIndex(r);
  *out = ring_[r];
  readIndex_.store(r, std::memory_order_release);
  return 0;
}

// ---- the device ----

// Looked at when the ring is found empty. Bytes lost to a full ring are reported once. A
// device that failed while open is noted (it is no longer read by then); it is reported
// where a line can take it, by whoever ends what ran on the line.
void ModemLink::checkDeviceError() {
  if (!open_) return;
  if (!overflowReported_ && lostBytes_.load(std::memory_order_relaxed) != 0) {
    overflowReported_ = true;
    logMessage(CP866("! Переполнение буфера приёма: данные модема на %s потеряны\r\n"), device_.c_str());
  }
  std::string reason;
  if (!platform->serialTakeError || !platform->serialTakeError(&reason)) return;
  if (loss_.lost) return;
  loss_.lost = true;
  loss_.reason = reason;
}

bool ModemLink::lost() {
  checkDeviceError();
  return open_ && loss_.lost;
}

void ModemLink::reportLoss() {
  if (!loss_.lost || loss_.reported) return;
  loss_.reported = true;
  logMessage(CP866("! Связь с модемом на %s потеряна: %s\r\n"), device_.c_str(), loss_.reason.c_str());
}

PortOpen ModemLink::open(bool quiet) {
  // Rates outside the port table run at 115200, as divisor 1 does on the UART.
  const int32_t rate = 115200 / baudDivisor(settings_.Baud);
  device_ = portDevice(settings_);
  std::string reason;
  loss_ = PortLoss{};
  overflowReported_ = false;
  lostBytes_.store(0);
  openFailure_.clear();
  int rc = platform->serialOpen(device_.c_str(), rate, &sink_, &reason);
  if (rc != 0) {
    openFailure_.push_back(CP866("! Невозможно открыть порт ") + device_ + ": " + reason);
    if (rc == kSerialNoAccess) {
      // Debian gives the serial ports to the group dialout; a device of another owner (a
      // pty that root's linesim made) is no matter of that group.
      std::string user, group;
      if (fileOwner(device_, &user, &group) && group != "dialout")
        openFailure_.push_back(CP866("! Порт ") + device_ + CP866(" принадлежит ") + user + ":" + group +
                               CP866(", а не группе dialout"));
      else
        openFailure_.push_back(CP866("! Доступ к порту: sudo adduser $USER dialout, затем войти заново"));
    }
    if (!quiet)
      for (const std::string& line : openFailure_) {
        logMessage("%s\r\n", line.c_str());
        reportOnStderr("%s", line.c_str());
      }
    return rc == kSerialInUse ? PortOpen::InUse : PortOpen::Failed;
  }
  open_ = true;
  platform->serialSetDtr(false);
  return PortOpen::Opened;
}

void ModemLink::close() {
  if (!open_) return;
  platform->serialSetDtr(false);
  platform->serialClose();
  open_ = false;
  flush();  // what the old device left is nobody's answer on the next
}

void ModemLink::send(const uint8_t* bytes, size_t count) {
  if (!open_) return;
  platform->serialWrite(bytes, count);
}

void ModemLink::setDtr(bool raised) {
  if (open_) platform->serialSetDtr(raised);
}

void ModemLink::flush() {
  do {
    const uint16_t w = writeIndex_.load(std::memory_order_acquire);
    for (uint16_t r = readIndex_.load(std::memory_order_relaxed); r != w;) {
      r = nextIndex(r);
      scanRing(ring_[r]);
    }
    readIndex_.store(w, std::memory_order_release);
  } while (open_ && platform->serialCollect && platform->serialCollect());
  lineLength_ = 0;
  lineTaken_ = false;
}

void ModemLink::drain(uint64_t deadlineUs) {
  uint8_t b;
  while (nowUs() < deadlineUs && receiveByte(&b) == 0) {
    while (receiveByte(&b) == 0) {
    }
    delayMs(1);
  }
}

// ---- events ----

void ModemLink::listenLines() {
  mode_ = LinkMode::Lines;
  lineLength_ = 0;
  lineTaken_ = false;
}

void ModemLink::listenVoice() {
  mode_ = LinkMode::Voice;
  reader_ = newVoiceStreamReader(format_, settings_.FullGSMFrame != 0);
  keysDue_ = false;
}

int ModemLink::takeKey() { return readKeyCode(); }

// Takes the ring's bytes until they make an event; false when the ring ran dry first.
bool ModemLink::parse(LinkEvent* event) {
  const uint16_t w = writeIndex_.load(std::memory_order_acquire);
  uint16_t r = readIndex_.load(std::memory_order_relaxed);
  bool made = false;
  if (mode_ == LinkMode::Lines) {
    if (lineTaken_) {
      lineLength_ = 0;
      lineTaken_ = false;
    }
    while (r != w && !made) {
      r = nextIndex(r);
      const uint8_t b = ring_[r];
      line_[lineLength_++] = static_cast<char>(b);
      made = b == '\r' || b == '\n' || lineLength_ == kLineBytes;
    }
    if (made) {
      *event = LinkEvent{LinkEventKind::Line, std::string_view(line_, static_cast<size_t>(lineLength_)), nullptr, 0, 0};
      lineTaken_ = true;
    }
  } else {
    while (r != w && !made) {
      // The unread bytes up to the ring's end or the last one written, as one block.
      const uint16_t from = nextIndex(r);
      const uint16_t last = w >= from ? w : static_cast<uint16_t>(kReceiveRingSize - 1);
      size_t used = 0;
      VoiceEvent v = feedVoiceBytes(&reader_, ring_ + from, static_cast<size_t>(last - from + 1), &used);
      r = static_cast<uint16_t>(from + used - 1);
      if (v.kind == VoiceEventKind::Frame) {
        *event = LinkEvent{LinkEventKind::Frame, {}, v.frame, 0, 0};
        made = true;
      } else if (v.kind == VoiceEventKind::Code) {
        *event = LinkEvent{LinkEventKind::Code, {}, nullptr, v.code, 0};
        made = true;
      }
    }
  }
  readIndex_.store(r, std::memory_order_release);
  return made;
}

// What is there for wake, without the deadline: a key, the modem's next event, the loss.
bool ModemLink::ready(unsigned wake, LinkEvent* event) {
  const bool keys = (wake & kWakeOnKey) != 0;
  // As lines, the keyboard comes first; in a voice reception keys are looked at between
  // frames, so that a frame being collected is not cut by a key.
  const bool keysFirst = mode_ == LinkMode::Lines || keysDue_;
  keysDue_ = false;
  if (keys && keysFirst && platform->keyWaiting()) {
    *event = LinkEvent{LinkEventKind::Key, {}, nullptr, 0, takeKey()};
    return true;
  }
  if (wake & kWakeOnByte) {
    if (parse(event)) {
      keysDue_ = event->kind == LinkEventKind::Frame;
      return true;
    }
    checkDeviceError();
  }
  if (keys && platform->keyWaiting()) {
    *event = LinkEvent{LinkEventKind::Key, {}, nullptr, 0, takeKey()};
    return true;
  }
  if ((wake & kWakeOnLoss) && lost()) {
    *event = LinkEvent{LinkEventKind::Lost, {}, nullptr, 0, 0};
    return true;
  }
  return false;
}

LinkEvent ModemLink::next(uint64_t deadlineUs, unsigned wake) {
  LinkEvent event{};
  for (bool waited = false;; waited = true) {
    if ((wake & kWakeOnStop) && stopRequested()) return LinkEvent{LinkEventKind::Stop, {}, nullptr, 0, 0};
    if (nowUs() >= deadlineUs) {
      // A wait that is due at once still gives the backend its turn, as a wait does.
      if (!waited) platform->waitEvent(deadlineUs, wake & kWakeOnAll);
      return LinkEvent{LinkEventKind::Deadline, {}, nullptr, 0, 0};
    }
    if (ready(wake, &event)) return event;
    // Bytes already in the ring do not end the wait again: they were parsed above.
    const unsigned platformWake = wake & kWakeOnAll;
    if ((platformWake & kWakeOnByte) && bytesWaiting()) continue;
    platform->waitEvent(deadlineUs, platformWake);
  }
}

LinkEvent ModemLink::poll(unsigned wake) {
  LinkEvent event{};
  if ((wake & kWakeOnStop) && stopRequested()) return LinkEvent{LinkEventKind::Stop, {}, nullptr, 0, 0};
  if (ready(wake, &event)) return event;
  return LinkEvent{LinkEventKind::Deadline, {}, nullptr, 0, 0};
}

// ---- the command channel ----

void ModemLink::scanRing(uint8_t b) {
  RingScan& s = rings_;
  if (b == '\r' || b == '\n') {
    s.column = 0;
    return;
  }
  if (s.column < 4) s.head[s.column] = static_cast<char>(b);
  if (++s.column != 4 || std::memcmp(s.head, "RING", 4) != 0) return;
  if (s.count == kHeardRings) {
    std::memmove(s.atUs, s.atUs + 1, sizeof s.atUs[0] * (kHeardRings - 1));
    --s.count;
  }
  s.atUs[s.count++] = nowUs();
}

bool ModemLink::takeHeardRing(uint64_t notBeforeUs, uint64_t* atUs) {
  RingScan& s = rings_;
  int first = 0;
  while (first < s.count && s.atUs[first] < notBeforeUs) ++first;
  bool found = first < s.count;
  if (found) *atUs = s.atUs[first++];
  s.count -= first;
  std::memmove(s.atUs, s.atUs + first, sizeof s.atUs[0] * static_cast<size_t>(s.count));
  return found;
}

void ModemLink::command(std::string_view text) {
  flush();
  listenLines();
  bool sending = true;
  for (char c : text) {
    switch (c) {
      case '\'': delayMs(100); break;
      case '~': delayMs(500); break;
      case '|':
        if (sending) {
          send('\r');
          sending = false;
        }
        break;
      default:
        if (sending) send(static_cast<uint8_t>(c));
        break;
    }
  }
  if (sending) send('\r');
}

ModemAnswer ModemLink::readAnswer(char* buffer) {
  const char* found = nullptr;
  int count = 0;
  const uint64_t deadline = nowUs() + kResponseLimitUs;
  std::memset(buffer, 0, kResponseSize);
  listenLines();
  while (count < kResponseSize - 1 && !found) {
    // Keys and stop requests wait their turn: the modem's answer is all this looks for.
    LinkEvent e = next(deadline, kWakeOnByte | kWakeOnLoss);
    if (e.kind != LinkEventKind::Line) break;  // the time is up, or a device that is gone answers nothing
    for (char c : e.line) {
      if (count == kResponseSize - 1) break;
      buffer[count++] = c;
      scanRing(static_cast<uint8_t>(c));
    }
    // The search covers every byte collected, so that a stray NUL from the line does not
    // hide a result that follows it.
    std::string_view collected(buffer, static_cast<size_t>(count));
    for (const char* word : kResultWords)
      if (collected.find(word) != std::string_view::npos) {
        found = word;
        break;
      }
  }
  ModemAnswer answer = ModemAnswer::None;
  for (int i = 0; i < 4; ++i)
    if (found == kResultWords[i]) answer = kAnswers[i];
  if (!found) found = kResultWords[1];
  std::size_t n = std::strlen(found) - 2;
  std::memcpy(buffer, found, n);
  buffer[n] = 0;
  return answer;
}

int ModemLink::readResponse(char* buffer) {
  ModemAnswer answer = readAnswer(buffer);
  return answer == ModemAnswer::Error || answer == ModemAnswer::None ? -1 : 0;
}

ModemAnswer ModemLink::readInformation(std::string* out, uint64_t limitUs) {
  const uint64_t deadline = nowUs() + limitUs;
  out->clear();
  listenLines();
  for (;;) {
    LinkEvent e = next(deadline, kWakeOnByte | kWakeOnLoss);
    if (e.kind != LinkEventKind::Line) return ModemAnswer::None;
    out->append(e.line);
    if (out->ends_with("OK\r\n")) return ModemAnswer::Ok;
    if (out->ends_with("ERROR\r\n")) return ModemAnswer::Error;
  }
}

void ModemLink::reportRefusal(const char* command) {
  for (int i = 0; i < refusals_.count; ++i)
    if (refusals_.commands[i] == command) return;
  if (refusals_.count < kRefusalsKept) refusals_.commands[refusals_.count++] = command;
  logMessage(CP866("! Модем ответил ERROR на команду %s\r\n"), command);
}

bool scanForRefusal(RefusalScan* scan, uint8_t b) {
  static constexpr char kError[] = "ERROR\r\n";
  constexpr int kLength = sizeof kError - 1;
  // 'E' occurs only first in the word, so a mismatch can only start a new match with it.
  if (static_cast<char>(b) == kError[scan->matched])
    ++scan->matched;
  else
    scan->matched = b == 'E' ? 1 : 0;
  if (scan->matched < kLength) return false;
  scan->matched = 0;
  return true;
}

void ModemLink::pauseWatchingRefusal(int ms, const char* command) {
  const uint64_t deadline = nowUs() + static_cast<uint64_t>(ms < 0 ? 0 : ms) * 1000u;
  RefusalScan scan{};
  bool refused = false;
  listenLines();
  // A device that is gone sends nothing more; the pause is still kept.
  for (LinkEvent e; (e = next(deadline, kWakeOnByte)).kind == LinkEventKind::Line;) {
    for (char c : e.line) {
      scanRing(static_cast<uint8_t>(c));  // a RING among them is still heard
      if (scanForRefusal(&scan, static_cast<uint8_t>(c))) refused = true;
    }
  }
  if (refused) reportRefusal(command);
}

void ModemLink::sendFrame(const ModemFrame& frame) {
  uint8_t out[kShieldedFrameBytes];
  int n = shieldModemFrame(frame, !pcmAudio(), out);
  send(out, static_cast<size_t>(n));
}

}  // namespace kestrun
