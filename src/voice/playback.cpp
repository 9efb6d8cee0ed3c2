// Playback and speakerphone.
// Minimal version: playFile plays nothing and speakerPhoneMode waits for ESC, until the full
// playback, mailbox and speakerphone land.
#include "voice/playback.h"

#include "platform/platform.h"

int playFile(const char* name) { return 0; }

int speakerPhoneMode() {
  while (!(platform->stopRequested && platform->stopRequested())) {
    if (platform->keyWaiting()) {
      int key = platform->readKey();
      if (key == 0) platform->readKey();
      else if (key == kKeyEsc) break;
      continue;
    }
    waitForInput(50);
  }
  return 1;
}
