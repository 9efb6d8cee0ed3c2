// Fuzz target: the terminal's key decoder, curses' results (a character or a key code, or
// no key) turned into the DOS codes the program reads. A key is nothing, one non-zero code
// (a character of code page 866 for what the terminal typed) or 0 and a scan code the
// program's keyboard knows; never a lone 0, which would swallow the next key.
#include <curses.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/cells.h"
#include "platform/posix_internal.h"

using namespace kestrun;

namespace {

bool knownScan(uint8_t scan) {
  static const uint8_t kScans[] = {0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x85, 0x86,
                                   0x48, 0x50, 0x4B, 0x4D, 0x47, 0x4F, 0x49, 0x51, 0x52, 0x53, 0x0F};
  for (uint8_t s : kScans)
    if (s == scan) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Five bytes a key: what get_wch returned, and the value it gave.
  for (size_t i = 0; i + 5 <= size; i += 5) {
    static const int kResults[] = {OK, KEY_CODE_YES, ERR, 7};
    int rc = kResults[data[i] % 4];
    uint32_t value;
    std::memcpy(&value, data + i + 1, sizeof value);
    if (data[i] & 4) value &= 0x1FF;  // near curses' own key codes
    if (data[i] & 8) value &= 0xFFFF;
    posix::DosKey key = posix::dosKeyFromCurses(rc, value);
    if (key.count < 0 || key.count > 2) std::abort();
    if (rc != OK && rc != KEY_CODE_YES && key.count != 0) std::abort();
    if (key.count == 2 && (key.codes[0] != 0 || !knownScan(key.codes[1]))) std::abort();
    if (key.count == 1 && key.codes[0] == 0) std::abort();
    if (key.count == 1 && rc == OK) {
      uint8_t c = key.codes[0];
      bool control = value == '\n' || value == '\r' || value == 127 || value == 8;
      if (!control && (c < 0x80 ? c != value : kCp866Glyphs[c] != value)) std::abort();
    }
    // Every character of the code page comes through as itself.
    if (rc == OK && value >= 0x80 && value < 0x110000 && cp866FromUnicode(value) >= 0 && key.count != 1)
      std::abort();
  }
  return 0;
}
