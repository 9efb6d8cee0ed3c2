// The line simulator: a USR Sportster Voice modem (or, by the scenario, a V.253 voice
// modem of a family sold today) and the telephone line behind it, in software. It reads
// what the host writes on the serial line, answers as the modem does, and plays the
// other side of every call from a scenario. It keeps no clock of its own: the host tells
// it the time (microseconds), so it runs on a virtual clock in-process and on the real
// clock behind a pseudo-terminal alike.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace linesim {

using Micros = uint64_t;
constexpr Micros kNever = UINT64_MAX;

// A key the scenario presses on the host's keyboard. code is the byte a PC keyboard
// gives (27 ESC, 13 ENTER, 9 TAB, 'a', ...); an extended key is 0x100 + scan code.
struct KeyEvent {
  Micros at;
  int code;
};

struct StartClock {
  int year, month, day, hour, minute, second;  // wall clock at time 0
};

class LineSim {
 public:
  // Loads a scenario file or scenario text; nullptr and *error on a bad scenario. A
  // modem preset (sportster, real-sportster, v253, conexant, usr-usb) applies as if it
  // were the scenario's first line.
  static std::unique_ptr<LineSim> load(const std::string& path, std::string* error,
                                       const std::string& modemPreset = "");
  static std::unique_ptr<LineSim> fromText(const std::string& text, std::string* error,
                                           const std::string& modemPreset = "");
  static bool knownPreset(const std::string& name);
  // The presets' names, for messages: "sportster, real-sportster, ...".
  static const char* presetNames();
  // True for a preset that speaks V.253 (v253, conexant, usr-usb).
  static bool presetSpeaksV253(const std::string& name);
  ~LineSim();

  // Bytes the host wrote at time now.
  void fromHost(const uint8_t* data, size_t count, Micros now);
  // The host's DTR (and RTS) line changed at time now.
  void setDtr(bool raised, Micros now);
  // The host opened the line at this speed (bytes then take 10 bits each on the wire).
  void setBaud(long baud);
  // Runs the model up to now and appends every byte the modem has sent by then.
  void advance(Micros now, std::vector<uint8_t>& out);
  // Time of the next thing the modem will do by itself (a byte due, a ring, a result):
  // the host may sleep until then. kNever when it waits for the host.
  Micros nextEventTime() const;

  // The scenario's keys for the host, in time order, and its end (kNever: none).
  const std::vector<KeyEvent>& keys() const;
  Micros endTime() const;
  StartClock startClock() const;

  // Everything seen and done, one line per event with its time ("0012.345 ..."); memory
  // keeps the latest 8 MiB of it (see keepMemoryFlat), a file given to streamTo all of it.
  const std::string& transcript() const;
  bool writeTranscript(const std::string& path) const;
  // Each transcript line as it is written (for showing it as it happens).
  void onTranscriptLine(std::function<void(const std::string&)> listener);
  // The audio the host played (voice transmission, and the modem's tones), 8 kHz 16-bit
  // mono WAV from time 0, silence where nothing was played, up to the largest size a
  // WAV file can have (about 74.5 hours); and the number of frames received.
  bool writePlayedWav(const std::string& path) const;
  size_t playedFrames() const;
  // When each of those frames arrived, in order, for the first 30 minutes of them (for
  // checking the sender's pace).
  const std::vector<Micros>& playedFrameTimes() const;
  // For a run of any length (kestrun --sim, the demo) whose owner reads neither of the two
  // above: memory keeps only the latest 64 KiB of the transcript and no frame times, so it
  // stays flat however many calls come; the streamed files still get everything.
  void keepMemoryFlat();
  // From now on the transcript and the played audio are written to these files as they
  // happen (either path may be empty); false and *error when one cannot be created.
  bool streamTo(const std::string& transcriptPath, const std::string& playedPath, std::string* error);
  // Completes the streamed files (the WAV header's sizes); false when a write failed.
  bool finishStreams();

  // A command from the person playing the caller by hand: ring, hangup, dtmf KEYS,
  // number NNNNNNN [C], cid NUMBER [NAME], noaon, busy, quiet, help, quit. 0 done, -1
  // refused, 1 quit; *reply says what happened.
  int control(const std::string& command, Micros now, std::string* reply);

  struct Impl;
 private:
  explicit LineSim(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace linesim
