// Message recording: names the file after the date and time, warns the caller with a tone,
// receives the modem's voice frames into the file while a spinner turns, and ends on the
// time limit, a line event, a key or the mailbox password.
#include "voice/recording.h"

#include <gsm.h>

#include <cstdint>
#include <cstdio>

#include "core/console.h"
#include "core/screen.h"
#include "core/text.h"
#include "modem/dialect.h"
#include "voice/mailbox.h"
#include "voice/playback.h"
#include "voice/soundfile.h"
#include "voice/voicestream.h"

namespace kestrun {

constexpr uint64_t kStopReplyUs = toUs(limits::kRecordStopReply);
constexpr uint64_t kDrainUs = toUs(limits::kVoiceDrain);  // discarding before DTR is dropped
constexpr int kMaxSuffix = 99;            // further messages of one minute
constexpr char kSpinner[] = "\\\\\\\\\\\\\\-------///////|||||||";
constexpr int kSpinnerLength = 28;
static_assert(sizeof kSpinner - 1 == kSpinnerLength);

// One recording, from its file made to the reception stopped.
struct Recording {
  char path[200];
  char name[24];
  int file;
  FileStream stream;           // over file
  bool wav;                    // SoundFileFormat WAV: decoded samples, else the GSM frames
  WavWriter writer;            // wav: the file's writer
  gsm decoder;
  gsm encoder;                 // a PCM modem's samples into a GSM file
  ModemLink* link;             // the reception's
  PasswordMatch password;
  BusyWatch busy;
  SilenceWatch silence;        // measured in the audio where the modem reports none
  int spinnerColumn;
  int spinnerIndex;
  DateTime started;
  int framesStored;
  uint64_t endUs;              // VoiceMaxTime after the reception started
  uint64_t overrunEndUs;       // until then a frame being collected is still taken
  uint8_t buffer[4096];        // the stream's
};

void messageFileName(const DateTime& t, SoundFormat format, int suffix, char* out, size_t size) {
  const char* ext = format == SoundFormat::Gsm ? "GSM" : "WAV";
  if (suffix > 0)
    std::snprintf(out, size, "%02d%02d%02d%02d_%02d.%s", t.month, t.day, t.hour, t.minute,
                  suffix, ext);
  else
    std::snprintf(out, size, "%02d%02d%02d%02d.%s", t.month, t.day, t.hour, t.minute, ext);
}

// Creates the message file without replacing an older message of the same minute (of this
// or an earlier year): the next free "_NN" name is taken then. kNoFile when none can be made.
static int createMessageFile(const Settings& s, const DateTime& t, char* path, size_t pathSize, char* name,
                             size_t nameSize) {
  char dir[160];
  if (messageDirectory(s, dir, sizeof dir) != 0) dir[0] = 0;
  for (int suffix = 0; suffix <= kMaxSuffix; ++suffix) {
    messageFileName(t, s.SoundFileFormat, suffix, name, nameSize);
    std::snprintf(path, pathSize, "%s%s", dir, name);
    int file = fileOpen(path, FileMode::CreateNew);
    if (file >= 0) return file;
    if (file != kFileNameTaken) break;
  }
  messageFileName(t, s.SoundFileFormat, 0, name, nameSize);
  std::snprintf(path, pathSize, "%s%s", dir, name);
  return kNoFile;
}

// A frame of the modem's rest after the stop: still the caller's message (no spinner now,
// the line has been ended).
static void storeTailFrame(void* context, const uint8_t* frame);

// Stops the modem's voice reception. The frames it still sends before its end code belong to
// the message and are stored (unless the message is dropped for the mailbox).
static RecordEnd stopReception(ModemLink& link, Recording* r, RecordEnd how) {
  if (!link.settings().UseDTR) {
    static const uint8_t kEtxCan[2] = {0x03, 0x18};
    sendReceptionStop(link, kEtxCan, sizeof kEtxCan);
    const bool keep = how != RecordEnd::Mailbox && how != RecordEnd::WriteFailed;
    VoiceTail tail{keep ? storeTailFrame : nullptr, r};
    VoiceEnd end = awaitVoiceEnd(link, nowUs() + kStopReplyUs, tail);
    if (end == VoiceEnd::TimedOut) {
      dropVoiceByDtr(link);  // a V.253 modem that never closes its stream is left so
      return RecordEnd::ModemGone;
    }
    if (end == VoiceEnd::PortLost) return RecordEnd::PortLost;
    if (answerCommandsReport(link.settings())) {
      char response[kResponseSize];
      link.readResponse(response);  // a V.253 modem's OK after the data
    }
    return how;
  }
  link.drain(nowUs() + kDrainUs);
  link.setDtr(false);
  delayMs(250);
  link.setDtr(true);
  delayMs(150);
  return how;
}

// Writes the spinner's glyph at its column and leaves the cursor there.
static void turnSpinner(Recording* r) {
  char glyph[2] = {kSpinner[r->spinnerIndex], 0};
  int row = whereY();
  consoleText(glyph);
  r->spinnerIndex = (r->spinnerIndex + 1) % kSpinnerLength;
  gotoXY(r->spinnerColumn, row);
  if (r->link->settings().Sounds & 4) {
    if (r->spinnerIndex % 7 == 0) platform->speakerOn(880);
    if (r->spinnerIndex % 7 == 3) platform->speakerOn(440);
  }
}

// Finishes and closes the message file; false when the file did not take everything (it
// keeps what it took, and a WAV file's sizes count that).
static bool closeMessage(Recording* r) {
  bool written = r->wav ? finishWavFile(&r->writer) == WavWrite::Ok : streamFlush(&r->stream);
  if (!written) {
    // Frames the file did not take whole are not part of the message.
    const uint64_t header = r->wav ? kWavHeaderBytes : 0, frameBytes = r->wav ? kBlockSamples : kGsmFrameBytes;
    const uint64_t end = streamTell(&r->stream);
    const uint64_t inFile = end > header ? (end - header) / frameBytes : 0;
    if (inFile < static_cast<uint64_t>(r->framesStored)) r->framesStored = static_cast<int>(inFile);
  }
  fileClose(r->file);
  gsm_destroy(r->decoder);
  if (r->encoder) gsm_destroy(r->encoder);
  return written;
}

// A frame of the caller's voice into the file (a frame the codec rejects is left out);
// false when the file refused it.
static bool writeFrame(Recording* r, const uint8_t* frame) {
  bool written = true;
  if (!r->wav && !r->encoder) {
    // GSM frames kept as the modem sent them: the codec refuses a frame only for its
    // signature nibble, so there is no need to decode one to know.
    if ((frame[0] >> 4) != 0xD) return true;
    written = streamWrite(&r->stream, frame, kGsmFrameBytes);
  } else {
    SampleBlock block;
    if (!frameSamples(r->decoder, r->link->audioFormat(), frame, &block)) return true;
    if (r->wav) {
      written = writeWavBlock(&r->writer, block) == WavWrite::Ok;
    } else {
      uint8_t gsmFrame[kGsmFrameBytes];
      gsm_encode(r->encoder, block.data(), gsmFrame);
      written = streamWrite(&r->stream, gsmFrame, kGsmFrameBytes);
    }
  }
  if (written) ++r->framesStored;
  return written;
}

static bool storeFrame(Recording* r, const uint8_t* frame) {
  bool written = writeFrame(r, frame);
  if (written) turnSpinner(r);
  return written;
}

static void storeTailFrame(void* context, const uint8_t* frame) {
  writeFrame(static_cast<Recording*>(context), frame);
}

// A shielded code of the modem: whether it ends the recording, and how.
static bool takeCode(Recording* r, uint8_t code, RecordEnd* how) {
  const Settings& s = r->link->settings();
  if (lineEndCode(code)) {
    if (!callerGone(&r->busy, s, code)) return false;  // one busy report may be false: wait for the next
    completeLine("  BUSY");
    *how = RecordEnd::LineEvent;
    return true;
  }
  if (code == 'q' || code == 's') {
    completeLine("  QUIET");
    *how = RecordEnd::LineEvent;
    return true;
  }
  if (matchPasswordDigit(&r->password, s.DTMFPassword, static_cast<char>(code)) == 1) {
    completeLine("  DTMF");
    *how = RecordEnd::Mailbox;
    return true;
  }
  return false;
}

// A key of the operator: whether it ends the recording, and how.
static bool takeKey(int key, RecordEnd* how) {
  switch (key) {
    case kKeyEsc:
      completeLine(CP866("  ПРЕРВАНО"));
      *how = RecordEnd::Interrupted;
      return true;
    case kKeyEnter:
      *how = RecordEnd::Speakerphone;
      return true;
    case 'R':
    case 'r':
      completeLine("  DTMF");
      *how = RecordEnd::Mailbox;
      return true;
    default:
      return false;  // other keys, extended ones too, do nothing
  }
}

// Takes the modem's voice data until the time limit, a code of the modem or a key ends it.
static RecordEnd receiveMessage(ModemLink& link, Recording* r) {
  RecordEnd how = RecordEnd::TimeLimit;
  for (;;) {
    // A stop asked from outside ends it as ESC does; it is looked at first.
    LinkEvent e = link.poll(kWakeOnStop);
    const uint64_t now = nowUs();
    // After the time limit only a frame being collected keeps the recording going, and
    // only briefly: a modem that stops in the middle of a frame is not waited for.
    if (e.kind != LinkEventKind::Stop && now >= r->endUs && (!link.frameInProgress() || now >= r->overrunEndUs))
      return RecordEnd::TimeLimit;
    if (e.kind != LinkEventKind::Stop) e = link.next(now < r->endUs ? r->endUs : r->overrunEndUs);
    switch (e.kind) {
      case LinkEventKind::Stop:
        completeLine(CP866("  ПРЕРВАНО"));
        return RecordEnd::Interrupted;
      case LinkEventKind::Code:
        if (takeCode(r, e.code, &how)) return how;
        break;
      case LinkEventKind::Frame: {
        if (!storeFrame(r, e.frame)) return RecordEnd::WriteFailed;
        SampleBlock block;
        if (r->silence.on && frameSamples(r->decoder, link.audioFormat(), e.frame, &block) &&
            silenceHeard(&r->silence, block)) {
          completeLine("  QUIET");  // as the Sportster's silence report
          return RecordEnd::LineEvent;
        }
        break;
      }
      case LinkEventKind::Key:  // keys come between frames
        if (takeKey(e.key, &how)) return how;
        break;
      case LinkEventKind::Lost: return RecordEnd::PortLost;  // what came is kept, nothing more will
      default: break;
    }
  }
}

RecordEnd recordMessage(ModemLink& link, bool ringSignalFollows, RecordedMessage* message) {
  const Settings& s = link.settings();
  Recording r{};
  r.link = &link;
  if (message) *message = RecordedMessage{};
  r.started = localTime();
  r.file = createMessageFile(s, r.started, r.path, sizeof r.path, r.name, sizeof r.name);
  if (r.file < 0) {
    // The line is ended here: left open, the next message would run on in it.
    logMessage(CP866("! Невозможно открыть файл %s\r\n"), kestrun::nameForScreen(r.path).c_str());
    return RecordEnd::NoFile;
  }
  startStream(&r.stream, r.file, r.buffer, sizeof r.buffer);
  r.wav = s.SoundFileFormat == SoundFormat::Wav;
  if (r.wav) writeWavHeader(&r.writer, &r.stream, 1, WavRules::Kestrun);
  logMessage(CP866("* Запись голосовых данных (%s) "), r.name);
  r.decoder = gsm_create();
  if (r.decoder && link.pcmAudio() && !r.wav) r.encoder = gsm_create();
  if (!r.decoder || (link.pcmAudio() && !r.wav && !r.encoder)) {
    closeMessage(&r);  // the program ends: the file is left as it stands
    return RecordEnd::NoMemory;
  }

  delayMs(80);
  if (s.WarnSignal) {
    char tone[40];
    toneCommand(s, 933, 933, 1000, tone, sizeof tone);
    link.command(tone);
    delayMs(1350);
  }
  link.command(s.Init2);
  delayMs(200);
  link.command(s.StartReception);
  char response[kResponseSize];
  ModemAnswer answer = link.readAnswer(response);
  if (answer == ModemAnswer::Error || answer == ModemAnswer::None) {
    completeLine("");
    if (answer == ModemAnswer::Error) link.reportRefusal(s.StartReception.c_str());
    if (!closeMessage(&r)) reportWriteFailure(r.path, r.stream.reason.c_str());
    // A device that went away took the reception with it: no voice came, no message is left
    // (a modem that refused it leaves the empty file, as always).
    if (link.lost()) fileRemove(r.path);
    return RecordEnd::Refused;
  }

  r.spinnerColumn = whereX();
  r.endUs = nowUs() + static_cast<uint64_t>(s.VoiceMaxTime) * 1000000u;
  r.overrunEndUs = r.endUs + static_cast<uint64_t>(kRecordOverrunMs) * 1000u;
  r.silence = newSilenceWatch(s, link.pcmAudio());
  link.listenVoice();
  RecordEnd how = receiveMessage(link, &r);

  platform->speakerOff();
  // The modem's rest before its end code goes into the file; nothing to stop on a device
  // that is gone.
  const RecordEnd stopped = how == RecordEnd::PortLost ? how : stopReception(link, &r, how);
  const bool written = closeMessage(&r);
  // A device lost before its first frame leaves no empty message behind.
  const bool empty = stopped == RecordEnd::PortLost && written && r.framesStored == 0;
  if (empty) fileRemove(r.path);
  if (message && how != RecordEnd::Mailbox && !empty) {
    message->kept = true;
    message->started = r.started;
    std::snprintf(message->path, sizeof message->path, "%s", r.path);
    message->seconds = r.framesStored * (kFramePeriodMs / 1000.0);
  }

  auto endLine = [] {
    consoleText(" ");
    completeLine("");
  };
  // At the time limit with the ring signal to follow, the line stays open for its message;
  // a failed write has a line of its own after it.
  const bool leftOpen = how == RecordEnd::TimeLimit && ringSignalFollows && written;
  if (how == RecordEnd::Speakerphone || how == RecordEnd::WriteFailed || how == RecordEnd::PortLost ||
      (how == RecordEnd::TimeLimit && !leftOpen))
    endLine();
  if (!written) reportWriteFailure(r.path, r.stream.reason.c_str());
  if (stopped == RecordEnd::PortLost) {
    if (leftOpen) endLine();
    return stopped;
  }
  if (stopped == RecordEnd::ModemGone) {
    if (leftOpen) endLine();  // no ring signal now: the report gets a line of its own
    logMessage("%s", CP866("! Модем бросил трубку\r\n"));
    return RecordEnd::ModemGone;
  }
  delayMs(50);
  if (how == RecordEnd::Speakerphone) {
    speakerPhoneMode(link);
    completeLine("");
  } else if (how == RecordEnd::Mailbox) {
    fileRemove(r.path);
    if (runMailbox(link) == MailboxEnd::NoMemory) return RecordEnd::NoMemory;
  }
  return how;
}

}  // namespace kestrun
