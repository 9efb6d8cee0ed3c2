// The reception of the exchange's reply into the detectors (and the capture file).
#include "aon/reception.h"

#include "voice/voicestream.h"

namespace kestrun {

namespace {

constexpr uint64_t kReceiveUs = toUs(limits::kAonReception);

}  // namespace

void receiveAonAudio(ModemLink& link, gsm codec, ToneDetector* detector, RobustDetector* robust, Capture* capture) {
  const uint64_t end = nowUs() + kReceiveUs;
  const uint64_t overrunEnd = end + static_cast<uint64_t>(kFrameOverrunMs) * 1000u;
  link.listenVoice();
  if (detector) startDetector(detector);
  if (robust) robustReset(*robust);
  for (;;) {
    const bool timeUp = nowUs() >= end;
    if (timeUp && !link.frameInProgress()) break;
    // Past the reception time only a frame being collected keeps the loop going, and only
    // for a short while: a modem that stops in the middle of a frame (or sends nothing but
    // event codes) is not waited for.
    LinkEvent e = link.next(timeUp ? overrunEnd : end, kWakeOnByte);
    if (e.kind == LinkEventKind::Deadline) {
      if (timeUp) break;
      continue;
    }
    if (e.kind != LinkEventKind::Frame) continue;  // shielded codes mean nothing here
    SampleBlock block{};
    frameSamples(codec, link.audioFormat(), e.frame, &block);
    if (capture) captureFrame(capture, link.settings().SoundFileFormat, link.pcmAudio(), e.frame, block);
    if (detector) stepDetector(detector, block);
    if (robust) robustFeedBlock(*robust, block);
  }
}

}  // namespace kestrun
