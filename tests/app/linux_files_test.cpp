// The program as a Linux user meets it, on the simulated line: a configuration and lists
// in UTF-8 with LF line ends, the log and call record in UTF-8 with Charset UTF-8, the
// described CP866 files unchanged, configuration errors that say what to mend, options
// that are never taken for files, and capture files that never overwrite Kestrun's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../support/run_sim.h"

using namespace kestrun;

namespace {

using simrun::lines;

// A caller of the phone list rings twice, hears the greeting, leaves a message; ESC at 40 s.
const char* const kCall =
    "start 2026-07-31 14:25:00\n"
    "end 45\n"
    "key 40 ESC\n"
    "call 2\n"
    "  rings 4\n"
    "  number 1234567 1\n"
    "  audio 4 12 tone 300 700 -22\n"
    "  hangup 13\n";

const char* const kSettings =
    "LogFile kestrun.log\n"
    "AONShortLog calls.log\n"
    "Rings 2\n"
    "Mode 15\n"
    "AnswerFile greeting.wav\n"
    "VoiceInbound messages\n"
    "VoiceMaxTime 5\n"
    "RingbackTime 2\n"
    "PhoneListFile phones.lst\n"
    "BlackListFile black.lst\n";

// The run's folder with a real greeting and a messages folder, then the call.
simrun::Result callIn(const std::string& config, const std::vector<std::pair<std::string, std::string>>& files,
                      bool asWritten) {
  char tmpl[] = "/tmp/kestrun-linuxfiles-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  auto form = [asWritten](const std::string& t) { return asWritten ? t : simrun::dosText(t); };
  simrun::writeFile(dir + "/KESTRUN.CFG", form(config));
  for (const auto& [name, text] : files) simrun::writeFile(dir + "/" + name, form(text));
  simrun::writeFile(dir + "/scenario.scn", kCall);
  std::string cmd = "cd '" + dir + "' && mkdir messages && cp '" + KESTRUN_SOURCE_DIR +
                    "/demo/greeting.wav' . && '" + simrun::binaryDir() +
                    "/kestrun' --sim scenario.scn --sim-out . -c KESTRUN.CFG > stdout.txt 2> stderr.txt";
  int status = std::system(cmd.c_str());
  simrun::Result res;
  res.dir = dir;
  res.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  res.out = simrun::readFile(dir + "/stdout.txt");
  res.err = simrun::readFile(dir + "/stderr.txt");
  res.logCp866 = simrun::readFile(dir + "/kestrun.log");
  res.transcript = simrun::readFile(dir + "/transcript.txt");
  return res;
}

// The log without its times and the header's date: what two runs must have alike.
std::string timeless(const std::string& log) {
  std::string out;
  for (const std::string& l : lines(log)) out += (l.size() > 9 && l[2] == ':' && l[5] == ':' ? l.substr(9) : l) + "\n";
  return out;
}

TEST(LinuxFiles, Utf8FilesWithLfLineEndsRunAWholeCall) {
  // The configuration as an editor on Linux leaves it: UTF-8, LF, a mark, trailing blanks.
  std::string config = std::string("\xEF\xBB\xBF; Настройки Kestrun\nCharset UTF-8   \n") + kSettings;
  simrun::Result r = callIn(config,
                            {{"phones.lst", "; Телефоны\n123-45-67/1   Иван Петров  \n"},
                             {"black.lst", "; Чёрный список\n555-55-55/?\n"}},
                            true);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // The name on the console, in the UTF-8 log and in the UTF-8 call record, with LF alone.
  EXPECT_NE(r.out.find("# Звонит Иван Петров\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.logCp866.find('\r'), std::string::npos);
  EXPECT_EQ(kestrun::detectTextForm(r.logCp866).encoding, kestrun::TextEncoding::Utf8);
  EXPECT_EQ(r.logCp866.rfind("\n────────[", 0), 0u) << r.logCp866;
  EXPECT_NE(r.logCp866.find(" # Звонит Иван Петров\n"), std::string::npos) << r.logCp866;
  EXPECT_EQ(simrun::readFile(r.dir + "/calls.log"), "31/07/26 14:25:09 Caller: 123-45-67 ID: 1 Иван Петров\n");
  // The files the configuration names are the ones it wrote, without a line end in them.
  EXPECT_NE(r.transcript.find("played"), std::string::npos);
  struct stat st;
  EXPECT_EQ(stat((r.dir + "/messages/07311425.GSM").c_str(), &st), 0);
  EXPECT_GT(st.st_size, 33 * 50);

  // The same settings in the described form (CP866, CR LF, no Charset) give the same log,
  // in CP866 with CR LF, and the same call record.
  simrun::Result dos = callIn(kSettings,
                              {{"phones.lst", "; Телефоны\n123-45-67/1   Иван Петров\n"},
                               {"black.lst", "; Чёрный список\n555-55-55/?\n"}},
                              false);
  ASSERT_EQ(dos.exitCode, 0) << dos.out;
  EXPECT_EQ(simrun::readFile(dos.dir + "/calls.log"),
            kestrun::utf8ToCp866("31/07/26 14:25:09 Caller: 123-45-67 ID: 1 Иван Петров\r\n"));
  EXPECT_NE(dos.logCp866.find(kestrun::utf8ToCp866(" # Звонит Иван Петров\r\n")), std::string::npos);
  std::string dosLog = kestrun::cp866ToUtf8(dos.logCp866);
  std::string dosLf;
  for (char c : dosLog)
    if (c != '\r') dosLf += c;
  EXPECT_EQ(timeless(dosLf), timeless(r.logCp866));
  EXPECT_EQ(simrun::readFile(dos.dir + "/messages/07311425.GSM").size(), static_cast<size_t>(st.st_size));
}

// Names in a UTF-8 configuration name the files as the system spells them, and stand
// right on the console and in the UTF-8 log.
TEST(LinuxFiles, Utf8FileNamesNameTheFilesAndShowRight) {
  char tmpl[] = "/tmp/kestrun-linuxnames-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  simrun::writeFile(dir + "/KESTRUN.CFG",
                    "Charset UTF-8\nLogFile журнал.log\nRings 2\nMode 14\nAnswerFile привет.wav\n"
                    "VoiceInbound Сообщения\nVoiceMaxTime 3\nRingbackTime 1\n");
  simrun::writeFile(dir + "/scenario.scn", kCall);
  std::string cmd = "cd '" + dir + "' && mkdir Сообщения && cp '" + KESTRUN_SOURCE_DIR +
                    "/demo/greeting.wav' привет.wav && '" + simrun::binaryDir() +
                    "/kestrun' --sim scenario.scn --sim-out . -c KESTRUN.CFG > stdout.txt 2> stderr.txt";
  int status = std::system(cmd.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string out = simrun::readFile(dir + "/stdout.txt");
  std::string log = simrun::readFile(dir + "/журнал.log");
  EXPECT_NE(out.find("* Проигрывание файла привет.wav     CONNECT\n"), std::string::npos) << out;
  EXPECT_NE(log.find("* Проигрывание файла привет.wav     CONNECT\n"), std::string::npos) << log;
  struct stat st;
  EXPECT_EQ(stat((dir + "/Сообщения/07311425.GSM").c_str(), &st), 0) << out;
  std::system(("rm -rf '" + dir + "'").c_str());
}

simrun::Run runWith(const std::string& config, std::vector<std::string> args, bool configArgument = true) {
  simrun::Run r;
  r.scenario = "key 1 ESC\nend 10\n";
  r.config = config;
  r.args = std::move(args);
  r.configArgument = configArgument;
  return r;
}

TEST(LinuxFiles, AConfigurationErrorSaysWhatToMendOnTheConsoleAndStandardError) {
  struct Case {
    std::string config;
    int code;
    std::string message, detail;
  };
  // The line counts LogFile (line 1) and the lines the modem's dialect puts first.
  auto line = [](int n) { return std::to_string(n + dialects::current().configLines); };
  const std::vector<Case> cases = {
      {"Mode 9\nCharset UTF-8\nRings abc\n", 4,
       "! Недопустимый аргумент в строке " + line(4) + " конфигурационного файла.",
       "KESTRUN.CFG:" + line(4) + ": Rings: \"abc\" is not a number (0..255)"},
      {"Rigns 2\n", 2, "! Ошибка в строке " + line(2) + " конфигурационного файла.",
       "KESTRUN.CFG:" + line(2) + ": \"Rigns\" is no key of the configuration (see kestrun.cfg(5))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    simrun::Result r = simrun::run(runWith(c.config, {}));
    EXPECT_EQ(r.exitCode, c.code);
    EXPECT_NE(r.out.find(c.message + "\n" + c.detail + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "kestrun: " + c.message.substr(2) + "\nkestrun: " + c.detail + "\n");
    EXPECT_EQ(r.logCp866, "");
  }
  // A UTF-8 file's name and value stand right on standard error and on the console.
  simrun::Run utf8 = runWith("", {"-c", "настройки.cfg"}, false);
  utf8.before = "printf 'LogFile k.log\\nRings два\\n' > настройки.cfg";
  simrun::Result named = simrun::run(utf8);
  EXPECT_EQ(named.exitCode, 4);
  EXPECT_NE(named.err.find("kestrun: настройки.cfg:2: Rings: \"два\" is not a number (0..255)\n"),
            std::string::npos) << named.err;
  EXPECT_NE(named.out.find("настройки.cfg:2: Rings: \"два\" is not a number (0..255)\n"), std::string::npos)
      << named.out;
  simrun::Result gone = simrun::run(runWith("", {"-c", "нет.cfg"}, false));
  EXPECT_EQ(gone.exitCode, 1);
  EXPECT_NE(gone.err.find("kestrun: Невозможно открыть файл нет.cfg\n"), std::string::npos) << gone.err;

  simrun::Run missing = runWith("", {"-c", "nothere.cfg"}, false);
  simrun::Result r = simrun::run(missing);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("! Невозможно открыть файл nothere.cfg\nnothere.cfg: No such file or directory\n"),
            std::string::npos) << r.out;
}

// A /c: path of more than 1024 characters is used whole, for the file and in the message.
TEST(LinuxFiles, AConfigurationPathOfAnyLength) {
  simrun::Run run = runWith("", {}, false);
  std::string deep = ".";
  while (deep.size() < 1100) deep += "/" + std::string(120, 'd');
  run.before = "mkdir -p " + deep + " && printf '" + dialects::current().config + "LogFile k.log\\nRings 5\\n' > " +
               deep + "/k.cfg";
  run.logName = "k.log";
  run.args = {"/c:" + deep + "/k.cfg"};
  simrun::Result r = simrun::run(run);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.log.find("Выход из программы с кодом     0"), std::string::npos) << r.log;
  run.args = {"/c:" + deep + "/missing.cfg"};
  simrun::Result missing = simrun::run(run);
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("kestrun: Невозможно открыть файл " + deep + "/missing.cfg\n"), std::string::npos)
      << missing.err;
}

TEST(LinuxFiles, NamedOptionsAndAnUnknownOne) {
  // -c names the configuration; the LF file is read as it is written.
  simrun::Run named = runWith("LogFile other.log\nRings 3\n", {"-c", "KESTRUN.CFG"}, false);
  named.asWritten = true;
  named.logName = "other.log";
  simrun::Result r = simrun::run(named);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.log.find("Выход из программы с кодом     0\r\n"), std::string::npos) << r.log;

  // An unknown option: the usage and code 2, no run and no file of that name.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"-x"}, {"--capture"}, {"-c"}}) {
    simrun::Result bad = simrun::run(runWith("", args));
    EXPECT_EQ(bad.exitCode, 2) << args[0];
    EXPECT_NE(bad.err.find("kestrun: "), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("Usage: kestrun"), std::string::npos) << bad.err;
    EXPECT_EQ(bad.out, "");
    struct stat st;
    EXPECT_NE(stat((bad.dir + "/" + args[0]).c_str(), &st), 0) << "a file was made for " << args[0];
  }
}

// A capture path that is one of Kestrun's files, or no plain file, is refused with the
// reason and the run goes on without a capture; the file stays as it was.
TEST(LinuxFiles, ACaptureFileNeverOverwritesKestrunsOwnFiles) {
  const std::string config =
      "AONShortLog calls.log\nPhoneListFile phones.lst\nAnswerFile greeting.wav\nDialListFile dial.lst\n"
      "VoiceInbound msgs\n";
  struct Case {
    std::string capture;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"KESTRUN.CFG", "это конфигурационный файл"},
      {"./phones.lst", "это файл списка"},
      {"dial.lst", "это файл списка"},
      {"greeting.wav", "это звуковой файл Kestrun"},
      {"promo.wav", "это звуковой файл Kestrun"},  // named by the autodial list
      {"kestrun.log", "это журнал Kestrun"},
      {"calls.log", "это журнал Kestrun"},
      {"msgs/07311425.GSM", "это записанное сообщение"},
      {"msgs", "это не обычный файл"},
      {"link.bin", "это не обычный файл"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capture);
    simrun::Run run = runWith(config, {c.capture});
    run.files = {{"phones.lst", "12345671 A\n"}, {"greeting.wav", "RIFF"}, {"promo.wav", "RIFF"},
                 {"dial.lst", "promo.wav 123 08:00\n"}, {"calls.log", "a call\n"}, {"target.bin", "kept\n"}};
    run.before = "mkdir msgs && echo message > msgs/07311425.GSM && ln -s target.bin link.bin && "
                 "cp -r . ../$(basename $PWD).before";
    simrun::Result r = simrun::run(run);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("! Нельзя писать прием АОН в " + c.capture + ": " + c.reason + "\n"),
              std::string::npos) << r.out;
    std::string saved = r.dir + ".before/";
    if (c.capture == "kestrun.log") {
      EXPECT_EQ(r.logCp866.compare(0, 3, "\r\n\xC4"), 0) << "the log is a log";
    } else if (c.capture != "msgs") {
      EXPECT_EQ(r.file(c.capture), simrun::readFile(saved + c.capture));
    }
    EXPECT_EQ(r.file("target.bin"), "kept\r\n");
    EXPECT_EQ(r.file("msgs/07311425.GSM"), "message\n");
    std::system(("rm -rf '" + r.dir + ".before'").c_str());
  }
}

// A new name, and a file of the user's own, are written; of two DOS arguments the first
// that may be written is taken.
TEST(LinuxFiles, ACaptureFileOfTheUsersOwnIsTaken) {
  simrun::Run run;
  run.scenario = "call 1\n  rings 2\n  number 1234567 1\n  hangup 5\nkey 8 ESC\nend 12\n";
  run.config = "Rings 1\nMode 1\n";
  run.configArgument = false;
  run.files = {{"old.bin", "old contents"}};
  run.args = {"-c", "KESTRUN.CFG", "KESTRUN.CFG", "old.bin"};
  simrun::Result r = simrun::run(run);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("! Нельзя писать прием АОН в KESTRUN.CFG: это конфигурационный файл\n"),
            std::string::npos) << r.out;
  EXPECT_NE(r.file("KESTRUN.CFG").find("Rings 1"), std::string::npos);
  EXPECT_GT(r.file("old.bin").size(), 33u * 10) << "the reception was captured into the second name";

  run.args = {"-c", "KESTRUN.CFG", "--capture", "new.gsm"};
  run.files.clear();
  simrun::Result fresh = simrun::run(run);
  EXPECT_EQ(fresh.exitCode, 0);
  EXPECT_EQ(fresh.out.find("Нельзя писать"), std::string::npos) << fresh.out;
  EXPECT_GT(fresh.file("new.gsm").size(), 33u * 10);
}

}  // namespace
