// The capture file of the first caller-number reception of the run.
#include "aon/capture.h"

#include "core/console.h"

namespace kestrun {

int openCaptureFile(Capture* capture, const char* path) {
  if (capture->on || !path || !path[0]) return -1;
  int file = fileOpen(path, FileMode::Replace);
  if (file < 0) return -1;
  capture->file = file;
  capture->on = true;
  capture->headerWritten = false;
  capture->path = path;
  startStream(&capture->stream, file, capture->buffer, sizeof capture->buffer);
  return 0;
}

void captureFrame(Capture* capture, SoundFormat format, bool pcmModem, const uint8_t* frame,
                  const SampleBlock& block) {
  if (!capture->on) return;
  if (format == SoundFormat::Gsm) {
    // The modem's frame as it came, or a PCM modem's samples encoded, so that a capture is
    // a GSM file either way.
    if (!pcmModem) {
      streamWrite(&capture->stream, frame, kGsmFrameBytes);
      return;
    }
    if (!capture->encoder) capture->encoder = gsm_create();
    if (!capture->encoder) return;
    uint8_t gsmFrame[kGsmFrameBytes];
    gsm_encode(capture->encoder, const_cast<int16_t*>(block.data()), gsmFrame);
    streamWrite(&capture->stream, gsmFrame, kGsmFrameBytes);
    return;
  }
  if (!capture->headerWritten) {
    writeWavHeader(&capture->wav, &capture->stream, 1, WavRules::Kestrun);
    capture->headerWritten = true;
  }
  writeWavBlock(&capture->wav, block);  // a failed write refuses the rest, reported at the end
}

void closeCapture(Capture* capture) {
  if (!capture->on) return;
  bool written =
      capture->headerWritten ? finishWavFile(&capture->wav) == WavWrite::Ok : streamFlush(&capture->stream);
  fileClose(capture->file);
  if (capture->encoder) gsm_destroy(capture->encoder);
  capture->encoder = nullptr;
  if (!written) reportWriteFailure(capture->path.c_str(), capture->stream.reason.c_str());
  capture->file = kNoFile;
  capture->on = capture->headerWritten = false;
}

}  // namespace kestrun
