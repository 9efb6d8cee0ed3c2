// Fuzz target: arbitrary byte streams from the modem through the caller-number reception
// (a fake serial feed on a virtual clock), then the decoder. The first bytes choose the
// frame form and the byte rate, and whether the stream stops early. The reception must end
// within its time and the frame bound, and keep the symbol buffer inside its capacity.
#include <gsm.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "aon/decoder.h"
#include "aon/request.h"
#include "calls/caller.h"
#include "aon/detector.h"
#include "core/config.h"
#include "../support/program_state.h"
#include "core/screen.h"
#include "modem/link.h"
#include "platform/platform.h"

using namespace kestrun;

namespace {

uint64_t nowVirtual = 0;   // us
const uint8_t* feed = nullptr;
size_t feedSize = 0, feedAt = 0;
uint64_t feedStart = 0, feedStepUs = 87;

void deliver() {
  while (feedAt < feedSize && feedStart + feedAt * feedStepUs <= nowVirtual) testprogram::link().ringStore(feed[feedAt++]);
}
void advance(uint64_t us) {
  nowVirtual += us;
  deliver();
}
uint64_t clock() { return nowVirtual; }
void delay(int ms) { advance(static_cast<uint64_t>(ms) * 1000); }
// The one wait: to the next byte of the feed or the deadline.
WaitEvent waitEvent(uint64_t deadlineUs, unsigned) {
  if (nowVirtual >= deadlineUs) return WaitEvent::Deadline;
  uint64_t until = deadlineUs;
  if (feedAt < feedSize) {
    uint64_t next = feedStart + feedAt * feedStepUs;
    if (next < until) until = next > nowVirtual ? next : nowVirtual;
  }
  size_t before = feedAt;
  advance(until - nowVirtual);
  return feedAt != before ? WaitEvent::Byte : WaitEvent::Deadline;
}
void noSpeaker(int) {}
void noSpeakerOff() {}
void noPresent(const ScreenCells&) {}
bool noKey() { return false; }

const PlatformBackend* feedBackend() {
  static PlatformBackend b{};
  b.name = "fuzz";
  b.nowUs = clock;
  b.delayMs = delay;
  b.waitEvent = waitEvent;
  b.speakerOn = noSpeaker;
  b.speakerOff = noSpeakerOff;
  b.present = noPresent;
  b.keyWaiting = noKey;
  // The port is the feed: it opens, and nothing written goes anywhere.
  b.serialOpen = [](const char*, int32_t, const SerialSink*, std::string*) { return 0; };
  b.serialClose = [] {};
  b.serialWrite = [](const uint8_t*, size_t) {};
  b.serialSetDtr = [](bool) {};
  useSystemFiles(&b);
  return &b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static bool ready = false;
  if (!ready) {
    config = Settings{};
    screenReset();  // as the program starts, in case the reception reports on the console
    gotoXY(1, 25);
    if (buildToneTables() != 0) std::abort();
    ready = true;
  }
  platform = feedBackend();
  config.FullGSMFrame = data[0] & 1;
  feedStepUs = 20 + (data[1] % 8) * 40;  // 20..300 us a byte
  feed = data + 2;
  feedSize = size - 2;
  feedAt = 0;
  nowVirtual = 0;
  feedStart = 500;
  testprogram::resetProgram();  // a fresh link: its ring empty
  config.FullGSMFrame = data[0] & 1;
  testprogram::link().open();
  gsm codec = gsm_create();
  ToneDetector detector;
  receiveAonAudio(testprogram::link(), codec, &detector);
  // 26.2 ticks and the 200 ms frame bound.
  if (nowVirtual > 1439561 + 200000) std::abort();
  const SymbolString& heard = detector.heard;
  if (heard.count < 0 || heard.count > kMaxSymbols || heard.count % 2) std::abort();
  decodeCallerNumber(heard, true);
  gsm_destroy(codec);
  return 0;
}
