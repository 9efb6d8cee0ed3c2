// Start-up and shutdown: the order in which the other parts of Kestrun are started
// and stopped, the modem's start-up stages with their retries, and the exit codes.
#include "app/startup.h"

#include <gsm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aon/callerid.h"
#include "aon/detector.h"
#include "app/listwatch.h"
#include "app/options.h"
#include "app/service.h"
#include "calls/eventloop.h"
#include "calls/status.h"
#include "core/config.h"
#include "core/console.h"
#include "core/screen.h"
#include "core/text.h"
#include "lists/diallist.h"
#include "lists/phonelist.h"
#include "modem/command.h"
#include "modem/dialect.h"
#include "modem/serial.h"
#include "platform/platform.h"
#include "voice/mailbox.h"
#include "voice/voicestream.h"

#ifndef KESTRUN_VERSION
#define KESTRUN_VERSION "2.0"
#endif
// The installed configuration's folder (the build's sysconfdir, /etc/kestrun for /usr).
#ifndef KESTRUN_CONFDIR
#define KESTRUN_CONFDIR "/etc/kestrun"
#endif

// The stage labels are padded to 31 characters so that their values line up.
static const char* const kLabelInit = CP866("Инициализация модема           ");
static const char* const kLabelSetup = CP866("Дополнительная настройка       ");
static const char* const kLabelVoice = CP866("Переход в голосовой режим      ");
static const char* const kLabelExit = CP866("Выход из программы с кодом     ");
static const char* const kLabelConfig = CP866("Конфигурационный файл          ");

static uint16_t portBase = 0;
static char response[kResponseSize];

enum StageResult { kAnswered = 0, kUnanswered = -1, kFailedForGood = -2, kDeviceInUse = -3, kStopped = 1 };

// A modem whose device went away is looked for again this often.
constexpr uint64_t kReopenUs = 2'000'000;

static ExitHandler exitHandler = nullptr;

void setExitHandler(ExitHandler handler) { exitHandler = handler; }

[[noreturn]] static void programExit(int code) {
  if (exitHandler) exitHandler(code);
  presentScreen();  // the sim backend dumps the screen as last handed in
  std::exit(code);
}

void fatalError(int code, const char* name, int lineNumber, const char* detail) {
  if (code == 3) {
    logMessage("%s", CP866("! Не хватает памяти"));
  } else {
    ConfigStatus status = code == 1 ? ConfigStatus::NotFound : code == 2 ? ConfigStatus::BadLine : ConfigStatus::BadValue;
    std::string text = configErrorText(status, name ? kestrun::nameForScreen(name).c_str() : nullptr, lineNumber);
    consoleText(text.c_str());
    // The console may be a screen that is gone when the program ends, or a journal: the
    // reason goes to standard error as well.
    stderrMessage(text.c_str());
    if (detail && detail[0]) {
      consoleText("\r\n");
      consoleText(detail);
      stderrMessage(detail);
    }
  }
  consoleText("\r\n");
  logText("\r\n");
  closeLog();
  if (code == 3 && serialPort.open) sendCommand("'''ATE1Q0H0|''");
  closePort();
  programExit(code);
}

static void outOfMemory() { fatalError(3, nullptr, 0); }

// A configuration that cannot be used ends the program with its code, the Russian message
// and the detail a person needs to mend the file.
static void takeConfig(const ConfigResult& result) {
  if (result.status != ConfigStatus::Read)
    fatalError(configExitCode(result.status), result.fileName.c_str(), result.line,
               kestrun::nameForScreen(configErrorDetail(result)).c_str());
}

const char* installedConfigPath() { return KESTRUN_CONFDIR "/kestrun.cfg"; }

ConfigResult readUnnamedConfig(const std::string& program, const std::string& installed) {
  ConfigResult beside = readConfig(program.c_str(), true);
  // Only a file that is not there gives way; one there that cannot be read is to be mended.
  bool besideKnown = beside.fileName.find('/') != std::string::npos;
  if (beside.status != ConfigStatus::NotFound || installed.empty() ||
      (besideKnown && pathKind(beside.fileName) != PathKind::Missing))
    return beside;
  ConfigResult other = readConfig(installed.c_str(), false);
  if (other.status != ConfigStatus::NotFound || pathKind(installed) != PathKind::Missing) return other;
  // Neither is there: the described message names the file beside the program, the detail both.
  beside.detail += "; " + installed + ": " + other.detail;
  return beside;
}

static void printBanner() {
  consoleText("\n");
  consoleText("Kestrun, Version 2.0\n");
  consoleText("Compiled on " __DATE__ ", " __TIME__ "\n");
  consoleText("\n");
}

// The lists, each filled into the app's record; a list that cannot be read is reported,
// and the reason goes to standard error where the console is no terminal.
static void loadLists(CallLists* lists, ListWatch* watch) {
  // The files as they are before reading: a change made while they are read is seen later.
  watchLists(watch);
  std::string reason;
  auto cannotOpen = [&reason](const char* message, const char* path) {
    logMessage("%s", message);
    reportOnStderr("%s", message);
    reportOnStderr("%s: %s", path, reason.c_str());
  };
  if (config.DialListFile[0] && loadDialList(config.DialListFile, &lists->dial, &reason) != 0) {
    cannotOpen(CP866("! Невозможно открыть список автодозвона\r\n"), config.DialListFile);
    config.CallCircle = 0;
  }
  if (config.BlackListFile[0] && loadBlackList(config.BlackListFile, &lists->black, &reason) != 0)
    cannotOpen(CP866("! Невозможно открыть \"черный\" список\r\n"), config.BlackListFile);
  if (config.PhoneListFile[0] && loadPhoneList(config.PhoneListFile, &lists->phones, &reason) != 0)
    cannotOpen(CP866("! Невозможно открыть телефонный список\r\n"), config.PhoneListFile);
  if (lists->dial.count == 0) config.CallCircle = 0;
}

// Why a capture file must not be written there, or null when it may: it would overwrite a
// file Kestrun reads or writes, or what is no plain file (a link, a device, a folder).
static const char* captureRefusal(const std::string& path, const std::string& configFile,
                                  const CallLists& lists) {
  PathKind kind = pathKind(path, false);
  if (kind == PathKind::Missing) return nullptr;  // a new name
  if (kind != PathKind::Regular) return CP866("это не обычный файл");
  auto same = [&path](const char* other) { return other[0] && sameFile(path, other); };
  if (sameFile(path, configFile)) return CP866("это конфигурационный файл");
  if (same(config.PhoneListFile) || same(config.BlackListFile) || same(config.DialListFile))
    return CP866("это файл списка");
  if (same(config.AnswerFile)) return CP866("это звуковой файл Kestrun");
  for (int i = 0; i < lists.dial.count; ++i)
    if (same(lists.dial.entries[i].file)) return CP866("это звуковой файл Kestrun");
  if (same(config.LogFile) || same(config.AONShortLog) || same(config.Journal)) return CP866("это журнал Kestrun");
  // A recorded message: a name the mailbox plays, in the messages' folder.
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string inbound = config.VoiceInbound[0] ? config.VoiceInbound : ".";
  if (isMessageName(path.c_str() + (slash == std::string::npos ? 0 : slash + 1)) && sameFile(folder, inbound))
    return CP866("это записанное сообщение");
  return nullptr;
}

// The capture file: the first of the named files that may be written and opens. A refused
// one is reported; one that does not open is passed over without a word.
static void openCapture(const std::vector<std::string>& names, const std::string& configFile,
                        const CallLists& lists) {
  for (const std::string& name : names) {
    if (const char* why = captureRefusal(name, configFile, lists)) {
      logMessage(CP866("! Нельзя писать прием АОН в %s: %s\r\n"), kestrun::nameForScreen(name).c_str(), why);
      continue;
    }
    if (openCaptureFile(name.c_str()) == 0) return;
  }
}

// The lists are loaded into *lists once, after the first answer of the run, and their files
// noted in *watch (nullptr: they are loaded already).
static int firstStage(CallLists* lists, ListWatch* watch = nullptr) {
  bool listsLoaded = lists == nullptr;
  for (int attempt = 1;; ++attempt) {
    if (attempt > 1) {
      dropDtr(portBase);
      delayMs(150);
      raiseDtr(portBase);
      delayMs(150);
    }
    delayMs(30);
    sendCommand(config.Init1);
    int rc = readResponse(response);
    // After SIGTERM, SIGINT or SIGHUP no more attempts are made: the program shuts down
    // rather than trying an absent modem InitTry times first.
    bool last = attempt >= config.InitTry || stopRequested() || portLost();
    setConsoleQuiet(rc != 0 && !last);
    if (rc == 0 && !listsLoaded) {
      loadLists(lists, watch);
      listsLoaded = true;
    }
    logMessage("%s%s\r\n", kLabelInit, response);
    if (rc == 0) {
      setConsoleQuiet(false);
      return kAnswered;
    }
    if (last) {
      setConsoleQuiet(false);
      return kFailedForGood;
    }
  }
}

// The second and third stages: the label, the command, the word completing the line. The
// voice stage includes the V.253 modem's voice set-up.
static int laterStage(const char* label, const char* command, int dtrPauseMs, bool voice = false) {
  int rc = -1;
  VoiceSetup setup = VoiceSetup::Ready;
  for (int attempt = 1; attempt <= config.InitTry && rc != 0 && (attempt == 1 || !stopRequested());
       ++attempt) {
    if (attempt > 1 && dtrPauseMs > 0) {
      dropDtr(portBase);
      delayMs(dtrPauseMs);
      raiseDtr(portBase);
      delayMs(dtrPauseMs);
    }
    logMessage("%s", label);
    sendCommand(command);
    rc = readResponse(response);
    if (voice && rc == 0 && (setup = setUpVoiceMode(response)) != VoiceSetup::Ready) rc = -1;
    completeLine(response);
  }
  if (setup == VoiceSetup::NoFormat)
    logMessage("%s", CP866("! Модем не предлагает формата звука 8000 Гц, который понимает Kestrun (AT+VSM=?)\r\n"));
  return rc == 0 ? kAnswered : kUnanswered;
}

// The modem's device went away: said once, closed, and opened again every 2 s (quietly, with
// its lock) until it is back, then set up from the first stage; a stop or ESC ends the wait.
static int reconnect(Service* service) {
  reportPortLoss();
  closePort();
  for (;;) {
    const uint64_t next = nowUs() + kReopenUs;
    while (nowUs() < next) {
      if (stopRequested()) return kStopped;
      uint64_t upkeep = serviceUpkeep(service);
      uint64_t until = upkeep < next - nowUs() ? nowUs() + upkeep : next;
      waitEvent(until, kWakeOnKey | kWakeOnStop);
      if (platform->keyWaiting() && readKeyCode() == kKeyEsc) return kStopped;
    }
    if (openPort(config.ComPort - 1, config.IRQ, config.Baud, true) == PortOpen::Opened) break;
  }
  logMessage(CP866("Связь с модемом на %s восстановлена\r\n"), portDevice());
  raiseDtr(portBase);
  return firstStage(nullptr);
}

static int shutdown(int stage, Service* service) {
  reportPortLoss();
  serviceClose(service);
  delayMs(70);
  platform->speakerOff();
  sendCommand("ATH0");
  delayMs(80);
  sendCommand("ATZ");
  delayMs(80);
  dropDtr(portBase);
  int code = stage == kFailedForGood ? 5 : stage == kUnanswered ? 6 : stage == kDeviceInUse ? 7 : 0;
  logMessage("%s%d\r\n", kLabelExit, code);
  closeLog();
  closePort();
  return code;
}

int runKestrun(const CommandLine& line) {
  setShortageHandler(outOfMemory);
  resetConfig();
  screenReset();
  gotoXY(1, 25);
  printBanner();

  ConfigResult read = line.configNamed ? readConfig(line.config.c_str(), false)
                                       : readUnnamedConfig(executablePath(), installedConfigPath());
  takeConfig(read);
  if (!line.port.empty()) std::snprintf(config.PortDevice, sizeof config.PortDevice, "%s", line.port.c_str());
  applyDialectDefaults();
  writeLogHeader();
  // A file the command line did not name may be one of two: say which.
  if (!line.configNamed) logMessage("%s%s\r\n", kLabelConfig, kestrun::nameForScreen(read.fileName).c_str());
  static Service service;  // lives until the program ends, also through fatalError
  serviceOpen(&service, platform->children);
  if (config.Mode == -1) config.Mode = 9;
  if (config.Sounds == -1) config.Sounds = 19;
  if (buildToneTables() != 0 || buildRequestToneFrames() != 0) fatalError(3, nullptr, 0);

  // The lists live for the whole run; call handling is handed them.
  CallLists lists{};
  ListWatch watch{};
  PortOpen port = openPort(config.ComPort - 1, config.IRQ, config.Baud);
  if (port == PortOpen::InUse) return shutdown(kDeviceInUse, &service);
  portBase = serialPort.portBase;
  raiseDtr(portBase);

  int stage = firstStage(&lists, &watch);
  if (config.UseDTR) std::strcat(config.Init2, "&D1");
  if (stage == kFailedForGood) return shutdown(stage, &service);
  // The capture is looked at once the lists are known, so that none of their files is taken.
  openCapture(line.captures, read.fileName, lists);

  // What call handling keeps for the whole run: the Mode bits F1..F4 toggle, the autodial
  // cursor, the number typed last, the lists.
  CallSession session{};
  session.mode = config.Mode;
  session.lists = &lists;
  session.events = serviceEvents(&service);
  session.listsContext = &watch;
  session.refreshLists = [](void* context, CallLists* lists) { refreshLists(static_cast<ListWatch*>(context), lists); };
  LoopEnd loopResult = LoopEnd::Quit;
  for (;;) {
    if (portLost()) {
      stage = reconnect(&service);
      if (stage == kStopped) break;
      if (portLost()) continue;  // gone again while it was set up
      if (stage != kAnswered) break;
    }
    stage = laterStage(kLabelSetup, config.Init2, 200);
    if (stage != kAnswered && portLost()) continue;
    if (stage != kAnswered) break;
    stage = laterStage(kLabelVoice, config.SwitchToVoice, 0, true);
    if (stage != kAnswered && portLost()) continue;
    if (stage != kAnswered || stopRequested()) break;
    if (!platform->heapCheck()) consoleText("\a\nHeap error\n.");
    gsm codec = gsm_create();  // caller identification's decoder for this pass
    if (!codec) fatalError(3, nullptr, 0);
    drawStatusLine(session.mode);
    loopResult = runEventLoop(&session, codec);
    gsm_destroy(codec);
    delayMs(150);
    if (loopResult == LoopEnd::Quit) break;
  }
  if (stage == kStopped) stage = kAnswered;  // stopped while the modem was away: exit code 0
  return shutdown(stage, &service);
}
