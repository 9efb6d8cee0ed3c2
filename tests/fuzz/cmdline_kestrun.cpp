// Fuzz target: kestrun's command line as its main function reads it (the options taken
// out, the rest handed to the program), not the run. Help and version stop the reading;
// an unknown double-dash option or a missing value is an error with its message; otherwise
// every argument is an option, an option's value or one of the rest, in order.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "args.h"

#define main kestrunMain
#include "../../src/app/main.cpp"
#undef main

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzargs::CommandLine c = fuzzargs::fromBytes("kestrun", data, size);
  Options o = parseOptions(c.argc(), c.argv.data());
  switch (o.wanted) {
    case Wanted::Help: case Wanted::Version: return 0;
    case Wanted::Error:
      if (o.error.compare(0, 9, "kestrun: ") != 0 || o.error.back() != '\n') std::abort();
      return 0;
    case Wanted::Run: break;
    default: std::abort();
  }
  if (o.rest.size() < 2 || o.rest.front() != c.argv[0] || o.rest.back() != nullptr) std::abort();
  if (o.scenario && !fuzzargs::isArgument(c, o.scenario)) std::abort();
  if (o.outDir && !fuzzargs::isArgument(c, o.outDir)) std::abort();
  // Every argument accounted for: options, their values, the rest in order.
  size_t next = 1;
  for (int i = 1; i < c.argc(); ++i) {
    const char* a = c.argv[static_cast<size_t>(i)];
    if (!std::strcmp(a, "--demo")) continue;
    if (!std::strcmp(a, "--sim") || !std::strcmp(a, "--sim-out")) {
      ++i;
      continue;
    }
    if (a[0] == '-' && a[1] == '-') std::abort();  // an unknown option would have been refused
    if (next >= o.rest.size() - 1 || o.rest[next++] != a) std::abort();
  }
  if (next != o.rest.size() - 1) std::abort();
  return 0;
}
