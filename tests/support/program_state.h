// The program's state as a fresh run finds it, for the fixtures of the unit tests: one call
// instead of each global by hand.
#pragma once
#include "core/config.h"
#include "core/console.h"
#include "core/screen.h"
#include "modem/command.h"
#include "modem/serial.h"

using namespace kestrun;

namespace testprogram {

// The configuration's defaults (the command strings too, as a file would bring them), a
// blank screen with the cursor on the bottom row and no line hook, the console loud, no
// log, the port closed and its ring empty, no RING heard by the command channel.
inline void resetProgram() {
  closePort();
  serialPort.readIndex = 0xFFFF;
  serialPort.writeIndex = 0xFFFF;
  forgetHeardRings();
  closeLog();
  setConsoleQuiet(false);
  resetConfig();
  setCommandDefaults();
  screenReset();
  gotoXY(1, kScreenRows);
  setLineEndHook(nullptr);
}

}  // namespace testprogram
