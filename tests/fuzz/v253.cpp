// Fuzz target: what a V.253 modem sends, through each reader of it: the AT+VSM=? format
// list (the chosen format must be one Kestrun reads, at the size its samples take, and one the
// list holds), the AT+VLS=? labels, the class lists that name the dialect, the
// caller-ID report line (digits only, within the room given), and the voice stream reader
// taking PCM (every data byte lands in exactly one 20 ms frame).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "modem/dialect.h"
#include "voice/voicestream.h"

using namespace kestrun;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const int32_t baud = (data[0] & 1) ? 115200 : 460800;
  FormatChoice choice = chooseAudioFormat(text, baud);
  if (choice.found) {
    const AudioFormat& f = choice.format;
    if (f.encoding == AudioEncoding::Gsm) std::abort();
    if (f.blockBytes != (f.encoding == AudioEncoding::S16 ? 320 : 160)) std::abort();
    if (f.number < 0) std::abort();
  }

  // The reading behind the choice: every format it lists was read from a line, and a code
  // asked for is chosen only as listed.
  FormatReading reading = readFormatList(text, baud, (data[0] & 4) ? data[0] : -1);
  if (reading.verdict == FormatVerdict::Chosen) {
    bool listed = false;
    for (const OfferedFormat& f : reading.offered) listed = listed || f.code == reading.chosen.number;
    if (!listed || reading.chosen.encoding == AudioEncoding::Gsm) std::abort();
  }
  SpeakerphoneChoice speaker = chooseSpeakerphone(text, data[0] & 8);
  if (speaker.on.empty() != speaker.off.empty()) std::abort();
  ModemKind kind = dialectFromAnswers(text, (data[0] & 16) ? text : std::string_view());
  if (kind != ModemKind::Usr && kind != ModemKind::V253 && kind != ModemKind::Auto) std::abort();

  char number[21];
  std::memset(number, 'x', sizeof number);
  bool reported = callerIdReport(text, number, sizeof number);
  if (reported) {
    size_t n = strnlen(number, sizeof number);
    if (n == 0 || n >= sizeof number) std::abort();
    for (size_t i = 0; i < n; ++i)
      if (number[i] < '0' || number[i] > '9') std::abort();
  }

  VoiceStreamReader reader{};
  reader.pcmBytes = (data[0] & 2) ? 320 : 160;
  size_t dataBytes = 0, frames = 0;
  bool escape = false;
  for (size_t i = 1; i < size; ++i) {
    uint8_t b = data[i];
    // What the reader should make of the byte: data unless it is a shielded code.
    bool isData = escape ? b == kVoiceDle : b != kVoiceDle;
    escape = !escape && b == kVoiceDle;
    VoiceEvent e = feedVoiceByte(&reader, b);
    if (isData) ++dataBytes;
    if (reader.fill < 0 || reader.fill >= reader.pcmBytes) std::abort();
    if (e.kind == VoiceEventKind::Code && (isData || e.code == kVoiceDle)) std::abort();
    if (e.kind == VoiceEventKind::Frame) {
      ++frames;
      if (e.frame != reader.buffer) std::abort();
    }
  }
  if (frames * static_cast<size_t>(reader.pcmBytes) + static_cast<size_t>(reader.fill) != dataBytes) std::abort();
  return 0;
}
