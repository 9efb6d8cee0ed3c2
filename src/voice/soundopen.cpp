// Opening a sound file for playback in Kestrun: the kind by content, and the two
// messages for a file that cannot be played. Kept apart from soundfile.cpp because it
// reports through the console, which sondrel does not have.
#include "core/console.h"
#include "core/text.h"
#include "platform/platform.h"
#include "voice/soundfile.h"

namespace kestrun {

bool openSoundFile(const char* name, SoundFile* sound) {
  closeSoundFile(sound);
  // Only a regular file holds a sound: a directory opens for reading on Linux, a FIFO
  // would hold the call until a writer came, a device may never end. The others count
  // as files that cannot be opened.
  int file = fileOpen(name, FileMode::ReadRegular);
  if (file < 0) {
    logMessage("%s", CP866("! Невозможно открыть файл "));
    completeLine(kestrun::nameForScreen(name).c_str());
    return false;
  }
  if (startSoundFile(file, sound) != WavHeaderResult::Unsupported) return true;
  logMessage("%s", CP866("! Неверный формат WAV-файла "));
  completeLine(kestrun::nameForScreen(name).c_str());
  closeSoundFile(sound);
  return false;
}

}  // namespace kestrun
