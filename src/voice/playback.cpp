// Playback and speakerphone: a sound file sent to the line as paced voice frames, and
// the modem's speakerphone held until ESC.
#include "voice/playback.h"

#include <gsm.h>

#include <cstdint>
#include <cstdio>

#include "core/console.h"
#include "core/text.h"
#include "modem/dialect.h"
#include "platform/platform.h"
#include "voice/soundfile.h"
#include "voice/voicestream.h"

namespace kestrun {

constexpr uint64_t kSpeakerphoneLookUs = toUs(limits::kSpeakerphoneLook);

// One file being played: its sound, the codec for a WAV file and the frame schedule.
struct Playback {
  SoundFile sound;
  gsm codec;
  FramePacer pacer;  // the modem has no flow control: frames go out on an absolute 20 ms schedule
  int counter;       // frames modulo 30: the speaker's tone rises every 0.6 s
};

// Sends the frames until the file ends or a key or a stop ends the playing.
static PlayEnd sendFrames(ModemLink& link, Playback* p) {
  ModemFrame frame;
  startFramePacer(&p->pacer);
  const int sounds = link.settings().Sounds;
  while (nextModemFrame(&p->sound, p->codec, link.audioFormat(), &frame)) {
    // The keys are looked at once a frame; any but ESC and ENTER does nothing.
    LinkEvent e = link.poll(kWakeOnKey | kWakeOnStop | kWakeOnLoss);
    if (e.kind == LinkEventKind::Stop) return PlayEnd::Stopped;
    if (e.kind == LinkEventKind::Lost) return PlayEnd::PortLost;
    if (e.kind == LinkEventKind::Key && e.key == kKeyEsc) return PlayEnd::Stopped;
    if (e.kind == LinkEventKind::Key && e.key == kKeyEnter) return PlayEnd::Speakerphone;
    if (sounds & 8) {
      if (p->counter == 0) platform->speakerOn(220);
      if (p->counter == 10) platform->speakerOn(440);
      if (p->counter == 20) platform->speakerOn(880);
    }
    p->counter = (p->counter + 1) % 30;
    sendPacedFrame(link, &p->pacer, frame);
  }
  return PlayEnd::Played;
}

PlayEnd playFile(ModemLink& link, const char* name) {
  const Settings& s = link.settings();
  Playback p{};
  if (!openSoundFile(name, &p.sound)) return PlayEnd::NotPlayable;
  delayMs(200);
  link.command(s.Init2);
  delayMs(200);
  logMessage(CP866("* Проигрывание файла %s     "), kestrun::nameForScreen(name).c_str());
  char response[kResponseSize];
  link.command(s.PlayAnswer);
  ModemAnswer answer = link.readAnswer(response);
  completeLine(response);
  if (answer == ModemAnswer::Error) link.reportRefusal(s.PlayAnswer.c_str());
  if (answer == ModemAnswer::Error || answer == ModemAnswer::None) {
    closeSoundFile(&p.sound);
    return PlayEnd::Refused;
  }
  p.codec = gsm_create();
  if (!p.codec) {
    closeSoundFile(&p.sound);
    return PlayEnd::NoMemory;
  }
  PlayEnd end = sendFrames(link, &p);
  platform->speakerOff();
  gsm_destroy(p.codec);
  closeSoundFile(&p.sound);
  if (end == PlayEnd::PortLost) return end;
  endVoiceTransmit(link, response);
  delayMs(100);
  if (end == PlayEnd::Speakerphone) {
    speakerPhoneMode(link);
    completeLine("");
  }
  return end;
}

void speakerPhoneMode(ModemLink& link) {
  const std::string on = speakerphoneOnCommand(link);
  const char* speakerphone = on.c_str();
  if (on.empty()) {
    // Said once a run; the call goes on without it.
    if (!link.offer().speakerMissingTold)
      logMessage("%s", CP866("! Модем не предлагает громкой связи (AT+VLS=?, AT+VSP=?)\r\n"));
    link.offer().speakerMissingTold = true;
    return;
  }
  logMessage("* SpeakerPhone mode");
  consoleText(CP866(" (ESC-выход) "));
  link.command(speakerphone);
  // The modem's answer is looked at only for a refusal, which the user should see. The
  // modem is looked at twice a second: a device that goes away ends the call.
  RefusalScan scan{};
  for (bool on = true; on;) {
    LinkEvent e = link.next(nowUs() + kSpeakerphoneLookUs);
    switch (e.kind) {
      case LinkEventKind::Line:
        for (char c : e.line)
          if (scanForRefusal(&scan, static_cast<uint8_t>(c))) link.reportRefusal(speakerphone);
        break;
      case LinkEventKind::Key: on = e.key != kKeyEsc; break;
      case LinkEventKind::Stop:
      case LinkEventKind::Lost: on = false; break;
      default: break;
    }
  }
  link.command(speakerphoneOffCommand(link));
  delayMs(250);
}

}  // namespace kestrun
