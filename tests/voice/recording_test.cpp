// Message recording, run as whole calls on the simulated line: the file's name, length and
// content, every way a recording ends, the way into the mailbox, and the failures.
#include <gtest/gtest.h>

#include "support/dialects.h"

#include <cstring>
#include <string>
#include <vector>

#include "message_support.h"
#include "support/modems.h"
#include "support/sox.h"
#include "platform/platform.h"
#include "voice/recording.h"
#include "core/config.h"
#include "support/program_state.h"

using namespace kestrun;

namespace {

using msgtest::decodeGsm;
using msgtest::hasLine;
using msgtest::toneSeconds;
using msgtest::wavSamples;

// The call is answered at 2.0 s; the warning tone and the set-up take the recording's
// start to about 1.6 s into the call (3.6 s into the run). The caller sends a 1000 Hz tone all along.
std::string scenario(const std::string& globals, const std::string& callLines) {
  return "start 2026-07-31 14:25:00\nend 60\n" + globals +
         "call 2\n  rings 3\n  audio 0 end tone 1000 1000 -12\n" + callLines;
}

struct Folder {
  std::string dir = msgtest::messagesFolder();
  ~Folder() { msgtest::removeFolder(dir); }
  std::string file(const std::string& name) const { return simrun::readFile(dir + "/" + name); }
  bool exists(const std::string& name) const { return msgtest::fileThere(dir + "/" + name); }
  std::vector<std::string> names() const { return msgtest::filesIn(dir); }
};

// Time of the first transcript line after the time after holding text, -1 when none.
double eventTime(const std::string& transcript, const std::string& text, double after = -1) {
  for (const std::string& l : simrun::lines(transcript))
    if (l.find(text) != std::string::npos && std::stod(l) > after) return std::stod(l);
  return -1;
}

// Transcript lines holding text before the first line holding stop.
int eventsBefore(const std::string& transcript, const std::string& text, const std::string& stop) {
  int n = 0;
  for (const std::string& l : simrun::lines(transcript)) {
    if (l.find(stop) != std::string::npos) break;
    if (l.find(text) != std::string::npos) ++n;
  }
  return n;
}

simrun::Result runCall(const Folder& f, const std::string& config, const std::string& scn,
                       const modems::Modem& modem = modems::kModems[0]) {
  simrun::Run r;
  r.config = "Rings 1\nVoiceInbound " + f.dir + "\n" + config;
  r.scenario = scn;
  return simrun::run(modems::with(r, modem));
}

// Recordings with each modem of the table.
class RecordingEveryModem : public ::testing::TestWithParam<modems::Modem> {};

TEST(MessageFileName, MonthDayHourMinuteAndFormat) {
  config = Settings{};
  DateTime t{2026, 7, 31, 14, 25, 59, 5};
  char name[24];
  config.SoundFileFormat = SoundFormat::Gsm;
  messageFileName(t, config.SoundFileFormat, 0, name, sizeof name);
  EXPECT_STREQ(name, "07311425.GSM");
  config.SoundFileFormat = SoundFormat::Wav;
  messageFileName(DateTime{2027, 1, 2, 0, 5, 0, 6}, config.SoundFileFormat, 0, name, sizeof name);
  EXPECT_STREQ(name, "01020005.WAV");
  messageFileName(t, config.SoundFileFormat, 3, name, sizeof name);
  EXPECT_STREQ(name, "07311425_03.WAV");
}

// A caller who keeps talking: the recording stops at VoiceMaxTime, the file holds that
// much of the caller's tone (and what the modem still sent after the stop), in the
// configured format; a GSM file is one that libgsm and sox read.
TEST_P(RecordingEveryModem, TimeLimitKeepsTheCallersAudio) {
  const modems::Modem& m = GetParam();
  struct Case {
    const char* config;
    const char* globals;
    const char* name;
    int seconds;
  } cases[] = {
      {"Mode 4\nVoiceMaxTime 10\n", "", "07311425.GSM", 10},
      {"Mode 4\nVoiceMaxTime 5\nSoundFileFormat WAV\n", "", "07311425.WAV", 5},
      {"Mode 4\nVoiceMaxTime 3\nFullGSMFrame No\n", "vrx bare\n", "07311425.GSM", 3},
      // A real Sportster's frames: no signature in the first byte, B6 B6 when quiet.
      {"Mode 4\nVoiceMaxTime 3\n", "modem gsm-nibble off\nmodem silence-frames -45\n", "07311425.GSM", 3},
      {"Mode 4\nVoiceMaxTime 3\nSoundFileFormat WAV\n", "modem gsm-nibble off\n", "07311425.WAV", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    Folder f;
    simrun::Result r = runCall(f, c.config, scenario(c.globals, "  hangup 30\n"), m);
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(f.names(), std::vector<std::string>{c.name});
    std::string file = f.file(c.name);
    std::vector<int16_t> audio;
    int frames = 0;
    if (std::string(c.name).ends_with(".WAV")) {
      ASSERT_GE(file.size(), 104u);
      uint32_t data = msgtest::le32(file, 40);
      EXPECT_EQ(data % 160, 0u);
      EXPECT_EQ(msgtest::le32(file, 4), data + 96);
      EXPECT_EQ(file.size(), 44 + data + 60);
      EXPECT_EQ(msgtest::le16(file, 34), 8);
      EXPECT_EQ(file.compare(44 + data, 18, "Created by Kestrun"), 0);
      frames = static_cast<int>(data / 160);
      audio = wavSamples(file);
    } else {
      EXPECT_EQ(file.size() % 33, 0u);
      frames = static_cast<int>(file.size() / 33);
      for (size_t at = 0; at < file.size(); at += 33) ASSERT_EQ(file[at] & 0xF0, 0xD0) << at / 33;
      int rejected = -1;
      audio = decodeGsm(file, &rejected);
      EXPECT_EQ(rejected, 0);
      EXPECT_NEAR(soxcheck::gsmSeconds(f.dir + "/" + c.name), frames * 0.02, 0.001);
    }
    EXPECT_GE(frames, c.seconds * 50 - 1 + m.rxTail);
    EXPECT_LE(frames, c.seconds * 50 + 1 + m.rxTail);
    // The frame coming in when the time is up is completed, and the stop follows it at once:
    // every frame the modem sent is kept.
    std::vector<msgtest::Timed> ends = msgtest::timedLines(r.transcript, "voice reception ends: ");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(frames, std::stoi(ends[0].text) + m.rxTail);
    EXPECT_NEAR(ends[0].t, eventTime(r.transcript, "voice reception starts") + c.seconds, 0.008);
    // The codec's first frames settle; the rest is the caller's tone.
    EXPECT_GE(toneSeconds(audio, 1000), c.seconds - 0.2);
    EXPECT_EQ(toneSeconds(audio, 600), 0);
    EXPECT_TRUE(hasLine(r, std::string("* Запись голосовых данных (") + c.name + ") "));
    EXPECT_NE(r.transcript.find(dialects::cmd("AT#VTS=[933,933,10]")), std::string::npos);
  }
}

// Before the reception: 80 ms after the answer, the warning tone to the caller, 1350 ms,
// Init2, 200 ms, the reception command.
TEST(Recording, WarningToneThenTheReceptionCommands) {
  Folder f;
  simrun::Result r = runCall(f, "Mode 4\nVoiceMaxTime 2\nInit2 ATE0Q0V1\n", scenario("", "  hangup 30\n"));
  std::vector<msgtest::Timed> cmds = msgtest::timedLines(r.transcript, "command ");
  size_t tone = 0;
  while (tone < cmds.size() && cmds[tone].text != dialects::cmd("AT#VTS=[933,933,10]")) ++tone;
  ASSERT_GT(tone, 0u) << r.transcript;
  ASSERT_LT(tone + 2, cmds.size()) << r.transcript;
  EXPECT_EQ(cmds[tone - 1].text, dialects::cmd("ATQ1A"));
  EXPECT_GE(cmds[tone].t - cmds[tone - 1].t, 0.08);
  EXPECT_LT(cmds[tone].t - cmds[tone - 1].t, 0.2);
  EXPECT_EQ(cmds[tone + 1].text, "ATE0Q0V1");
  EXPECT_NEAR(cmds[tone + 1].t - cmds[tone].t, 1.35, 0.005);
  EXPECT_EQ(cmds[tone + 2].text, dialects::cmd("AT#VRX"));
  EXPECT_NEAR(cmds[tone + 2].t - cmds[tone + 1].t, 0.2, 0.005);
  EXPECT_NEAR(eventTime(r.transcript, "voice reception starts"), cmds[tone + 2].t, 0.005);
}

// Every end of a recording: the text on its line, the file kept, and whether the ring
// emulation (Mode 8) follows: only after the time limit and ESC.
TEST(Recording, EndsAndWhatFollows) {
  struct Case {
    const char* what;
    std::string globals, call;
    const char* text;  // after the start message; nullptr: a blank and the line end
    bool ringEmulation;
  } cases[] = {
      {"busy tone", "", "  busy 6\n", "  BUSY", false},
      {"caller hangs up", "", "  hangup 6\n", "  BUSY", false},
      {"quiet line", "", "  quiet 6\n", "  QUIET", false},
      {"silence", "", "  silence 6\n", "  QUIET", false},
      {"ESC", "key 8 ESC\n", "  hangup 40\n", "  ПРЕРВАНО", true},
      {"a key that means nothing", "key 8 x\n", "  busy 6\n", "  BUSY", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The modem's own silence reports (a modem without them: MeasuredSilenceEndsAMessage).
    if (!dialects::current().silenceReports && std::string(c.text) == "  QUIET") continue;
    Folder f;
    simrun::Result r = runCall(f, "Mode 12\nVoiceMaxTime 20\nRingbackTime 2\n",
                               scenario(c.globals, c.call));
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_TRUE(f.exists("07311425.GSM"));
    // Ended 4.4 s after the recording began.
    size_t frames = f.file("07311425.GSM").size() / 33;
    EXPECT_GT(frames, 200u);
    EXPECT_LT(frames, 230u);
    EXPECT_TRUE(hasLine(r, std::string("(07311425.GSM) ") + c.text + "\r\n")) << r.log;
    EXPECT_EQ(hasLine(r, "Эмуляция сигнала"), c.ringEmulation) << r.log;
  }
}

// A V.253 modem's dial tone (DLE d) or loop-current break (DLE l) says the caller has gone:
// the message ends as on the busy tone. The Sportster's dial-tone report is ignored (it
// gives false ones), and it has no loop-break report.
TEST(Recording, DialToneOrLoopBreakEndsTheMessageOnV253) {
  const bool v253 = std::string(dialects::current().name) != "USR";
  for (const char* report : {"dial-tone 6", "loop-break 6"}) {
    SCOPED_TRACE(report);
    Folder f;
    simrun::Result r = runCall(f, "Mode 4\nVoiceMaxTime 12\nBusyReports 2\n",
                               scenario("", std::string("  ") + report + "\n  hangup 40\n"));
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_TRUE(f.exists("07311425.GSM")) << r.log;
    const size_t frames = f.file("07311425.GSM").size() / 33;
    EXPECT_EQ(hasLine(r, "(07311425.GSM)   BUSY\r\n"), v253) << r.log;
    if (v253) {
      EXPECT_GT(frames, 200u);  // 4.4 s after the recording began, at the first report
      EXPECT_LT(frames, 230u);
    } else {
      EXPECT_NEAR(static_cast<double>(frames), 600, 5);  // VoiceMaxTime
    }
  }
}

// A modem of PCM audio has its silence measured in the audio (the Conexant class reports
// none): SilenceTime seconds below SilenceLevel end the message with QUIET, as the
// Sportster's report does; a caller who goes on, a quiet line above the level, or
// SilenceTime 0 leave it to its time limit.
TEST(Recording, MeasuredSilenceEndsAMessage) {
  if (std::string(dialects::current().name) == "USR") GTEST_SKIP() << "the Sportster reports silence itself";
  const std::string speechThenHush = "  audio 0 3 tone 1000 1000 -12\n  audio 3 end noise -60\n";
  struct Case {
    const char* what;
    std::string config, audio;
    bool quiet;  // ended by the silence, 5 s after the speech; else by VoiceMaxTime (12 s)
  } cases[] = {
      {"silence after the speech", "", speechThenHush, true},
      {"the caller goes on", "", "  audio 0 end tone 1000 1000 -12\n", false},
      {"line noise above SilenceLevel", "SilenceLevel 70\n", speechThenHush, false},
      {"SilenceTime 0", "SilenceTime 0\n", speechThenHush, false},
      {"a shorter SilenceTime", "SilenceTime 2\n", speechThenHush, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    simrun::Result r = runCall(f, "Mode 4\nVoiceMaxTime 12\n" + c.config,
                               "start 2026-07-31 14:25:00\nend 60\ncall 2\n  rings 3\n" + c.audio + "  hangup 40\n");
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_TRUE(f.exists("07311425.GSM")) << r.log;
    const double seconds = static_cast<double>(f.file("07311425.GSM").size()) / 33 / 50;
    const double start = eventTime(r.transcript, "voice reception starts") - 2;  // in the call
    EXPECT_EQ(hasLine(r, "(07311425.GSM)   QUIET\r\n"), c.quiet) << r.log;
    if (c.quiet) {
      const double silence = c.config.empty() ? 5 : 2;
      EXPECT_NEAR(start + seconds, 3 + silence, 0.1) << r.transcript;
    } else {
      EXPECT_NEAR(seconds, 12, 0.1);
    }
  }
}

// At the time limit with the ring emulation on, the recording's line stays open for it.
TEST(Recording, TimeLimitLeavesTheLineToTheRingEmulation) {
  for (int mode : {4, 12}) {
    SCOPED_TRACE(mode);
    Folder f;
    simrun::Result r = runCall(f, "Mode " + std::to_string(mode) + "\nVoiceMaxTime 2\nRingbackTime 2\n",
                               scenario("", "  hangup 30\n"));
    std::string line;
    for (const std::string& l : msgtest::logLines(r))
      if (l.find("Запись голосовых данных") != std::string::npos) line = l;
    if (mode == 12) {
      EXPECT_NE(line.find("(07311425.GSM) "), std::string::npos) << line;
      EXPECT_NE(line.find("Эмуляция сигнала"), std::string::npos) << line;
    } else {
      EXPECT_TRUE(line.ends_with("(07311425.GSM) ")) << line;
    }
  }
}

// The password keyed during the recording (after a wrong attempt) ends it, removes the
// partial recording and opens the mailbox; the password itself is shown nowhere.
TEST(Recording, PasswordOpensTheMailbox) {
  Folder f;
  simrun::Result r = runCall(f, "Mode 12\nDTMFPassword 4711\nVoiceMaxTime 20\n",
                             scenario("", "  dtmf 5 4751\n  dtmf 7 4711\n  hangup 30\n"));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(f.names().empty());
  EXPECT_TRUE(hasLine(r, "(07311425.GSM)   DTMF\r\n")) << r.log;
  EXPECT_TRUE(hasLine(r, "* Введен верный DTMF-пароль\r\n"));
  EXPECT_TRUE(hasLine(r, "! В почтовом ящике нет сообщений\r\n"));
  EXPECT_NE(r.transcript.find(dialects::cmd("AT#VTS=[523,1047,2]")), std::string::npos);
  EXPECT_FALSE(hasLine(r, "Эмуляция сигнала"));
  // The wrong attempt did not end the recording: it ran until the last digit.
  EXPECT_EQ(eventsBefore(r.transcript, "dtmf ", "voice reception ends"), 8);
  EXPECT_NEAR(eventTime(r.transcript, "voice reception ends"), 2 + 7.75, 0.1);
  for (const std::string* text : {&r.log, &r.out, &r.screen})
    EXPECT_EQ(text->find("4711"), std::string::npos);
}

// R opens the mailbox even without a password; with none, DTMF digits never do.
TEST(Recording, KeyROpensTheMailboxWithoutPassword) {
  Folder f;
  simrun::Result r = runCall(f, "Mode 4\nVoiceMaxTime 20\n",
                             scenario("key 9 r\n", "  dtmf 5 1234\n  hangup 30\n"));
  EXPECT_TRUE(f.names().empty());
  EXPECT_TRUE(hasLine(r, "(07311425.GSM)   DTMF\r\n")) << r.log;
  EXPECT_TRUE(hasLine(r, "* Введен верный DTMF-пароль\r\n"));
  // Reception ran past the digits until the key.
  EXPECT_EQ(eventsBefore(r.transcript, "dtmf ", "voice reception ends"), 4);
  EXPECT_NEAR(eventTime(r.transcript, "voice reception ends"), 9, 0.2);
}

TEST(Recording, EnterHandsTheCallToTheSpeakerphone) {
  Folder f;
  simrun::Result r = runCall(f, "Mode 12\nVoiceMaxTime 20\n",
                             scenario("key 8 ENTER\nkey 12 ESC\n", "  hangup 40\n"));
  EXPECT_TRUE(f.exists("07311425.GSM"));
  size_t vls = r.transcript.find(dialects::cmd("AT#VLS=6A"));
  ASSERT_NE(vls, std::string::npos);
  EXPECT_LT(r.transcript.find("voice reception ends"), vls);
  EXPECT_NE(r.transcript.find(dialects::cmd("AT#VLS=0"), vls), std::string::npos);
  // The speakerphone comes 50 ms after the modem ended its voice data.
  EXPECT_NEAR(eventTime(r.transcript, dialects::cmd("command AT#VLS=6A")),
              eventTime(r.transcript, "voice reception ends") + 0.05, 0.005);
  // The recording's line gets a blank over the spinner and its end; the speakerphone's
  // line is ended after ESC.
  EXPECT_TRUE(hasLine(r, "(07311425.GSM) \r\n")) << r.log;
  EXPECT_TRUE(hasLine(r, "* SpeakerPhone mode\r\n")) << r.log;
  EXPECT_NE(r.out.find("* SpeakerPhone mode (ESC-выход)"), std::string::npos) << r.out;
  EXPECT_FALSE(hasLine(r, "ESC-выход"));
  EXPECT_FALSE(hasLine(r, "Эмуляция сигнала"));
}

// A message of the same minute already in the folder stays as it was.
TEST(Recording, EarlierMessageOfTheSameMinuteIsKept) {
  Folder f;
  simrun::writeFile(f.dir + "/07311425.GSM", "earlier message");
  simrun::writeFile(f.dir + "/07311425_01.GSM", "second earlier message");
  runCall(f, "Mode 4\nVoiceMaxTime 2\n", scenario("", "  hangup 30\n"));
  EXPECT_EQ(f.file("07311425.GSM"), "earlier message");
  EXPECT_EQ(f.file("07311425_01.GSM"), "second earlier message");
  ASSERT_TRUE(f.exists("07311425_02.GSM"));
  EXPECT_GT(f.file("07311425_02.GSM").size(), 90u * 33);
}

TEST(Recording, FailuresBeforeReceiving) {
  struct Case {
    const char* what;
    std::string config, globals;
    const char* expectLog;
    const char* fileLeft;     // nullptr: none
    size_t fileSize;
    bool toneSent;
  } cases[] = {
      {"folder missing", "VoiceInbound /nonexistent/voice\n", "",
       "! Невозможно открыть файл /nonexistent/voice/07311425.GSM\r\n", nullptr, 0, false},
      {"reception refused", "", dialects::cmd("refuse AT#VRX\n"), "(07311425.GSM) \r\n", "07311425.GSM", 0,
       true},
      {"reception refused, WAV", "SoundFileFormat WAV\n", dialects::cmd("refuse AT#VRX\n"),
       "(07311425.WAV) \r\n", "07311425.WAV", 104, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    simrun::Run run;
    run.config = "Rings 1\nVoiceInbound " + f.dir + "\nMode 12\nRingbackTime 2\n" + c.config;
    run.scenario = scenario(c.globals, "  hangup 30\n");
    simrun::Result r = simrun::run(run);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(hasLine(r, c.expectLog)) << r.log;
    // Each message ends its own line: the next one starts with its time stamp.
    size_t end = r.log.find(c.expectLog);
    ASSERT_NE(end, std::string::npos) << r.log;
    end += std::strlen(c.expectLog);
    EXPECT_EQ(r.log.compare(end, 3, "14:"), 0) << r.log;
    EXPECT_EQ(r.transcript.find("voice reception starts"), std::string::npos);
    EXPECT_EQ(r.transcript.find("933") != std::string::npos, c.toneSent);
    EXPECT_FALSE(hasLine(r, "Эмуляция сигнала"));
    if (c.fileLeft) {
      ASSERT_EQ(f.names(), std::vector<std::string>{c.fileLeft});
      EXPECT_EQ(f.file(c.fileLeft).size(), c.fileSize);
    } else {
      EXPECT_TRUE(f.names().empty());
    }
  }
}

// A modem that stops in the middle of a frame does not hold the recording past its limit;
// one that never ends its voice data is reported, and the recording stays on disk.
TEST(Recording, ModemThatMisbehavesAtTheEnd) {
  {
    Folder f;
    simrun::Result r = runCall(f, "Mode 4\nVoiceMaxTime 4\n", scenario("vrx cut 2\n", "  hangup 30\n"));
    EXPECT_EQ(r.exitCode, 0);
    size_t frames = f.file("07311425.GSM").size() / 33;
    EXPECT_GE(frames, 98u);
    EXPECT_LE(frames, 101u);
    // The stop bytes go out VoiceMaxTime after the start and the short wait for the
    // frame that never ends, not when the caller hangs up.
    EXPECT_NEAR(eventTime(r.transcript, "voice reception ends"),
                eventTime(r.transcript, "voice reception starts") + 4.2, 0.05);
  }
  {
    Folder f;
    simrun::Result r = runCall(f, "Mode 12\nVoiceMaxTime 2\n", scenario("vrx no-close\n", "  hangup 30\n"));
    EXPECT_TRUE(hasLine(r, "! Модем бросил трубку\r\n")) << r.log;
    EXPECT_FALSE(hasLine(r, "Эмуляция сигнала"));
    // The line kept open for the ring signal is ended, as the ring signal does not follow.
    EXPECT_TRUE(hasLine(r, "(07311425.GSM) \r\n")) << r.log;
    EXPECT_TRUE(f.exists("07311425.GSM"));
  }
}

// What the modem still sends after the stop, before its DLE ETX, is the end of the caller's
// message: it is stored, in both formats.
TEST(Recording, TheModemsRestAfterTheStopIsKept) {
  for (const char* format : {"GSM", "WAV"}) {
    SCOPED_TRACE(format);
    Folder f;
    simrun::Result r = runCall(f, std::string("Mode 4\nVoiceMaxTime 3\nSoundFileFormat ") + format + "\n",
                               scenario("modem rx-tail 5\n", "  hangup 30\n"));
    std::string name = std::string("07311425.") + format;
    ASSERT_TRUE(f.exists(name));
    std::string file = f.file(name);
    size_t frames = format[0] == 'G' ? file.size() / 33 : msgtest::le32(file, 40) / 160;
    std::vector<msgtest::Timed> ends = msgtest::timedLines(r.transcript, "voice reception ends: ");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(frames, static_cast<size_t>(std::stoi(ends[0].text)) + 5) << r.transcript;
    EXPECT_FALSE(hasLine(r, "! ")) << r.log;
  }
}

// BusyReports: that many busy reports, each within 10 s of the one before, end the
// recording; fewer, or reports further apart, do not.
TEST(Recording, BusyReportsInARowEndIt) {
  struct Case {
    const char* what;
    const char* config;
    std::string globals, call;
    size_t minFrames, maxFrames;
    bool busy;
  } cases[] = {
      {"one false report ends it by default", "", "modem spurious-busy 1\n", "  hangup 40\n", 45, 55, true},
      {"one false report is not enough for 2", "BusyReports 2\n", "modem spurious-busy 1\n", "  hangup 40\n",
       495, 505, false},
      {"a true busy repeated every 4 s ends it at the second", "BusyReports 2\n", "modem busy-repeat 4\n",
       "  hangup 6\n", 400, 440, true},
      {"two reports 12 s apart are not in a row", "BusyReports 2\n", "", "  busy 4\n  busy 16\n  hangup 40\n",
       495, 505, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    simrun::Result r = runCall(f, std::string("Mode 4\nVoiceMaxTime 10\n") + c.config, scenario(c.globals, c.call));
    ASSERT_TRUE(f.exists("07311425.GSM"));
    size_t frames = f.file("07311425.GSM").size() / 33;
    EXPECT_GE(frames, c.minFrames);
    EXPECT_LE(frames, c.maxFrames);
    EXPECT_EQ(hasLine(r, "(07311425.GSM)   BUSY\r\n"), c.busy) << r.log;
  }
}

// Busy during the recording with each modem set up as it should be: a false report (the
// real modem's, 1 s in) lets it run to its limit; the caller hanging up ends it once the
// modem's reports have made the busy true. The hang-up comes over 10 s after the false
// report, which then does not count with it.
TEST_P(RecordingEveryModem, BusyDuringTheRecording) {
  const modems::Modem& m = GetParam();
  struct Case {
    const char* what;
    const char* call;
    double seconds;  // recorded before the stop
    bool busy;
  } cases[] = {
      {"nobody hangs up: the time limit ends it", "  hangup 40\n", 20, false},
      // The recording starts about 1.65 s into the call.
      {"the caller hangs up", "  hangup 14\n", 12.35 + m.busyTakes, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    simrun::Result r = runCall(f, "Mode 4\nVoiceMaxTime 20\n", scenario("", c.call), m);
    ASSERT_TRUE(f.exists("07311425.GSM"));
    double frames = static_cast<double>(f.file("07311425.GSM").size() / 33);
    EXPECT_NEAR(frames, c.seconds * 50 + m.rxTail, 5) << r.transcript;
    EXPECT_EQ(hasLine(r, "(07311425.GSM)   BUSY\r\n"), c.busy) << r.log;
    EXPECT_EQ(r.transcript.find("a false report") != std::string::npos, m.falseBusy > 0) << r.transcript;
  }
}

TEST(Recording, UseDtrEndsTheReceptionByDtr) {
  Folder f;
  simrun::Result r = runCall(f, "Mode 4\nVoiceMaxTime 2\nUseDTR YES\n", scenario("", "  hangup 30\n"));
  // The drop is what ended the reception; DTR comes back 250 ms later.
  EXPECT_NEAR(eventTime(r.transcript, "DTR dropped"), eventTime(r.transcript, "voice reception ends"), 0.05);
  double dropped = eventTime(r.transcript, "DTR dropped");
  EXPECT_NEAR(eventTime(r.transcript, "DTR raised", dropped), dropped + 0.25, 0.05);
  EXPECT_TRUE(f.exists("07311425.GSM"));
}

// With Sounds 4 the speaker follows the spinner: 440 Hz from the third frame, 880 Hz four
// frames later, 440 Hz three frames after that, and so on; silent when the recording ends.
TEST(Recording, SpeakerTonesFollowTheSpinner) {
  for (int sounds : {0, 4}) {
    SCOPED_TRACE(sounds);
    Folder f;
    simrun::Result r = runCall(f, "Mode 4\nVoiceMaxTime 2\nSounds " + std::to_string(sounds) + "\n",
                               scenario("", "  hangup 30\n"));
    std::vector<msgtest::Timed> on = msgtest::timedLines(r.speaker, "on ");
    if (sounds == 0) {
      EXPECT_TRUE(on.empty()) << r.speaker;
      continue;
    }
    ASSERT_EQ(f.file("07311425.GSM").size(), 100u * 33);
    ASSERT_EQ(on.size(), 28u) << r.speaker;  // 14 of each in 100 frames
    EXPECT_NEAR(on[0].t, eventTime(r.transcript, "voice reception starts") + 0.06, 0.01);
    for (size_t i = 0; i < on.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(on[i].text, i % 2 == 0 ? "440" : "880");
      if (i > 0) {
        EXPECT_NEAR(on[i].t - on[i - 1].t, i % 2 == 1 ? 0.08 : 0.06, 0.005);
      }
    }
    std::vector<msgtest::Timed> off = msgtest::timedLines(r.speaker, "off");
    ASSERT_FALSE(off.empty());
    EXPECT_GT(off.back().t, on.back().t);
    EXPECT_NEAR(off.back().t, eventTime(r.transcript, "voice reception ends"), 0.005);
  }
}

KESTRUN_EVERY_MODEM(RecordingEveryModem);

}  // namespace
