// Fuzz target: the lock file's contents as another program (or anybody who could write in
// the lock folder) left them, and the device names the lock is named after. A pid read is
// 0 or one a process could have, agreeing with the digits written; a lock name is one file
// of the folder.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix_internal.h"

using namespace kestrun;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  long pid = posix::lockFilePid(bytes, size);
  if (pid < 0 || pid > INT_MAX) std::abort();
  if (size != 4 || data[3] == '\n') {
    // Text: the pid is the leading number after blanks, when it fits.
    size_t i = 0;
    while (i < size && (bytes[i] == ' ' || bytes[i] == '\t')) ++i;
    unsigned long long value = 0;
    bool fits = true, digits = false;
    for (; i < size && bytes[i] >= '0' && bytes[i] <= '9'; ++i) {
      digits = true;
      value = value * 10 + static_cast<unsigned>(bytes[i] - '0');
      if (value > INT_MAX) {
        fits = false;
        break;
      }
    }
    if (pid != (digits && fits ? static_cast<long>(value) : 0)) std::abort();
  }
  std::string device(bytes, strnlen(bytes, size));
  std::string name = posix::lockFileName(device.c_str());
  if (name.compare(0, 5, "LCK..") != 0 || name.find('/') != std::string::npos) std::abort();
  return 0;
}
