// The AT command channel: commands with pause and terminator notation, and result words.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

constexpr int kResponseSize = 200;
constexpr uint64_t kResponseLimitUs = ticksToUs(36.4 + 5.0);  // about 2.3 s

// Flushes the ring, then sends the command: ' waits 100 ms, ~ waits 500 ms,
// | sends CR and ends the sending; CR after the last character when no |.
void sendCommand(const char* command);
// RING reports the modem made while a command had the line: flushed before it was sent or
// read past while its result was awaited. They are kept (the last kHeardRings, with the
// time they were seen) so that a call ringing in while the modem is being set up again is
// still counted by the waiting loop.
constexpr int kHeardRings = 8;
// The oldest ring heard at or after notBeforeUs, which is taken (older ones are dropped);
// false when there is none.
bool takeHeardRing(uint64_t notBeforeUs, uint64_t* atUs);
// Forgets every ring heard so far (they belonged to a call that has been taken).
void forgetHeardRings();

// Waits at most 41.4 ticks for OK, ERROR, VCON or CONNECT (each with CR LF); leaves the
// word in buffer (at least 200 bytes). 0 for OK, VCON, CONNECT; -1 for ERROR or nothing.
int readResponse(char* buffer);
// Waits, as readResponse does, for OK or ERROR after a command that answers with lines of
// information first (AT+VSM=?); keeps everything the modem sent in out (room for size
// bytes, terminated). 0 for OK; -1 for ERROR, nothing, or more than out holds.
int readInformation(char* out, size_t size);
