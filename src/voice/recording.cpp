// Message recording: names the file after the date and time, warns the caller with a tone,
// receives the modem's voice frames into the file while a spinner turns, and ends on the
// time limit, a line event, a key or the mailbox password.
#include "voice/recording.h"

#include <gsm.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "core/config.h"
#include "core/console.h"
#include "core/screen.h"
#include "core/text.h"
#include "modem/command.h"
#include "modem/serial.h"
#include "voice/mailbox.h"
#include "voice/playback.h"
#include "voice/soundfile.h"
#include "voice/voicestream.h"

constexpr double kTicksPerSecond = 18.2;
constexpr double kStopReplyTicks = 54.6;  // 3 s for the modem's end of voice data
constexpr double kDrainTicks = 36.4;      // 2 s of discarding before DTR is dropped
constexpr int kMaxSuffix = 99;            // further messages of one minute
constexpr char kSpinner[] = "\\\\\\\\\\\\\\-------///////|||||||";
constexpr int kSpinnerLength = 28;
static_assert(sizeof kSpinner - 1 == kSpinnerLength);

void messageFileName(const DateTime& t, int suffix, char* out, size_t size) {
  const char* ext = config.SoundFileFormat == kSoundGsm ? "GSM" : "WAV";
  if (suffix > 0)
    std::snprintf(out, size, "%02d%02d%02d%02d_%02d.%s", t.month, t.day, t.hour, t.minute,
                  suffix, ext);
  else
    std::snprintf(out, size, "%02d%02d%02d%02d.%s", t.month, t.day, t.hour, t.minute, ext);
}

// Creates the message file without replacing an older message of the same minute (of this
// or an earlier year): the next free "_NN" name is taken then. nullptr when none can be made.
static FILE* createMessageFile(char* path, size_t pathSize, char* name, size_t nameSize) {
  DateTime t = localTime();
  char dir[160];
  if (messageDirectory(dir, sizeof dir) != 0) dir[0] = 0;
  for (int suffix = 0; suffix <= kMaxSuffix; ++suffix) {
    messageFileName(t, suffix, name, nameSize);
    std::snprintf(path, pathSize, "%s%s", dir, name);
    FILE* file = std::fopen(path, "wbx");
    if (file) return file;
    if (errno != EEXIST) break;
  }
  messageFileName(t, 0, name, nameSize);
  std::snprintf(path, pathSize, "%s%s", dir, name);
  return nullptr;
}

// Stops the modem's voice reception. 0 ok, -1 when the modem never ended its voice data.
static int stopReception() {
  if (!config.UseDTR) {
    sendByte(0x03);
    sendByte(0x18);
    const double limit = clockTicksExact() + kStopReplyTicks;
    for (;;) {
      double now = clockTicksExact();
      if (now >= limit) return -1;
      uint8_t b;
      if (receiveByte(&b) == 0) {
        if (b == kVoiceEtx) return 0;
        continue;
      }
      // The empty poll may have let a byte in: take it before waiting for another.
      if (bytesAvailable()) continue;
      int ms = static_cast<int>((limit - now) * 1000.0 / kTicksPerSecond) + 1;
      waitForInput(ms < 50 ? ms : 50);
    }
  }
  const double limit = clockTicksExact() + kDrainTicks;
  uint8_t b;
  while (clockTicksExact() < limit && receiveByte(&b) == 0) {
  }
  dropDtr(serialPort.portBase);
  delayMs(250);
  raiseDtr(serialPort.portBase);
  delayMs(150);
  return 0;
}

// Writes the spinner's glyph at its column and leaves the cursor there.
static void turnSpinner(int column, int* index) {
  char glyph[2] = {kSpinner[*index], 0};
  int row = whereY();
  consoleText(glyph);
  *index = (*index + 1) % kSpinnerLength;
  gotoXY(column, row);
  if (config.Sounds & 4) {
    if (*index % 7 == 0) platform->speakerOn(880);
    if (*index % 7 == 3) platform->speakerOn(440);
  }
}

int recordMessage() {
  char path[200];
  char name[24];
  FILE* file = createMessageFile(path, sizeof path, name, sizeof name);
  if (!file) {
    // The line is ended here: left open, the next message would run on in it.
    logMessage(CP866("! Невозможно открыть файл %s\r\n"), path);
    return 1;
  }
  const bool wav = config.SoundFileFormat == kSoundWav;
  WavWriter writer{};
  if (wav) writeWavHeader(&writer, file, 1, WavRules::Kestrun);
  logMessage(CP866("* Запись голосовых данных (%s) "), name);
  gsm decoder = gsm_create();
  if (!decoder) fatalError(3, nullptr, 0);

  delayMs(80);
  if (config.WarnSignal) {
    sendCommand("AT#VTS=[933,933,10]");
    delayMs(1350);
  }
  sendCommand(config.Init2);
  delayMs(200);
  sendCommand(config.StartReception);
  char response[kResponseSize];
  if (readResponse(response) == -1) {
    completeLine("");
    if (wav) finishWavFile(&writer);
    std::fclose(file);
    gsm_destroy(decoder);
    return 1;
  }

  const int spinnerColumn = whereX();
  int spinnerIndex = 0;
  const double end = clockTicksExact() + config.VoiceMaxTime * kTicksPerSecond;
  const double overrunEnd = end + kRecordOverrunMs * kTicksPerSecond / 1000.0;
  VoiceStreamReader reader = newVoiceStreamReader();
  passwordProgress = 0;
  bool speakerphone = false;
  int how = kRecordTimeLimit;
  bool ended = false;
  while (!ended) {
    if (stopRequested()) {  // asked to end from outside: as with ESC
      completeLine(CP866("  ПРЕРВАНО"));
      how = kRecordInterrupted;
      break;
    }
    double now = clockTicksExact();
    // After the time limit only a frame being collected keeps the recording going, and
    // only briefly: a modem that stops in the middle of a frame is not waited for.
    if (now >= end && (!frameInProgress(&reader) || now >= overrunEnd)) break;
    uint8_t b;
    bool gotByte = receiveByte(&b) == 0;
    if (gotByte) {
      bool wasEscape = b == kVoiceDle && !reader.escapePending;
      VoiceEvent event = feedVoiceByte(&reader, b);
      if (event.kind == kVoiceNone && wasEscape) continue;
      if (event.kind == kVoiceCode) {
        if (event.code == 'b') {
          completeLine("  BUSY");
          how = kRecordLineEvent;
          break;
        }
        if (event.code == 'q' || event.code == 's') {
          completeLine("  QUIET");
          how = kRecordLineEvent;
          break;
        }
        if (matchPasswordDigit(static_cast<char>(event.code)) == 1) {
          completeLine("  DTMF");
          how = kRecordMailbox;
          break;
        }
        continue;
      }
      if (event.kind == kVoiceFrame) {
        SampleBlock block;
        if (gsm_decode(decoder, event.frame, block.data()) == 0) {
          if (wav)
            writeWavBlock(&writer, block);
          else
            std::fwrite(event.frame, 1, kGsmFrameBytes, file);
        }
        turnSpinner(spinnerColumn, &spinnerIndex);
      }
    }
    if (platform->keyWaiting()) {
      int key = platform->readKey();
      if (key == 0) {
        platform->readKey();  // an extended key's scan code
      } else if (key == kKeyEsc) {
        completeLine(CP866("  ПРЕРВАНО"));
        how = kRecordInterrupted;
        ended = true;
      } else if (key == kKeyEnter) {
        speakerphone = true;
        how = kRecordSpeakerphone;
        ended = true;
      } else if (key == 'R' || key == 'r') {
        completeLine("  DTMF");
        how = kRecordMailbox;
        ended = true;
      }
      continue;
    }
    // The empty poll may have let a byte in (the last of a frame, say): take it at once
    // rather than wait for the one after it.
    if (!gotByte && !bytesAvailable()) {
      double limit = now < end ? end : overrunEnd;
      int ms = static_cast<int>((limit - now) * 1000.0 / kTicksPerSecond) + 1;
      waitForInput(ms < 50 ? ms : 50);
    }
  }

  platform->speakerOff();
  if (wav) finishWavFile(&writer);
  std::fclose(file);
  gsm_destroy(decoder);

  auto endLine = [] {
    consoleText(" ");
    completeLine("");
  };
  // At the time limit with the ring signal to follow, the line stays open for its message.
  const bool leftOpen = how == kRecordTimeLimit && (config.Mode & 8);
  if (how == kRecordSpeakerphone || (how == kRecordTimeLimit && !leftOpen)) endLine();

  if (stopReception() != 0) {
    if (leftOpen) endLine();  // no ring signal now: the report gets a line of its own
    logMessage("%s", CP866("! Модем бросил трубку\r\n"));
    return 1;
  }
  delayMs(50);
  if (speakerphone) {
    speakerPhoneMode();
    completeLine("");
    return 1;
  }
  if (how == kRecordMailbox) {
    std::remove(path);
    runMailbox();
    return 1;
  }
  return how == kRecordLineEvent ? 1 : 0;
}
