// The serial port: the port table, the receive ring, and the device behind them
// through the platform layer.
#include "modem/serial.h"

#include <cstdio>
#include <string>

#include "core/config.h"
#include "core/console.h"
#include "core/text.h"
#include "platform/platform.h"

SerialPort serialPort = {0, 0, 0, false, {}, {0xFFFF}, {0xFFFF}};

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

void ringStore(uint8_t b) {
  uint16_t w = serialPort.writeIndex.load(std::memory_order_relaxed);
  w = static_cast<uint16_t>(w + 1);
  if (w > kReceiveRingSize - 1) w = 0;
  serialPort.ring[w] = b;
  serialPort.writeIndex.store(w, std::memory_order_release);
}

static void deliver(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) ringStore(bytes[i]);
}

// A device that failed while open is noted (the reader has stopped by then); it is reported
// where a line can take it, by whoever ends what ran on the line.
static void checkDeviceError() {
  std::string reason;
  if (!serialPort.open || !platform->serialTakeError || !platform->serialTakeError(&reason)) return;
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

int openPort(int index, int irq, int32_t baud, bool quiet) {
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
  if (platform->serialOpen(device, rate, deliver, &reason) != 0) {
    if (!quiet) logMessage(CP866("! Невозможно открыть порт %s: %s\r\n"), device, reason.c_str());
    return -1;
  }
  serialPort.open = true;
  platform->serialSetDtr(false);
  return 0;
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
  const uint16_t w = serialPort.writeIndex.load(std::memory_order_acquire);
  if (seen) {
    for (uint16_t r = serialPort.readIndex.load(std::memory_order_relaxed); r != w;) {
      r = static_cast<uint16_t>(r + 1);
      if (r > kReceiveRingSize - 1) r = 0;
      seen(serialPort.ring[r]);
    }
  }
  serialPort.readIndex.store(w, std::memory_order_release);
}

void raiseDtr(uint16_t base) {
  if (serialPort.open) platform->serialSetDtr(true);
}

void dropDtr(uint16_t base) {
  if (serialPort.open) platform->serialSetDtr(false);
}
