// kestrun --check-modem as a user runs it: against linesim's pseudo-terminal with every modem
// preset (and the lines it prints to paste then start Kestrun on that modem), against a
// pseudo-terminal where nothing answers, against a device Kestrun holds, against a modem
// that refuses some questions, and with the configuration it is given.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../support/hand_line.h"
#include "../support/processes.h"
#include "../support/run_sim.h"

using namespace kestrun;

namespace {

using Clock = std::chrono::steady_clock;

struct Folder {
  std::string dir;
  Folder() {
    char tmpl[] = "/tmp/kestrun-check-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~Folder() { std::system(("rm -rf '" + dir + "'").c_str()); }
};

struct Checked {
  int exitCode = -1;
  std::string out, err;
  double seconds = 0;
};

// kestrun --check-modem ARGS in dir; a pseudo-terminal modem the test plays is pumped meanwhile.
Checked check(const std::string& dir, std::vector<std::string> args, procs::PtyModem* modem = nullptr) {
  args.insert(args.begin(), "--check-modem");
  procs::Child child;
  const auto started = Clock::now();
  child.pid = procs::startKestrun(simrun::binaryDir(), dir, args);
  while (!child.poll() && Clock::now() - started < std::chrono::seconds(60)) {
    if (modem) modem->pump(20);
    else std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Checked c;
  c.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (child.exited && WIFEXITED(child.status)) c.exitCode = WEXITSTATUS(child.status);
  c.out = simrun::readFile(dir + "/stdout.txt");
  c.err = simrun::readFile(dir + "/stderr.txt");
  return c;
}

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// The lines the check printed to paste.
std::string pastedLines(const std::string& out) {
  const std::string head = "Строки для конфигурационного файла:\n";
  size_t at = out.find(head);
  if (at == std::string::npos) return "";
  at += head.size();
  return out.substr(at, out.find("\n\n", at) + 1 - at);
}

// The commands linesim's transcript saw, without their times.
std::vector<std::string> commandsSeen(const std::string& transcript) {
  std::vector<std::string> out;
  for (const std::string& l : simrun::lines(transcript))
    if (l.size() > 9 && l.compare(9, 8, "command ") == 0) out.push_back(l.substr(17));
  return out;
}

const char* kQuiet = "start 2026-07-31 12:00:00\n";

// Every simulated modem: what the check says of it, what it asked (nothing that changes a
// stored setting, the class given back), and the lines it prints start Kestrun on it.
TEST(ModemCheck, EveryPresetAndTheLinesItPrints) {
  const std::vector<std::string> sportster = {"ATI0", "ATI3", "ATI4", "AT#CLS=?", "AT+FCLASS=?", "AT+VSM=?",
                                              "AT+VLS=?", "AT+VCID=?", "AT+GCI?", "AT+GCI=?"};
  auto v253 = [](bool vsp) {
    std::vector<std::string> c = {"ATI0", "ATI3", "ATI4", "AT#CLS=?", "AT+FCLASS=?", "AT+FCLASS?", "AT+FCLASS=8",
                                  "AT+VSM=?", "AT+VLS=?"};
    if (vsp) c.push_back("AT+VSP=?");
    c.insert(c.end(), {"AT+VCID=?", "AT+FCLASS=0", "AT+GCI?", "AT+GCI=?"});
    return c;
  };
  struct Case {
    const char* preset;  // "" the described modem
    const char* dialect;
    const char* format;
    std::vector<std::string> asked;
    bool country;  // the lines hold ModemCountry B8
  } cases[] = {
      {"", "USR Sportster Voice", "GSM 06.10", sportster, false},
      {"real-sportster", "USR Sportster Voice", "GSM 06.10", sportster, false},
      {"v253", "V.253", "131 \"ULAW\" (mu-law)", v253(false), true},
      {"conexant", "V.253", "1 \"UNSIGNED PCM\" (8-bit unsigned linear)", v253(true), true},
      {"usr-usb", "V.253", "131 \"8-BIT ULAW\" (mu-law)", v253(false), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset[0] ? c.preset : "described");
    Folder f;
    simrun::writeFile(f.dir + "/quiet.scn", kQuiet);
    procs::LineSimProcess line;
    ASSERT_TRUE(line.start(simrun::binaryDir(), f.dir, "quiet.scn", c.preset));
    // No configuration: the device alone is enough.
    Checked r = check(f.dir, {"--port", line.pty, "-c", "none.cfg"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(has(r.out, "Проверка модема на " + line.pty + "\n")) << r.out;
    EXPECT_TRUE(has(r.out, std::string("Система команд                 ") + c.dialect + ":")) << r.out;
    EXPECT_TRUE(has(r.out, std::string("Формат звука                   ") + c.format)) << r.out;
    EXPECT_TRUE(has(r.out, "Итог                           Kestrun может работать с этим модемом\n")) << r.out;
    const std::string lines = pastedLines(r.out);
    const std::string type = std::string(c.dialect) == "V.253" ? "V253" : "USR";
    EXPECT_EQ(lines, "ModemType    " + type + "\nPortDevice   " + line.pty + "\n" +
                         (c.country ? "ModemCountry B8\n" : ""))
        << r.out;
    EXPECT_TRUE(has(r.out, "\nОтветы модема:\nATI0\n")) << r.out;

    // The lines as the configuration: Kestrun starts with them on this modem.
    simrun::writeFile(f.dir + "/KESTRUN.CFG", lines + "LogFile kestrun.log\nSounds 0\n");
    handline::HandLine run;
    run.dir = f.dir;
    run.kestrun.pid = procs::startKestrun(simrun::binaryDir(), f.dir);
    ASSERT_TRUE(run.waitIdle(1)) << run.log();
    EXPECT_EQ(has(run.log(), "Страна модема (ModemCountry)   B8"), c.country) << run.log();
    EXPECT_FALSE(has(run.log(), "! ")) << run.log();
    EXPECT_EQ(run.stop(), 0) << run.log();

    // What the check asked, before Kestrun's ATZ: the country was not set, nothing stored.
    line.stop();  // the transcript is complete once linesim has ended
    const std::string transcript = simrun::readFile(f.dir + "/transcript.txt");
    std::vector<std::string> seen = commandsSeen(transcript);
    seen.resize(std::find(seen.begin(), seen.end(), "ATZ") - seen.begin());
    EXPECT_EQ(seen, c.asked) << transcript;
    EXPECT_LT(transcript.find("command ATZ"), transcript.find("country ")) << transcript;
  }
}

// A device where nothing answers: exit 5, told within seconds, with the two questions asked.
TEST(ModemCheck, NothingAnswersEndsWithCode5Soon) {
  Folder f;
  procs::PtyModem modem;
  ASSERT_FALSE(modem.slave.empty());
  modem.silent = true;
  Checked r = check(f.dir, {"--port", modem.slave, "-c", "none.cfg"}, &modem);
  EXPECT_EQ(r.exitCode, 5) << r.out << r.err;
  EXPECT_LT(r.seconds, 6.0);
  EXPECT_EQ(modem.commands, (std::vector<std::string>{"ATI0", "AT"}));
  EXPECT_TRUE(has(r.out, "Итог                           модем не отвечает (ни на ATI0, ни на AT)\n")) << r.out;
  EXPECT_TRUE(has(r.out, "ATI0\n  (нет ответа)\nAT\n  (нет ответа)\n")) << r.out;
  EXPECT_FALSE(has(r.out, "Строки для конфигурационного файла")) << r.out;
  // A device that is not there at all answers nothing either: Kestrun's words, exit 5.
  Checked gone = check(f.dir, {"--port", "/dev/kestrun-no-such-modem", "-c", "none.cfg"});
  EXPECT_EQ(gone.exitCode, 5);
  EXPECT_TRUE(has(gone.err, "kestrun: Невозможно открыть порт /dev/kestrun-no-such-modem: ")) << gone.err;
}

// The device of a Kestrun at work: the check says so in Kestrun's words, ends with 7, and
// sends the modem nothing.
TEST(ModemCheck, ADeviceInUseEndsWithCode7) {
  if (access("/var/lock", W_OK) != 0 && access("/run/lock", W_OK) != 0)
    GTEST_SKIP() << "no lock directory this user may write: the device is not locked";
  char tmpl[] = "/tmp/kestrun-check-XXXXXX";
  handline::HandLine line;
  ASSERT_TRUE(line.startLine(mkdtemp(tmpl)));
  simrun::writeFile(line.dir + "/KESTRUN.CFG", line.configLines());
  ASSERT_TRUE(line.startKestrun()) << line.log();
  Checked r = check(line.dir, {"--port", line.sim.pty, "-c", "none.cfg"});
  EXPECT_EQ(r.exitCode, 7) << r.out << r.err;
  EXPECT_TRUE(has(r.err, "kestrun: Невозможно открыть порт " + line.sim.pty + ": locked by process " +
                             std::to_string(line.kestrun.pid)))
      << r.err;
  EXPECT_FALSE(has(r.out, "Ответы модема")) << r.out;
  EXPECT_EQ(line.stop(), 0) << line.log();
  line.sim.stop();
  const std::vector<std::string> seen = commandsSeen(simrun::readFile(line.dir + "/transcript.txt"));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "ATI0"), 0);
  std::system(("rm -rf '" + line.dir + "'").c_str());
}

// A modem that refuses some questions and leaves one unanswered: findings, and Kestrun can
// still work with it; one that refuses what Kestrun needs: exit 6 and why.
TEST(ModemCheck, AModemThatRefusesSomeQuestions) {
  struct Case {
    const char* name;
    const char* preset;
    const char* scenario;
    int exitCode;
    std::vector<std::string> said;
  } cases[] = {
      {"refused and unanswered", "conexant", "refuse ATI3\nrefuse AT+VLS=?\nignore AT+GCI=?\n", 0,
       {"Модем                          56000\n",
        "Громкая связь                  есть: AT+VSP=1 (в списке AT+VLS=? нет метки громкой связи)\n",
        "Страна                         B5 (США); списка стран нет (AT+GCI=?)\n", "AT+VLS=?\n  ERROR\n",
        "AT+GCI=?\n  (нет ответа)\n"}},
      {"no voice class", "sportster", "refuse AT#CLS=?\n", 6,
       {"Итог                           Kestrun не может работать с этим модемом: модем не предлагает голосового "
        "режима\n"}},
      {"the format list refused", "usr-usb", "refuse AT+VSM=?\n", 6,
       {"Формат звука                   нет: модем ответил ERROR на AT+VSM=?\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    simrun::writeFile(f.dir + "/modem.scn", std::string(kQuiet) + c.scenario);
    procs::LineSimProcess line;
    ASSERT_TRUE(line.start(simrun::binaryDir(), f.dir, "modem.scn", c.preset));
    Checked r = check(f.dir, {"--port", line.pty, "-c", "none.cfg"});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    for (const std::string& s : c.said) EXPECT_TRUE(has(r.out, s)) << s << "\n" << r.out;
    // Voice mode is left again before the country's questions.
    line.stop();
    if (std::string(c.preset) != "sportster") {
      const std::vector<std::string> seen = commandsSeen(simrun::readFile(f.dir + "/transcript.txt"));
      ASSERT_GE(seen.size(), 3u);
      EXPECT_EQ(seen[seen.size() - 3], "AT+FCLASS=0");
    }
  }
}

// The device from the configuration, which is read as Kestrun reads it: its keys count, and
// a configuration that cannot be used ends the check as it ends Kestrun.
TEST(ModemCheck, TheConfigurationItIsGiven) {
  Folder f;
  simrun::writeFile(f.dir + "/quiet.scn", kQuiet);
  procs::LineSimProcess line;
  ASSERT_TRUE(line.start(simrun::binaryDir(), f.dir, "quiet.scn", "usr-usb"));
  simrun::writeFile(f.dir + "/modem.cfg",
                    simrun::dosText("PortDevice " + line.pty + "\nModemType V253\nModemCountry B8\nVoiceFormat 128\n"));
  Checked r = check(f.dir, {"-c", "modem.cfg"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Конфигурационный файл          modem.cfg\n")) << r.out;
  EXPECT_TRUE(has(r.out, "ModemType                      V253, как в конфигурации\n")) << r.out;
  EXPECT_TRUE(has(r.out, "ModemCountry                   B8: при запуске Kestrun пошлет AT+GCI=B8\n")) << r.out;
  EXPECT_EQ(pastedLines(r.out),
            "ModemType    V253\nPortDevice   " + line.pty + "\nVoiceFormat  128\nModemCountry B8\n");

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  } cases[] = {
      {"no file and no device", {"-c", "none.cfg"}, 1, "kestrun: Невозможно открыть файл none.cfg\nkestrun: none.cfg: "},
      {"a bad value", {"-c", "bad.cfg", "--port", line.pty}, 4,
       "kestrun: Недопустимый аргумент в строке 1 конфигурационного файла.\nkestrun: bad.cfg:1: ModemCountry: "
       "\"Russia\" is not a country code (two hex digits, B8 for Russia)\n"},
  };
  simrun::writeFile(f.dir + "/bad.cfg", "ModemCountry Russia\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Checked bad = check(f.dir, c.args);
    EXPECT_EQ(bad.exitCode, c.exitCode);
    EXPECT_EQ(bad.err.substr(0, c.err.size()), c.err);
    EXPECT_FALSE(has(bad.out, "Проверка модема")) << bad.out;
  }
}

}  // namespace
