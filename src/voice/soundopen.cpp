// Opening a sound file for playback in Kestrun: the kind by content, and the two
// messages for a file that cannot be played. Kept apart from soundfile.cpp because it
// reports through the console, which sondrel does not have.
#include <cstdio>

#include "core/console.h"
#include "core/text.h"
#include "platform/platform.h"
#include "voice/soundfile.h"

FILE* openSoundFile(const char* name, SoundKind* kind) {
  // Only a regular file holds a sound: a directory opens for reading on Linux, a FIFO
  // would hold the call until a writer came, a device may never end. The others count
  // as files that cannot be opened.
  FILE* file = isRegularFile(name) ? std::fopen(name, "rb") : nullptr;
  if (file == nullptr) {
    logMessage("%s", CP866("! Невозможно открыть файл "));
    completeLine(name);
    return nullptr;
  }
  int rc = readWavHeader(file);
  if (rc == kWavOk) {
    *kind = kSoundKindWav;
    return file;
  }
  if (rc == kWavNotWav) {
    std::fseek(file, 0, SEEK_SET);
    *kind = kSoundKindGsm;
    return file;
  }
  logMessage("%s", CP866("! Неверный формат WAV-файла "));
  completeLine(name);
  std::fclose(file);
  return nullptr;
}
