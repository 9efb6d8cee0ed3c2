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
#include "modem/dialect.h"
#include "modem/serial.h"
#include "platform/platform.h"
#include "voice/soundfile.h"
#include "voice/voicestream.h"

constexpr uint64_t kSpeakerphoneLookUs = 500000;

// One file being played: its sound, the codec for a WAV file and the frame schedule.
struct Playback {
  SoundFile sound;
  gsm codec;
  FramePacer pacer;  // the modem has no flow control: frames go out on an absolute 20 ms schedule
  int counter;       // frames modulo 30: the speaker's tone rises every 0.6 s
};

// Sends the frames until the file ends or a key or a stop ends the playing.
static PlayEnd sendFrames(Playback* p) {
  ModemFrame frame;
  startFramePacer(&p->pacer);
  while (nextModemFrame(&p->sound, p->codec, &frame)) {
    if (stopRequested()) return PlayEnd::Stopped;
    if (portLost()) return PlayEnd::PortLost;
    if (platform->keyWaiting()) {
      int key = readKeyCode();
      if (key == kKeyEsc) return PlayEnd::Stopped;
      if (key == kKeyEnter) return PlayEnd::Speakerphone;
    }
    if (config.Sounds & 8) {
      if (p->counter == 0) platform->speakerOn(220);
      if (p->counter == 10) platform->speakerOn(440);
      if (p->counter == 20) platform->speakerOn(880);
    }
    p->counter = (p->counter + 1) % 30;
    sendPacedFrame(&p->pacer, frame);
  }
  return PlayEnd::Played;
}

PlayEnd playFile(const char* name) {
  Playback p{};
  if (!openSoundFile(name, &p.sound)) return PlayEnd::NotPlayable;
  delayMs(200);
  sendCommand(config.Init2);
  delayMs(200);
  logMessage(CP866("* Проигрывание файла %s     "), kestrun::nameForScreen(name).c_str());
  char response[kResponseSize];
  sendCommand(config.PlayAnswer);
  ModemAnswer answer = readAnswer(response);
  completeLine(response);
  if (answer == ModemAnswer::Error) reportRefusal(config.PlayAnswer);
  if (answer == ModemAnswer::Error || answer == ModemAnswer::None) {
    closeSoundFile(&p.sound);
    return PlayEnd::Refused;
  }
  p.codec = gsm_create();
  if (!p.codec) {
    closeSoundFile(&p.sound);
    return PlayEnd::NoMemory;
  }
  PlayEnd end = sendFrames(&p);
  platform->speakerOff();
  gsm_destroy(p.codec);
  closeSoundFile(&p.sound);
  if (end == PlayEnd::PortLost) return end;
  endVoiceTransmit(response);
  delayMs(100);
  if (end == PlayEnd::Speakerphone) {
    speakerPhoneMode();
    completeLine("");
  }
  return end;
}

void speakerPhoneMode() {
  logMessage("* SpeakerPhone mode");
  consoleText(CP866(" (ESC-выход) "));
  const char* speakerphone = speakerphoneOnCommand();
  sendCommand(speakerphone);
  // The modem's answer is looked at only for a refusal, which the user should see.
  RefusalScan scan{};
  while (!stopRequested() && !portLost()) {
    if (platform->keyWaiting()) {
      if (readKeyCode() == kKeyEsc) break;
      continue;
    }
    uint8_t b;
    bool any = false;
    while (receiveByte(&b) == 0) {
      any = true;
      if (scanForRefusal(&scan, b)) reportRefusal(speakerphone);
    }
    if (any) continue;
    // The modem is looked at twice a second: a device that goes away ends the call.
    waitEvent(nowUs() + kSpeakerphoneLookUs, kWakeOnByte | kWakeOnKey | kWakeOnStop);
  }
  sendCommand(speakerphoneOffCommand());
  delayMs(250);
}
