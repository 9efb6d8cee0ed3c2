// Fuzz target: a message recording while the modem sends whatever the input says (voice
// frames well-formed or not, DLE codes, the password's DTMF keys, busy and quiet reports,
// result words) and the operator types. The recording ends by its time limit (or the stop),
// a GSM message file holds whole frames only, and the end is one of the described ones.
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/config.h"
#include "core/screen.h"
#include "modem/link.h"
#include "modem/link.h"
#include "script.h"
#include "voice/recording.h"
#include "voice/voicestream.h"

using namespace kestrun;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzscript::start((data[0] & 1) != 0);
  config.SoundFileFormat = (data[0] & 2) ? SoundFormat::Wav : SoundFormat::Gsm;
  config.UseDTR = (data[0] >> 2) & 1;
  config.WarnSignal = (data[0] >> 3) & 1;
  config.VoiceMaxTime = 1 + (data[0] >> 4) % 4;
  config.Sounds = 4;
  config.DTMFPassword = "1#";
  config.VoiceInbound = fuzzscript::scratch().c_str();
  testprogram::link().open();
  fuzzscript::load(data + 1, size - 1);

  RecordedMessage message{};
  RecordEnd end = recordMessage(testprogram::link(), (data[0] & 0x40) != 0, &message);
  switch (end) {
    case RecordEnd::TimeLimit: case RecordEnd::Interrupted: case RecordEnd::LineEvent:
    case RecordEnd::Speakerphone: case RecordEnd::Mailbox: case RecordEnd::NoFile:
    case RecordEnd::Refused: case RecordEnd::ModemGone: case RecordEnd::PortLost: break;
    default: std::abort();
  }
  const uint64_t took = fake::state().nowUs;
  // The warning tone, the commands, the time limit with its overrun, the end of the reception.
  const uint64_t bound = static_cast<uint64_t>(config.VoiceMaxTime) * 1000000u + 9000000u;
  if (end != RecordEnd::Speakerphone && end != RecordEnd::Mailbox && took > bound) std::abort();
  if (end == RecordEnd::NoFile) std::abort();  // the folder is there and empty
  struct stat st;
  const std::string path = fuzzscript::scratch() + "/01050903." + (config.SoundFileFormat == SoundFormat::Wav ? "WAV" : "GSM");
  // A message said to be kept is the file, with the frames it holds.
  if (message.kept) {
    if (end == RecordEnd::Mailbox || path != message.path || stat(path.c_str(), &st) != 0) std::abort();
    if (config.SoundFileFormat == SoundFormat::Gsm &&
        std::lround(message.seconds / 0.02) * kGsmFrameBytes != static_cast<long>(st.st_size))
      std::abort();
  }
  if (end != RecordEnd::Mailbox) {
    if (stat(path.c_str(), &st) != 0) std::abort();
    if (config.SoundFileFormat == SoundFormat::Gsm && st.st_size % kGsmFrameBytes != 0) std::abort();
    if (config.SoundFileFormat == SoundFormat::Wav && st.st_size < 44) std::abort();
  }
  testprogram::link().close();
  fuzzscript::removeAllBut({});
  return 0;
}
