// The program's state as a fresh run finds it, for the fixtures of the unit tests: the
// settings as a file would bring them (named config, as the tests set them), the modem link
// over them, the screen and the console.
#pragma once
#include <memory>

#include "core/config.h"
#include "core/console.h"
#include "core/screen.h"
#include "calls/status.h"
#include "modem/link.h"

using namespace kestrun;

// The settings of the test, read by the link and by every step the test runs.
inline Settings config;

namespace testprogram {

inline std::unique_ptr<ModemLink>& linkSlot() {
  static std::unique_ptr<ModemLink> link;
  return link;
}

// The status line's clock of the test's call handling.
inline StatusLine& status() {
  static StatusLine line;
  return line;
}

// The link the test drives, over config.
inline ModemLink& link() {
  if (!linkSlot()) linkSlot() = std::make_unique<ModemLink>(config);
  return *linkSlot();
}

// The defaults (the command strings too, as a file would bring them), a fresh link (closed,
// its ring empty, no RING heard), a blank screen with the cursor on the bottom row and no
// line hook, the console loud, no log.
inline void resetProgram() {
  if (linkSlot()) linkSlot()->close();
  linkSlot().reset();
  closeLog();
  setConsoleQuiet(false);
  setFileCharset(Charset::Cp866);
  config = Settings{};
  status() = StatusLine{};
  screenReset();
  gotoXY(1, kScreenRows);
  setLineEndHook(nullptr);
}

}  // namespace testprogram
