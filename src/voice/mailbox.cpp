// The voice mailbox: the password match fed by the recorder, and the visit that plays the
// stored messages in one voice transmission while the owner's DTMF keys steer it.
#include "voice/mailbox.h"

#include <gsm.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/text.h"
#include "modem/dialect.h"
#include "platform/platform.h"
#include "voice/soundfile.h"
#include "voice/voicestream.h"

namespace kestrun {

constexpr int kMessageNameDigits = 8;
constexpr int kSettleMs = 400;  // after a message, for the owner's last key to arrive

int matchPasswordDigit(PasswordMatch* match, std::string_view password, char c) {
  if (c == 0 || std::strchr(kDtmfAlphabet, c) == nullptr) return 0;
  size_t length = password.size();
  if (length == 0) return 0;
  if (static_cast<size_t>(match->matched) < length && c == password[match->matched]) {
    ++match->matched;
    return static_cast<size_t>(match->matched) == length ? 1 : 0;
  }
  match->matched = 0;
  return 0;
}

int messageDirectory(const Settings& settings, char* out, size_t size) {
  const char* dir = settings.VoiceInbound.c_str();
  size_t n = strnlen(dir, 127);
  bool slash = n > 0 && dir[n - 1] != '/';
  if (n + (slash ? 1 : 0) + 1 > size) {
    if (size > 0) out[0] = 0;
    return -1;
  }
  std::memcpy(out, dir, n);
  if (slash) out[n++] = '/';
  out[n] = 0;
  return 0;
}

bool isMessageName(const char* name) {
  for (int i = 0; i < kMessageNameDigits; ++i)
    if (name[i] < '0' || name[i] > '9') return false;  // also stops at the terminator
  return true;
}

// One message being played: its sound, the codec for a WAV file, the frame schedule, and
// the owner's keys among the modem's codes.
struct MessagePlay {
  SoundFile sound;
  gsm codec;
  FramePacer pacer;
  BusyWatch* busy;        // the visit's: reports count across its messages
  bool asked;             // the owner (or the line) asked for an action
  MessageAction action;
};

// The modem's codes that steer a visit: the owner's keys and the busy tone.
struct OwnerCode {
  uint8_t code;
  const char* line;  // completes the message's line
  MessageAction action;
};
constexpr OwnerCode kOwnerCodes[] = {
    {'1', "DTMF '1' (Next)", MessageAction::Next},
    {'2', "DTMF '2' (Delete)", MessageAction::Delete},
    {'3', "DTMF '3' (End)", MessageAction::Stop},
    {'b', "BUSY", MessageAction::Stop},
};

// The modem's codes in what it sent during the message.
static void takeCodes(ModemLink& link, MessagePlay* m) {
  for (LinkEvent e; (e = link.poll(kWakeOnByte)).kind != LinkEventKind::Deadline;) {
    if (e.kind != LinkEventKind::Code) continue;
    // A V.253 modem's dial tone or loop break is the busy tone's end of the call.
    const uint8_t code = lineEndCode(e.code) ? 'b' : e.code;
    for (const OwnerCode& c : kOwnerCodes) {
      if (c.code != code) continue;
      if (c.code == 'b' && !callerGone(m->busy, link.settings(), e.code)) continue;
      completeLine(c.line);
      m->action = c.action;
      m->asked = true;
    }
  }
}

MessageAction playMessage(ModemLink& link, const char* dir, const char* name, BusyWatch* busy) {
  std::string path = std::string(dir) + name;
  MessagePlay m{};
  BusyWatch own{};
  m.busy = busy ? busy : &own;
  if (!openSoundFile(path.c_str(), &m.sound)) return MessageAction::Next;
  logMessage(CP866("  ■ Проигрывание сообщения %s    "), name);
  m.codec = gsm_create();
  if (!m.codec) {
    closeSoundFile(&m.sound);
    return MessageAction::NoMemory;
  }
  link.listenVoice();

  // Frames go out on an absolute 20 ms schedule; the owner's keys are looked at after
  // each frame, so a key takes effect once the frame being sent is out.
  startFramePacer(&m.pacer);
  ModemFrame frame;
  while (!m.asked && !stopRequested() && !link.lost()) {
    if (!nextModemFrame(&m.sound, m.codec, link.audioFormat(), &frame)) break;
    if (link.poll(kWakeOnKey).key == kKeyEsc) {
      completeLine(CP866("ПРЕРВАНО"));
      m.asked = true;
      m.action = MessageAction::Stop;
      break;
    }
    sendPacedFrame(link, &m.pacer, frame);
    takeCodes(link, &m);
  }
  gsm_destroy(m.codec);
  closeSoundFile(&m.sound);
  delayMs(kSettleMs);
  takeCodes(link, &m);
  if (m.asked) return m.action;
  completeLine("OK");
  return MessageAction::Next;
}

MailboxEnd runMailbox(ModemLink& link) {
  const Settings& s = link.settings();
  logMessage("%s", CP866("* Введен верный DTMF-пароль\r\n"));
  char dir[160];
  messageDirectory(s, dir, sizeof dir);
  const char* pattern = s.SoundFileFormat == SoundFormat::Gsm ? "*.GSM" : "*.WAV";
  std::vector<std::string> names = listDirectory(dir, pattern);
  char response[kResponseSize];
  bool transmitting = false;
  BusyWatch busy{};
  if (names.empty()) {
    logMessage("%s", CP866("! В почтовом ящике нет сообщений\r\n"));
  } else {
    for (const std::string& name : names) {
      if (stopRequested() || link.lost()) break;
      if (!isMessageName(name.c_str())) continue;
      if (!transmitting) {
        logMessage("%s", CP866("* Проигрывание сообщений       "));
        link.command(s.PlayAnswer);
        ModemAnswer answer = link.readAnswer(response);
        completeLine(response);
        if (answer == ModemAnswer::Error) link.reportRefusal(s.PlayAnswer.c_str());
        if (answer == ModemAnswer::Error || answer == ModemAnswer::None) break;
        transmitting = true;
      }
      MessageAction action = playMessage(link, dir, name.c_str(), &busy);
      if (action == MessageAction::NoMemory) return MailboxEnd::NoMemory;
      if (action == MessageAction::Delete) fileRemove((std::string(dir) + name).c_str());
      if (action == MessageAction::Stop) break;
    }
  }
  if (transmitting) endVoiceTransmit(link, response);
  delayMs(50);
  link.command(mailboxMelodyCommand(s));
  delayMs(550);
  return link.readResponse(response) == 0 ? MailboxEnd::MelodyPlayed : MailboxEnd::MelodyUnanswered;
}

}  // namespace kestrun
