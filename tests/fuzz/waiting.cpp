// Fuzz target: the waiting loop with whatever the modem sends and the operator types (RING
// lines, shielded codes while waiting and during the ring signal, keys), and what it leads
// to: calls answered with the features the input switches on (caller's number, greeting,
// recording with the mailbox password, ring signal), autodial steps and typed numbers. The
// loop must end, within its time after the stop, and leave the ring and the screen sound.
#include <gsm.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "aon/detector.h"
#include "calls/eventloop.h"
#include "core/config.h"
#include "core/console.h"
#include "core/screen.h"
#include "lists/diallist.h"
#include "lists/phonelist.h"
#include "modem/link.h"
#include "modem/link.h"
#include "script.h"
#include "voice/voicestream.h"

using namespace kestrun;

namespace {

// A tiny GSM greeting and two stored messages in the scratch folder.
void makeFiles() {
  std::string greeting(10 * kGsmFrameBytes, 0);
  for (int f = 0; f < 10; ++f) std::memcpy(&greeting[f * kGsmFrameBytes], fuzzscript::toneFrame(), kGsmFrameBytes);
  for (const char* name : {"greet.gsm", "01010000.GSM", "01020000.GSM"}) {
    FILE* f = std::fopen((fuzzscript::scratch() + "/" + name).c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(greeting.data(), 1, greeting.size(), f);
    std::fclose(f);
  }
}

CallLists lists;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static gsm codec = [] {
    config = Settings{};
    if (buildToneTables() != 0) std::abort();
    makeFiles();
    // The mailbox's deletions are asked for, not done: the stored messages stay for the next run.
    fuzzscript::backend().fileRemove = [](const char*, std::string*) { return true; };
    return gsm_create();
  }();
  fuzzscript::start((data[1] & 0x40) != 0);
  testprogram::link().forgetHeardRings();
  config.Mode = data[0] & 15;
  config.Rings = (data[0] >> 4) & 3;
  config.Sounds = data[1] & 0x1F;
  config.UseDTR = (data[1] >> 5) & 1;
  config.SoundFileFormat = (data[1] & 0x80) ? SoundFormat::Wav : SoundFormat::Gsm;
  config.RequestMethod = 1 + data[2] % 3;
  config.VoiceMaxTime = 1 + (data[2] >> 2) % 4;
  config.RingbackTime = 1 + (data[2] >> 4) % 4;
  config.WarnSignal = (data[2] >> 6) & 1;
  config.CallCircle = (data[2] & 0x80) ? 2 : 0;
  config.DialTime = 3;
  config.VCONIgnoreTime = 2;
  config.AnswerFile = fuzzscript::scratch() + "/greet.gsm";
  config.VoiceInbound = fuzzscript::scratch().c_str();
  config.DTMFPassword = "12";
  lists.phones.count = 0;
  lists.black.count = 0;
  lists.dial.count = 0;
  if (config.CallCircle) {
    parseDialTime("00:00-23:59", &lists.dial.entries[0]);
    parseDialTime("P.00:01", &lists.dial.entries[1]);
    for (int i = 0; i < 2; ++i) {
      DialEntry& e = lists.dial.entries[i];
      std::snprintf(e.file, sizeof e.file, "%s", config.AnswerFile.c_str());
      std::strcpy(e.phone, "123");
      std::strcpy(e.name, "x");
    }
    lists.dial.count = 2;
  }
  testprogram::link().open();
  fuzzscript::load(data + 3, size - 3);

  static CallerIdParts* parts = [] {
    CallerIdParts* p = new CallerIdParts();
    if (buildRequestTone(&p->tone, 32000) != 0) std::abort();
    return p;
  }();
  CallSession session{};
  session.mode = static_cast<int16_t>(config.Mode);
  session.autodial = config.CallCircle != 0;
  session.lists = &lists;
  session.callerId = parts;
  runEventLoop(testprogram::link(), &session, codec);

  // Everything after the stop is a hang-up or the end of a reception: a few seconds.
  if (fake::state().nowUs > fuzzscript::run().endUs + 30000000) std::abort();
  if (session.dial.autodialCursor < 0 || session.dial.autodialCursor > lists.dial.count) std::abort();
  if (std::strlen(session.dial.manualNumber) > static_cast<size_t>(kManualNumberLength)) std::abort();
  if (screen.cursorCol < 1 || screen.cursorCol > kScreenCols || screen.cursorRow < 1 || screen.cursorRow > kScreenRows)
    std::abort();
  testprogram::link().close();
  fuzzscript::removeAllBut({"greet.gsm", "01010000.GSM", "01020000.GSM"});
  return 0;
}
