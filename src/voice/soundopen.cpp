// Opening a sound file for playback in Kestrun: the kind by content, and the two
// messages for a file that cannot be played. Kept apart from soundfile.cpp because it
// reports through the console, which sondrel does not have.
#include <cstdio>

#include "core/console.h"
#include "core/text.h"
#include "platform/platform.h"
#include "voice/soundfile.h"

bool openSoundFile(const char* name, SoundFile* sound) {
  *sound = SoundFile{};
  // Only a regular file holds a sound: a directory opens for reading on Linux, a FIFO
  // would hold the call until a writer came, a device may never end. The others count
  // as files that cannot be opened.
  FILE* file = isRegularFile(name) ? std::fopen(name, "rb") : nullptr;
  if (file == nullptr) {
    logMessage("%s", CP866("! Невозможно открыть файл "));
    completeLine(kestrun::nameForScreen(name).c_str());
    return false;
  }
  WavHeaderResult rc = readWavHeader(&sound->wav, file, WavRules::Kestrun);
  if (rc == WavHeaderResult::Ok) {
    sound->file = file;
    sound->kind = SoundKind::Wav;
    return true;
  }
  if (rc == WavHeaderResult::NotWav) {
    // Any other file is played as raw GSM frames from its first byte.
    std::fseek(file, 0, SEEK_SET);
    sound->file = file;
    sound->kind = SoundKind::Gsm;
    return true;
  }
  logMessage("%s", CP866("! Неверный формат WAV-файла "));
  completeLine(kestrun::nameForScreen(name).c_str());
  std::fclose(file);
  *sound = SoundFile{};
  return false;
}
