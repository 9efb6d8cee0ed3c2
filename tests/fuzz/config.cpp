// Fuzz target: arbitrary bytes as configuration lines. Every line either parses or is found
// bad (a bad line or a bad value); the string fields stay terminated within their capacity.
#include <cstdint>
#include <cstring>
#include <string>

#include "../support/fake_platform.h"
#include "core/config.h"
#include "core/screen.h"

namespace {

template <size_t N>
void checkTerminated(const char (&field)[N]) {
  if (std::memchr(field, 0, N) == nullptr) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    fake::install();
    return true;
  }();
  (void)once;
  resetConfig();
  screenReset();
  // Lines as the reader hands them over: at most 254 bytes, each ending where the input
  // has a LF (kept) or at the cut.
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  int lineNumber = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    size_t len = (end == std::string::npos ? text.size() : end + 1) - at;
    if (len > 254) len = 254;
    std::string line = text.substr(at, len);
    at += len;
    if (line.find('\0') != std::string::npos) line.resize(line.find('\0'));
    ConfigStatus status = parseConfigLine(line.c_str(), ++lineNumber);
    if (status == ConfigStatus::NotFound) __builtin_trap();
  }
  checkTerminated(config.LogFile);
  checkTerminated(config.Init1);
  checkTerminated(config.Init2);
  checkTerminated(config.AONRequest);
  checkTerminated(config.DialPrefix);
  checkTerminated(config.DTMFPassword);
  checkTerminated(config.PortDevice);
  for (auto& a : config.Answer) checkTerminated(a);
  return 0;
}
