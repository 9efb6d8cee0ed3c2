// The challenge: ChallengeFile and the wait after it go out as one watched transmission, so
// that a key pressed while the sound still plays counts as well as one after it.
#include "voice/challenge.h"

#include <cstdio>
#include <cstring>

#include "core/console.h"
#include "core/text.h"
#include "voice/mailbox.h"
#include "voice/playback.h"
#include "voice/voicestream.h"

namespace kestrun {

namespace {

// What the watch heard among the modem's codes.
struct Heard {
  int busyReports;  // BusyReports
  BusyWatch busy;
  char key;         // the first DTMF key
  bool hungUp;
};

bool takeCode(void* context, uint8_t code) {
  Heard* h = static_cast<Heard*>(context);
  if (code != 0 && std::strchr(kDtmfAlphabet, code)) {
    h->key = static_cast<char>(code);
    return true;
  }
  if (code == 'b' && busyConfirmed(&h->busy, h->busyReports)) {
    h->hungUp = true;
    return true;
  }
  return false;  // silence and other reports: the caller may still key
}

}  // namespace

ChallengeResult runChallenge(ModemLink& link) {
  const Settings& s = link.settings();
  Heard heard{s.BusyReports, BusyWatch{}, 0, false};
  const PlayWatch watch{takeCode, &heard, static_cast<uint64_t>(s.ChallengeTime) * 1000000u};
  char line[64];
  std::snprintf(line, sizeof line, CP866("* Проверка: ожидание клавиши %c     "), s.ChallengeDigit);
  const PlayEnd played = playWatched(link, s.ChallengeFile.c_str(), line, watch);

  ChallengeResult r{ChallengeEnd::NoAnswer, heard.key};
  char said[32] = "";
  switch (played) {
    case PlayEnd::Watched:
      if (heard.hungUp) {
        r.end = ChallengeEnd::HungUp;
        std::snprintf(said, sizeof said, "  BUSY");
      } else {
        r.end = heard.key == s.ChallengeDigit ? ChallengeEnd::Passed : ChallengeEnd::WrongKey;
        std::snprintf(said, sizeof said, "  DTMF %c", heard.key);
      }
      break;
    case PlayEnd::Played: std::snprintf(said, sizeof said, "%s", CP866("  НЕТ ОТВЕТА")); break;
    case PlayEnd::Stopped:
      r.end = ChallengeEnd::Interrupted;
      std::snprintf(said, sizeof said, "%s", CP866("  ПРЕРВАНО"));
      break;
    case PlayEnd::Speakerphone: r.end = ChallengeEnd::Speakerphone; break;
    case PlayEnd::Refused: return ChallengeResult{ChallengeEnd::Refused, 0};  // the line is complete
    case PlayEnd::PortLost: r.end = ChallengeEnd::PortLost; break;
    case PlayEnd::NoMemory: r.end = ChallengeEnd::NoMemory; break;
    case PlayEnd::NotPlayable: break;  // not from a watched transmission
  }
  completeLine(said);
  if (r.end == ChallengeEnd::Speakerphone) {
    speakerPhoneMode(link);
    completeLine("");
  }
  return r;
}

}  // namespace kestrun
