// Fuzz target: kestrun's command line as its main function reads it, not the run. Help and
// version stop the reading; a bad line is an error with its reason; otherwise every value
// kept is one of the arguments (or the part of one after "=", "-c" or "/c:"), never made up.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/options.h"
#include "args.h"

using namespace kestrun;

namespace {

// Whether text is an argument or the tail of one.
bool comesFrom(const fuzzargs::CommandLine& c, const std::string& text) {
  for (int i = 1; i < c.argc(); ++i) {
    const std::string a = c.argv[static_cast<size_t>(i)];
    if (a.size() >= text.size() && a.compare(a.size() - text.size(), text.size(), text) == 0) return true;
  }
  return false;
}

// Whether a plain argument names the empty file, as "" or "/c:" does: a capture name tried
// like any other, which never opens.
bool namesNothing(const fuzzargs::CommandLine& c) {
  for (int i = 1; i < c.argc(); ++i) {
    const std::string a = c.argv[static_cast<size_t>(i)];
    if (a.empty() || a == "/c:" || a == "/C:") return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzargs::CommandLine c = fuzzargs::fromBytes("kestrun", data, size);
  CommandLine line;
  switch (parseCommandLine(c.argc(), c.argv.data(), &line)) {
    case CommandLineEnd::Help: case CommandLineEnd::Version: return 0;
    case CommandLineEnd::Error:
      if (line.error.empty() || !line.config.empty() || !line.captures.empty()) std::abort();
      return 0;
    case CommandLineEnd::Run: break;
    default: std::abort();
  }
  if (!line.error.empty()) std::abort();
  if (line.port.size() > static_cast<size_t>(kPortOptionLength)) std::abort();
  for (const std::string* kept : {&line.config, &line.port, &line.scenario, &line.simOut, &line.simModem})
    if (!kept->empty() && !comesFrom(c, *kept)) std::abort();
  for (const std::string& capture : line.captures)
    if (capture.empty() ? !namesNothing(c) : !comesFrom(c, capture)) std::abort();
  if (line.configNamed && line.config.empty() && !comesFrom(c, "")) std::abort();
  return 0;
}
