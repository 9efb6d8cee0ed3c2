// What the line simulator's files share inside sim/: the loaded scenario (what the
// scenario file says about the modem, the calls and the keys) and its loader.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "exchange.h"
#include "linesim.h"

namespace linesim {

constexpr Micros kSecond = 1000000;

// One stretch of the caller's audio, from..to after the answer (to = kNever: until the
// call ends). Levels are dB below full scale.
struct AudioSegment {
  enum Kind { Silence, Tone, Noise, File } kind = Silence;
  Micros from = 0, to = kNever;
  double f1 = 0, f2 = 0;       // Hz; 0 = no second tone
  double levelDb = -20;
  double amp = 3277;             // levelDb as a peak (tone) or rms (noise) sample value
  std::vector<int16_t> samples;  // File: 8 kHz mono
};

// A shielded code the modem reports at a time after the answer ('0'..'9', '#', '*',
// 'A'..'D' DTMF keys, 'b' busy, 'q' and 's' quiet).
struct TimedCode {
  Micros at;
  char code;
};

// The far end of one call once it is up.
struct CallScript {
  std::vector<AudioSegment> audio;
  std::vector<TimedCode> codes;   // in time order
  Micros hangupAt = kNever;       // after the answer; busy tone and 'b' reports follow
};

struct IncomingCall {
  Micros at = 0;                  // first ring, from the start
  Micros repeat = 0;              // the call comes again this long after it began (0: once)
  int rings = 10;                 // the caller gives up after this many unanswered rings
  Micros ringInterval = 5 * kSecond;
  bool aonReply = true;           // the exchange answers the 500 Hz request
  AonReplyParams aon;             // number, category and signal shape
  Micros aonDelay = 100000;       // from the end of the request to the first signal
  Micros aonLength = 3 * kSecond; // the exchange stops sending after this long
  CallScript script;
};

// What happens when a number is dialled: the word after the delay ("" = never a word).
struct DialRule {
  std::string number;             // digits, or "*" for any number
  Micros delay = 0;
  std::string word;
  CallScript script;              // the called party, when the word is VCON
};

// Modem behaviour toward commands: lines containing the pattern get ERROR (refuse) or
// no answer at all (ignore), the first count times (-1: always).
struct CommandRule {
  bool refuse = true;
  std::string pattern;            // upper case
  int count = -1;
};

struct Scenario {
  StartClock start = {2026, 1, 15, 10, 0, 0};
  Micros end = kNever;
  std::vector<KeyEvent> keys;
  std::vector<IncomingCall> calls;
  std::vector<DialRule> dials;
  std::vector<CommandRule> rules;
  int muteFirst = 0;              // the first N command lines are not answered at all
  bool vrxBare = false;           // #VRX sends bare 33-byte frames
  bool vrxNoClose = false;        // #VRX never ends its data with DLE ETX
  Micros vrxCutAfter = kNever;    // #VRX stops in the middle of a frame this long after start
};

// Parses scenario text; files named in it are read relative to baseDir. 0 on success,
// -1 with "line N: reason" in *error.
int parseScenario(const std::string& text, const std::string& baseDir, Scenario* out,
                  std::string* error);

// Reads an 8 kHz mono 8- or 16-bit PCM WAV file. 0 on success, -1 with a reason.
int readWavSamples(const std::string& path, std::vector<int16_t>* out, std::string* error);

}  // namespace linesim
