// The two sound-file formats: 8000 Hz WAV files (read as other programs write them,
// written in one fixed layout) and raw GSM files (bare 33-byte frames). Shared by Kestrun
// and sondrel, which differ only in the trailer written and the result for a wrong rate.
#pragma once
#include <cstdint>
#include <gsm.h>

#include "platform/platform.h"
#include "modem/voiceframe.h"

namespace kestrun {

// Whose rules the WAV functions follow.
enum class WavRules : uint8_t {
  Kestrun,  // 60-byte trailer; a wrong sample rate is Unsupported
  Sondrel,  // 55-byte trailer; a wrong sample rate is WrongRate
};

constexpr int kWavHeaderBytes = 44;  // the header as written: RIFF, fmt of 16, data
// Trailer texts, exactly kKestrunTrailerBytes / kSondrelTrailerBytes long, no terminator.
constexpr int kKestrunTrailerBytes = 60;
constexpr int kSondrelTrailerBytes = 55;
extern const char creatorTrailer[kKestrunTrailerBytes + 1];
extern const char sondrelTrailer[kSondrelTrailerBytes + 1];

enum class WavHeaderResult : int {
  Ok = 0,           // supported, positioned at the sample data
  Unsupported = 1,  // a WAV file that cannot be read: format, channels, bits, no data
                    // chunk (and, under Kestrun's rules, the rate)
  NotWav = 2,       // no RIFF / WAVE tags at the start
  WrongRate = 3,    // sondrel's rules: the rate is not 8000
};

// One WAV file being read. All zero before readWavHeader; the caller owns it.
struct WavReader {
  FileStream* stream;      // the caller's, positioned in the data chunk
  uint16_t formatTag;      // 1 PCM, or 0xFFFE (extensible) with the PCM subformat
  int16_t channels;        // 2 is stereo (the mean is taken); 0 and 1 are mono
  uint32_t sampleRate;     // samples per second (8000 once accepted)
  uint16_t bitsPerSample;  // 8 (unsigned) or 16 (signed)
  uint64_t dataSize;       // bytes of sample data: the data chunk's size, cut to what the
                           // file held once its end is met
  uint64_t dataRead;       // bytes taken by readWavBlock
};

// Walks the chunks of file to "fmt " and "data" (others, LIST among them, are skipped).
WavHeaderResult readWavHeader(WavReader* reader, FileStream* stream, WavRules rules);
// true when a block was produced (after the data, or after the end of the file, the rest
// of the block is silence); false once the data is used up (block untouched).
bool readWavBlock(WavReader* reader, SampleBlock* block);

enum class WavWrite : uint8_t {
  Ok,      // written
  Full,    // a WAV header cannot count more data: nothing written
  Failed,  // the file refused the bytes (disk full, I/O error)
};

// One WAV file being written. The caller owns it and its stream, and closes the file after
// finishWavFile.
struct WavWriter {
  FileStream* stream;
  WavRules rules;
  int bytesPerSample;    // 1 (8-bit unsigned) or 2 (16-bit signed)
  uint32_t dataWritten;  // data bytes handed to the stream (a refused block too)
};

// The largest data size a file written under rules can count (its RIFF size must fit
// 32 bits as well), in whole blocks of bytesPerSample.
uint32_t wavDataLimit(WavRules rules, int bytesPerSample);
// The 44 header bytes as written, with the two sizes given, for writers that stream.
void buildWavHeader(uint8_t* out, int bytesPerSample, uint32_t dataBytes, uint32_t riffBytes);
// One block as it lies in the data chunk: 160 x bytesPerSample bytes.
void wavBlockBytes(const SampleBlock& block, int bytesPerSample, uint8_t* out);
// Writes the 44-byte header with placeholder sizes.
WavWrite writeWavHeader(WavWriter* writer, FileStream* stream, int bytesPerSample, WavRules rules);
// Appends one block (160 x bytesPerSample bytes).
WavWrite writeWavBlock(WavWriter* writer, const SampleBlock& block);
// Appends the trailer of the writer's rules, flushes, and patches both sizes (an output that
// cannot seek, a pipe, keeps its placeholders). After a failed write (a full disk) the sizes
// count what the file took, the trailer too where it got in, and the result is Failed.
WavWrite finishWavFile(WavWriter* writer);

// Playback: the kind of a file is decided by its content.
enum class SoundKind : uint8_t { Wav, Gsm };
constexpr size_t kSoundBufferBytes = 4096;
struct SoundFile {
  int file = kNoFile;  // kNoFile when not open
  SoundKind kind = SoundKind::Gsm;
  FileStream stream;  // over file
  WavReader wav;      // kind Wav; reads through stream
  uint8_t buffer[kSoundBufferBytes];
};
// Opens name for playback; false after reporting the problem with logMessage (Kestrun
// only: defined in soundopen.cpp so that sondrel does not link the console). The record
// refers to itself: it stays where it was opened until closeSoundFile.
bool openSoundFile(const char* name, SoundFile* sound);
// The same without a word, for a file open for reading: the kind by content, a WAV file's
// header read. Ok: a WAV file; NotWav: a raw GSM file, read from its first byte;
// Unsupported: a WAV file that cannot be played. The file is the record's in every case.
WavHeaderResult startSoundFile(int file, SoundFile* sound);
// The next GsmFrame of the sound (a WAV file is encoded with codec); false at the end.
bool nextPlaybackFrame(SoundFile* sound, gsm codec, uint8_t* frame);
// The next 20 ms of the sound in the modem's format: a GsmFrame as above, or PCM samples
// (a GSM file decoded with codec, a WAV file converted as it is); false at the end.
bool nextModemFrame(SoundFile* sound, gsm codec, const AudioFormat& format, ModemFrame* frame);
void closeSoundFile(SoundFile* sound);

}  // namespace kestrun
