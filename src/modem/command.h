// The AT command channel: commands with pause and terminator notation, and result words.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace kestrun {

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

// The result word readAnswer found, or None when nothing came within the limit.
enum class ModemAnswer { Ok, Error, Vcon, Connect, None };
// Waits at most 41.4 ticks for OK, ERROR, VCON or CONNECT (each with CR LF); leaves the
// word in buffer (at least 200 bytes, "ERROR" when none came) and says which it was.
ModemAnswer readAnswer(char* buffer);
// readAnswer as a status: 0 for OK, VCON, CONNECT; -1 for ERROR or nothing.
int readResponse(char* buffer);
// Waits, as readResponse does, for OK or ERROR after a command that answers with lines of
// information first (AT+VSM=?); keeps everything the modem sent in out (room for size
// bytes, terminated). 0 for OK; -1 for ERROR, nothing, or more than out holds.
int readInformation(char* out, size_t size);

// A command the modem answered ERROR goes into the log once a run, with the command, so
// that the user can see which setting the modem refuses
// ("! Модем ответил ERROR на команду COMMAND"); later refusals of the same command are quiet.
void reportRefusal(const char* command);
// Where no answer is read (the answer commands' Q1, the speakerphone), an ERROR among the
// bytes that arrive is still noticed: feed every byte; true once "ERROR" CR LF has come.
struct RefusalScan {
  int matched;  // characters of "ERROR\r\n" matched so far
};
bool scanForRefusal(RefusalScan* scan, uint8_t b);
// Waits ms like delayMs while it takes the bytes that arrive (they are not kept); reports
// the command with reportRefusal when the modem answered it ERROR meanwhile.
void pauseWatchingRefusal(int ms, const char* command);

}  // namespace kestrun
