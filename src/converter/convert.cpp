// sondrel's conversion: raw GSM 06.10 frame files into 8 kHz WAV files (8-bit unsigned or
// 16-bit signed) and 8 kHz WAV files into raw GSM files, one conversion per run. It shares
// the WAV functions with Kestrun, under its own rules (trailer, rate result).
#include "converter/convert.h"

#include <cstdio>
#include <cstring>
#include <gsm.h>

#include "platform/platform.h"
#include "voice/soundfile.h"

namespace kestrun {

namespace {

enum class ConvertMode { Encode, Decode8, Decode16 };

enum class Converted {
  Ok,
  WriteFailed,  // the output refused the bytes
  TooLarge,     // the WAV output reached the largest size its header can count
};

constexpr std::size_t kFileBuffer = 1 << 18;  // bytes of buffer per file
constexpr int kFramesPerRead = 2048;          // GsmFrames taken from the input at once

void printUsage(const char* program) {
  std::printf("Usage: %s [/d | /2 | /c] file_in file_out\n", program);
  std::fputs("/d - decode (GSM->WAV-8bit unsigned)\n/2 - decode (GSM->WAV-16bit signed)\n"
             "/c - code (WAV->GSM)\n\n",
             stdout);
}

// A directory opens for reading here but holds no sound; it counts as unopenable.
int openInput(const char* name) {
  if (pathKind(name) == PathKind::Directory) return kNoFile;
  return fileOpen(name, FileMode::Read);
}

// Removes a refused or failed output, but only a regular file, never a link: the output
// may name a device (/dev/null, /dev/full) that must survive a failed conversion.
void removeOutput(const char* name) {
  if (pathKind(name, false) == PathKind::Regular) fileRemove(name);
}

Converted decode(FileStream* in, FileStream* out, gsm codec, int bytesPerSample) {
  static uint8_t frames[kFramesPerRead * kGsmFrameBytes];
  WavWriter wav;
  if (writeWavHeader(&wav, out, bytesPerSample, WavRules::Sondrel) != WavWrite::Ok)
    return Converted::WriteFailed;
  SampleBlock block{};
  for (;;) {
    std::size_t n = streamRead(in, frames, sizeof frames) / kGsmFrameBytes;  // whole frames
    for (std::size_t f = 0; f < n; ++f) {
      uint8_t* frame = frames + f * kGsmFrameBytes;
      setGsmSignature(frame);  // a file recorded by a real modem lacks it
      gsm_decode(codec, frame, block.data());
      WavWrite rc = writeWavBlock(&wav, block);
      if (rc == WavWrite::Full) return Converted::TooLarge;
      if (rc == WavWrite::Failed) return Converted::WriteFailed;
    }
    if (n < static_cast<std::size_t>(kFramesPerRead)) break;  // end of input (a partial frame is dropped)
  }
  return finishWavFile(&wav) == WavWrite::Ok ? Converted::Ok : Converted::WriteFailed;
}

Converted encode(WavReader* wav, FileStream* out, gsm codec) {
  static uint8_t frames[kFramesPerRead * kGsmFrameBytes];
  SampleBlock block;
  int n = 0;
  bool written = true;
  while (written && readWavBlock(wav, &block)) {
    gsm_encode(codec, block.data(), frames + n * kGsmFrameBytes);
    if (++n == kFramesPerRead) {
      written = streamWrite(out, frames, static_cast<std::size_t>(n) * kGsmFrameBytes);
      n = 0;
    }
  }
  if (written && n > 0)
    written = streamWrite(out, frames, static_cast<std::size_t>(n) * kGsmFrameBytes);
  return written ? Converted::Ok : Converted::WriteFailed;
}

// What the command line asks for.
enum class Wanted {
  Version,    // --version: the banner alone
  Help,       // --help: the usage, exit 0
  Usage,      // not a switch and two files: the usage, exit 1
  BadSwitch,  // a switch that is none of /d /2 /c
  Convert,
};
struct Command {
  Wanted wanted;
  ConvertMode mode;     // Convert
  const char* inName;   // Convert
  const char* outName;  // Convert
};

Command parseCommandLine(int argc, char** argv) {
  Command c{Wanted::Usage, ConvertMode::Encode, nullptr, nullptr};
  // The Linux spellings beside the DOS switches; the banner is the version.
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) return {Wanted::Version, c.mode, nullptr, nullptr};
  if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) return {Wanted::Help, c.mode, nullptr, nullptr};
  if (argc != 4 || argv[1][0] != '/') return c;
  switch (argv[1][1]) {
    case 'c': case 'C': c.mode = ConvertMode::Encode; break;
    case 'd': case 'D': c.mode = ConvertMode::Decode8; break;
    case '2': c.mode = ConvertMode::Decode16; break;
    default: return {Wanted::BadSwitch, c.mode, nullptr, nullptr};
  }
  return {Wanted::Convert, c.mode, argv[2], argv[3]};
}

}  // namespace

int convertMain(int argc, char** argv) {
  std::fputs("\nSondrel, Version 1.00 Alpha\n\n", stdout);
  Command command = parseCommandLine(argc, argv);
  switch (command.wanted) {
    case Wanted::Version:
      return 0;
    case Wanted::Help:
      printUsage(argv[0]);
      return 0;
    case Wanted::Usage:
      printUsage(argv[0]);
      return 1;
    case Wanted::BadSwitch:
      std::printf("Incorrect switch - %s\n", argv[1]);
      return 1;
    case Wanted::Convert:
      break;
  }
  const ConvertMode mode = command.mode;
  const char* inName = command.inName;
  const char* outName = command.outName;

  int inFile = openInput(inName);
  if (inFile < 0) {
    std::printf("Can't open in file %s\n", inName);
    return 1;
  }
  // Never through a link to another file: a failed conversion would empty that file.
  int outFile = sameFile(inName, outName) ? kNoFile : fileOpen(outName, FileMode::Output);
  if (outFile < 0) {
    std::printf("Can't open out file %s\n", outName);
    fileClose(inFile);
    return 1;
  }
  static uint8_t inBuffer[kFileBuffer], outBuffer[kFileBuffer];
  FileStream in, out;
  startStream(&in, inFile, inBuffer, sizeof inBuffer);
  startStream(&out, outFile, outBuffer, sizeof outBuffer);
  std::fflush(stdout);  // the messages come before a long conversion, not after it

  auto closeBoth = [&] {
    fileClose(outFile);
    fileClose(inFile);
  };
  gsm codec = gsm_create();
  if (codec == nullptr) {
    std::fputs("Not enough memory for the GSM codec\n", stdout);
    closeBoth();
    removeOutput(outName);
    return 1;
  }

  Converted result;
  if (mode == ConvertMode::Encode) {
    WavReader wav;
    WavHeaderResult rc = readWavHeader(&wav, &in, WavRules::Sondrel);
    if (rc != WavHeaderResult::Ok) {
      if (rc == WavHeaderResult::WrongRate)
        std::fputs("Only 8KHz frequency format supported.\n", stdout);
      else
        std::printf("Error in WAV file %s\n", inName);
      closeBoth();
      removeOutput(outName);
      gsm_destroy(codec);
      return 1;
    }
    std::printf("Coding %s to %s \n", inName, outName);
    std::fflush(stdout);
    result = encode(&wav, &out, codec);
  } else {
    std::printf("Decoding %s to %s \n", inName, outName);
    std::fflush(stdout);
    result = decode(&in, &out, codec, mode == ConvertMode::Decode8 ? 1 : 2);
  }

  // A full disk must not pass for a finished conversion.
  bool written = streamFlush(&out) && result != Converted::WriteFailed;
  closeBoth();
  gsm_destroy(codec);
  if (result == Converted::TooLarge) {
    std::printf("Out file %s too large: a WAV file holds at most 4 GB\n", outName);
    removeOutput(outName);
    return 1;
  }
  if (!written) {
    std::printf("Can't write out file %s\n", outName);
    removeOutput(outName);
    return 1;
  }
  std::fputs("OK\n", stdout);
  return 0;
}

}  // namespace kestrun
