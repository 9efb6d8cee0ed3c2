// aondecode: decodes a captured caller-number reception (the capture file Kestrun writes
// when one is named on its command line, raw GSM or WAV) the way Kestrun decodes it, and
// shows the symbols, the decoded array and the number (or, with --robust, the robust
// reading's windows, signals, votes and the steady sound it took out), so that a failed
// decoding can be read.
#include <gsm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "aon/decoder.h"
#include "core/cmdline.h"
#include "aon/detector.h"
#include "aon/robust.h"
#include "platform/platform.h"
#include "voice/soundfile.h"

#ifndef KESTRUN_VERSION
#define KESTRUN_VERSION "2.0"
#endif

namespace kestrun {

namespace {

void usage(bool asError) {
  std::fputs(
      "usage: aondecode [--robust] [--digits N] [--quiet] FILE...\n"
      "Decodes a caller-number reception captured by kestrun (a raw GSM file or a WAV\n"
      "file, as named on kestrun's command line) exactly as kestrun decodes it.\n"
      "Prints the symbols in time order, the reversed symbols and the decoded array\n"
      "(as with Debug YES), the Caller line, and the number and category.\n"
      "  --robust    read with the robust reading (AONDecoder 2): prints the best\n"
      "              pair of every window, the signals ('?' after one that does not\n"
      "              vote), the votes of each place (the packets not trusted left\n"
      "              out), the steady sound taken out and why there is no number\n"
      "  --digits N  digits shown in the Caller line, 1..7 (the Digits setting;\n"
      "              default 7)\n"
      "  --quiet     print only the Caller line\n"
      "  --version   show the version\n"
      "A WAV capture holds 8-bit samples: its decoding can differ from the one\n"
      "kestrun made live from the full samples in rare edge cases; a GSM capture\n"
      "decodes the same.\n"
      "Exit status: 0 a number was decoded, 1 no number, 2 a file could not be read.\n",
      asError ? stderr : stdout);
}

void toStdout(const char* text) {
  // The decoder writes CR LF line ends, as on the console and in the log.
  for (const char* p = text; *p; ++p)
    if (*p != '\r') std::fputc(*p, stdout);
}

// What the file being read was heard with: the described detector, or the robust one
// (about 110 KB, so neither on the stack nor a global: main holds it on the heap).
struct Hearing {
  bool robust;
  ToneDetector tones;
  RobustDetector windows;
};

void hear(Hearing& hearing, const SampleBlock& block) {
  if (hearing.robust)
    robustFeedBlock(hearing.windows, block);
  else
    stepDetector(&hearing.tones, block);
}

// The audio of the file into the detector; -1 (reported) when it cannot be read.
int readReception(Hearing& hearing, const char* path, long* blocks) {
  // Only a regular file holds a capture: /dev/zero would never end, a directory reads
  // as an empty file. What is missing gives the reason its opening does.
  PathKind kind = pathKind(path);
  if (kind != PathKind::Regular && kind != PathKind::Missing) {
    std::fprintf(stderr, "aondecode: %s: not a regular file\n", path);
    return -1;
  }
  std::string reason;
  int file = fileOpen(path, FileMode::Read, &reason);
  if (file < 0) {
    std::fprintf(stderr, "aondecode: %s: cannot open: %s\n", path, reason.c_str());
    return -1;
  }
  static uint8_t buffer[1 << 16];
  FileStream stream;
  startStream(&stream, file, buffer, sizeof buffer);
  startDetector(&hearing.tones);
  robustReset(hearing.windows);
  *blocks = 0;
  WavReader wav;
  WavHeaderResult format = readWavHeader(&wav, &stream, WavRules::Kestrun);
  if (format == WavHeaderResult::Unsupported) {
    std::fprintf(stderr, "aondecode: %s: WAV file not 8000 Hz PCM, mono or stereo, 8 or 16 bits\n", path);
    fileClose(file);
    return -1;
  }
  if (format == WavHeaderResult::Ok) {
    SampleBlock block{};
    while (readWavBlock(&wav, &block)) {
      hear(hearing, block);
      ++*blocks;
    }
  } else {
    streamSeek(&stream, 0);
    gsm codec = gsm_create();
    if (!codec) {
      std::fprintf(stderr, "aondecode: out of memory\n");
      fileClose(file);
      return -1;
    }
    uint8_t frame[kGsmFrameBytes];
    while (streamRead(&stream, frame, sizeof frame) == sizeof frame) {
      SampleBlock block{};
      setGsmSignature(frame);  // a capture from a real modem lacks it
      gsm_decode(codec, frame, block.data());
      hear(hearing, block);
      ++*blocks;
    }
    gsm_destroy(codec);
  }
  fileClose(file);
  return 0;
}

// What the command line asks for: the options, and the files from argv[first] on.
enum class Wanted { Decode, Help, Version, BadDigits, UnknownOption, NoFile };
struct Options {
  Wanted wanted = Wanted::Decode;
  int digits = 7;
  bool quiet = false;
  bool robust = false;  // --robust: the robust reading
  int first = 1;  // the first file
  std::string unknown;  // UnknownOption: the option as typed
};

enum Option { kHelp, kVersion, kRobust, kQuiet, kDigits };
constexpr OptionSpec kOptions[] = {{"-h", "--help", false},
                                   {nullptr, "--version", false},
                                   {"-r", "--robust", false},
                                   {"-q", "--quiet", false},
                                   {"-d", "--digits", true}};

// The files are the plain arguments after the options, from argv[first] on.
Options readOptions(int argc, char** argv) {
  Options o;
  static constexpr int kStops[] = {kHelp, kVersion};
  const ParsedOptions p = parseOptions(argc, argv, kOptions, {true, true}, kStops);
  if (p.error != OptionError::None) {  // an unknown option, or --digits without its value
    o.wanted = Wanted::UnknownOption;
    o.unknown = p.typed;
    return o;
  }
  if (p.has(kHelp)) o.wanted = Wanted::Help;
  else if (p.has(kVersion)) o.wanted = Wanted::Version;
  if (o.wanted != Wanted::Decode) return o;
  o.robust = p.has(kRobust);
  o.quiet = p.has(kQuiet);
  for (const ParsedOptions::Found& f : p.found) {
    if (f.spec != kDigits) continue;
    char* end = nullptr;
    long v = std::strtol(f.value.c_str(), &end, 10);
    if (*end || v < 1 || v > 7) {
      o.wanted = Wanted::BadDigits;
      return o;
    }
    o.digits = static_cast<int>(v);
  }
  o.first = argc - static_cast<int>(p.plain.size());
  if (p.plain.empty()) o.wanted = Wanted::NoFile;
  return o;
}

}  // namespace

}  // namespace kestrun

using namespace kestrun;

int main(int argc, char** argv) {
  prepareProcess();
  const Options options = readOptions(argc, argv);
  switch (options.wanted) {
    case Wanted::Help:
      usage(false);
      return 0;
    case Wanted::Version:
      std::puts("aondecode " KESTRUN_VERSION);
      return 0;
    case Wanted::BadDigits:
      std::fprintf(stderr, "aondecode: --digits takes 1 to 7\n");
      return 2;
    case Wanted::UnknownOption:
      std::fprintf(stderr, "aondecode: unknown option %s\n", options.unknown.c_str());
      usage(true);
      return 2;
    case Wanted::NoFile:
      usage(true);
      return 2;
    case Wanted::Decode:
      break;
  }
  const int digits = options.digits, first = options.first;
  const bool quiet = options.quiet;
  auto held = std::make_unique<Hearing>();
  Hearing& hearing = *held;
  hearing.robust = options.robust;
  if (buildToneTables() != 0) {
    std::fprintf(stderr, "aondecode: out of memory\n");
    return 2;
  }
  int status = 0;
  bool anyNumber = false, anyNone = false;
  for (int i = first; i < argc; ++i) {
    long blocks = 0;
    if (readReception(hearing, argv[i], &blocks) != 0) {
      status = 2;
      continue;
    }
    if (argc - first > 1) std::printf("%s:\n", argv[i]);
    if (!quiet) std::printf("frames: %ld (%.2f s)\n", blocks, blocks * 0.02);
    CallerNumber number;
    if (hearing.robust) {
      // Four half blocks a block, and a window on each but the first.
      if (!quiet && blocks * 4 - 1 > kRobustMaxWindows)
        std::printf("note: only the first %d windows (%.2f s) are kept, as in kestrun\n", kRobustMaxWindows,
                    kRobustMaxWindows * kRobustHalfSamples / 8000.0);
      number = decodeRobustNumber(hearing.windows, !quiet);
    } else {
      const SymbolString& heard = hearing.tones.heard;
      int count = heard.count;
      if (!quiet) {
        if (blocks * 2 > kMaxSymbols)
          std::printf("note: only the first %d symbols are kept, as in kestrun\n", kMaxSymbols);
        std::printf("symbols (%d, in time order):\n", count);
        for (int k = 0; k < count; k += 75) std::printf("   %.75s\n", heard.text + k);
        std::printf("reversed, as decoded:\n");
      }
      number = decodeCallerNumber(heard, !quiet);
    }
    if (!quiet) toStdout(number.debug);
    char line[48];
    callerLine(number, digits, line, sizeof line);
    toStdout(line);
    toStdout("\r\n");
    if (number.found) {
      anyNumber = true;
      char identity[kCallerIdSize];
      callerIdentity(number, identity, sizeof identity);
      if (!quiet) std::printf("number: %.9s\ncategory: %c\n", identity, number.category);
    } else {
      anyNone = true;
      if (!quiet) std::printf("number: none\n");
    }
  }
  std::fflush(stdout);
  if (status) return status;
  return anyNone || !anyNumber ? 1 : 0;
}
