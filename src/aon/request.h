// The AON request of an answered call by one of three methods (RequestMethod): the answer
// command, the 500 Hz request signal (by the modem's tone command or as voice frames), the
// reception of the exchange's reply and its reading; then the end of the voice data.
#pragma once
#include <gsm.h>

#include "aon/capture.h"
#include "aon/decoder.h"
#include "aon/reception.h"
#include "modem/link.h"
#include "voice/voicestream.h"

namespace kestrun {

// What caller identification keeps for the run: the reception's detectors, the capture of
// the first reception, the request tone built at start-up.
struct CallerIdParts {
  Reception reception;
  Capture capture;
  RequestTone tone;
};

// How the identification of an answered call ended.
enum class CallerIdEnd {
  GoOn,         // the call can go on
  ModemHungUp,  // the modem never ended its voice data: it is taken to have hung up
};

// Answers the call with the request of RequestMethod, receives the reply (decoded with
// codec) and reads it, then tells the modem to stop. When the reading finds no number, the
// modem's caller-ID report (digits, "" for none) stands for it. Nothing is shown.
CallerNumber hearCallerNumber(ModemLink& link, CallerIdParts* parts, gsm codec, const char* reported);
// After the reading was shown: the end of the voice data (or, with UseDTR, DTR raised
// again), the capture closed.
CallerIdEnd endCallerIdReception(ModemLink& link, CallerIdParts* parts);
// Method 3: Requests x RequestLen request-tone frames, then DLE ETX.
void sendRequestTone(ModemLink& link, const RequestTone& tone);

}  // namespace kestrun
