// Fuzz target: arbitrary bytes as a configuration file, split into lines as the reader
// splits it. Every line either parses or is found bad (a bad line or a bad value) with a
// reason; no line keeps a line end; the string fields stay terminated within their capacity,
// and a country is two hex digits in capitals or none.
#include <cstdint>
#include <cstring>
#include <string>

#include "../support/fake_platform.h"
#include "../support/program_state.h"
#include "core/config.h"
#include "core/screen.h"
#include "core/textfile.h"

using namespace kestrun;

namespace {

// A string value holds no more than its field in the file held.
void checkHeld(const std::string& field, size_t capacity) {
  if (field.size() > capacity) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    fake::install();
    return true;
  }();
  (void)once;
  Settings config;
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
    ConfigStatus status = parseConfigLine(&config, text.c_str(), ++lineNumber, &detail);
    if (status == ConfigStatus::NotFound) __builtin_trap();
    if (status != ConfigStatus::Read && detail.empty()) __builtin_trap();
  }
  checkHeld(config.LogFile, 127);
  checkHeld(config.Init1, 39);
  checkHeld(config.Init2, 39);
  checkHeld(config.AONRequest, 79);
  checkHeld(config.DialPrefix, 29);
  checkHeld(config.DTMFPassword, 10);
  checkHeld(config.PortDevice, 127);
  for (auto& a : config.Answer) checkHeld(a, 79);
  checkHeld(config.OnCall, 255);
  // A country is none or two hex digits in capitals, as AT+GCI takes it.
  if (!config.ModemCountry.empty() && (config.ModemCountry.size() != 2 ||
                                      config.ModemCountry.find_first_not_of("0123456789ABCDEF") != std::string::npos))
    __builtin_trap();
  return 0;
}
