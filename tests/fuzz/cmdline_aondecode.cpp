// Fuzz target: aondecode's command line as it reads it, not the decoding: the options before
// the files (-- ends them), --digits with its value 1..7, help and version, and the error
// of an unknown option or of no file at all. What it settles on agrees with the arguments.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "args.h"

#define main aondecodeMain
#include "../../src/aon/tools/aondecode.cpp"
#undef main
using namespace kestrun;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzargs::CommandLine c = fuzzargs::fromBytes("aondecode", data, size);
  const int argc = c.argc();
  char** argv = c.argv.data();
  Options o = readOptions(argc, argv);
  if (o.first < 1 || o.first > argc) std::abort();
  if (o.digits < 1 || o.digits > 7) std::abort();
  switch (o.wanted) {
    case Wanted::Decode:
      // The files: from first on, and what comes before is options (or the -- that ended them).
      if (o.first >= argc) std::abort();
      if (std::strcmp(argv[o.first - 1], "--") != 0 && argv[o.first][0] == '-' && argv[o.first][1]) std::abort();
      break;
    case Wanted::UnknownOption: {
      // An argument that looks like an option and is none of them, or --digits without its value.
      const char* a = o.unknown.c_str();
      if (a[0] != '-' || !a[1]) std::abort();
      bool known = !std::strcmp(a, "--") || !std::strcmp(a, "--help") || !std::strcmp(a, "-h") ||
                   !std::strcmp(a, "--quiet") || !std::strcmp(a, "-q") || !std::strcmp(a, "--robust") ||
                   !std::strcmp(a, "-r") || !std::strcmp(a, "--version");
      if (known) std::abort();
      break;
    }
    case Wanted::NoFile:
      if (o.first != argc) std::abort();
      break;
    case Wanted::Help:
    case Wanted::Version:
    case Wanted::BadDigits:
      break;
    default:
      std::abort();
  }
  return 0;
}
