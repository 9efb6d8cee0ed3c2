// aondecode: decodes a captured caller-number reception (the capture file Kestrun writes
// when one is named on its command line, raw GSM or WAV) the way Kestrun decodes it, and
// shows the symbols, the decoded array and the number (or, with --robust, the robust
// reading's windows, signals and votes), so that a failed decoding can be read.
#include <gsm.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "aon/callerid.h"
#include "aon/detector.h"
#include "aon/robust.h"
#include "voice/soundfile.h"

namespace {

void usage(FILE* out) {
  std::fputs(
      "usage: aondecode [--robust] [--digits N] [--quiet] FILE...\n"
      "Decodes a caller-number reception captured by kestrun (a raw GSM file or a WAV\n"
      "file, as named on kestrun's command line) exactly as kestrun decodes it.\n"
      "Prints the symbols in time order, the reversed symbols and the decoded array\n"
      "(as with Debug YES), the Caller line, and the number and category.\n"
      "  --robust    read with the robust reading (AONDecoder 2): prints the best pair of\n"
      "              every window, the signals, the votes and why there is no number\n"
      "  --digits N  digits shown in the Caller line, 1..7 (the Digits setting; default 7)\n"
      "  --quiet     print only the Caller line\n"
      "A WAV capture holds 8-bit samples: its decoding can differ from the one kestrun\n"
      "made live from the full samples in rare edge cases; a GSM capture decodes the same.\n"
      "Exit status: 0 a number was decoded, 1 no number, 2 a file could not be read.\n",
      out);
}

void toStdout(const char* text) {
  // The decoder writes CR LF line ends, as on the console and in the log.
  for (const char* p = text; *p; ++p)
    if (*p != '\r') std::fputc(*p, stdout);
}

// What the file being read was heard with: the described detector, or the robust one
// (about 30 KB, so not on the stack).
struct Hearing {
  bool robust;
  ToneDetector tones;
  RobustDetector windows;
};
Hearing hearing;

void hear(const SampleBlock& block) {
  if (hearing.robust)
    robustFeedBlock(hearing.windows, block);
  else
    stepDetector(&hearing.tones, block);
}

// The audio of the file into the detector; -1 (reported) when it cannot be read.
int readReception(const char* path, long* blocks) {
  // Only a regular file holds a capture: /dev/zero would never end, a directory reads
  // as an empty file.
  std::error_code ec;
  std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (ec) {
    std::fprintf(stderr, "aondecode: %s: cannot open: %s\n", path, std::strerror(ec.value()));
    return -1;
  }
  if (!std::filesystem::is_regular_file(st)) {
    std::fprintf(stderr, "aondecode: %s: not a regular file\n", path);
    return -1;
  }
  FILE* file = std::fopen(path, "rb");
  if (!file) {
    std::fprintf(stderr, "aondecode: %s: cannot open: %s\n", path, std::strerror(errno));
    return -1;
  }
  startDetector(&hearing.tones);
  robustReset(hearing.windows);
  *blocks = 0;
  WavReader wav;
  WavHeaderResult kind = readWavHeader(&wav, file, WavRules::Kestrun);
  if (kind == WavHeaderResult::Unsupported) {
    std::fprintf(stderr, "aondecode: %s: WAV file not 8000 Hz PCM, mono or stereo, 8 or 16 bits\n", path);
    std::fclose(file);
    return -1;
  }
  if (kind == WavHeaderResult::Ok) {
    SampleBlock block{};
    while (readWavBlock(&wav, &block)) {
      hear(block);
      ++*blocks;
    }
  } else {
    std::rewind(file);
    gsm codec = gsm_create();
    if (!codec) {
      std::fprintf(stderr, "aondecode: out of memory\n");
      std::fclose(file);
      return -1;
    }
    uint8_t frame[kGsmFrameBytes];
    while (std::fread(frame, 1, sizeof frame, file) == sizeof frame) {
      SampleBlock block{};
      setGsmSignature(frame);  // a capture from a real modem lacks it
      gsm_decode(codec, frame, block.data());
      hear(block);
      ++*blocks;
    }
    gsm_destroy(codec);
  }
  std::fclose(file);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int digits = 7;
  bool quiet = false;
  int first = 1;
  for (; first < argc && argv[first][0] == '-' && argv[first][1]; ++first) {
    std::string a = argv[first];
    if (a == "--") {
      ++first;
      break;
    } else if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else if (a == "--robust" || a == "-r") {
      hearing.robust = true;
    } else if (a == "--quiet" || a == "-q") {
      quiet = true;
    } else if ((a == "--digits" || a == "-d") && first + 1 < argc) {
      char* end = nullptr;
      long v = std::strtol(argv[++first], &end, 10);
      if (*end || v < 1 || v > 7) {
        std::fprintf(stderr, "aondecode: --digits takes 1 to 7\n");
        return 2;
      }
      digits = static_cast<int>(v);
    } else {
      std::fprintf(stderr, "aondecode: unknown option %s\n", argv[first]);
      usage(stderr);
      return 2;
    }
  }
  if (first >= argc) {
    usage(stderr);
    return 2;
  }
  if (buildToneTables() != 0) {
    std::fprintf(stderr, "aondecode: out of memory\n");
    return 2;
  }
  int status = 0;
  bool anyNumber = false, anyNone = false;
  for (int i = first; i < argc; ++i) {
    long blocks = 0;
    if (readReception(argv[i], &blocks) != 0) {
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
