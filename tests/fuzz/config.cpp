// Fuzz target: arbitrary bytes as a configuration file, split into lines as the reader
// splits it. Every line either parses or is found bad (a bad line or a bad value) with a
// reason; no line keeps a line end; the string fields stay terminated within their capacity.
#include <cstdint>
#include <cstring>
#include <string>

#include "../support/fake_platform.h"
#include "core/config.h"
#include "core/screen.h"
#include "core/textfile.h"

using namespace kestrun;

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
  config = Settings{};
  screenReset();
  // Lines as the reader hands them over; a bad one always says what is wrong with it.
  TextFile file = textFileFromBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  TextLineReader lines;
  startTextLines(&lines, file, 0);
  TextLine line;
  int lineNumber = 0;
  while (nextTextLine(&lines, &line)) {
    std::string text(line.raw);
    if (text.find_first_of("\r\n") != std::string::npos) __builtin_trap();
    std::string detail;
    ConfigStatus status = parseConfigLine(text.c_str(), ++lineNumber, &detail);
    if (status == ConfigStatus::NotFound) __builtin_trap();
    if (status != ConfigStatus::Read && detail.empty()) __builtin_trap();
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
