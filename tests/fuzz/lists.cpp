// Fuzz target: arbitrary file contents through both list loaders (the first byte picks
// the black list or the phone list). Whatever the bytes, the tables stay within their
// 100 entries, every pattern holds only digits and '?', and every name is terminated and
// at most 55 characters long.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/console.h"
#include "core/screen.h"
#include "lists/phonelist.h"
#include "platform/platform.h"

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
  if (data[0] & 1) {
    if (loadPhoneList(path.c_str()) != 0) abort();
    if (phoneList.count < 0 || phoneList.count > kListCapacity) abort();
    for (int i = 0; i < phoneList.count; ++i) {
      const PhoneEntry& e = phoneList.entries[i];
      if (std::strlen(e.name) > static_cast<size_t>(kNameLength) || e.name[0] == 0) abort();
      for (char c : e.number)
        if (!patternChar(c)) abort();
    }
  } else {
    if (loadBlackList(path.c_str()) != 0) abort();
    if (blackList.count < 0 || blackList.count > kListCapacity) abort();
    for (int i = 0; i < blackList.count; ++i)
      for (char c : blackList.patterns[i])
        if (!patternChar(c)) abort();
  }
  return 0;
}
