// The capture file: the audio of the first caller-number reception of the run, as the modem
// sent it (GSM frames, or a PCM modem's samples encoded) or as WAV by SoundFileFormat, for
// looking into an exchange that is not decoded (aondecode reads it).
#pragma once
#include <gsm.h>

#include <cstdint>
#include <string>

#include "core/config.h"
#include "modem/voiceframe.h"
#include "platform/platform.h"
#include "voice/soundfile.h"

namespace kestrun {

// One capture, owned by the app for the run.
struct Capture {
  int file = kNoFile;          // open for writing while on
  bool on = false;             // the reception is still to be captured
  bool headerWritten = false;  // WAV: the header went out before the first block
  FileStream stream{};         // over file
  WavWriter wav{};             // WAV: the file's writer once the header went out
  std::string path;            // as named, for the report of a failed write
  uint8_t buffer[4096] = {};   // the stream's
  gsm encoder = nullptr;       // GSM from a PCM modem: the encoder once the first frame came
};

// Opens the file for the next reception: 0 when opened.
int openCaptureFile(Capture* capture, const char* path);
// One frame of the reception: the modem's frame as it came (GSM) and the samples it gave.
void captureFrame(Capture* capture, SoundFormat format, bool pcmModem, const uint8_t* frame,
                  const SampleBlock& block);
// Once, when the reception ends: the file closed, a file that did not take everything
// reported. Later receptions are not captured.
void closeCapture(Capture* capture);

}  // namespace kestrun
