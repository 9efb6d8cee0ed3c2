// Fuzz target: arbitrary file contents through the autodial list loader, then the schedule
// evaluated. Whatever the bytes, the table holds at most 20 entries, each exactly one of
// window and period, with times of a real day, weekdays 0..7 and terminated texts within
// their lengths; the time field parser alone takes the same bytes as one field.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/console.h"
#include "core/screen.h"
#include "lists/diallist.h"
#include "platform/platform.h"

using namespace kestrun;

namespace {

std::string filePath() {
  static std::string path;
  if (path.empty()) {
    char tmpl[] = "/tmp/kestrun-fuzz-dial-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    path = tmpl;
  }
  return path;
}

void checkClock(const DialClock& c) {
  if (c.hour > 23 || c.minute > 59) abort();
}

void checkEntry(const DialEntry& e) {
  bool periodic = e.flags & kDialPeriodic, windowed = e.flags & kDialWindowed;
  if (periodic == windowed) abort();
  checkClock(e.start);
  checkClock(e.end);
  if ((e.days >> 4) > 7 || (e.days & 0x0F) > 7) abort();
  if (strnlen(e.file, sizeof e.file) > static_cast<size_t>(kDialFileBytes)) abort();
  if (strnlen(e.phone, sizeof e.phone) > static_cast<size_t>(kDialPhoneLength)) abort();
  if (strnlen(e.name, sizeof e.name) > static_cast<size_t>(kDialNameLength)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform = quietBackend();
  closeLog();
  screenReset();
  gotoXY(1, 25);
  std::string path = filePath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  static DialList list;
  if (loadDialList(path.c_str(), &list) != 0) abort();
  if (list.count < 0 || list.count > kDialCapacity) abort();
  for (int i = 0; i < list.count; ++i) checkEntry(list.entries[i]);
  evaluateSchedule(&list);
  for (int i = 0; i < list.count; ++i) checkEntry(list.entries[i]);

  std::string field(reinterpret_cast<const char*>(data), size < 40 ? size : 40);
  DialEntry e;
  if (parseDialTime(field.c_str(), &e) == 1) checkEntry(e);
  return 0;
}
