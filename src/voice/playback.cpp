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
  bool open;         // the sound is there (a watched transmission may have none)
  gsm codec;
  FramePacer pacer;  // the modem has no flow control: frames go out on an absolute 20 ms schedule
  int counter;       // frames modulo 30: the speaker's tone rises every 0.6 s
};

// What the keys and the watch make of one event during the transmission; Played: go on.
static PlayEnd takeEvent(const LinkEvent& e, const PlayWatch* watch) {
  switch (e.kind) {
    case LinkEventKind::Stop: return PlayEnd::Stopped;
    case LinkEventKind::Lost: return PlayEnd::PortLost;
    case LinkEventKind::Key:
      if (e.key == kKeyEsc) return PlayEnd::Stopped;
      if (e.key == kKeyEnter) return PlayEnd::Speakerphone;
      return PlayEnd::Played;  // any other key does nothing
    case LinkEventKind::Code:
      return watch && watch->onCode(watch->context, e.code) ? PlayEnd::Watched : PlayEnd::Played;
    default: return PlayEnd::Played;
  }
}

// Sends the frames until the file ends or a key or a stop ends the playing. Watched, the
// modem's codes are taken as they come, and silence follows the sound for the watch's hold.
static PlayEnd sendFrames(ModemLink& link, Playback* p, const PlayWatch* watch) {
  ModemFrame frame;
  startFramePacer(&p->pacer);
  const int sounds = link.settings().Sounds;
  uint64_t holdEndUs = 0;  // watched: when the silence after the sound ends (0: still sound)
  for (;;) {
    if (holdEndUs == 0 && !(p->open && nextModemFrame(&p->sound, p->codec, link.audioFormat(), &frame))) {
      if (!watch) break;
      holdEndUs = frameDueUs(p->pacer) + watch->holdUs;
    }
    if (holdEndUs != 0) {
      if (frameDueUs(p->pacer) >= holdEndUs) break;
      encodeModemFrame(p->codec, link.audioFormat(), SampleBlock{}, &frame);
    }
    if (watch) {
      // Every code that has come is looked at before the next frame goes out.
      for (LinkEvent e; (e = link.poll(kWakeOnKey | kWakeOnStop | kWakeOnLoss | kWakeOnByte)).kind != LinkEventKind::Deadline;) {
        const PlayEnd end = takeEvent(e, watch);
        if (end != PlayEnd::Played) return end;
      }
    } else {
      // The keys are looked at once a frame; any but ESC and ENTER does nothing.
      const PlayEnd end = takeEvent(link.poll(kWakeOnKey | kWakeOnStop | kWakeOnLoss), nullptr);
      if (end != PlayEnd::Played) return end;
    }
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

// Init2, the line begun, PlayAnswer and its answer word into response.
static ModemAnswer startTransmission(ModemLink& link, const char* line, char* response) {
  const Settings& s = link.settings();
  delayMs(200);
  link.command(s.Init2);
  delayMs(200);
  logMessage("%s", line);
  link.command(s.PlayAnswer);
  return link.readAnswer(response);
}

// After the answer word has been shown: a refusal goes into the log (once a run), and no
// transmission has started.
static bool transmissionRefused(ModemLink& link, ModemAnswer answer, Playback* p) {
  if (answer == ModemAnswer::Error) link.reportRefusal(link.settings().PlayAnswer.c_str());
  if (answer != ModemAnswer::Error && answer != ModemAnswer::None) return false;
  closeSoundFile(&p->sound);
  return true;
}

// The transmission once PlayAnswer was answered: the frames, then its end (DLE ETX until the
// modem answers). The speakerphone, when ENTER asked for it, is the caller's to start.
static PlayEnd transmit(ModemLink& link, Playback* p, const PlayWatch* watch, char* response) {
  p->codec = gsm_create();
  if (!p->codec) {
    closeSoundFile(&p->sound);
    return PlayEnd::NoMemory;
  }
  if (watch) link.listenVoice();  // the modem's codes come as the voice stream shields them
  PlayEnd end = sendFrames(link, p, watch);
  platform->speakerOff();
  gsm_destroy(p->codec);
  closeSoundFile(&p->sound);
  if (end == PlayEnd::PortLost) return end;
  endVoiceTransmit(link, response);
  delayMs(100);
  return end;
}

PlayEnd playFile(ModemLink& link, const char* name) {
  Playback p{};
  if (!openSoundFile(name, &p.sound)) return PlayEnd::NotPlayable;
  p.open = true;
  char line[400];
  std::snprintf(line, sizeof line, CP866("* Проигрывание файла %s     "), kestrun::nameForScreen(name).c_str());
  char response[kResponseSize];
  ModemAnswer answer = startTransmission(link, line, response);
  completeLine(response);
  if (transmissionRefused(link, answer, &p)) return PlayEnd::Refused;
  PlayEnd end = transmit(link, &p, nullptr, response);
  if (end == PlayEnd::Speakerphone) {
    speakerPhoneMode(link);
    completeLine("");
  }
  return end;
}

PlayEnd playWatched(ModemLink& link, const char* name, const char* line, const PlayWatch& watch) {
  Playback p{};
  // A sound that cannot be played has been reported; the silence and the watch go on.
  p.open = name[0] != 0 && openSoundFile(name, &p.sound);
  char response[kResponseSize];
  ModemAnswer answer = startTransmission(link, line, response);
  const bool refused = answer == ModemAnswer::Error || answer == ModemAnswer::None;
  if (refused) completeLine(response);  // the refusal's report gets a line of its own
  else bothText(response);
  if (transmissionRefused(link, answer, &p)) return PlayEnd::Refused;
  return transmit(link, &p, &watch, response);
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
