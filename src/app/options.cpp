// Kestrun's command line. Options may stand anywhere, "--" ends them; of the plain
// arguments the first two are looked at as the DOS program did: "/c:PATH" names the
// configuration, any other argument (and a second "/c:NAME") a capture file.
#include "app/options.h"

#include <cstring>

#include "core/cmdline.h"
#include "core/config.h"

#include <utility>

namespace kestrun {

// Turns the argument array into one CommandLine and holds the text that --help prints.
// parseCommandLine has parseOptions sort the arguments by the kOptions table, then copies the
// values out, interprets the plain arguments and finally turns down what cannot stand beside
// --check-modem. The Option numbers tie the parts together: they index the option table and both
// message tables, and they are what the parsed result is asked by. A refusal found on the way goes
// through fail, so the caller gets either a usable record or a reason.
static const char* const kUsage =
    "Usage: kestrun [-c CONFIG] [--port DEVICE] [--modem-type TYPE] [--capture FILE]\n"
    "       kestrun [/c:CONFIG] [CAPTURE]\n"
    "       kestrun --sim SCENARIO [--sim-out DIR] [--sim-modem PRESET] [-c CONFIG]\n"
    "       kestrun --demo [--sim-modem PRESET] [-c CONFIG]\n"
    "       kestrun --check-modem [--port DEVICE] [-c CONFIG]\n"
    "Telephone attendant for a USR Sportster Voice modem on a serial port, or a V.253\n"
    "voice modem (ModemType V253): answers calls, requests and shows the caller's\n"
    "number (AON), looks it up in the phone list and the black list, plays a\n"
    "greeting, records messages, opens a DTMF voice mailbox and dials an autodial\n"
    "list.\n"
    "\n"
    "  -c, --config CONFIG  read the configuration from CONFIG instead of KESTRUN.CFG\n"
    "                       beside the program (the same as /c:CONFIG)\n"
    "  --port DEVICE        the modem's serial device for this run, instead of the\n"
    "                       configuration's PortDevice or ComPort\n"
    "  --modem-type TYPE    the modem's dialect for this run, instead of the\n"
    "                       configuration's ModemType: USR, V253 or AUTO\n"
    "  --capture FILE       write the audio of the first caller-number reception to\n"
    "                       FILE (the same as a plain CAPTURE argument); the\n"
    "                       configuration, the lists, the sound files and the logs\n"
    "                       are never taken for it\n"
    "  --sim SCENARIO       run on the simulated line with a virtual clock, headless,\n"
    "                       with the scenario's keys and modem; ends at its end\n"
    "  --sim-out DIR        with --sim: write transcript.txt, screen.txt, speaker.txt\n"
    "                       and played.wav into DIR\n"
    "  --sim-modem PRESET   with --sim or --demo: the simulated modem behaves as\n"
    "                       PRESET, real-sportster (as the real modem does), or the\n"
    "                       V.253 modems conexant, usr-usb and v253, and Kestrun\n"
    "                       speaks its dialect (as --modem-type would say)\n"
    "  --demo               run in this terminal, in real time, on the simulated line\n"
    "  --check-modem        ask the modem what it is and what it can do (its dialect,\n"
    "                       audio format, speakerphone, caller ID, country), print\n"
    "                       that with the configuration lines it needs and its raw\n"
    "                       answers, and exit: 0 Kestrun can work with it, 5 no\n"
    "                       answer, 6 it cannot, 7 the device is in use. Nothing is\n"
    "                       stored in the modem\n"
    "  --help               show this help and exit\n"
    "  --version            show the version and exit\n"
    "\n"
    "Keys while waiting: A answer, F1..F4 toggle the features, D dial, L autodial\n"
    "menu, S speakerphone, SPACE dial the next autodial number, TAB help, ESC quit;\n"
    "ENTER takes an answered call to the speakerphone. Any key while a number is\n"
    "dialled goes to the modem and ends the call.\n"
    "The serial device is /dev/ttyS0..3 by ComPort, or any device named by\n"
    "PortDevice or --port. The files may be CP866 or UTF-8, with CR LF or LF line\n"
    "ends.\n"
    "Exit status: 0 normal end, 1 configuration file not found, 2 bad configuration\n"
    "line or bad command line, 3 out of memory, 4 configuration value out of range,\n"
    "5 modem not answering, 6 modem refused its set-up, 7 the device is in use.\n";

const char* kestrunUsage() { return kUsage; }

namespace {

// The record is wiped before the reason is stored, so nothing half parsed survives an error. For
// that reason the text passed in must not be a reference into *out; callers that quote
// out->captures[0] build a new string from it first.
CommandLineEnd fail(CommandLine* out, const std::string& why) {
  *out = CommandLine{};
  out->error = why;
  return CommandLineEnd::Error;
}

// The options; those that take a value are given once at most.
enum Option {
  // The order is shared with the rows of kOptions, kWhat and kNeeds, so a new option has to be
  // inserted at the same place in each. Those that take a value come before kDemo, because the two
  // message tables hold texts for that part only.
  kConfig, kPort, kCapture, kSimOut, kSimModem, kSim, kModemType, kDemo, kCheckModem, kHelp, kVersion, kOptionCount
};
constexpr OptionSpec kOptions[kOptionCount] = {
    {"-c", "--config", true, true},     {nullptr, "--port", true, true},      {nullptr, "--capture", true, true},
    {nullptr, "--sim-out", true, true}, {nullptr, "--sim-modem", true, true}, {nullptr, "--sim", true, true},
    {nullptr, "--modem-type", true, true},
    {nullptr, "--demo", false},    {nullptr, "--check-modem", false},
    {"-h", "--help", false},       {nullptr, "--version", false},
};
// For "... is named twice" and "--port needs a device".
constexpr const char* kWhat[kOptionCount] = {"the configuration", "the serial device", "the capture file",
                                             "the output folder", "the simulated modem", "the scenario",
                                             "the modem type"};
// Seven texts are given here and in kWhat, which leaves the entries from kDemo on null. An option
// there that could be reported as repeated or lacking its value would need a text first, since a
// null pointer must not be made into a std::string.
constexpr const char* kNeeds[kOptionCount] = {"a file", "a device", "a file", "a folder", "a preset", "a scenario",
                                              "USR, V253 or AUTO"};

}  // namespace

// The checks run in sequence and the first that fails is the one reported. With Help or Version
// the record keeps its defaults.
CommandLineEnd parseCommandLine(int argc, char** argv, CommandLine* out) {
  *out = CommandLine{};
  static constexpr int kStops[] = {kHelp, kVersion};
  const ParsedOptions p = parseOptions(argc, argv, kOptions, {}, kStops);
  switch (p.error) {
    case OptionError::None: break;
    case OptionError::Unknown: return fail(out, "unknown option " + p.typed);
    case OptionError::MissingValue: return fail(out, p.typed + " needs " + kNeeds[p.errorSpec]);
    case OptionError::Repeated: return fail(out, std::string(kWhat[p.errorSpec]) + " is named twice");
  }
  // Both return before the values are examined, so a wrong --modem-type beside --help does not
  // hide the help.
  if (p.has(kHelp)) return CommandLineEnd::Help;
  if (p.has(kVersion)) return CommandLineEnd::Version;
  const bool configOption = p.has(kConfig);
  out->config = p.value(kConfig);
  out->port = p.value(kPort);
  out->simOut = p.value(kSimOut);
  out->simModem = p.value(kSimModem);
  out->scenario = p.value(kSim);
  out->demo = p.has(kDemo);
  if (p.has(kModemType)) {
    const std::string type = p.value(kModemType);
    static constexpr std::pair<const char*, ModemKind> kTypes[] = {
        {"USR", ModemKind::Usr}, {"V253", ModemKind::V253}, {"AUTO", ModemKind::Auto}};
    // A separate flag is needed because each ModemKind in the table is a valid choice, leaving
    // none to mean "no match".
    bool known = false;
    for (const auto& [word, kind] : kTypes)
      if (keyEquals(type.c_str(), word)) {
        out->modemType = kind;
        known = true;
      }
    if (!known) return fail(out, "--modem-type: \"" + type + "\" is not USR, V253 or AUTO");
    // runKestrun replaces the configured ModemType only when this is set; modemType alone cannot
    // tell, as its default is already Usr.
    out->modemTypeNamed = true;
  }
  // A length of exactly 127 passes and 128 is refused. The size counts bytes, so a UTF-8 path with
  // Cyrillic letters gets there in fewer characters.
  if (out->port.size() > static_cast<size_t>(kPortOptionLength))
    return fail(out, "--port: a device path of more than 127 characters");

  // The DOS arguments: the first two plain ones.
  bool dosConfig = false;
  // A third plain argument and those after it are ignored without an error.
  for (size_t k = 0; k < p.plain.size() && k < 2; ++k) {
    const char* arg = p.plain[k].c_str();
    // The tests stop at the first mismatch, so an argument shorter than three characters is not
    // read past its terminating zero.
    bool configForm = arg[0] == '/' && (arg[1] == 'c' || arg[1] == 'C') && arg[2] == ':';
    // With "/c:a.cfg /c:b.cfg" the first sets config to a.cfg and the second falls through to
    // become the capture b.cfg. With "-c a.cfg /c:b.cfg" the line is refused instead.
    if (configForm && !dosConfig) {
      if (configOption) return fail(out, std::string("the configuration is named twice (-c and ") + arg + ")");
      dosConfig = true;
      out->config = arg + 3;
      continue;
    }
    // A second "/c:NAME" captures into NAME (on Linux the whole argument would name a file
    // in the root directory).
    out->captures.push_back(configForm ? arg + 3 : arg);
  }
  // This comes after the plain arguments so that a clash with them can be seen. The list therefore
  // ends up with the one --capture file or with up to two plain names, never a mix.
  if (p.has(kCapture)) {
    if (!out->captures.empty()) return fail(out, "two capture files (--capture and " + out->captures[0] + ")");
    out->captures.push_back(p.value(kCapture));
  }
  // When this is false, readProgramConfig looks beside the program and then at the installed path;
  // when true, it reads the named file alone.
  out->configNamed = configOption || dosConfig;
  // The check talks to the device and ends: what belongs to a run has no place beside it.
  if (p.has(kCheckModem)) {
    // -c, --port and --modem-type are left out of the list and stay allowed. If several of these
    // are present, the earliest in the list is the one named.
    for (int other : {kSim, kDemo, kSimOut, kSimModem, kCapture})
      if (p.has(other))
        return fail(out, std::string("--check-modem does not go with ") + kOptions[other].longName);
    // --capture has been turned down above, so a name found here came from a plain argument.
    if (!out->captures.empty()) return fail(out, "--check-modem takes no capture file (" + out->captures[0] + ")");
    out->checkModem = true;
  }
  return CommandLineEnd::Run;
}

}  // namespace kestrun
