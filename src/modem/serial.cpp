// The serial port: the port table, the receive ring, and the device behind them
// through the platform layer.
#include "modem/serial.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/config.h"
#include "core/console.h"
#include "core/text.h"
#include "platform/platform.h"

namespace kestrun {

SerialPort serialPort = {0, 0, 0, false, {}, {0xFFFF}, {0xFFFF}, {0}};

struct PortRow {
  uint16_t base;
  int vector;
  uint8_t mask;
};
static constexpr PortRow portTable[4] = {
    {0x3F8, 0x0C, 0xEF}, {0x2F8, 0x0B, 0xF7}, {0x3E8, 0x0C, 0xEF}, {0x2E8, 0x0B, 0xF7}};

struct RateRow {
  int32_t rate;
  int divisor;
};
static constexpr RateRow rateTable[12] = {{110, 1040}, {150, 768},  {300, 384},   {600, 192},
                                          {1200, 96},  {2400, 48},  {4800, 24},   {9600, 12},
                                          {19200, 6},  {38400, 3},  {57600, 2},   {115200, 1}};

// The device failed while open; the reason, and whether it has been reported.
struct PortLoss {
  bool lost;
  bool reported;
  std::string reason;
};
static PortLoss loss;
static bool overflowReported = false;

int baudDivisor(int32_t baud) {
  for (const RateRow& row : rateTable)
    if (row.rate == baud) return row.divisor;
  return 1;
}

const char* portDevicePath(int index) {
  static const char* const names[4] = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};
  return index >= 0 && index < 4 ? names[index] : names[0];
}

const char* portDevice() { return config.PortDevice[0] ? config.PortDevice : portDevicePath(config.ComPort - 1); }

// Ring positions run 0..2559; the starting index -1 stands just before 0, where 2559 does.
static unsigned ringPosition(uint16_t index) { return index == 0xFFFF ? kReceiveRingSize - 1 : index; }

static size_t unread(uint16_t r, uint16_t w) {
  return (ringPosition(w) + kReceiveRingSize - ringPosition(r)) % kReceiveRingSize;
}

size_t ringRoom() {
  uint16_t w = serialPort.writeIndex.load(std::memory_order_relaxed);
  uint16_t r = serialPort.readIndex.load(std::memory_order_acquire);
  return kReceiveRingSize - 1 - unread(r, w);
}

// Stores what fits, in order, and counts the rest as lost; the bytes stored.
static size_t store(const uint8_t* bytes, size_t count) {
  const size_t fits = std::min(count, ringRoom());
  uint16_t w = serialPort.writeIndex.load(std::memory_order_relaxed);
  for (size_t i = 0; i < fits; ++i) {
    w = static_cast<uint16_t>(w + 1);
    if (w > kReceiveRingSize - 1) w = 0;
    serialPort.ring[w] = bytes[i];
  }
  serialPort.writeIndex.store(w, std::memory_order_release);
  if (fits < count) serialPort.lost.fetch_add(static_cast<uint32_t>(count - fits), std::memory_order_relaxed);
  return fits;
}

bool ringStore(uint8_t b) { return store(&b, 1) == 1; }

static void deliver(const uint8_t* bytes, size_t count) { store(bytes, count); }

static const SerialSink ringSink = {ringRoom, deliver};

// Looked at when the ring is found empty. Bytes lost to a full ring are reported once. A
// device that failed while open is noted (it is no longer read by then); it is reported
// where a line can take it, by whoever ends what ran on the line.
static void checkDeviceError() {
  if (!serialPort.open) return;
  if (!overflowReported && serialPort.lost.load(std::memory_order_relaxed) != 0) {
    overflowReported = true;
    logMessage(CP866("! Переполнение буфера приёма: данные модема на %s потеряны\r\n"), portDevice());
  }
  std::string reason;
  if (!platform->serialTakeError || !platform->serialTakeError(&reason)) return;
  if (loss.lost) return;
  loss.lost = true;
  loss.reason = reason;
}

bool portLost() {
  checkDeviceError();
  return serialPort.open && loss.lost;
}

void reportPortLoss() {
  if (!loss.lost || loss.reported) return;
  loss.reported = true;
  logMessage(CP866("! Связь с модемом на %s потеряна: %s\r\n"), portDevice(), loss.reason.c_str());
}

PortOpen openPort(int index, int irq, int32_t baud, bool quiet) {
  if (index < 0 || index > 3) index = 0;
  serialPort.portBase = portTable[index].base;
  if (irq == 0) {
    serialPort.vector = portTable[index].vector;
    serialPort.picMask = portTable[index].mask;
  } else {
    serialPort.vector = irq + 8;
    serialPort.picMask = static_cast<uint8_t>(0xFF - (1 << irq));
  }
  // Rates outside the port table run at 115200, as divisor 1 does on the UART.
  int32_t rate = 115200 / baudDivisor(baud);
  const char* device = config.PortDevice[0] ? config.PortDevice : portDevicePath(index);
  std::string reason;
  loss = PortLoss{};
  overflowReported = false;
  serialPort.lost.store(0);
  int rc = platform->serialOpen(device, rate, &ringSink, &reason);
  if (rc != 0) {
    if (!quiet) {
      logMessage(CP866("! Невозможно открыть порт %s: %s\r\n"), device, reason.c_str());
      reportOnStderr(CP866("! Невозможно открыть порт %s: %s"), device, reason.c_str());
      if (rc == kSerialNoAccess) {
        // Debian gives the serial ports to the group dialout.
        const char* hint = CP866("! Доступ к порту: sudo adduser $USER dialout, затем войти заново\r\n");
        logMessage("%s", hint);
        reportOnStderr("%s", hint);
      }
    }
    return rc == kSerialInUse ? PortOpen::InUse : PortOpen::Failed;
  }
  serialPort.open = true;
  platform->serialSetDtr(false);
  return PortOpen::Opened;
}

void closePort() {
  if (!serialPort.open) return;
  platform->serialSetDtr(false);
  platform->serialClose();
  serialPort.open = false;
  flushReceive();  // what the old device left is nobody's answer on the next
}

void sendByte(uint8_t b) { sendBytes(&b, 1); }

void sendBytes(const uint8_t* bytes, size_t count) {
  if (!serialPort.open) return;
  platform->serialWrite(bytes, count);
}

int receiveByte(uint8_t* out) {
  uint16_t r = serialPort.readIndex.load(std::memory_order_relaxed);
  uint16_t w = serialPort.writeIndex.load(std::memory_order_acquire);
  if (r == w) {
    *out = 0;
    checkDeviceError();
    return -1;
  }
  r = static_cast<uint16_t>(r + 1);
  if (r > kReceiveRingSize - 1) r = 0;
  *out = serialPort.ring[r];
  serialPort.readIndex.store(r, std::memory_order_release);
  return 0;
}

static bool ringEmpty() {
  return serialPort.readIndex.load(std::memory_order_relaxed) ==
         serialPort.writeIndex.load(std::memory_order_acquire);
}

int bytesAvailable() {
  if (!ringEmpty()) return 1;
  checkDeviceError();
  return 0;
}

WaitEvent waitEvent(uint64_t deadlineUs, unsigned wakeOn) {
  if ((wakeOn & kWakeOnByte) && !ringEmpty()) return WaitEvent::Byte;
  return platform->waitEvent(deadlineUs, wakeOn);
}

void flushReceive(void (*seen)(uint8_t)) {
  do {
    const uint16_t w = serialPort.writeIndex.load(std::memory_order_acquire);
    if (seen) {
      for (uint16_t r = serialPort.readIndex.load(std::memory_order_relaxed); r != w;) {
        r = static_cast<uint16_t>(r + 1);
        if (r > kReceiveRingSize - 1) r = 0;
        seen(serialPort.ring[r]);
      }
    }
    serialPort.readIndex.store(w, std::memory_order_release);
  } while (serialPort.open && platform->serialCollect && platform->serialCollect());
}

void raiseDtr(uint16_t base) {
  if (serialPort.open) platform->serialSetDtr(true);
}

void dropDtr(uint16_t base) {
  if (serialPort.open) platform->serialSetDtr(false);
}

}  // namespace kestrun
