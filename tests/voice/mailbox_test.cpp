// The voice mailbox: the password match, which files are messages, and whole visits on
// the simulated line where the owner plays, skips and deletes messages by DTMF keys.
#include <gtest/gtest.h>

#include "support/dialects.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/config.h"
#include "message_support.h"
#include "support/modems.h"
#include "platform/platform.h"
#include "voice/mailbox.h"
#include "support/program_state.h"

using namespace kestrun;

namespace {

using msgtest::hasLine;
using msgtest::toneSeconds;
using msgtest::wavTone;

TEST(PasswordMatch, KeySequences) {
  struct Case {
    const char* password;
    const char* keys;
    const char* results;  // matchPasswordDigit per key
  } cases[] = {
      {"1234", "1234", "0001"},
      {"1234", "91234", "00001"},
      {"1234", "12x34", "00001"},    // outside the alphabet: no change
      {"1234", "1254", "0000"},      // a wrong key restarts the match
      {"1234", "11234", "00000"},    // the wrong key does not start a new attempt...
      {"1234", "111234", "000001"},  // ...the key after it does
      {"", "1234ABCD", "00000000"},  // no password: never
      {"12ab", "12AB", "0000"},      // lower-case letters can never be keyed
      {"1#2", "1#2", "001"},
      {"*A0D", "*A0D", "0001"},
      {"7", "87", "01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.password) + " / " + c.keys);
    config = Settings{};
    config.DTMFPassword = c.password;
    PasswordMatch match{0};
    std::string got;
    for (const char* k = c.keys; *k; ++k) got += static_cast<char>('0' + matchPasswordDigit(&match, config.DTMFPassword, *k));
    EXPECT_EQ(got, c.results);
  }
}

TEST(MessageNames, DirectoryAndName) {
  struct Dir {
    const char* inbound;
    const char* directory;
  } dirs[] = {{"", ""}, {"voice", "voice/"}, {"/var/spool/voice/", "/var/spool/voice/"}};
  for (const Dir& d : dirs) {
    config = Settings{};
    config.VoiceInbound = d.inbound;
    char out[160];
    EXPECT_EQ(messageDirectory(config, out, sizeof out), 0);
    EXPECT_STREQ(out, d.directory);
  }
  config = Settings{};
  config.VoiceInbound = "voice";
  char small[6];
  EXPECT_EQ(messageDirectory(config, small, sizeof small), -1);

  for (const char* name : {"07311425.GSM", "12345678.WAV", "07311425_01.GSM", "00000000"})
    EXPECT_TRUE(isMessageName(name)) << name;
  for (const char* name : {"NOTES.GSM", "1234ABCD.GSM", "1234567.GSM", "", "0731142x.GSM"})
    EXPECT_FALSE(isMessageName(name)) << name;
}

struct Visit {
  std::string dir = msgtest::messagesFolder();
  ~Visit() { msgtest::removeFolder(dir); }
  void put(const std::string& name, const std::string& bytes) const {
    simrun::writeFile(dir + "/" + name, bytes);
  }
  bool exists(const std::string& name) const { return msgtest::fileThere(dir + "/" + name); }
  std::string file(const std::string& name) const { return simrun::readFile(dir + "/" + name); }

  // The owner calls at 2 s and keys the password from 2.0 to 2.75 s into the call, while
  // the recording runs (it starts about 1.6 s in); the first message starts about 2.85 s
  // into the call, 4.85 s into the run.
  simrun::Result call(const std::string& callLines, const std::string& config = "",
                      const std::string& globals = "",
                      const modems::Modem& modem = modems::kModems[0]) const {
    simrun::Run r;
    r.config = "Rings 1\nMode 4\nVoiceMaxTime 30\nDTMFPassword 1234\nVoiceInbound " + dir + "\n" + config;
    r.scenario = "start 2026-07-31 18:40:00\nend 60\n" + globals +
                 "call 2\n  rings 3\n  audio 0 end noise -50\n  dtmf 2 1234\n" + callLines;
    return simrun::run(modems::with(r, modem));
  }
};

std::vector<int16_t> played(const simrun::Result& r) { return msgtest::wavSamples(r.file("played.wav")); }

// Lines of the visit in the log, from the password line on, without time stamps.
std::vector<std::string> visitLines(const simrun::Result& r) {
  std::vector<std::string> out;
  bool on = false;
  for (const std::string& l : msgtest::logLines(r)) {
    if (l.find("Введен верный DTMF-пароль") != std::string::npos) on = true;
    if (!on) continue;
    out.push_back(l.size() > 9 && l[2] == ':' && l[5] == ':' ? l.substr(9) : l);
    if (out.size() > 1 && l.find("Дополнительная настройка") != std::string::npos) {
      out.pop_back();
      break;
    }
  }
  return out;
}

// Visits with each modem of the table.
class MailboxEveryModem : public ::testing::TestWithParam<modems::Modem> {};

TEST_P(MailboxEveryModem, PlaysEveryMessageInNameOrder) {
  Visit v;
  v.put("02020202.GSM", msgtest::gsmTone(1200, 1.0));
  v.put("01010101.GSM", msgtest::gsmTone(600, 1.0));
  v.put("NOTES.GSM", msgtest::gsmTone(1800, 1.0));
  v.put("1234ABCD.GSM", msgtest::gsmTone(1800, 1.0));
  v.put("12345678.wav", wavTone(2400, 1.0));  // another format: not offered
  v.put("12345678.gsm", msgtest::gsmTone(900, 1.0));   // any case of the extension
  simrun::Result r = v.call("  hangup 40\n", "", "", GetParam());
  EXPECT_EQ(r.exitCode, 0);
  std::vector<std::string> expected = {
      "* Введен верный DTMF-пароль",
      "* Проигрывание сообщений       CONNECT",
      "  ■ Проигрывание сообщения 01010101.GSM    OK",
      "  ■ Проигрывание сообщения 02020202.GSM    OK",
      "  ■ Проигрывание сообщения 12345678.gsm    OK",
  };
  EXPECT_EQ(visitLines(r), expected) << r.log;
  std::vector<int16_t> audio = played(r);
  for (double hz : {600.0, 1200.0, 900.0}) EXPECT_NEAR(toneSeconds(audio, hz), 1.0, 0.1) << hz;
  EXPECT_EQ(toneSeconds(audio, 1800), 0);
  EXPECT_EQ(toneSeconds(audio, 2400), 0);
  // One transmission for all messages, then the melody; nothing deleted.
  size_t starts = r.transcript.find("voice transmission starts");
  ASSERT_NE(starts, std::string::npos);
  EXPECT_EQ(r.transcript.find("voice transmission starts", starts + 1), std::string::npos);
  size_t ends = r.transcript.find("voice transmission ends");
  EXPECT_LT(ends, r.transcript.find(dialects::cmd("AT#VTS=[523,1047,2],[659,1318,2],[785,1568,2],[988,1975,2]")));
  for (const char* name : {"01010101.GSM", "02020202.GSM", "NOTES.GSM", "1234ABCD.GSM", "12345678.wav",
                           "12345678.gsm"})
    EXPECT_TRUE(v.exists(name)) << name;
}

// 1 skips, 2 deletes, 3 ends: each stops the message being played.
TEST_P(MailboxEveryModem, OwnerSteersWithKeys) {
  Visit v;
  v.put("01010101.GSM", msgtest::gsmTone(600, 2.0));
  v.put("02020202.GSM", msgtest::gsmTone(1200, 2.0));
  v.put("03030303.GSM", msgtest::gsmTone(1800, 2.0));
  v.put("04040404.GSM", msgtest::gsmTone(900, 2.0));
  // Message 1 from about 2.85 s into the call, 2 from about 3.9 s, 3 from about 4.9 s.
  simrun::Result r = v.call("  dtmf 3.5 1\n  dtmf 4.5 2\n  dtmf 5.5 3\n  hangup 40\n", "", "", GetParam());
  std::vector<std::string> expected = {
      "* Введен верный DTMF-пароль",
      "* Проигрывание сообщений       CONNECT",
      "  ■ Проигрывание сообщения 01010101.GSM    DTMF '1' (Next)",
      "  ■ Проигрывание сообщения 02020202.GSM    DTMF '2' (Delete)",
      "  ■ Проигрывание сообщения 03030303.GSM    DTMF '3' (End)",
  };
  EXPECT_EQ(visitLines(r), expected) << r.log;
  std::vector<int16_t> audio = played(r);
  for (double hz : {600.0, 1200.0, 1800.0}) {
    EXPECT_GT(toneSeconds(audio, hz), 0.3) << hz;
    EXPECT_LT(toneSeconds(audio, hz), 0.9) << hz;
  }
  EXPECT_EQ(toneSeconds(audio, 900), 0);
  EXPECT_TRUE(v.exists("01010101.GSM"));
  EXPECT_FALSE(v.exists("02020202.GSM"));
  EXPECT_TRUE(v.exists("03030303.GSM"));
  EXPECT_TRUE(v.exists("04040404.GSM"));
  EXPECT_NE(r.transcript.find(dialects::cmd("AT#VTS=[523,1047,2]")), std::string::npos);
}

// The caller hanging up or the operator's ESC end the visit; the rest is not played.
TEST(Mailbox, BusyAndEscEndTheVisit) {
  struct Case {
    const char* what;
    std::string callLines, globals, text;
  } cases[] = {
      {"hang-up", "  hangup 3.5\n", "", "BUSY"},
      {"ESC", "  hangup 40\n", "key 5.5 ESC\n", "ПРЕРВАНО"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Visit v;
    v.put("01010101.GSM", msgtest::gsmTone(600, 2.0));
    v.put("02020202.GSM", msgtest::gsmTone(1200, 2.0));
    simrun::Result r = v.call(c.callLines, "", c.globals);
    std::vector<std::string> lines = visitLines(r);
    ASSERT_GE(lines.size(), 3u) << r.log;
    EXPECT_EQ(lines[2], "  ■ Проигрывание сообщения 01010101.GSM    " + c.text);
    EXPECT_EQ(lines.size(), 3u) << r.log;
    EXPECT_EQ(toneSeconds(played(r), 1200), 0);
    EXPECT_TRUE(v.exists("01010101.GSM"));
    EXPECT_TRUE(v.exists("02020202.GSM"));
    EXPECT_NE(r.transcript.find(dialects::cmd("AT#VTS=[523,1047,2]")), std::string::npos);
  }
}

// No message to play: no transmission is started, the melody still ends the visit.
TEST(Mailbox, NothingToPlay) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    const char* config;
    bool noMessagesLine;
  } cases[] = {
      {"empty folder", {}, "", true},
      {"other names only", {"NOTES.GSM", "1234ABCD.GSM", "1234567.GSM"}, "", false},
      {"only the other format", {"07311425.GSM"}, "SoundFileFormat WAV\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Visit v;
    for (const std::string& name : c.files) v.put(name, msgtest::gsmTone(600, 0.5));
    simrun::Result r = v.call("  hangup 40\n", c.config);
    std::vector<std::string> expected = {"* Введен верный DTMF-пароль"};
    if (c.noMessagesLine) expected.push_back("! В почтовом ящике нет сообщений");
    EXPECT_EQ(visitLines(r), expected) << r.log;
    EXPECT_EQ(r.transcript.find(dialects::cmd("AT#VTX")), std::string::npos);
    EXPECT_NE(r.transcript.find(dialects::cmd("AT#VTS=[523,1047,2]")), std::string::npos);
    for (const std::string& name : c.files) EXPECT_TRUE(v.exists(name));
  }
}

// WAV messages: only .WAV files are offered; a file that cannot be played is reported and
// the visit goes on with the next one.
TEST(Mailbox, WavMessagesAndBadFiles) {
  Visit v;
  v.put("01010101.GSM", msgtest::gsmTone(600, 1.0));
  v.put("02020202.WAV", wavTone(1200, 1.0));
  v.put("03030303.WAV", wavTone(1800, 1.0, 44100));
  v.put("04040404.WAV", wavTone(900, 1.0));
  simrun::Result r = v.call("  hangup 40\n", "SoundFileFormat WAV\n");
  std::vector<std::string> lines = visitLines(r);
  std::vector<std::string> expected = {
      "* Введен верный DTMF-пароль",
      "* Проигрывание сообщений       CONNECT",
      "  ■ Проигрывание сообщения 02020202.WAV    OK",
      "! Неверный формат WAV-файла " + v.dir + "/03030303.WAV",
      "  ■ Проигрывание сообщения 04040404.WAV    OK",
  };
  EXPECT_EQ(lines, expected) << r.log;
  std::vector<int16_t> audio = played(r);
  EXPECT_NEAR(toneSeconds(audio, 1200), 1.0, 0.1);
  EXPECT_NEAR(toneSeconds(audio, 900), 1.0, 0.1);
  EXPECT_EQ(toneSeconds(audio, 600), 0);
  EXPECT_EQ(toneSeconds(audio, 1800), 0);
  EXPECT_TRUE(v.exists("01010101.GSM"));
}

TEST(Mailbox, PlaybackRefusedPlaysNothing) {
  Visit v;
  v.put("01010101.GSM", msgtest::gsmTone(600, 1.0));
  simrun::Result r = v.call("  hangup 40\n", "", dialects::cmd("refuse AT#VTX\n"));
  std::vector<std::string> expected = {"* Введен верный DTMF-пароль",
                                       "* Проигрывание сообщений       ERROR",
                                       dialects::cmd("! Модем ответил ERROR на команду AT#VTX")};
  EXPECT_EQ(visitLines(r), expected) << r.log;
  EXPECT_EQ(toneSeconds(played(r), 600), 0);
  EXPECT_EQ(r.transcript.find("voice transmission"), std::string::npos);
  EXPECT_NE(r.transcript.find(dialects::cmd("AT#VTS=[523,1047,2]")), std::string::npos);
  EXPECT_TRUE(v.exists("01010101.GSM"));
}

}  // namespace

namespace {

// A key that comes just after a message has played to its end still counts for it.
TEST(Mailbox, KeyJustAfterTheMessageCounts) {
  Visit v;
  v.put("01010101.GSM", msgtest::gsmTone(600, 0.5));  // about 2.85 .. 3.35 s into the call
  v.put("02020202.GSM", msgtest::gsmTone(1200, 0.5));
  simrun::Result r = v.call("  dtmf 3.5 2\n  hangup 40\n");
  std::vector<std::string> lines = visitLines(r);
  ASSERT_GE(lines.size(), 4u) << r.log;
  EXPECT_EQ(lines[2], "  ■ Проигрывание сообщения 01010101.GSM    DTMF '2' (Delete)");
  EXPECT_EQ(lines[3], "  ■ Проигрывание сообщения 02020202.GSM    OK");
  EXPECT_NEAR(toneSeconds(played(r), 600), 0.5, 0.06);
  EXPECT_FALSE(v.exists("01010101.GSM"));
  EXPECT_TRUE(v.exists("02020202.GSM"));
}

// A caller leaves a message; the owner calls in the same minute, keys the password and
// hears it. The owner's own partial recording gets a name of its own and is removed.
TEST(Mailbox, OwnerHearsTheMessageJustRecorded) {
  for (const char* format : {"GSM", "WAV"}) {
    SCOPED_TRACE(format);
    Visit v;
    simrun::Run run;
    run.config = std::string("Rings 1\nMode 4\nVoiceMaxTime 30\nDTMFPassword 1234\nSoundFileFormat ") +
                 format + "\nVoiceInbound " + v.dir + "\n";
    run.scenario =
        "start 2026-07-31 14:25:00\nend 60\n"
        "call 2\n  rings 3\n  audio 0 end tone 1000 1000 -12\n  hangup 4\n"
        "call 20\n  rings 3\n  audio 0 end noise -50\n  dtmf 2 1234\n  hangup 40\n";
    simrun::Result r = simrun::run(run);
    std::string name = std::string("07311425.") + format;
    EXPECT_TRUE(hasLine(r, "(07311425_01." + std::string(format) + ")   DTMF")) << r.log;
    EXPECT_TRUE(hasLine(r, "  ■ Проигрывание сообщения " + name + "    OK")) << r.log;
    EXPECT_EQ(msgtest::filesIn(v.dir), std::vector<std::string>{name});
    // The first call's message lasted from about 1.6 s into it to the hang-up at 4 s.
    EXPECT_NEAR(toneSeconds(played(r), 1000), 2.4, 0.2);
  }
}

KESTRUN_EVERY_MODEM(MailboxEveryModem);

}  // namespace
