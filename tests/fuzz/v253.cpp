// Fuzz target: what a V.253 modem sends, through each reader of it: the AT+VSM=? format
// list (the chosen format must be one Kestrun reads, at the size its samples take, and one the
// list holds), the AT+VLS=? labels, the class lists that name the dialect, the
// caller-ID report line (digits only, within the room given), the country of AT+GCI? and the
// list of AT+GCI=? (two hex digits in capitals each), the class of AT+FCLASS?, the modem
// check's judgement of such answers (lines to paste only when Kestrun can work with the
// modem), and the voice stream reader taking PCM (every data byte lands in exactly one 20 ms
// frame).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/modemcheck.h"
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

  auto isCode = [](const std::string& c) {
    return c.size() == 2 && c.find_first_not_of("0123456789ABCDEF") == std::string::npos;
  };
  const std::vector<std::string> codes = countriesListed(text);
  for (const std::string& c : codes)
    if (!isCode(c)) std::abort();
  const std::string current = countryOf(text);
  if (current != (codes.empty() ? std::string() : codes.front())) std::abort();
  const std::string cls = classOf(text);
  if (cls.size() > 4 || cls.find_first_not_of("0123456789.") != std::string::npos) std::abort();
  valueListed(text, data[0]);

  // The same bytes as the answer to every question of the check, each ended OK, ERROR or not
  // at all as the first byte's bits say.
  std::vector<CheckAnswer> answers;
  int k = 0;
  for (const char* command : {"ATI0", "ATI3", "AT#CLS=?", "AT+FCLASS=?", "AT+FCLASS?", "AT+FCLASS=8", "AT+VSM=?",
                              "AT+VLS=?", "AT+VSP=?", "AT+VCID=?", "AT+GCI?", "AT+GCI=?"}) {
    const int bits = (data[0] >> (k++ % 4)) & 3;
    answers.push_back({command, bits == 0 ? ModemAnswer::None : bits == 1 ? ModemAnswer::Error : ModemAnswer::Ok,
                       std::string(text)});
  }
  Settings settings;
  settings.ModemCountry = (data[0] & 32) ? "B8" : "";
  settings.VoiceFormat = (data[0] & 64) ? data[0] : -1;
  const CheckReport report = judgeModem(answers, settings);
  if (report.exitCode != 0 && report.exitCode != 5 && report.exitCode != 6) std::abort();
  if (report.exitCode != 0 && !report.config.empty()) std::abort();
  if (checkReportText(report, answers).empty()) std::abort();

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
