// Start-up and shutdown: the order in which the other parts of Kestrun are started
// and stopped, the modem's start-up stages with their retries, and the exit codes.
#include "app/startup.h"

#include <gsm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "aon/capture.h"
#include "aon/detector.h"
#include "aon/request.h"
#include "app/listwatch.h"
#include "app/options.h"
#include "app/service.h"
#include "calls/eventloop.h"
#include "calls/status.h"
#include "core/config.h"
#include "core/console.h"
#include "core/limits.h"
#include "core/screen.h"
#include "core/text.h"
#include "lists/diallist.h"
#include "lists/phonelist.h"
#include "modem/dialect.h"
#include "modem/link.h"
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

namespace kestrun {

namespace {

// The stage labels are padded to 31 characters so that their values line up.
const char* labelInit() { return CP866("Инициализация модема           "); }
const char* labelSetup() { return CP866("Дополнительная настройка       "); }
const char* labelVoice() { return CP866("Переход в голосовой режим      "); }
const char* labelDialect() { return CP866("Тип модема (ModemType AUTO)    "); }
const char* labelExit() { return CP866("Выход из программы с кодом     "); }
const char* labelConfig() { return CP866("Конфигурационный файл          "); }
const char* labelCountry() { return CP866("Страна модема (ModemCountry)   "); }

// How a start-up stage (or the wait for a modem that went away) came out.
enum class Stage {
  Answered,       // the modem answered OK
  Unanswered,     // a later stage was refused or not answered (exit code 6)
  FailedForGood,  // the first stage was not answered (exit code 5)
  DeviceInUse,    // another program holds the device (exit code 7)
  Stopped,        // a stop or ESC ended the wait for the modem
};

// A modem whose device went away is looked for again this often.
constexpr uint64_t kReopenUs = toUs(limits::kReopen);

}  // namespace

// How the program ends: the tests' handler, and the link a memory shortage resets the modem
// through before the end.
static ExitHandler exitHandler = nullptr;
static ModemLink* openLink = nullptr;

void setExitHandler(ExitHandler handler) { exitHandler = handler; }

void setExitLink(ModemLink* link) { openLink = link; }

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
  if (openLink) {
    if (code == 3 && openLink->isOpen()) openLink->command("'''ATE1Q0H0|''");
    openLink->close();
  }
  programExit(code);
}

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

// QuietHours is a window of the autodial list's time field, which the lists' parser reads.
static void checkQuietHours(ConfigResult* result) {
  TimeWindow window{};
  const std::string& value = result->settings.QuietHours;
  if (result->status != ConfigStatus::Read || value.empty() || parseTimeWindow(value.c_str(), &window)) return;
  rejectConfigValue(result, "QuietHours",
                    "QuietHours: \"" + value +
                        "\" is not a time window (H:M-H:M, or d.H:M-e.H:M with weekdays 1 Monday .. 7 Sunday)");
}

ConfigResult readProgramConfig(const CommandLine& line) {
  ConfigResult read = line.configNamed ? readConfig(line.config.c_str(), false)
                                       : readUnnamedConfig(executablePath(), installedConfigPath());
  checkQuietHours(&read);
  return read;
}

static void printBanner() {
  consoleText("\n");
  consoleText("Kestrun, Version 2.0\n");
  consoleText("Compiled on " __DATE__ ", " __TIME__ "\n");
  consoleText("\n");
}

// The lists, each filled into the app's record; a list that cannot be read is reported,
// and the reason goes to standard error where the console is no terminal. False when the
// autodial list is not in use (none, it cannot be read, or it holds no entry).
static bool loadLists(const Settings& s, CallLists* lists, ListWatch* watch) {
  // The files as they are before reading: a change made while they are read is seen later.
  watchLists(watch, s);
  std::string reason;
  auto cannotOpen = [&reason](const char* message, const std::string& path) {
    logMessage("%s", message);
    reportOnStderr("%s", message);
    reportOnStderr("%s: %s", path.c_str(), reason.c_str());
  };
  bool dialList = true;
  if (!s.DialListFile.empty() && loadDialList(s.DialListFile.c_str(), &lists->dial, &reason) != 0) {
    cannotOpen(CP866("! Невозможно открыть список автодозвона\r\n"), s.DialListFile);
    dialList = false;
  }
  if (!s.BlackListFile.empty() && loadBlackList(s.BlackListFile.c_str(), &lists->black, &reason) != 0)
    cannotOpen(CP866("! Невозможно открыть \"черный\" список\r\n"), s.BlackListFile);
  if (!s.PhoneListFile.empty() && loadPhoneList(s.PhoneListFile.c_str(), &lists->phones, &reason) != 0)
    cannotOpen(CP866("! Невозможно открыть телефонный список\r\n"), s.PhoneListFile);
  return dialList && lists->dial.count > 0;
}

// Why a capture file must not be written there, or null when it may: it would overwrite a
// file Kestrun reads or writes, or what is no plain file (a link, a device, a folder).
static const char* captureRefusal(const std::string& path, const std::string& configFile, const Settings& s,
                                  const CallLists& lists) {
  PathKind kind = pathKind(path, false);
  if (kind == PathKind::Missing) return nullptr;  // a new name
  if (kind != PathKind::Regular) return CP866("это не обычный файл");
  auto same = [&path](const std::string& other) { return !other.empty() && sameFile(path, other); };
  if (sameFile(path, configFile)) return CP866("это конфигурационный файл");
  if (same(s.PhoneListFile) || same(s.BlackListFile) || same(s.DialListFile)) return CP866("это файл списка");
  if (same(s.AnswerFile)) return CP866("это звуковой файл Kestrun");
  for (int i = 0; i < lists.dial.count; ++i)
    if (same(lists.dial.entries[i].file)) return CP866("это звуковой файл Kestrun");
  if (same(s.LogFile) || same(s.AONShortLog) || same(s.Journal)) return CP866("это журнал Kestrun");
  // A recorded message: a name the mailbox plays, in the messages' folder.
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string inbound = s.VoiceInbound.empty() ? "." : s.VoiceInbound;
  if (isMessageName(path.c_str() + (slash == std::string::npos ? 0 : slash + 1)) && sameFile(folder, inbound))
    return CP866("это записанное сообщение");
  return nullptr;
}

// The capture file: the first of the named files that may be written and opens. A refused
// one is reported; one that does not open is passed over without a word.
static void openCapture(const std::vector<std::string>& names, const std::string& configFile, const Settings& s,
                        const CallLists& lists, Capture* capture) {
  for (const std::string& name : names) {
    if (const char* why = captureRefusal(name, configFile, s, lists)) {
      logMessage(CP866("! Нельзя писать прием АОН в %s: %s\r\n"), kestrun::nameForScreen(name).c_str(), why);
      continue;
    }
    if (openCaptureFile(capture, name.c_str()) == 0) return;
  }
}

// The lists are loaded into *lists once, after the first answer of the run, their files
// noted in *watch, and whether the autodial list is in use set in *autodial (lists nullptr:
// they are loaded already). A quiet stage says nothing when it fails.
static Stage firstStage(ModemLink& link, CallLists* lists = nullptr, ListWatch* watch = nullptr,
                      bool* autodial = nullptr, bool quiet = false) {
  const Settings& s = link.settings();
  char response[kResponseSize];
  bool listsLoaded = lists == nullptr;
  for (int attempt = 1;; ++attempt) {
    if (attempt > 1) {
      link.setDtr(false);
      delayMs(150);
      link.setDtr(true);
      delayMs(150);
    }
    delayMs(30);
    link.command(s.Init1);
    int rc = link.readResponse(response);
    // After SIGTERM, SIGINT or SIGHUP no more attempts are made: the program shuts down
    // rather than trying an absent modem InitTry times first.
    bool last = attempt >= s.InitTry || stopRequested() || link.lost();
    setConsoleQuiet(rc != 0 && !last);
    if (rc == 0 && !listsLoaded) {
      *autodial = loadLists(s, lists, watch) && s.CallCircle != 0;
      listsLoaded = true;
    }
    if (rc == 0 || !quiet) logMessage("%s%s\r\n", labelInit(), response);
    if (rc == 0) {
      setConsoleQuiet(false);
      return Stage::Answered;
    }
    if (last) {
      setConsoleQuiet(false);
      return Stage::FailedForGood;
    }
  }
}

// ModemType AUTO: the modem's answers name the dialect, once, after its first answer; the
// V.253 commands take the place of the Sportster's defaults then. A modem that says neither
// is taken for the Sportster, the described modem.
static void chooseDialect(ModemLink& link, Settings* settings) {
  logMessage("%s", labelDialect());
  ModemKind kind = detectDialect(link);
  settings->ModemType = kind == ModemKind::V253 ? ModemKind::V253 : ModemKind::Usr;
  applyDialectDefaults(settings);
  completeLine(kind == ModemKind::V253 ? "V253" : kind == ModemKind::Usr ? "USR" : CP866("USR (не определен)"));
}

// ModemCountry: the country of the line set in the modem after its first answer, where the
// modem lists it. A modem that cannot take it is said once a run, and start-up goes on.
static void countryStage(ModemLink& link, bool* told) {
  const std::string& code = link.settings().ModemCountry;
  if (code.empty()) return;
  const CountryResult r = setModemCountry(link, code);
  if (r.status == CountrySet::Set) {
    logMessage("%s%s\r\n", labelCountry(), code.c_str());
    return;
  }
  if (*told) return;
  *told = true;
  switch (r.status) {
    case CountrySet::NotListed:
      logMessage(CP866("! Модем не предлагает страны %s (ModemCountry): страна не изменена\r\n"), code.c_str());
      break;
    case CountrySet::NoCommand:
      logMessage(CP866("! Модем не знает команды AT+GCI (ModemCountry %s): страна не изменена\r\n"), code.c_str());
      break;
    case CountrySet::Refused: link.reportRefusal(r.command.c_str()); break;
    default: logMessage(CP866("! Модем не ответил на команду %s\r\n"), r.command.c_str()); break;
  }
}

// The second and third stages: the label, the command, the word completing the line. The
// voice stage includes the V.253 modem's voice set-up.
static Stage laterStage(ModemLink& link, const char* label, const std::string& command, int dtrPauseMs,
                      bool voice = false) {
  char response[kResponseSize];
  int rc = -1;
  VoiceSetupResult setup{};
  for (int attempt = 1; attempt <= link.settings().InitTry && rc != 0 && (attempt == 1 || !stopRequested());
       ++attempt) {
    if (attempt > 1 && dtrPauseMs > 0) {
      link.setDtr(false);
      delayMs(dtrPauseMs);
      link.setDtr(true);
      delayMs(dtrPauseMs);
    }
    logMessage("%s", label);
    link.command(command);
    const ModemAnswer answer = link.readAnswer(response);
    rc = answer == ModemAnswer::Error || answer == ModemAnswer::None ? -1 : 0;
    const bool refused = answer == ModemAnswer::Error;
    if (voice && rc == 0 && (setup = setUpVoiceMode(link, response)).status != VoiceSetup::Ready) rc = -1;
    completeLine(response);
    // The Sportster's voice command refused: most likely a V.253 modem.
    if (voice && refused && attempt >= link.settings().InitTry && !v253Modem(link.settings()) &&
        command.find("#CLS") != std::string::npos)
      logMessage("%s", CP866("! Модем не знает команды AT#CLS=8; если это модем V.253, укажите ModemType V253 "
                             "(или AUTO)\r\n"));
  }
  reportVoiceSetup(setup, link.settings().Debug != 0);
  return rc == 0 ? Stage::Answered : Stage::Unanswered;
}

// 2 s while the modem is away, the hooks looked after; false when a stop or ESC ended it.
static bool waitForModem(ModemLink& link, Service* service) {
  const uint64_t next = nowUs() + kReopenUs;
  while (nowUs() < next) {
    uint64_t upkeep = serviceUpkeep(service);
    uint64_t until = upkeep < next - nowUs() ? nowUs() + upkeep : next;
    LinkEvent e = link.next(until, kWakeOnKey | kWakeOnStop);
    if (e.kind == LinkEventKind::Stop || (e.kind == LinkEventKind::Key && e.key == kKeyEsc)) return false;
  }
  return true;
}

// The modem's device went away: said once, closed, and opened again every 2 s (quietly, with
// its lock) until it is back, then set up from the first stage; a stop or ESC ends the wait.
// A modem back on the line may be slow to wake (a USB modem): when it misses the first
// stage, the stage is tried again every 2 s (its failure said the first time only), as long
// as the device stays.
static Stage reconnect(ModemLink& link, Service* service) {
  link.reportLoss();
  link.close();
  do {
    if (!waitForModem(link, service)) return Stage::Stopped;
  } while (link.open(true) != PortOpen::Opened);
  logMessage(CP866("Связь с модемом на %s восстановлена\r\n"), link.device().c_str());
  link.setDtr(true);
  for (bool quiet = false;; quiet = true) {
    Stage stage = firstStage(link, nullptr, nullptr, nullptr, quiet);
    if (stage != Stage::FailedForGood || link.lost()) return stage;
    if (stopRequested()) return Stage::Stopped;
    if (!waitForModem(link, service)) return Stage::Stopped;
  }
}

static int shutdown(ModemLink& link, Stage stage, Service* service) {
  link.reportLoss();
  serviceClose(service);
  delayMs(70);
  platform->speakerOff();
  link.command("ATH0");
  delayMs(80);
  link.command("ATZ");
  delayMs(80);
  link.setDtr(false);
  int code = stage == Stage::FailedForGood ? 5 : stage == Stage::Unanswered ? 6 : stage == Stage::DeviceInUse ? 7 : 0;
  logMessage("%s%d\r\n", labelExit(), code);
  closeLog();
  link.close();
  openLink = nullptr;
  return code;
}

int runKestrun(const CommandLine& line) {
  screenReset();
  gotoXY(1, 25);
  printBanner();

  ConfigResult read = readProgramConfig(line);
  takeConfig(read);
  // What start-up derives is done once here; from now on the settings are only read.
  Settings prepared = read.settings;
  if (line.modemTypeNamed) prepared.ModemType = line.modemType;
  prepareSettings(&prepared, line.port);
  const Settings& settings = prepared;
  setFileCharset(settings.Charset);
  writeLogHeader(settings.LogFile);
  // A file the command line did not name may be one of two: say which.
  if (!line.configNamed) logMessage("%s%s\r\n", labelConfig(), kestrun::nameForScreen(read.fileName).c_str());
  static Service service;  // lives until the program ends, also through fatalError
  serviceOpen(&service, platform->children, settings);
  // Caller identification's parts for the run: the robust detector does not belong on the stack.
  std::unique_ptr<CallerIdParts> parts(new (std::nothrow) CallerIdParts());
  if (!parts) fatalError(3, nullptr, 0);
  CallerIdParts& callerId = *parts;
  if (buildToneTables() != 0 || buildRequestTone(&callerId.tone, settings.Amplitude) != 0) fatalError(3, nullptr, 0);

  // The lists live for the whole run; call handling is handed them.
  CallLists lists{};
  ListWatch watch{};
  ModemLink link(settings);
  openLink = &link;
  PortOpen port = link.open();
  if (port == PortOpen::InUse) return shutdown(link, Stage::DeviceInUse, &service);
  link.setDtr(true);

  bool autodial = false;
  Stage stage = firstStage(link, &lists, &watch, &autodial);
  if (stage == Stage::FailedForGood) return shutdown(link, stage, &service);
  if (prepared.ModemType == ModemKind::Auto) chooseDialect(link, &prepared);
  bool countryTold = false;
  countryStage(link, &countryTold);
  // The capture is looked at once the lists are known, so that none of their files is taken.
  openCapture(line.captures, read.fileName, settings, lists, &callerId.capture);

  // What call handling keeps for the whole run: the Mode bits F1..F4 toggle, the autodial
  // cursor, the number typed last, the lists.
  CallSession session{};
  session.mode = static_cast<int16_t>(settings.Mode);
  session.autodial = autodial;
  session.lists = &lists;
  session.status.quietHours = parseTimeWindow(settings.QuietHours.c_str(), &session.status.quiet) == 1;
  session.callerId = &callerId;
  session.events = serviceEvents(&service);
  session.listsContext = &watch;
  session.refreshLists = [](void* context, CallLists* lists) { refreshLists(static_cast<ListWatch*>(context), lists); };
  LoopEnd loopResult = LoopEnd::Quit;
  for (;;) {
    if (link.lost()) {
      stage = reconnect(link, &service);
      if (stage == Stage::Stopped) break;
      if (link.lost()) continue;  // gone again while it was set up
      if (stage != Stage::Answered) break;
      countryStage(link, &countryTold);
    }
    stage = laterStage(link, labelSetup(), settings.Init2, 200);
    if (stage != Stage::Answered && link.lost()) continue;
    if (stage != Stage::Answered) break;
    stage = laterStage(link, labelVoice(), settings.SwitchToVoice, 0, true);
    if (stage != Stage::Answered && link.lost()) continue;
    if (stage != Stage::Answered || stopRequested()) break;
    if (!platform->heapCheck()) consoleText("\a\nHeap error\n.");
    gsm codec = gsm_create();  // caller identification's decoder for this pass
    if (!codec) fatalError(3, nullptr, 0);
    drawStatusLine(&session.status, session.mode);
    loopResult = runEventLoop(link, &session, codec);
    gsm_destroy(codec);
    if (loopResult == LoopEnd::NoMemory) fatalError(3, nullptr, 0);
    delayMs(150);
    if (loopResult == LoopEnd::Quit) break;
  }
  if (stage == Stage::Stopped) stage = Stage::Answered;  // stopped while the modem was away: exit code 0
  return shutdown(link, stage, &service);
}

}  // namespace kestrun
