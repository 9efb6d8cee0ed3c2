// The modem check's judgement of the answers a modem gave: the findings, the lines to paste
// and the exit code, for each family as it answers (echo on, as after a reset) and for what
// a modem refuses, leaves unanswered or lists without what Kestrun needs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/modemcheck.h"
#include "core/text.h"

using namespace kestrun;

namespace {

// A modem's answers, question by question: the echo of the command, its lines, the word.
struct Answers {
  std::vector<CheckAnswer> asked;
  Answers& ok(const std::string& command, std::vector<std::string> lines = {}) {
    return add(command, ModemAnswer::Ok, lines, "OK");
  }
  Answers& error(const std::string& command) { return add(command, ModemAnswer::Error, {}, "ERROR"); }
  Answers& silent(const std::string& command) { return add(command, ModemAnswer::None, {}, ""); }
  Answers& add(const std::string& command, ModemAnswer answer, const std::vector<std::string>& lines,
               const std::string& word) {
    std::string text = command + "\r";
    for (const std::string& l : lines) text += "\r\n" + l;
    if (!word.empty()) text += "\r\n" + word + "\r\n";
    for (CheckAnswer& a : asked)
      if (a.command == command) {
        a = {command, answer, text};
        return *this;
      }
    asked.push_back({command, answer, text});
    return *this;
  }
};

Answers sportster() {
  Answers a;
  a.ok("ATI0", {"5601"}).ok("ATI3", {"USRobotics Sportster Voice 33600 Fax RS Rev. 2.0"}).ok("ATI4");
  a.ok("AT#CLS=?", {"0,1,2,8"}).ok("AT+FCLASS=?", {"0,1,2.0"});
  a.error("AT+VSM=?").error("AT+VLS=?").error("AT+VCID=?").error("AT+GCI?").error("AT+GCI=?");
  return a;
}

Answers conexant() {
  Answers a;
  a.ok("ATI0", {"56000"}).ok("ATI3", {"CX93001-EIS_V0.2002-V92"}).ok("ATI4");
  a.error("AT#CLS=?").ok("AT+FCLASS=?", {"0,1,1.0,8"}).ok("AT+FCLASS?", {"0"}).ok("AT+FCLASS=8");
  a.ok("AT+VSM=?", {"1,\"UNSIGNED PCM\",8,0,8000,0,0", "129,\"IMA ADPCM\",4,0,8000,0,0",
                    "130,\"UNSIGNED PCM\",8,0,8000,0,0"});
  a.ok("AT+VLS=?", {"0,\"\",00000000,00000000,00000000", "1,\"T\",00000000,00000000,00000000",
                    "5,\"ST\",00000000,00000000,00000000"});
  a.ok("AT+VSP=?", {"(0,1)"}).ok("AT+VCID=?", {"(0-2)"}).ok("AT+FCLASS=0");
  a.ok("AT+GCI?", {"+GCI: B5"}).ok("AT+GCI=?", {"+GCI: (00,B4,B5,B8)"});
  return a;
}

Answers usrUsb() {
  Answers a = conexant();
  a.ok("ATI3", {"USB 56K FAXMODEM"});
  a.ok("AT+VSM=?", {"128,\"8-BIT LINEAR\",8,0,(7200,8000,11025),(0),(0)",
                    "129,\"16-BIT LINEAR\",16,0,(7200,8000,11025),(0),(0)",
                    "131,\"8-BIT ULAW\",8,0,(7200,8000,11025),(0),(0)",
                    "133,\"G.729\",1,0,(7200,8000,11025),(0),(0)"});
  a.ok("AT+VLS=?", {"0,1,4,5,7"}).error("AT+VSP=?");
  return a;
}

Settings on(const char* device) {
  Settings s;
  s.PortDevice = device;
  return s;
}

// The findings as UTF-8, one string, for looking things up.
std::string findings(const CheckReport& r) {
  std::string out;
  for (const std::string& l : r.findings) out += cp866ToUtf8(l) + "\n";
  return out;
}
std::vector<std::string> pasted(const CheckReport& r) {
  std::vector<std::string> out;
  for (const std::string& l : r.config) out.push_back(cp866ToUtf8(l));
  return out;
}
bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

TEST(ModemCheck, EachFamilyAsItAnswers) {
  struct Case {
    const char* name;
    Answers answers;
    Settings settings;
    std::vector<std::string> said;  // lines of the findings, in full
    std::vector<std::string> lines;  // to paste
  } cases[] = {
      {"Sportster", sportster(), Settings{},
       {"Модем                          USRobotics Sportster Voice 33600 Fax RS Rev. 2.0",
        "Система команд                 USR Sportster Voice: AT#CLS=? называет голосовой класс 8",
        "ModemType                      USR, как в конфигурации",
        "Формат звука                   GSM 06.10, формат Sportster Voice",
        "Громкая связь                  есть: AT#VLS=6A, громкая связь Sportster",
        "Страна                         модем не знает AT+GCI: страну в нем не выбрать",
        "Итог                           Kestrun может работать с этим модемом"},
       {"ModemType    USR", "PortDevice   /dev/ttyS0"}},
      {"Conexant", conexant(), on("/dev/ttyACM0"),
       {"Модем                          CX93001-EIS_V0.2002-V92",
        "Система команд                 V.253: AT+FCLASS=? называет голосовой класс 8",
        "ModemType                      в конфигурации USR: нужен V253",
        "Формат звука                   1 \"UNSIGNED PCM\" (8-bit unsigned linear): лучший из форматов 8000 Гц для "
        "этой линии",
        "Громкая связь                  есть: AT+VSP=1 (в списке AT+VLS=? нет метки громкой связи)",
        "Определитель номера            есть: Kestrun включает его командой AT+VCID=1",
        "Страна                         B5 (США); Россия (B8) в списке AT+GCI=? есть",
        "ModemCountry                   не задан: страна модема остается B5; для российской линии нужен "
        "ModemCountry B8 (он в строках ниже)"},
       {"ModemType    V253", "PortDevice   /dev/ttyACM0", "ModemCountry B8"}},
      {"USR 56K USB", usrUsb(), on("/dev/ttyACM0"),
       {"Формат звука                   131 \"8-BIT ULAW\" (mu-law): лучший из форматов 8000 Гц для этой линии",
        "Громкая связь                  есть: AT+VLS=7 (метка 7 в списке AT+VLS=?)"},
       {"ModemType    V253", "PortDevice   /dev/ttyACM0", "ModemCountry B8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckReport r = judgeModem(c.answers.asked, c.settings);
    EXPECT_EQ(r.exitCode, 0);
    const std::string text = findings(r);
    for (const std::string& line : c.said) EXPECT_TRUE(has(text, line + "\n")) << line << "\n" << text;
    EXPECT_EQ(pasted(r), c.lines) << text;
  }
}

// What the settings already say is weighed: the modem type, VoiceFormat, ModemCountry, the
// line's speed, a device the file cannot name.
TEST(ModemCheck, WhatTheConfigurationAlreadySays) {
  struct Case {
    const char* name;
    Answers answers;
    std::string settings;  // lines of a configuration
    std::vector<std::string> said;
    std::vector<std::string> lines;
  } cases[] = {
      {"the type as configured", conexant(), "ModemType V253\nPortDevice /dev/ttyACM0\nModemCountry B8\n",
       {"ModemType                      V253, как в конфигурации",
        "ModemCountry                   B8: при запуске Kestrun пошлет AT+GCI=B8"},
       {"ModemType    V253", "PortDevice   /dev/ttyACM0", "ModemCountry B8"}},
      {"AUTO", sportster(), "ModemType AUTO\n", {"ModemType                      AUTO в конфигурации: Kestrun выберет USR сам"},
       {"ModemType    USR", "PortDevice   /dev/ttyS0"}},
      {"another country the modem lists is kept", conexant(), "PortDevice /dev/m\nModemCountry b4\n",
       {"ModemCountry                   B4: при запуске Kestrun пошлет AT+GCI=B4"},
       {"ModemType    V253", "PortDevice   /dev/m", "ModemCountry B4"}},
      {"a country the modem does not list", Answers(conexant()).ok("AT+GCI=?", {"+GCI: (00,B5)"}),
       "PortDevice /dev/m\nModemCountry B8\n",
       {"Страна                         B5 (США); России (B8) в списке AT+GCI=? нет",
        "ModemCountry                   B8: модем не предлагает B8; Kestrun скажет об этом при запуске и оставит "
        "страну как есть"},
       {"ModemType    V253", "PortDevice   /dev/m"}},
      {"already on Russia", Answers(conexant()).ok("AT+GCI?", {"+GCI: B8"}), "PortDevice /dev/m\n",
       {"Страна                         B8 (Россия); Россия (B8) в списке AT+GCI=? есть",
        "ModemCountry                   не задан: модем и так на B8 (Россия)"},
       {"ModemType    V253", "PortDevice   /dev/m", "ModemCountry B8"}},
      {"a country key on a modem without AT+GCI", sportster(), "ModemCountry B8\n",
       {"ModemCountry                   B8: модем не знает AT+GCI; Kestrun скажет об этом при запуске и продолжит"},
       {"ModemType    USR", "PortDevice   /dev/ttyS0"}},
      {"VoiceFormat the modem lists", usrUsb(), "PortDevice /dev/m\nVoiceFormat 128\n",
       {"Формат звука                   128 \"8-BIT LINEAR\" (8-bit unsigned linear): как указано в VoiceFormat"},
       {"ModemType    V253", "PortDevice   /dev/m", "VoiceFormat  128", "ModemCountry B8"}},
      {"VoiceFormat Kestrun cannot read", usrUsb(), "PortDevice /dev/m\nVoiceFormat 133\n",
       {"Формат звука                   VoiceFormat 133: Kestrun не понимает его отсчетов",
        "                               без VoiceFormat: 131 \"8-BIT ULAW\" (mu-law): лучший из форматов 8000 Гц "
        "для этой линии"},
       {"ModemType    V253", "PortDevice   /dev/m",
        "; VoiceFormat 133: уберите эту строку из файла, модем не предлагает этого формата", "ModemCountry B8"}},
      {"16-bit linear on a fast line", usrUsb(), "PortDevice /dev/m\nBaud 460800\n",
       {"Формат звука                   129 \"16-BIT LINEAR\" (16-bit signed linear): линия (Baud 460800) несет "
        "16-битные отсчеты"},
       {"ModemType    V253", "PortDevice   /dev/m", "ModemCountry B8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    std::string text = c.settings;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      ASSERT_EQ(parseConfigLine(&s, text.substr(at, end - at).c_str(), 1), ConfigStatus::Read);
    CheckReport r = judgeModem(c.answers.asked, s);
    EXPECT_EQ(r.exitCode, 0);
    const std::string said = findings(r);
    for (const std::string& line : c.said) EXPECT_TRUE(has(said, line + "\n")) << line << "\n" << said;
    EXPECT_EQ(pasted(r), c.lines) << said;
  }
  // A device the file cannot name: said instead of a line that would not read back.
  EXPECT_EQ(pasted(judgeModem(sportster().asked, on("/dev/my modem"))),
            (std::vector<std::string>{"ModemType    USR",
                                      "; в имени устройства /dev/my modem есть пробел или ';', файлу его не "
                                      "записать: --port"}));
}

// A modem Kestrun cannot work with says why, and gets no lines to paste; one that answers
// nothing at all is told apart.
TEST(ModemCheck, WhyKestrunCannotWorkWithIt) {
  struct Case {
    const char* name;
    Answers answers;
    int exitCode;
    std::vector<std::string> said;
  } cases[] = {
      {"nothing answers", Answers().silent("ATI0").silent("AT"), 5,
       {"Итог                           модем не отвечает (ни на ATI0, ни на AT)"}},
      {"no voice class", Answers(sportster()).ok("AT#CLS=?", {"0,1,2"}), 6,
       {"Система команд                 не найдена: ни AT#CLS=?, ни AT+FCLASS=? не называют голосового класса 8",
        "Итог                           Kestrun не может работать с этим модемом: модем не предлагает голосового "
        "режима"}},
      {"the classes refused", Answers().ok("ATI0").error("AT#CLS=?").error("AT+FCLASS=?"), 6,
       {"Итог                           Kestrun не может работать с этим модемом: модем не предлагает голосового "
        "режима"}},
      {"voice mode refused", Answers(conexant()).error("AT+FCLASS=8"), 6,
       {"Итог                           Kestrun не может работать с этим модемом: модем не принял AT+FCLASS=8 "
        "(голосовой режим)"}},
      {"the format list refused", Answers(conexant()).error("AT+VSM=?"), 6,
       {"Формат звука                   нет: модем ответил ERROR на AT+VSM=?",
        "Итог                           Kestrun не может работать с этим модемом: нет формата звука, который "
        "понимает Kestrun"}},
      {"the format list unanswered", Answers(conexant()).silent("AT+VSM=?"), 6,
       {"Формат звука                   не известен: модем не ответил на AT+VSM=?"}},
      {"only ADPCM", Answers(conexant()).ok("AT+VSM=?", {"129,\"IMA ADPCM\",4,0,8000,0,0"}), 6,
       {"Формат звука                   нет: модем не предлагает формата звука 8000 Гц, который понимает Kestrun "
        "(1 в списке)"}},
      {"a list Kestrun cannot read", Answers(conexant()).ok("AT+VSM=?", {"PCM at 8 kHz"}), 6,
       {"Формат звука                   нет: Kestrun не понял ответа на AT+VSM=? (ни одной строки формата)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckReport r = judgeModem(c.answers.asked, on("/dev/ttyACM0"));
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_TRUE(r.config.empty());
    const std::string said = findings(r);
    for (const std::string& line : c.said) EXPECT_TRUE(has(said, line + "\n")) << line << "\n" << said;
  }
}

// What a modem leaves out or refuses beside what Kestrun needs is a finding, not a failure.
TEST(ModemCheck, RefusedAndUnansweredQuestionsAreFindings) {
  Answers a = conexant();
  a.error("ATI3").silent("AT+VLS=?").error("AT+VSP=?").silent("AT+VCID=?").silent("AT+GCI=?");
  CheckReport r = judgeModem(a.asked, on("/dev/ttyACM0"));
  EXPECT_EQ(r.exitCode, 0);
  const std::string said = findings(r);
  for (const char* line :
       {"Модем                          56000", "Громкая связь                  не известна: модем не ответил на AT+VLS=?",
        "Определитель номера            не известен: модем не ответил на AT+VCID=?",
        "Страна                         B5 (США); списка стран нет (AT+GCI=?)",
        "ModemCountry                   не задан: страна модема остается B5"})
    EXPECT_TRUE(has(said, std::string(line) + "\n")) << line << "\n" << said;
  // No list, no country line to paste.
  EXPECT_EQ(pasted(r), (std::vector<std::string>{"ModemType    V253", "PortDevice   /dev/ttyACM0"}));

  Answers none = usrUsb();
  none.ok("AT+VLS=?", {"0,1"}).error("AT+VSP=?").ok("AT+VCID=?", {"(0)"}).error("AT+GCI?").error("AT+GCI=?");
  const std::string noneSaid = findings(judgeModem(none.asked, on("/dev/ttyACM0")));
  for (const char* line : {"Громкая связь                  нет: ни метки громкой связи в AT+VLS=?, ни AT+VSP=1",
                           "Определитель номера            нет: AT+VCID=? не предлагает 1",
                           "Страна                         модем не знает AT+GCI: страну в нем не выбрать"})
    EXPECT_TRUE(has(noneSaid, std::string(line) + "\n")) << line << "\n" << noneSaid;
}

// The answers as they came, for a bug report: each command, its lines without the echo, what
// is no printable ASCII shown as hex, and silence said.
TEST(ModemCheck, TheRawAnswers) {
  Answers a;
  a.ok("ATI0", {"56000"});
  a.asked.push_back({"ATI3", ModemAnswer::None, "ATI3\r\r\nCX\x07\xFF\r\n"});
  a.silent("AT+GCI?");
  CheckReport r = judgeModem(a.asked, on("/dev/m"));
  const std::string text = cp866ToUtf8(checkReportText(r, a.asked));
  EXPECT_TRUE(has(text, "\nОтветы модема:\nATI0\n  56000\n  OK\nATI3\n  CX\\x07\\xFF\n  (нет ни OK, ни ERROR)\n"
                        "AT+GCI?\n  (нет ответа)\n"))
      << text;
  EXPECT_FALSE(has(text, "Строки для конфигурационного файла")) << text;
}

}  // namespace
