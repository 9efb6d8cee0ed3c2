// sondrel: converts raw GSM 06.10 frame files into 8 kHz WAV files (8-bit unsigned or
// 16-bit signed) and 8 kHz WAV files into raw GSM files, one conversion per run.
// It shares the WAV functions with Kestrun, under its own rules (trailer, rate result).
#include <cstdio>
#include <filesystem>
#include <gsm.h>
#include <system_error>

#include "voice/soundfile.h"

namespace {

enum ConvertMode : int { kEncode, kDecode8, kDecode16 };

constexpr std::size_t kFileBuffer = 1 << 18;  // bytes of stdio buffer per file
constexpr int kFramesPerRead = 2048;          // GsmFrames taken from the input at once

void printUsage(const char* program) {
  std::printf("Usage: %s [/d | /2 | /c] file_in file_out\n", program);
  std::fputs("/d - decode (GSM->WAV-8bit unsigned)\n/2 - decode (GSM->WAV-16bit signed)\n"
             "/c - code (WAV->GSM)\n\n",
             stdout);
}

// A directory opens for reading here but holds no sound; it counts as unopenable.
FILE* openInput(const char* name) {
  std::error_code ec;
  if (std::filesystem::is_directory(name, ec)) return nullptr;
  return std::fopen(name, "rb");
}

// Removes a refused or failed output, but only a regular file: the output may name a
// device (/dev/null, /dev/full) that must survive a failed conversion.
void removeOutput(const char* name) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(name, ec)) std::remove(name);
}

// Replacing the input by its own conversion would destroy it before it is read.
bool sameFile(const char* a, const char* b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec);
}

void decode(FILE* in, FILE* out, gsm codec, int bytesPerSample) {
  static uint8_t frames[kFramesPerRead * kGsmFrameBytes];
  // A frame the decoder rejects leaves the block as it was; before the first good
  // frame that is silence.
  SampleBlock block{};
  for (;;) {
    std::size_t n = std::fread(frames, kGsmFrameBytes, kFramesPerRead, in);  // whole frames
    for (std::size_t f = 0; f < n; ++f) {
      gsm_decode(codec, frames + f * kGsmFrameBytes, block.data());
      writeWavBlock(out, &block, bytesPerSample);
    }
    if (n < static_cast<std::size_t>(kFramesPerRead)) break;  // end of input (a partial frame is dropped)
  }
}

void encode(FILE* in, FILE* out, gsm codec) {
  static uint8_t frames[kFramesPerRead * kGsmFrameBytes];
  SampleBlock block;
  int n = 0;
  while (readWavBlock(in, &block)) {
    gsm_encode(codec, block.data(), frames + n * kGsmFrameBytes);
    if (++n == kFramesPerRead) {
      std::fwrite(frames, kGsmFrameBytes, static_cast<std::size_t>(n), out);
      n = 0;
    }
  }
  std::fwrite(frames, kGsmFrameBytes, static_cast<std::size_t>(n), out);
}

}  // namespace

int convertMain(int argc, char** argv) {
  std::fputs("\nSondrel, Version 1.00 Alpha\n\n", stdout);
  if (argc != 4 || argv[1][0] != '/') {
    printUsage(argv[0]);
    return 1;
  }
  ConvertMode mode;
  switch (argv[1][1]) {
    case 'c': case 'C': mode = kEncode; break;
    case 'd': case 'D': mode = kDecode8; break;
    case '2': mode = kDecode16; break;
    default:
      std::printf("Incorrect switch - %s\n", argv[1]);
      return 1;
  }
  const char* inName = argv[2];
  const char* outName = argv[3];
  wavRules = kWavRulesSondrel;

  FILE* in = openInput(inName);
  if (in == nullptr) {
    std::printf("Can't open in file %s\n", inName);
    return 1;
  }
  FILE* out = sameFile(inName, outName) ? nullptr : std::fopen(outName, "wb");
  if (out == nullptr) {
    std::printf("Can't open out file %s\n", outName);
    std::fclose(in);
    return 1;
  }
  static char inBuffer[kFileBuffer], outBuffer[kFileBuffer];
  std::setvbuf(in, inBuffer, _IOFBF, sizeof inBuffer);
  std::setvbuf(out, outBuffer, _IOFBF, sizeof outBuffer);
  std::fflush(stdout);  // the messages come before a long conversion, not after it

  gsm codec = gsm_create();
  if (codec == nullptr) {
    std::fputs("Not enough memory for the GSM codec\n", stdout);
    std::fclose(out);
    std::fclose(in);
    removeOutput(outName);
    return 1;
  }

  if (mode == kEncode) {
    int rc = readWavHeader(in);
    if (rc != kWavOk) {
      if (rc == kWavWrongRate)
        std::fputs("Only 8KHz frequency format supported.\n", stdout);
      else
        std::printf("Error in WAV file %s\n", inName);
      std::fclose(out);
      std::fclose(in);
      removeOutput(outName);
      gsm_destroy(codec);
      return 1;
    }
    std::printf("Coding %s to %s \n", inName, outName);
    std::fflush(stdout);
    encode(in, out, codec);
  } else {
    int bytesPerSample = mode == kDecode8 ? 1 : 2;
    writeWavHeader(out, bytesPerSample);
    std::printf("Decoding %s to %s \n", inName, outName);
    std::fflush(stdout);
    decode(in, out, codec, bytesPerSample);
    finishWavFile(out);
  }

  // A full disk must not pass for a finished conversion.
  bool written = !std::ferror(out);
  written = std::fclose(out) == 0 && written;
  std::fclose(in);
  gsm_destroy(codec);
  if (!written) {
    std::printf("Can't write out file %s\n", outName);
    removeOutput(outName);
    return 1;
  }
  std::fputs("OK\n", stdout);
  return 0;
}

int main(int argc, char** argv) { return convertMain(argc, argv); }
