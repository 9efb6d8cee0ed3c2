// Kestrun on the two families of V.253 modems as they really answer (the simulator's conexant
// and usr-usb presets), beside our own v253 modem and the Sportster: the voice set-up and why
// a refused one failed, ModemType AUTO, the dial answered by OK, the speakerphone the modem
// offers, the stop sequence and the way out by DTR, 8-bit linear audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "support/run_sim.h"

namespace {

// A run on a modem preset (Kestrun speaks its dialect, as --sim-modem says); the run's folder
// goes when the result does.
struct Ran : simrun::Result {
  ~Ran() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};
using Files = std::vector<std::pair<std::string, std::string>>;
Ran runOn(const char* preset, const std::string& config, const std::string& scenario,
          std::vector<std::string> args = {}, const Files& files = {}) {
  simrun::Run r;
  r.config = config;
  r.files = files;
  r.scenario = scenario;
  r.args = std::move(args);
  if (preset) r.args.insert(r.args.begin(), {"--sim-modem", preset});
  Ran out;
  static_cast<simrun::Result&>(out) = simrun::run(r);
  return out;
}

// The commands of a transcript, without their times.
std::vector<std::string> commands(const std::string& transcript) {
  std::vector<std::string> out;
  for (const std::string& l : simrun::lines(transcript))
    if (l.size() > 9 && l.compare(9, 8, "command ") == 0) out.push_back(l.substr(17));
  return out;
}

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const char* const kVoice = "Переход в голосовой режим      ";
const std::string kIdle = "start 2026-07-31 14:25:00\nend 5\nkey 2 ESC\n";

// What Kestrun sends each family when it puts it into voice mode, and what it takes.
TEST(FamilyStartup, EachFamilyIsSetUpWithWhatItOffers) {
  struct Case {
    const char* preset;
    std::vector<std::string> voiceMode;  // after ATZ, ATE0Q0
    const char* format;                  // the simulator's note of the format selected
  } cases[] = {
      {"conexant",
       {"AT+FCLASS=8", "AT+VSM=?", "AT+VSM=1,8000", "AT+VSM=1,8000,0,0", "AT+IFC=2,2", "AT+VIT=0", "AT+VSD=128,50",
        "AT+VCID=1", "AT+VRA=50", "AT+VRN=10", "AT+VLS=?", "AT+VSP=?"},
       "audio format 1 UNSIGNED PCM"},
      {"usr-usb",
       {"AT+FCLASS=8", "AT+VSM=?", "AT+VSM=131,8000", "AT+IFC=2,2", "AT+VIT=0", "AT+VSD=128,50", "AT+VCID=1",
        "AT+VRA=50", "AT+VRN=10", "AT+VLS=?"},
       "audio format 131 8-BIT ULAW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    Ran r = runOn(c.preset, "", kIdle);
    ASSERT_EQ(r.exitCode, 0) << r.log;
    std::vector<std::string> want = {"ATZ", "ATE0Q0"};
    want.insert(want.end(), c.voiceMode.begin(), c.voiceMode.end());
    want.insert(want.end(), {"ATH0", "ATZ"});
    EXPECT_EQ(commands(r.transcript), want) << r.transcript;
    EXPECT_TRUE(has(r.transcript, c.format)) << r.transcript;
    EXPECT_TRUE(has(r.log, std::string(kVoice) + "OK\r\n")) << r.log;
    EXPECT_FALSE(has(r.log, "! ")) << r.log;
  }
  // USB line or not, 16-bit linear is taken where the line carries it.
  Ran fast = runOn("usr-usb", "Baud 460800\n", kIdle);
  EXPECT_TRUE(has(fast.transcript, "command AT+VSM=129,8000\n")) << fast.transcript;
}

// A set-up that cannot be made says why, and what the modem listed is in the log.
TEST(FamilyStartup, ARefusedSetUpSaysWhy) {
  struct Case {
    const char* name;
    const char* preset;
    std::string config, scenario;
    std::vector<std::string> lines;  // in the log
  } cases[] = {
      {"no format Kestrun reads", "conexant", "", "modem vsm 129 adpcm IMA ADPCM\nmodem vsm 140 adpcm 2 Bit ADPCM\n",
       {"! Модем не предлагает формата звука 8000 Гц, который понимает Kestrun (AT+VSM=?)\r\n",
        "  AT+VSM=? > 129,\"IMA ADPCM\",4,0,8000,0,0\r\n", "  AT+VSM=? > 140,\"2 Bit ADPCM\",4,0,8000,0,0\r\n",
        "  AT+VSM=? > OK\r\n"}},
      {"the list refused", "usr-usb", "", "refuse AT+VSM=?\n",
       {"! Модем ответил ERROR на команду AT+VSM=?\r\n", "  AT+VSM=? > ERROR\r\n"}},
      {"the list unanswered", "usr-usb", "", "ignore AT+VSM=?\n", {"! Модем не ответил на команду AT+VSM=?\r\n"}},
      {"the selection refused twice", "conexant", "", "refuse AT+VSM=1\n",
       {"! Модем ответил ERROR на команду AT+VSM=1,8000,0,0\r\n"}},
      {"VoiceFormat names a format Kestrun cannot read", "usr-usb", "VoiceFormat 133\n", "",
       {"! Модем не предлагает формата звука VoiceFormat, который понимает Kestrun (VoiceFormat 133: Kestrun "
        "cannot read its samples)\r\n",
        "  AT+VSM=? > 133,\"G.729\",1,0,(7200,8000,11025),(0),(0)\r\n"}},
      {"VoiceFormat names a format the modem lacks", "conexant", "VoiceFormat 4\n", "",
       {"(VoiceFormat 4: the modem does not list it)\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ran r = runOn(c.preset, c.config, c.scenario + kIdle);
    EXPECT_EQ(r.exitCode, 6) << r.log;
    EXPECT_TRUE(has(r.log, std::string(kVoice) + "ERROR\r\n")) << r.log;
    for (const std::string& line : c.lines) EXPECT_TRUE(has(r.log, line)) << line << "\n" << r.log;
  }
}

// ModemType AUTO asks the modem which dialect it speaks and says what it found; the default
// USR stays as described, and a V.253 modem that refuses AT#CLS=8 gets a hint.
TEST(FamilyStartup, ModemTypeAutoAndTheHint) {
  const char* const kLabel = "Тип модема (ModemType AUTO)    ";
  struct Case {
    const char* preset;
    const char* found;
    const char* voiceCommand;
  } cases[] = {
      {"sportster", "USR", "AT#CLS=8"},    {"real-sportster", "USR", "AT#CLS=8"},
      {"conexant", "V253", "AT+FCLASS=8"}, {"usr-usb", "V253", "AT+FCLASS=8"},
      {"v253", "V253", "AT+FCLASS=8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    // The modem named by the configuration alone, not by --sim-modem.
    Ran r = runOn(nullptr, "ModemType AUTO\n", std::string("modem ") + c.preset + "\n" + kIdle);
    EXPECT_EQ(r.exitCode, 0) << r.log;
    EXPECT_TRUE(has(r.log, std::string(kLabel) + c.found + "\r\n")) << r.log;
    std::vector<std::string> cmds = commands(r.transcript);
    ASSERT_GE(cmds.size(), 5u) << r.transcript;
    EXPECT_EQ(cmds[1], "AT#CLS=?");
    EXPECT_EQ(cmds[2], "AT+FCLASS=?");
    EXPECT_EQ(cmds[4], c.voiceCommand);
  }
  // The same from the command line, over the configuration's type.
  Ran option = runOn(nullptr, "ModemType USR\n", "modem conexant\n" + kIdle, {"--modem-type", "auto"});
  EXPECT_EQ(option.exitCode, 0) << option.log;
  EXPECT_TRUE(has(option.log, std::string(kLabel) + "V253\r\n")) << option.log;
  // A modem that answers neither question is taken for the described Sportster.
  Ran silent = runOn(nullptr, "ModemType AUTO\n", "refuse AT#CLS=?\nrefuse AT+FCLASS=?\n" + kIdle);
  EXPECT_EQ(silent.exitCode, 0) << silent.log;
  EXPECT_TRUE(has(silent.log, std::string(kLabel) + "USR (не определен)\r\n")) << silent.log;

  // The described default on a V.253 modem: refused, with the hint once, exit 6.
  Ran usr = runOn(nullptr, "InitTry 2\n", "modem conexant\n" + kIdle);
  EXPECT_EQ(usr.exitCode, 6);
  EXPECT_EQ(count(usr.log, std::string(kVoice) + "ERROR\r\n"), 2) << usr.log;
  EXPECT_EQ(count(usr.log, "! Модем не знает команды AT#CLS=8; если это модем V.253, укажите ModemType V253 (или "
                           "AUTO)\r\n"),
            1)
      << usr.log;
  // With ModemType V253 a refused voice mode is no such case: no hint.
  Ran refused = runOn("usr-usb", "", "refuse AT+FCLASS=8\n" + kIdle);
  EXPECT_EQ(refused.exitCode, 6);
  EXPECT_FALSE(has(refused.log, "ModemType V253")) << refused.log;
}

// ModemCountry: sent after the first stage on a modem that lists it; one that does not, or
// refuses it, is said once and start-up goes on. Without the key nothing is sent (the
// families' start-up above holds no AT+GCI).
TEST(FamilyStartup, ModemCountryIsSetWhereTheModemListsIt) {
  const char* const kLabel = "Страна модема (ModemCountry)   ";
  for (const char* preset : {"v253", "conexant", "usr-usb"}) {
    SCOPED_TRACE(preset);
    Ran r = runOn(preset, "ModemCountry b8\n", kIdle);
    EXPECT_EQ(r.exitCode, 0) << r.log;
    std::vector<std::string> cmds = commands(r.transcript);
    ASSERT_GE(cmds.size(), 4u) << r.transcript;
    EXPECT_EQ(std::vector<std::string>(cmds.begin(), cmds.begin() + 4),
              (std::vector<std::string>{"ATZ", "AT+GCI=?", "AT+GCI=B8", "ATE0Q0"}));
    EXPECT_TRUE(has(r.transcript, "country B8\n")) << r.transcript;
    EXPECT_EQ(count(r.log, std::string(kLabel) + "B8\r\n"), 1) << r.log;
    EXPECT_FALSE(has(r.log, "! ")) << r.log;
    EXPECT_TRUE(has(r.log, std::string(kVoice) + "OK\r\n")) << r.log;
  }
  // The country is set once the dialect is known: after ModemType AUTO's questions.
  Ran automatic = runOn(nullptr, "ModemType AUTO\nModemCountry B8\n", "modem conexant\n" + kIdle);
  std::vector<std::string> cmds = commands(automatic.transcript);
  ASSERT_GE(cmds.size(), 5u) << automatic.transcript;
  EXPECT_EQ(cmds[3], "AT+GCI=?");
  EXPECT_LT(automatic.log.find("Тип модема (ModemType AUTO)"), automatic.log.find(kLabel)) << automatic.log;

  struct Case {
    const char* name;
    const char* preset;
    std::string scenario;
    std::string line;        // said once
    const char* lastSent;    // the last country command sent
  } cases[] = {
      {"not listed", "usr-usb", "modem gci-list 00,B4,B5\n",
       "! Модем не предлагает страны B8 (ModemCountry): страна не изменена\r\n", "AT+GCI=?"},
      {"refused", "conexant", "refuse AT+GCI=B8\n", "! Модем ответил ERROR на команду AT+GCI=B8\r\n", "AT+GCI=B8"},
      {"no country setting: the Sportster", "sportster", "",
       "! Модем не знает команды AT+GCI (ModemCountry B8): страна не изменена\r\n", "AT+GCI=?"},
      {"no answer", "v253", "ignore AT+GCI=?\n", "! Модем не ответил на команду AT+GCI=?\r\n", "AT+GCI=?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A call between: the later stages after it do not set the country again.
    Ran r = runOn(c.preset, "ModemCountry B8\nRings 1\nMode 0\n",
                  c.scenario + "start 2026-07-31 14:25:00\nend 20\nkey 18 ESC\ncall 3\n  rings 3\n  hangup 6\n");
    EXPECT_EQ(r.exitCode, 0) << r.log;
    EXPECT_EQ(count(r.log, c.line), 1) << r.log;
    EXPECT_FALSE(has(r.log, kLabel)) << r.log;
    EXPECT_FALSE(has(r.transcript, "country ")) << r.transcript;
    EXPECT_EQ(count(r.log, std::string(kVoice) + "OK\r\n"), 2) << r.log;
    std::vector<std::string> sent = commands(r.transcript);
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const std::string& k) { return k.starts_with("AT+GCI"); }),
              std::string(c.lastSent) == "AT+GCI=?" ? 1 : 2)
        << r.transcript;
  }
}

// The shipped demonstration's settings (ModemType not named) work on every simulated modem:
// --sim-modem makes Kestrun speak the preset's dialect.
TEST(FamilyStartup, TheDemoSettingsWorkOnEveryPreset) {
  const std::string demo = simrun::readFile(std::string(KESTRUN_SOURCE_DIR) + "/demo/KESTRUN.CFG");
  ASSERT_FALSE(demo.empty());
  ASSERT_FALSE(has(demo, "ModemType"));
  for (const char* preset : {"sportster", "real-sportster", "v253", "conexant", "usr-usb"}) {
    SCOPED_TRACE(preset);
    Ran r = runOn(preset, "Mode 0\n", kIdle);
    EXPECT_EQ(r.exitCode, 0) << r.log;
    EXPECT_TRUE(has(r.log, std::string(kVoice) + "OK\r\n")) << r.log;
  }
}

// An autodial call on a family: the modem says OK once the far end has answered, Kestrun
// takes it as the answer and plays the entry's sound; no dial tone in either spelling.
TEST(FamilyDialling, OkAfterTheDialIsTheAnswer) {
  const std::string sound = std::string(KESTRUN_SOURCE_DIR) + "/scenarios/hello.wav";
  for (const char* preset : {"conexant", "usr-usb"}) {
    SCOPED_TRACE(preset);
    Ran r = runOn(preset, "Mode 9\nDialListFile dial.lst\nCallCircle 1000\n",
                  "start 2026-07-31 11:00:00\nend 40\nkey 1 SPACE\nkey 35 ESC\n"
                  "dial 3456789 6 VCON\n  audio 0 end noise -40\n  hangup 25\n",
                  {}, {{"dial.lst", sound + " 3456789 P.02:00 Petr\n"}});
    ASSERT_EQ(r.exitCode, 0) << r.log;
    // Answered at 6 s, the ringback last heard 3 s after the dial: OK 5 s later (+VRA=50).
    EXPECT_TRUE(has(r.log, "* Вызов Petr (3456789)  OK (8 сек.)\r\n")) << r.log;
    EXPECT_TRUE(has(r.log, "* Проигрывание файла " + sound)) << r.log;
    EXPECT_TRUE(has(r.transcript, "voice transmission starts")) << r.transcript;
    EXPECT_FALSE(has(r.log, "Попытка дозвона не защитывается")) << r.log;
  }
  for (const char* preset : {"conexant", "usr-usb"}) {
    SCOPED_TRACE(std::string(preset) + ", no dial tone");
    Ran r = runOn(preset, "Mode 9\n", "start 2026-07-31 11:00:00\nend 20\nkey 1 d\ntype 1.5 5551234\nkey 3 ENTER\n"
                                      "key 15 ESC\ndial 5551234 2 NO DIAL TONE\n");
    ASSERT_EQ(r.exitCode, 0) << r.log;
    const char* word = std::string(preset) == "conexant" ? "NO DIALTONE" : "NO DIAL TONE";
    EXPECT_TRUE(has(r.log, std::string("+ Набор номера 5551234         ") + word + " (2 сек.)\r\n")) << r.log;
  }
}

// The speakerphone the modem offers; a modem with none says so once, and the line is hung up.
TEST(FamilySpeakerphone, TheModemsOwnOrNone) {
  struct Case {
    const char* name;
    const char* preset;
    std::string config, scenario;
    const char* on;  // "" for none
    const char* off;
    bool phone;      // the microphone and the speaker on the line
  } cases[] = {
      {"Conexant: +VSP", "conexant", "", "", "AT+VSP=1", "AT+VSP=0", true},
      {"USR: label 7", "usr-usb", "", "", "AT+VLS=7", "AT+VLS=0", true},
      {"a label joining microphone, speaker and line", "conexant", "",
       "modem vls 0\nmodem vls 1 T\nmodem vls 6 TMS\n", "AT+VLS=6", "AT+VLS=0", true},
      {"set by hand", "usr-usb", "SpeakerPhone AT+VLS=5\n", "", "AT+VLS=5", "AT+VLS=0", false},
      {"none", "usr-usb", "", "modem vls 0\nmodem vls 1 T\n", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two turns of the speakerphone (without one, S returns at once and ESC ends the run).
    const std::string keys = c.on[0] ? "key 1 S\nkey 3 ESC\nkey 5 S\nkey 7 ESC\nkey 15 ESC\n" : "key 1 S\nkey 5 S\nkey 15 ESC\n";
    Ran r = runOn(c.preset, c.config, c.scenario + "start 2026-07-31 14:25:00\nend 20\n" + keys);
    ASSERT_EQ(r.exitCode, 0) << r.log;
    const std::vector<std::string> cmds = commands(r.transcript);
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "ATH0"), 3) << r.transcript;  // each S, and the end
    if (c.on[0]) {
      EXPECT_EQ(std::count(cmds.begin(), cmds.end(), c.on), 2) << r.transcript;
      EXPECT_EQ(std::count(cmds.begin(), cmds.end(), c.off), 2) << r.transcript;
      EXPECT_EQ(count(r.log, "* SpeakerPhone mode"), 2) << r.log;
      EXPECT_EQ(has(r.transcript, "speakerphone on"), c.phone) << r.transcript;
    } else {
      EXPECT_EQ(count(r.log, "! Модем не предлагает громкой связи (AT+VLS=?, AT+VSP=?)\r\n"), 1) << r.log;
      EXPECT_EQ(count(r.log, "* SpeakerPhone mode"), 0) << r.log;
    }
  }
}

// The stop of a reception: DLE ! (StopSequence SINGLE) or DLE DLE DLE ! (TRIPLE); a modem that
// never closes its stream is got out of it by a DTR drop, and the next call is answered.
TEST(FamilyStop, TheStopSequenceAndTheWayOut) {
  struct Case {
    const char* name;
    std::string config, scenario;
    bool closed;  // the modem ended its stream
  } cases[] = {
      {"single DLE", "", "", true},
      {"triple DLE on a modem that needs it", "StopSequence TRIPLE\n", "modem stop-dle triple\n", true},
      {"single DLE on a modem that needs three", "", "modem stop-dle triple\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ran r = runOn("conexant", "Rings 1\nMode 4\nVoiceMaxTime 3\n" + c.config,
                  c.scenario + "start 2026-07-31 14:25:00\nend 60\nkey 55 ESC\n"
                               "call 2\n  rings 3\n  audio 0 end tone 1000 1000 -12\n  hangup 20\n"
                               "call 30\n  rings 3\n  audio 0 end tone 1000 1000 -12\n  hangup 20\n");
    ASSERT_EQ(r.exitCode, 0) << r.log;
    EXPECT_EQ(has(r.log, "! Модем бросил трубку\r\n"), !c.closed) << r.log;
    EXPECT_EQ(count(r.log, "* Запись голосовых данных"), 2) << r.log;  // the next call is taken
    if (!c.closed) {
      EXPECT_TRUE(has(r.transcript, "DTR dropped")) << r.transcript;
    }
  }
}

// 8-bit linear samples are unsigned (silence is 0x80) unless the format's name says signed: a
// silent caller recorded through each modem's 8-bit linear format is silence in the file, a
// caller's tone keeps its level.
TEST(FamilyVoice, EightBitLinearIsUnsigned) {
  struct Case {
    const char* preset;
    const char* config;  // the format, where the modem's best is another one
    const char* format;  // as the simulator's transcript names it
  } cases[] = {
      {"conexant", "", "1 UNSIGNED PCM"},
      {"usr-usb", "VoiceFormat 128\n", "128 8-BIT LINEAR"},
      {"v253", "VoiceFormat 130\n", "130 UNSIGNED PCM"},
  };
  // The data of Kestrun's 8-bit WAV file, as levels around 0 (-1..1).
  auto rms = [](const std::string& wav) {
    if (wav.size() < 44) return -1.0;
    const size_t size = static_cast<unsigned char>(wav[40]) | static_cast<unsigned char>(wav[41]) << 8 |
                        static_cast<unsigned char>(wav[42]) << 16;
    double sum = 0;
    for (size_t i = 44; i < 44 + size && i < wav.size(); ++i) {
      double x = (static_cast<unsigned char>(wav[i]) - 128) / 128.0;
      sum += x * x;
    }
    return size ? std::sqrt(sum / static_cast<double>(size)) : -1;
  };
  for (const Case& c : cases) {
    for (bool silent : {true, false}) {
      SCOPED_TRACE(std::string(c.preset) + (silent ? ", silent caller" : ", a tone at -6 dB"));
      Ran r = runOn(c.preset, std::string("Rings 1\nMode 4\nVoiceMaxTime 3\nSoundFileFormat WAV\n") + c.config,
                    std::string("start 2026-07-31 14:25:00\nend 30\ncall 2\n  rings 3\n") +
                        (silent ? "  audio 0 end silence\n" : "  audio 0 end tone 1000 1000 -12\n") + "  hangup 20\n");
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_TRUE(has(r.transcript, std::string("audio format ") + c.format + "\n")) << r.transcript;
      const double level = rms(r.file("07311425.WAV"));
      if (silent)
        EXPECT_LT(level, 0.01);
      else
        EXPECT_NEAR(level, 0.5 / std::sqrt(2.0), 0.02);  // two tones of -12 dB in phase: a sine of -6 dB
    }
  }
}

// A call with caller ID and the Russian AON reply, read from the PCM audio of each family:
// the Caller line holds the reading and the report beside it; the report goes into the
// journal with the call, and list entries written as a whole number match it.
TEST(FamilyCallerId, TheReportBesideTheAonReading) {
  const std::string call = "start 2026-07-31 16:10:00\nend 40\nkey 35 ESC\ncall 2\n  rings 6\n  number 1234567 1\n";
  struct Case {
    const char* name;
    std::string config, cid;  // the call's cid line ("" none)
    Files files;
    std::vector<std::string> lines;  // in the log
    bool answered;                   // not refused by the black list
    const char* cidNumber;           // in the journal
    const char* cidName;
  } cases[] = {
      {"number and name, AON read", "", "  cid 4951234567 IVANOV P\n", {},
       {"         Caller: 123-45-67 ID: 1 (NMBR 4951234567 NAME IVANOV P)\r\n"}, true, "4951234567", "IVANOV P"},
      {"no AON reply: the report stands for it", "", "  aon none\n  cid 4951234567 IVANOV P\n", {},
       {"         Caller: 123-45-67 ID: ? (NMBR 4951234567 NAME IVANOV P)\r\n"}, true, "4951234567", "IVANOV P"},
      {"withheld", "", "  aon none\n  cid P\n", {}, {"         Caller: --------- (NMBR P)\r\n"}, true, "P", ""},
      {"the phone list names a whole number", "PhoneListFile phones.lst\n", "  cid 4951234567\n",
       {{"phones.lst", "+7(495)123-45-67 Иванов Пётр\n"}},
       {"         Caller: 123-45-67 ID: 1 (NMBR 4951234567)\r\n", "# Звонит Иванов Пётр\r\n"}, true, "4951234567", ""},
      {"the black list refuses a whole number", "BlackListFile black.lst\n", "  cid 74951234567\n",
       {{"black.lst", "84951234567\n"}}, {"# Номер содержится в \"черном\" списке\r\n"}, false, "74951234567", ""},
      {"a whole number of another caller matches nothing", "BlackListFile black.lst\n", "  cid 4951234567\n",
       {{"black.lst", "4957654321\n"}}, {}, true, "4951234567", ""},
  };
  for (const char* preset : {"conexant", "usr-usb"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(preset) + ": " + c.name);
      Ran r = runOn(preset, "Rings 2\nMode 1\nJournal journal.db\n" + c.config, call + c.cid + "  hangup 20\n", {},
                    c.files);
      ASSERT_EQ(r.exitCode, 0) << r.log;
      for (const std::string& line : c.lines) EXPECT_TRUE(has(r.log, line)) << line << "\n" << r.log;
      EXPECT_EQ(has(r.log, "черном"), !c.answered) << r.log;
      Journal j;
      ASSERT_EQ(journalOpenReader(&j, (r.dir + "/journal.db").c_str()), JournalResult::Written);
      std::vector<CallRow> rows;
      ASSERT_EQ(journalListCalls(&j, CallQuery{}, &rows), JournalResult::Written);
      journalClose(&j);
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].cidNumber, c.cidNumber);
      EXPECT_EQ(rows[0].cidName, c.cidName);
      // The call record's form stays: the seven digits, none for a withheld number.
      EXPECT_EQ(rows[0].number, std::string(c.cidNumber) == "P" ? "" : "123-45-67");
    }
  }
}

// Rings 1: the answer waits for the report (it comes between the first and the second ring),
// CallerIdWait seconds at most; CallerIdWait 0 answers at once.
TEST(FamilyCallerId, RingsOneWaitsForTheReport) {
  struct Case {
    const char* name;
    std::string config, cid;
    double answeredFrom, answeredBy;  // s from the first ring
  } cases[] = {
      {"the report comes (half a ring gap after the ring)", "", "  cid 4951234567 IVANOV\n", 3.0, 3.1},
      {"no report: CallerIdWait, one ring gap", "", "", 5.0, 5.1},
      {"no report, CallerIdWait 2", "CallerIdWait 2\n", "", 2.0, 2.1},
      {"CallerIdWait 0", "CallerIdWait 0\n", "  cid 4951234567 IVANOV\n", 0.0, 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ran r = runOn("conexant", "Rings 1\nMode 0\n" + c.config,
                  "start 2026-07-31 16:10:00\nend 30\nkey 25 ESC\ncall 2\n  rings 6\n  ring-interval 6\n" + c.cid +
                      "  hangup 10\n");
    ASSERT_EQ(r.exitCode, 0) << r.log;
    double answered = -1;
    for (const std::string& l : simrun::lines(r.transcript))
      if (has(l, "call 1: answered")) answered = std::atof(l.c_str()) - 2;
    EXPECT_GE(answered, c.answeredFrom) << r.transcript;
    EXPECT_LT(answered, c.answeredBy) << r.transcript;
    EXPECT_EQ(count(r.log, "RING 1 of 1"), 1) << r.log;
  }
}

}  // namespace
