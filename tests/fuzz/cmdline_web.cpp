// Fuzz target: kestrun-web's command line as it reads it, not the serving: help, version,
// --hash-password, -c/--config FILE and /c:FILE, and the error of anything else. The file
// taken is the last one named, exactly as written.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "args.h"

#define main webMain
#include "../../src/web/main.cpp"
using namespace kestrun;
#undef main

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzargs::CommandLine c = fuzzargs::fromBytes("kestrun-web", data, size);
  const int argc = c.argc();
  char** argv = c.argv.data();
  Options o = readOptions(argc, argv);
  if (o.wanted == Wanted::Error) {
    if (o.error.compare(0, 13, "kestrun-web: ") != 0 || o.error.back() != '\n') std::abort();
    return 0;
  }
  if (o.wanted != Wanted::Serve) return 0;
  // Serving: every argument is a configuration option, the last one decides.
  std::string want;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!std::strcmp(a, "-c") || !std::strcmp(a, "--config")) {
      if (i + 1 >= argc) std::abort();
      want = argv[++i];
    } else if (!std::strncmp(a, "--config=", 9)) {
      want = a + 9;
    } else if (!std::strncmp(a, "-c", 2)) {
      want = a + 2;
    } else if (a[0] == '/' && (a[1] == 'c' || a[1] == 'C') && a[2] == ':') {
      want = a + 3;
    } else {
      std::abort();
    }
  }
  if (o.configPath != want) std::abort();
  return 0;
}
