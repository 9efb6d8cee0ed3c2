// The voice mailbox: the password match fed by the recorder, and the visit that plays the
// stored messages in one voice transmission while the owner's DTMF keys steer it.
#include "voice/mailbox.h"

#include <gsm.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/console.h"
#include "core/text.h"
#include "modem/command.h"
#include "modem/serial.h"
#include "platform/platform.h"
#include "voice/soundfile.h"
#include "voice/voicestream.h"

int passwordProgress = 0;

constexpr int kMessageNameDigits = 8;
constexpr int kSettleMs = 400;  // after a message, for the owner's last key to arrive

int matchPasswordDigit(char c) {
  if (c == 0 || std::strchr(kDtmfAlphabet, c) == nullptr) return 0;
  const char* password = config.DTMFPassword;
  size_t length = std::strlen(password);
  if (length == 0) return 0;
  if (static_cast<size_t>(passwordProgress) < length && c == password[passwordProgress]) {
    ++passwordProgress;
    return static_cast<size_t>(passwordProgress) == length ? 1 : 0;
  }
  passwordProgress = 0;
  return 0;
}

int messageDirectory(char* out, size_t size) {
  const char* dir = config.VoiceInbound;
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

// The modem's codes among the bytes received during a message: DLE then the code.
struct CodeCheck {
  bool escape;  // a DLE came and the byte after it not yet
  int action;   // -1 not set, else a MessageAction
};

static void checkCode(CodeCheck* check, uint8_t b) {
  if (!check->escape) {
    if (b == kVoiceDle) check->escape = true;
    return;
  }
  check->escape = false;
  switch (b) {
    case '1':
      completeLine("DTMF '1' (Next)");
      check->action = kMessageNext;
      break;
    case '2':
      completeLine("DTMF '2' (Delete)");
      check->action = kMessageDelete;
      break;
    case '3':
      completeLine("DTMF '3' (End)");
      check->action = kMessageStop;
      break;
    case 'b':
      completeLine("BUSY");
      check->action = kMessageStop;
      break;
    default:
      break;
  }
}

static void checkReceived(CodeCheck* check) {
  uint8_t b;
  while (receiveByte(&b) == 0) checkCode(check, b);
}

// The message's file name: what follows the last '/' of the path.
static const char* baseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

int playMessage(const char* path) {
  SoundFile sound;
  if (!openSoundFile(path, &sound)) return kMessageNext;
  logMessage(CP866("  ■ Проигрывание сообщения %s    "), baseName(path));
  gsm codec = gsm_create();
  if (!codec) fatalError(3, nullptr, 0);

  CodeCheck check{false, -1};
  // Frames go out on an absolute 20 ms schedule; the owner's keys are looked at after
  // each frame, so a key takes effect once the frame being sent is out.
  FramePacer pacer;
  startFramePacer(&pacer);
  uint8_t frame[kGsmFrameBytes];
  while (check.action < 0 && !stopRequested()) {
    if (!nextPlaybackFrame(&sound, codec, frame)) break;
    if (platform->keyWaiting()) {
      int key = platform->readKey();
      if (key == 0) {
        platform->readKey();  // an extended key's scan code
      } else if (key == kKeyEsc) {
        completeLine(CP866("ПРЕРВАНО"));
        check.action = kMessageStop;
        break;
      }
    }
    sendPacedFrame(&pacer, frame);
    checkReceived(&check);
  }
  gsm_destroy(codec);
  closeSoundFile(&sound);
  delayMs(kSettleMs);
  checkReceived(&check);
  if (check.action >= 0) return check.action;
  completeLine("OK");
  return kMessageNext;
}

int runMailbox() {
  logMessage("%s", CP866("* Введен верный DTMF-пароль\r\n"));
  char dir[160];
  messageDirectory(dir, sizeof dir);
  const char* pattern = config.SoundFileFormat == kSoundGsm ? "*.GSM" : "*.WAV";
  std::vector<std::string> names = listDirectory(dir, pattern);
  char response[kResponseSize];
  bool transmitting = false;
  if (names.empty()) {
    logMessage("%s", CP866("! В почтовом ящике нет сообщений\r\n"));
  } else {
    for (const std::string& name : names) {
      if (stopRequested()) break;
      if (!isMessageName(name.c_str())) continue;
      std::string path = std::string(dir) + name;
      if (!transmitting) {
        logMessage("%s", CP866("* Проигрывание сообщений       "));
        sendCommand(config.PlayAnswer);
        int rc = readResponse(response);
        completeLine(response);
        if (rc == -1) break;
        transmitting = true;
      }
      int action = playMessage(path.c_str());
      if (action == kMessageDelete) std::remove(path.c_str());
      if (action == kMessageStop) break;
    }
  }
  if (transmitting) endVoiceTransmit(response);
  delayMs(50);
  sendCommand(kMailboxMelody);
  delayMs(550);
  return readResponse(response);
}
