// Fuzz target: arbitrary file contents through both list loaders (the first byte picks
// the black list or the phone list). Whatever the bytes, the tables stay within their
// 100 entries, every pattern holds only digits and '?', and every name is terminated, at
// most 55 characters long and free of the stand-in for characters CP866 lacks.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/console.h"
#include "core/screen.h"
#include "core/text.h"
#include "core/textfile.h"
#include "lists/phonelist.h"
#include "platform/platform.h"

using namespace kestrun;

namespace {

bool patternChar(char c) { return (c >= '0' && c <= '9') || c == '?'; }

std::string filePath() {
  static std::string path;
  if (path.empty()) {
    char tmpl[] = "/tmp/kestrun-fuzz-list-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    path = tmpl;
  }
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  platform = quietBackend();
  closeLog();
  screenReset();
  gotoXY(1, 25);
  std::string path = filePath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);
  static PhoneList phones;
  static BlackList black;
  if (data[0] & 1) {
    if (loadPhoneList(path.c_str(), &phones) != 0) abort();
    if (phones.count < 0 || phones.count > kListCapacity) abort();
    // A byte 0x1A written in the file is text like any other and stays; only the stand-in
    // for a character CP866 lacks must never reach a name.
    bool utf8 = kestrun::detectTextForm(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1)).encoding ==
                    kestrun::TextEncoding::Utf8 &&
                std::memchr(data + 1, kNoCp866Form, size - 1) == nullptr;
    for (int i = 0; i < phones.count; ++i) {
      const PhoneEntry& e = phones.entries[i];
      if (std::strlen(e.name) > static_cast<size_t>(kNameLength) || e.name[0] == 0) abort();
      if (utf8 && std::strchr(e.name, kNoCp866Form)) abort();
      for (char c : e.number)
        if (!patternChar(c)) abort();
    }
  } else {
    if (loadBlackList(path.c_str(), &black) != 0) abort();
    if (black.count < 0 || black.count > kListCapacity) abort();
    for (int i = 0; i < black.count; ++i)
      for (char c : black.patterns[i])
        if (!patternChar(c)) abort();
  }
  return 0;
}
