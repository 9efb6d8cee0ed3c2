// The backend in use and the wrappers the program calls.
#include "platform/platform.h"

const PlatformBackend* platform = nullptr;

uint64_t nowUs() { return platform->nowUs(); }
long clockTicks() { return static_cast<long>(platform->nowUs() * 182 / 10000000); }
DateTime localTime() { return platform->localTime(); }
void delayMs(int ms) {
  if (ms > 0) platform->delayMs(ms);
}
bool stopRequested() { return platform->stopRequested && platform->stopRequested(); }

int readKeyCode() {
  int key = platform->readKey();
  return key == 0 ? kExtendedKey + platform->readKey() : key;
}

void discardKeys() {
  while (platform->keyWaiting()) platform->readKey();
}

bool screenWatched() { return !platform->screenWatched || platform->screenWatched(); }
