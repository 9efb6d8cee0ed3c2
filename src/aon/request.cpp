// The AON request by its three methods, the reception of the reply and its reading, and the
// end of the voice data afterwards.
#include "aon/request.h"

#include <cstring>

#include "core/console.h"
#include "core/text.h"
#include "modem/dialect.h"
#include "platform/platform.h"

namespace kestrun {

namespace {

constexpr uint64_t kDrainUs = toUs(limits::kVoiceDrain);
constexpr uint64_t kVoiceEndUs = toUs(limits::kAonVoiceEnd);

}  // namespace

void sendRequestTone(ModemLink& link, const RequestTone& tone) {
  const Settings& s = link.settings();
  int frames = s.RequestLen < 0 ? 0 : s.RequestLen;
  if (frames > kRequestToneFrameCount) frames = kRequestToneFrameCount;
  for (int r = 0; r < s.Requests; ++r) {
    // Paced by the frame schedule; the last slot is waited out so that the frame has
    // been played before the pause (or the end of the transmission).
    FramePacer pacer;
    startFramePacer(&pacer);
    for (int f = 0; f < frames; ++f) {
      ModemFrame frame;
      requestToneFrame(tone, link.audioFormat(), f, &frame);
      sendPacedFrame(link, &pacer, frame);
    }
    if (frames > 0) awaitFrameSlot(link, &pacer);
    if (r + 1 < s.Requests) delayMs(s.RequestPause);
  }
  sendTransmitEnd(link);
}

CallerNumber hearCallerNumber(ModemLink& link, CallerIdParts* parts, gsm codec, const char* reported) {
  const Settings& s = link.settings();
  int method = s.RequestMethod >= 1 && s.RequestMethod <= 3 ? s.RequestMethod : 1;
  // The Sportster's answer commands hold Q1 and answer nothing; the pauses after them still
  // look for a refusal, so that a command the modem does not take shows in the log. A V.253
  // modem answers each with a result word, heard out before the next one, so that no word is
  // taken for voice data and no data goes out before CONNECT.
  const bool reports = answerCommandsReport(s);
  char response[kResponseSize];
  const char* answer = s.Answer[static_cast<size_t>(method)].c_str();
  link.command(answer);
  if (reports) link.readResponse(response);
  if (method != 2) link.pauseWatchingRefusal(s.Delay1, answer);
  if (method == 1) link.command(s.AONRequest);
  if (method == 1 && reports) link.readResponse(response);
  if (method == 3) sendRequestTone(link, parts->tone);
  if (method == 3 && reports) link.readResponse(response);  // once the tone has been played out
  link.pauseWatchingRefusal(s.Delay2, method == 1 ? s.AONRequest.c_str() : answer);
  link.command(s.StartReception);
  if (reports) link.readResponse(response);
  const bool robust = s.AONDecoder == 2;
  Reception& heard = parts->reception;
  receiveAonAudio(link, codec, robust ? nullptr : &heard.tones, robust ? &heard.robust : nullptr, &parts->capture);

  if (s.UseDTR) {
    link.drain(nowUs() + kDrainUs);
    discardKeys();
    link.setDtr(false);
  } else {
    static const uint8_t kCr[1] = {0x0D};
    sendReceptionStop(link, kCr, sizeof kCr);
  }

  const bool debug = s.Debug != 0;
  CallerNumber number = robust ? decodeRobustNumber(heard.robust, debug) : decodeCallerNumber(heard.tones.heard, debug);
  if (!number.found && reported && reported[0]) {
    char working[kReadingDebugSize];
    std::memcpy(working, number.debug, sizeof working);
    number = reportedCallerNumber(reported);
    std::memcpy(number.debug, working, sizeof working);
  }
  return number;
}

CallerIdEnd endCallerIdReception(ModemLink& link, CallerIdParts* parts) {
  CallerIdEnd end = CallerIdEnd::GoOn;
  if (link.settings().UseDTR) {
    delayMs(200);
    link.setDtr(true);
    delayMs(50);
  } else {
    // The end of the voice data, DLE ETX, through the reception's reader: a byte 0x03
    // inside the data is data. What still comes before it is the modem's rest of the
    // reception, heard after the reading was made: it is dropped, and the capture holds
    // what the reading was made of.
    VoiceEnd voice = awaitVoiceEnd(link, nowUs() + kVoiceEndUs, VoiceTail{nullptr, nullptr});
    char response[kResponseSize];
    if (voice == VoiceEnd::Ended && answerCommandsReport(link.settings())) link.readResponse(response);  // the OK after the data
    if (voice == VoiceEnd::PortLost) {
      end = CallerIdEnd::ModemHungUp;  // the device went away; the app says so
    } else if (voice == VoiceEnd::TimedOut) {
      logMessage("%s", CP866("! Модем бросил трубку\r\n"));
      dropVoiceByDtr(link);  // a V.253 modem that never closes its stream is left so
      end = CallerIdEnd::ModemHungUp;
    }
  }
  closeCapture(&parts->capture);
  return end;
}

}  // namespace kestrun
