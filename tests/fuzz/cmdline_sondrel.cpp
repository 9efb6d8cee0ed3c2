// Fuzz target: sondrel's command line as it reads it, not the conversion: --version and
// --help, the DOS switch and its two files. A conversion is asked for only with a switch of
// /c, /d or /2 (either case for the letters) and exactly two files, which are the arguments.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "args.h"

#define convertMain fuzzConvertMain
#include "../../src/converter/convert.cpp"
#undef convertMain
using namespace kestrun;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzargs::CommandLine c = fuzzargs::fromBytes("sondrel", data, size);
  Command command = parseCommandLine(c.argc(), c.argv.data());
  const int argc = c.argc();
  char** argv = c.argv.data();
  switch (command.wanted) {
    case Wanted::Version:
    case Wanted::Help:
      if (argc < 2 || std::strcmp(argv[1], command.wanted == Wanted::Version ? "--version" : "--help") != 0)
        std::abort();
      break;
    case Wanted::Usage:
      if (argc == 4 && argv[1][0] == '/') std::abort();
      break;
    case Wanted::BadSwitch:
      if (argc != 4 || argv[1][0] != '/' || (argv[1][1] && std::strchr("cCdD2", argv[1][1]))) std::abort();
      break;
    case Wanted::Convert: {
      if (argc != 4 || argv[1][0] != '/' || command.inName != argv[2] || command.outName != argv[3]) std::abort();
      char s = argv[1][1];
      ConvertMode want = s == '2' ? ConvertMode::Decode16 : (s == 'c' || s == 'C') ? ConvertMode::Encode
                                                                                    : ConvertMode::Decode8;
      if ((s != '2' && s != 'c' && s != 'C' && s != 'd' && s != 'D') || command.mode != want) std::abort();
      break;
    }
    default:
      std::abort();
  }
  return 0;
}
