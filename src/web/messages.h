// Recorded messages as the web page sees them: the message folder's own listing (a name from
// a request is only ever looked up in it), and a message turned into a 16-bit 8 kHz WAV on
// the fly, readable at any offset so that a browser can seek in it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gsm.h>

#include "voice/soundfile.h"

namespace kestrun {

struct MessageFile {
  std::string name;     // as listed, e.g. "07311425.GSM"
  std::string path;     // folder + name, made from the listing
  SoundKind kind;       // by extension: .GSM raw frames, .WAV a WAV file
  uint64_t bytes;
  int64_t modifiedUs;
  double seconds;       // length of the sound; -1 for a WAV file until messageSeconds
};

// Message files of the folder (first eight name characters digits, .GSM or .WAV), newest
// first; each file is looked at once (its WAV header is not read).
std::vector<MessageFile> listMessages(const std::string& folder);
// The listed message whose name equals name exactly; false when there is none.
bool findMessage(const std::string& folder, std::string_view name, MessageFile* out);
// The length of the sound: of a GSM file from its size, of a WAV file from its header (read
// once, then kept in m->seconds).
double messageSeconds(MessageFile* m);
// When the recording started, "YYYY-MM-DD HH:MM:SS" local time: the name's month, day, hour
// and minute (Kestrun names the file so), in the year of the file's last change, seen in a
// zone utcOffsetMinutes east of UTC.
std::string messageNameTime(const MessageFile& m, int utcOffsetMinutes);

constexpr int kStreamBytesPerSample = 2;
constexpr int kStreamWarmUpFrames = 4;  // frames decoded before a seek point, for the codec state

struct WavStream {
  int fd = -1;
  SoundKind kind = SoundKind::Gsm;
  uint64_t frames = 0;        // GSM: whole frames in the file
  uint64_t sourceOffset = 0;  // WAV: where the sample data starts in the file
  int sourceBytesPerSample = 1;
  uint32_t dataBytes = 0;     // of the WAV made
  gsm codec = nullptr;
  uint64_t nextFrame = 0;     // the frame the codec state is ready for
  int64_t cachedFrame = -1;   // the frame whose samples are in cache
  SampleBlock block{};        // the last block decoded: a refused frame repeats it
  uint8_t cache[160 * kStreamBytesPerSample];
  uint8_t header[kWavHeaderBytes];
};

enum class StreamOpen { Ok, Unreadable, Unsupported };
StreamOpen openWavStream(const MessageFile& m, WavStream* s);
// Total bytes: header, samples and Kestrun's trailer.
uint64_t wavStreamLength(const WavStream& s);
// Fills out with up to count bytes from offset; the bytes filled (0 at the end).
size_t readWavStream(WavStream* s, uint64_t offset, uint8_t* out, size_t count);
void closeWavStream(WavStream* s);

}  // namespace kestrun
