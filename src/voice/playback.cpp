// Playback and speakerphone: a sound file sent to the line as paced voice frames, and
// the modem's speakerphone held until ESC.
#include "voice/playback.h"

#include <gsm.h>

#include <cstdint>
#include <cstdio>

#include "core/config.h"
#include "core/console.h"
#include "core/text.h"
#include "modem/command.h"
#include "platform/platform.h"
#include "voice/soundfile.h"
#include "voice/voicestream.h"

int playFile(const char* name) {
  SoundFile sound;
  if (!openSoundFile(name, &sound)) return 0;
  delayMs(200);
  sendCommand(config.Init2);
  delayMs(200);
  logMessage(CP866("* Проигрывание файла %s     "), name);
  char response[kResponseSize];
  sendCommand(config.PlayAnswer);
  int rc = readResponse(response);
  completeLine(response);
  if (rc == -1) {
    closeSoundFile(&sound);
    return 1;
  }
  gsm codec = gsm_create();
  if (!codec) fatalError(3, nullptr, 0);

  // The modem has no flow control: frames go out on an absolute 20 ms schedule.
  FramePacer pacer;
  startFramePacer(&pacer);
  bool speakerphone = false;
  int counter = 0;  // frames modulo 30: the speaker's tone rises every 0.6 s
  uint8_t frame[kGsmFrameBytes];
  while (nextPlaybackFrame(&sound, codec, frame) && !stopRequested()) {
    if (platform->keyWaiting()) {
      int key = platform->readKey();
      if (key == 0) {
        platform->readKey();  // an extended key's scan code
      } else if (key == kKeyEsc) {
        break;
      } else if (key == kKeyEnter) {
        speakerphone = true;
        break;
      }
    }
    if (config.Sounds & 8) {
      if (counter == 0) platform->speakerOn(220);
      if (counter == 10) platform->speakerOn(440);
      if (counter == 20) platform->speakerOn(880);
    }
    counter = (counter + 1) % 30;
    sendPacedFrame(&pacer, frame);
  }
  platform->speakerOff();
  gsm_destroy(codec);
  closeSoundFile(&sound);
  endVoiceTransmit(response);
  delayMs(100);
  if (speakerphone) {
    speakerPhoneMode();
    completeLine("");
    return 1;
  }
  return 0;
}

int speakerPhoneMode() {
  logMessage("* SpeakerPhone mode");
  consoleText(CP866(" (ESC-выход) "));
  sendCommand("AT#VLS=6A");
  while (!stopRequested()) {
    if (platform->keyWaiting()) {
      int key = platform->readKey();
      if (key == 0) platform->readKey();
      else if (key == kKeyEsc) break;
      continue;
    }
    waitForInput(100);
  }
  sendCommand("AT#VLS=0");
  delayMs(250);
  return 1;
}
