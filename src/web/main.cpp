// kestrun-web: the local web page of calls, messages and lists, a program of its own so that
// nothing on the web side can hold up or crash the line. Reads Kestrun's configuration.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/cmdline.h"
#include "core/config.h"
#include "core/console.h"
#include "core/text.h"
#include "platform/platform.h"
#include "web/api.h"
#include "web/auth.h"
#include "web/server.h"

namespace kestrun {

namespace {

// This text is kept in step by hand: the exit numbers listed here are those main returns, directly
// or through configExitCode, and the options are those of kOptions and readOptions. A new option
// or exit status has to be added in both places.
const char* const kUsage =
    "Usage: kestrun-web [-c CONFIG | --config CONFIG | /c:CONFIG]\n"
    "       kestrun-web --hash-password\n"
    "The local web page of Kestrun: the calls of the journal, the recorded messages\n"
    "(played in the browser, deleted), the phone list and the black list (viewed and\n"
    "edited). Reads the same configuration as kestrun: Journal, VoiceInbound,\n"
    "PhoneListFile, BlackListFile, WebListen (default 127.0.0.1:8077), WebPassword\n"
    "and Charset (the form of a new list).\n"
    "\n"
    "  -c, --config CONFIG  the configuration file (default KESTRUN.CFG beside the\n"
    "                       program)\n"
    "  --hash-password      read a password (without echo at a terminal) and print\n"
    "                       the WebPassword value for it\n"
    "  --help               show this help and exit\n"
    "  --version            show the version and exit\n"
    "\n"
    "An address other than loopback in WebListen needs WebPassword.\n"
    "Exit status: 0 stopped (SIGTERM, SIGINT), 1 configuration file not found, 2 bad\n"
    "configuration line or bad usage, 4 configuration value out of range, 5 the web\n"
    "settings cannot be served, 6 the address cannot be taken.\n";

// A configuration that cannot be used: the message Kestrun gives and the line that says what
// to mend, on standard error.
void configError(const ConfigResult& read) {
  // Both strings stay in CP866 until they are printed, where cp866ToUtf8 converts them. Text that
  // is already UTF-8 must not be joined in before that, or it would be converted a second time.
  std::string message = configErrorText(read.status, kestrun::nameForScreen(read.fileName).c_str(), read.line);
  std::string detail = kestrun::nameForScreen(configErrorDetail(read));
  std::fputs((kestrun::cp866ToUtf8(message) + "\n" + kestrun::cp866ToUtf8(detail) + "\n").c_str(), stderr);
}

// main hands this to runWebServer as a callback. The flush matters when standard output is a pipe
// or a file: the line would otherwise wait in the buffer for as long as the server runs.
void announce(const std::string& url) {
  std::printf("kestrun-web: the page is at %s\n", url.c_str());
  std::fflush(stdout);
}

// Reports each failure on standard error and returns 2. The finished setting is printed as a whole
// configuration line, name and value, so that it can be pasted as it is.
int hashPasswordCommand() {
  std::string password, again;
  if (!readSecretLine("Password: ", &password)) return 2;
  if (password.empty()) {
    std::fputs("kestrun-web: an empty password is not a password\n", stderr);
    return 2;
  }
  // The second prompt is for a person typing blind. With piped input stdinIsTerminal is false, the
  // rest is not evaluated, and one line of input is enough. A second read that fails counts as a
  // difference.
  if (stdinIsTerminal() && (!readSecretLine("Again: ", &again) || again != password)) {
    std::fputs("kestrun-web: the two passwords differ\n", stderr);
    return 2;
  }
  std::string hash = hashPassword(password);
  if (hash.empty()) {
    std::fputs("kestrun-web: no hash could be made\n", stderr);
    return 2;
  }
  std::printf("WebPassword %s\n", hash.c_str());
  return 0;
}

// What the command line asks for.
enum class Wanted { Serve, Help, Version, HashPassword, Error };
struct Options {
  Wanted wanted = Wanted::Serve;
  std::string configPath;  // empty: KESTRUN.CFG beside the program
  std::string error;       // Error: what to say on standard error
};

// These values are positions in kOptions, so the two must keep the same order: kConfig is 0, the
// row of -c, and kHashPassword is 3, the row of --hash-password.
enum Option { kConfig, kHelp, kVersion, kHashPassword };
constexpr OptionSpec kOptions[] = {
    {"-c", "--config", true}, {"-h", "--help", false}, {nullptr, "--version", false}, {nullptr, "--hash-password", false}};

Options readOptions(int argc, char** argv) {
  Options o;
  static constexpr int kStops[] = {kHelp, kVersion, kHashPassword};
  const ParsedOptions p = parseOptions(argc, argv, kOptions, {}, kStops);
  auto fail = [&o](const std::string& why) {
    o.wanted = Wanted::Error;
    o.error = "kestrun-web: " + why + " (see kestrun-web --help)\n";
    return o;
  };
  // Only -c takes a value in kOptions, so a missing value can be reported as a missing file.
  if (p.error == OptionError::MissingValue) return fail(p.typed + " needs a file");
  if (p.error != OptionError::None) return fail("unknown argument " + p.typed);
  if (p.has(kHelp)) o.wanted = Wanted::Help;
  else if (p.has(kVersion)) o.wanted = Wanted::Version;
  else if (p.has(kHashPassword)) o.wanted = Wanted::HashPassword;
  // Plain arguments are checked only when serving, so they raise no error beside --help, --version
  // or --hash-password.
  if (o.wanted != Wanted::Serve) return o;
  // The configuration named last counts, in either form.
  int namedAt = 0;
  // Position decides between the two forms: in "-c a.cfg /c:b.cfg" the plain argument stands later
  // and b.cfg is used, while in "/c:b.cfg -c a.cfg" its position is not above namedAt and a.cfg
  // stays.
  for (const ParsedOptions::Found& f : p.found)
    if (f.spec == kConfig) o.configPath = f.value, namedAt = f.at;
  for (size_t k = 0; k < p.plain.size(); ++k) {
    const std::string& a = p.plain[k];
    // The length is tested first because the characters at 0, 1 and 2 are read after it.
    if (a.size() < 3 || a[0] != '/' || (a[1] != 'c' && a[1] != 'C') || a[2] != ':') return fail("unknown argument " + a);
    if (p.plainAt[k] > namedAt) o.configPath = a.substr(3), namedAt = p.plainAt[k];
  }
  return o;
}

}  // namespace

}  // namespace kestrun

using namespace kestrun;

int main(int argc, char** argv) {
  prepareProcess();
  const Options options = readOptions(argc, argv);
  switch (options.wanted) {
    case Wanted::Help:
      std::fputs(kUsage, stdout);
      return 0;
    case Wanted::Version:
      std::puts("kestrun-web 2.0");
      return 0;
    case Wanted::HashPassword:
      return hashPasswordCommand();
    case Wanted::Error:
      std::fputs(options.error.c_str(), stderr);
      return 2;
    case Wanted::Serve:
      break;
  }
  const std::string& configPath = options.configPath;

  platform = posixBackend();  // stop signals; no terminal is taken
  // Without a named file the program's own path is passed, with true, to find KESTRUN.CFG beside
  // it; a named file is passed with false.
  ConfigResult read = configPath.empty() ? readConfig(executablePath().c_str(), true)
                                          : readConfig(configPath.c_str(), false);
  if (read.status != ConfigStatus::Read) {
    configError(read);
    return configExitCode(read.status);
  }
  const Settings& config = read.settings;

  WebSettings settings;
  settings.journal = config.Journal;
  settings.messageFolder = config.VoiceInbound;
  settings.phoneList = config.PhoneListFile;
  settings.blackList = config.BlackListFile;
  settings.passwordHash = config.WebPassword;
  // Any other Charset leaves newListForm as WebSettings sets it by default.
  if (config.Charset == Charset::Utf8)
    settings.newListForm = kestrun::TextForm{kestrun::TextEncoding::Utf8, kestrun::LineEnd::Lf, false, false};
  if (!parseListenAddress(config.WebListen.c_str(), &settings.listen)) {
    std::fprintf(stderr, "kestrun-web: WebListen %s is not ADDRESS:PORT (e.g. 127.0.0.1:8077)\n", config.WebListen.c_str());
    return 5;
  }
  // Static storage keeps the application off main's stack and alive until the process ends.
  static WebApp app;
  std::string reason;
  if (!setUpWebApp(settings, &app, &reason)) {
    std::fprintf(stderr, "kestrun-web: %s\n", reason.c_str());
    return 5;
  }
  // The application is closed before the result is looked at, so both outcomes release it; reason
  // is main's own string and can still be printed afterwards.
  bool served = runWebServer(&app, announce, stopRequested, &reason);
  closeWebApp(&app);
  if (!served) {
    std::fprintf(stderr, "kestrun-web: %s\n", reason.c_str());
    return 6;
  }
  return 0;
}
