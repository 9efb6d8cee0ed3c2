// The modem's device that will not open, as start-up meets it: in use by another program
// (its own exit code, 7), or closed to this user (the hint about the dialout group); the
// reason is on the console, in the log and, with no terminal, on standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "app/startup.h"
#include "core/screen.h"
#include "platform/simulated.h"
#include "platform/platform.h"
#include "support/run_sim.h"

using namespace kestrun;

namespace {

const PlatformBackend* simTable = nullptr;
int openResult = 0;
std::string openReason;
std::string openedDevice;
std::string deviceUser, deviceGroup;  // who owns the device ("" the backend cannot say)

// The exit code stays -1 when the temporary folder cannot be entered and nothing was run.
struct Outcome {
  int exitCode = -1;
  std::string console, log, err, transcript;
};

std::string console;
void captureLine(const ScreenCell* row) { console += cellsToUtf8(row, kScreenCols, true) + "\n"; }

Outcome start(const std::string& configText, const std::string& port) {
  Outcome out;
  char tmpl[] = "/tmp/kestrun-port-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  simrun::writeFile(dir + "/KESTRUN.CFG", configText);
  simrun::writeFile(dir + "/s.scn", "key 1 ESC\nend 10\n");
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd) || chdir(dir.c_str()) != 0) return out;
  std::string error;
  simTable = simBackend("s.scn", &error);
  EXPECT_NE(simTable, nullptr) << error;
  static PlatformBackend spy;
  spy = *simTable;
  spy.serialOpen = [](const char* device, int32_t baud, const SerialSink* deliver,
                      std::string* reason) {
    openedDevice = device;
    if (openResult == 0) return simTable->serialOpen(device, baud, deliver, reason);
    *reason = openReason;
    return openResult;
  };
  spy.fileOwner = [](const char*, std::string* user, std::string* group) {
    *user = deviceUser;
    *group = deviceGroup;
    return !deviceUser.empty();
  };
  platform = &spy;
  console.clear();
  setLineEndHook(captureLine);
  simSetOutputDir(".");
  // Standard error into a file for the run.
  fflush(stderr);
  int saved = dup(2);
  int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(err, 2);
  close(err);
  CommandLine line;
  line.configNamed = true;
  line.config = "KESTRUN.CFG";
  line.port = port;
  out.exitCode = runKestrun(line);
  presentScreen();
  simFinish();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  setLineEndHook(nullptr);
  out.console = console;
  out.log = kestrun::cp866ToUtf8(simrun::readFile("kestrun.log"));
  out.err = simrun::readFile("stderr.txt");
  out.transcript = simrun::readFile("transcript.txt");
  if (chdir(cwd) != 0) ADD_FAILURE() << "cannot return to " << cwd;
  std::system(("rm -rf '" + dir + "'").c_str());
  return out;
}

TEST(Port, ADeviceInUseEndsWithItsOwnCode) {
  openResult = kSerialInUse;
  openReason = "locked by process 4242 (/run/lock/LCK..ttyUSB0)";
  // The configuration and the port argument name different devices on purpose, so the recorded
  // name shows which one was used.
  Outcome r = start("LogFile kestrun.log\nPortDevice /dev/ttyS3\nInitTry 3\n", "/dev/ttyUSB0");
  openResult = 0;
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_EQ(openedDevice, "/dev/ttyUSB0") << "--port names the device for the run";
  const std::string refused = "! Невозможно открыть порт /dev/ttyUSB0: locked by process 4242 (/run/lock/LCK..ttyUSB0)";
  EXPECT_NE(r.log.find(refused + "\r\n"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("Выход из программы с кодом     7\r\n"), std::string::npos) << r.log;
  EXPECT_EQ(r.log.find("Инициализация модема"), std::string::npos) << "no modem is tried on a busy device";
  EXPECT_NE(r.console.find("Выход из программы с кодом     7"), std::string::npos) << r.console;
  // substr(2) drops the "! " mark, which the console and log carry and standard error replaces
  // with "kestrun: ".
  EXPECT_EQ(r.err, "kestrun: " + refused.substr(2) + "\n");
}

// The hint fits the device: the dialout group for a port of that group (or one nobody can
// say who owns), the device's owner and group for any other (a pty of root's linesim).
TEST(Port, PermissionDeniedGivesAHintThatFitsTheDevice) {
  struct Case {
    const char* user;
    const char* group;
    const char* hint;
  } cases[] = {
      {"root", "dialout", "! Доступ к порту: sudo adduser $USER dialout, затем войти заново"},
      {"", "", "! Доступ к порту: sudo adduser $USER dialout, затем войти заново"},
      {"root", "tty",
       "! Порт /dev/ttyS0 принадлежит root:tty, а не группе dialout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    openResult = kSerialNoAccess;
    openReason = "Permission denied";
    deviceUser = c.user;
    deviceGroup = c.group;
    Outcome r = start("LogFile kestrun.log\n", "");
    openResult = 0;
    deviceUser = deviceGroup = "";
    EXPECT_EQ(r.exitCode, 5);  // then no modem answers
    EXPECT_EQ(openedDevice, "/dev/ttyS0");
    const std::string hint = c.hint;
    EXPECT_NE(r.log.find("! Невозможно открыть порт /dev/ttyS0: Permission denied\r\n"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find(hint + "\r\n"), std::string::npos) << r.log;
    EXPECT_NE(r.console.find(hint + "\n"), std::string::npos) << r.console;
    EXPECT_EQ(r.err, "kestrun: Невозможно открыть порт /dev/ttyS0: Permission denied\nkestrun: " + hint.substr(2) + "\n");
  }
}

TEST(Port, ListsThatCannotBeOpenedAreOnStandardErrorToo) {
  // Two different failures: a path that does not exist, and a folder where a file is expected. The
  // port opens normally, and the scenario's ESC ends the run with code 0.
  Outcome r = start("LogFile kestrun.log\nPhoneListFile /nonexistent/phones.lst\nBlackListFile /tmp\n", "");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.log.find("! Невозможно открыть телефонный список\r\n"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("! Невозможно открыть \"черный\" список\r\n"), std::string::npos) << r.log;
  // The whole text is compared, so the order counts too: the black list is reported first although
  // the configuration names it second.
  EXPECT_EQ(r.err,
            "kestrun: Невозможно открыть \"черный\" список\nkestrun: /tmp: not a regular file\n"
            "kestrun: Невозможно открыть телефонный список\n"
            "kestrun: /nonexistent/phones.lst: No such file or directory\n");
}

}  // namespace
