// The reception of the exchange's reply: about 1.44 s of the modem's voice data after the
// request, decoded into samples and heard by the detector of the reading in use.
#pragma once
#include <gsm.h>

#include "aon/capture.h"
#include "aon/detector.h"
#include "aon/robust.h"
#include "core/limits.h"
#include "modem/link.h"

namespace kestrun {

// What one reception hears, for the reading AONDecoder chose. The robust detector takes
// about 30 KB: the app keeps one for the run, not on the stack.
struct Reception {
  ToneDetector tones;     // AONDecoder 1
  RobustDetector robust;  // AONDecoder 2
};

// A frame still being collected when the reception time is up is waited for at most this
// long (a frame takes 20 ms); then it is dropped, as when the modem stops mid-frame.
constexpr int kFrameOverrunMs = static_cast<int>(limits::kFrameOverrun.count() / 1000);

// Reads about 1.44 s of voice data (the link listening to a fresh voice reception) into the
// detector (started here) and into the robust detector (reset here); either may be null.
// The capture, when one is on, takes every frame. The link is left as the reception left
// it, for the wait for the end of the voice data.
void receiveAonAudio(ModemLink& link, gsm codec, ToneDetector* detector, RobustDetector* robust = nullptr,
                     Capture* capture = nullptr);

}  // namespace kestrun
