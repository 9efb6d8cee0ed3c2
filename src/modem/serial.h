// The serial port: the modem's device opened raw, the receive ring its bytes go into (a
// full ring takes no more: the device holds them), bytes sent, DTR and RTS together.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace kestrun {

constexpr int kReceiveRingSize = 2560;

struct SerialPort {
  uint16_t portBase;   // COM1..4 base address of the port table (names the port)
  int vector;          // interrupt vector the port would use (IRQ + 8)
  uint8_t picMask;     // AND mask that would unmask its line
  bool open;
  // Receive ring: the device's side alone moves writeIndex (after storing the byte), the
  // program alone moves readIndex. Both start at -1 (0xFFFF) and wrap after 2559; the ring
  // holds at most 2559 unread bytes, and a byte that finds it full is not stored.
  uint8_t ring[kReceiveRingSize];
  std::atomic<uint16_t> writeIndex;
  std::atomic<uint16_t> readIndex;
  std::atomic<uint32_t> lost;  // bytes that found the ring full, since the port was opened
};

extern SerialPort serialPort;

// How opening the port went.
enum class PortOpen {
  Opened,
  Failed,  // reported; the modem stages then find no modem
  InUse,   // reported: another live program holds the device
};
// index 0..3 (ComPort - 1), irq 0 or 2..7, baud as configured. The device is
// config.PortDevice, or /dev/ttyS<index> when that is empty. A failure is reported on the
// console and in the log (on standard error too when the console is not a terminal), unless
// quiet.
PortOpen openPort(int index, int irq, int32_t baud, bool quiet = false);
void closePort();
void sendByte(uint8_t b);
void sendBytes(const uint8_t* bytes, size_t count);  // the same, in one write
// Reads never wait: waiting is waitEvent's.
int receiveByte(uint8_t* out);   // 0 and the byte, or -1 and 0 when the ring is empty
int bytesAvailable();            // 1 when unread bytes wait
// Discards everything received so far, the ring and what the device holds, handing each
// byte to seen first when it is given.
void flushReceive(void (*seen)(uint8_t) = nullptr);
// The program's one wait: returns at once when wakeOn takes bytes and the ring holds some,
// else sleeps until bytes come, a key, a stop (as wakeOn says) or the absolute deadline.
WaitEvent waitEvent(uint64_t deadlineUs, unsigned wakeOn = kWakeOnAll);
void raiseDtr(uint16_t base);
void dropDtr(uint16_t base);
// The device failed while open (it hung up, a read failed, its file is gone): whatever runs
// on the line ends, and the app opens it again. Noticed by the reads and by this call.
bool portLost();
// Reports the loss once ("! Связь с модемом на DEVICE потеряна: REASON"), at a line start.
void reportPortLoss();

// The device's side (the platform's backend, or a test): false when the ring is full and
// the byte is lost, which the program reports once when it next finds the ring empty.
bool ringStore(uint8_t b);
size_t ringRoom();               // bytes the ring can take now
// Divisor the port table's rate list gives for a speed (1 for any other value).
int baudDivisor(int32_t baud);
// Device path for a port index when no PortDevice is configured.
const char* portDevicePath(int index);
// The device the configuration names: PortDevice, or /dev/ttyS<ComPort - 1>.
const char* portDevice();

}  // namespace kestrun
