// Kestrun's command line. Options may stand anywhere, "--" ends them; of the plain
// arguments the first two are looked at as the DOS program did: "/c:PATH" names the
// configuration, any other argument (and a second "/c:NAME") a capture file.
#include "app/options.h"

#include <cstring>

namespace kestrun {

static const char* const kUsage =
    "Usage: kestrun [-c CONFIG] [--port DEVICE] [--capture FILE]\n"
    "       kestrun [/c:CONFIG] [CAPTURE]\n"
    "       kestrun --sim SCENARIO [--sim-out DIR] [--sim-modem PRESET] [-c CONFIG]\n"
    "       kestrun --demo [--sim-modem PRESET] [-c CONFIG]\n"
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
    "  --capture FILE       write the audio of the first caller-number reception to\n"
    "                       FILE (the same as a plain CAPTURE argument); the\n"
    "                       configuration, the lists, the sound files and the logs\n"
    "                       are never taken for it\n"
    "  --sim SCENARIO       run on the simulated line with a virtual clock, headless,\n"
    "                       with the scenario's keys and modem; ends at its end\n"
    "  --sim-out DIR        with --sim: write transcript.txt, screen.txt, speaker.txt\n"
    "                       and played.wav into DIR\n"
    "  --sim-modem PRESET   with --sim or --demo: the simulated modem behaves as\n"
    "                       PRESET, real-sportster (as the real modem does) or v253\n"
    "                       (a V.253 modem)\n"
    "  --demo               run in this terminal, in real time, on the simulated line\n"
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

// The value of an option at argv[*i]: "--name VALUE", "--name=VALUE" or, for a short one,
// "-cVALUE". Null when the argument is not this option; *missing when it is but has none.
const char* optionValue(int argc, char** argv, int* i, const char* shortName, const char* longName,
                        bool* missing) {
  const char* a = argv[*i];
  size_t n = std::strlen(longName);
  const char* value = nullptr;
  if (std::strncmp(a, longName, n) == 0 && (a[n] == 0 || a[n] == '=')) {
    if (a[n] == '=') return a + n + 1;
  } else if (shortName && std::strncmp(a, shortName, 2) == 0) {
    if (a[2] != 0) return a + 2;
  } else {
    return nullptr;
  }
  if (*i + 1 < argc) value = argv[++*i];
  *missing = value == nullptr;
  return value ? value : "";
}

CommandLineEnd fail(CommandLine* out, const std::string& why) {
  *out = CommandLine{};
  out->error = why;
  return CommandLineEnd::Error;
}

// An option that takes a value, given once at most.
struct Named {
  const char* shortName;  // "-c", or null
  const char* longName;
  const char* what;       // for "... is named twice"
  const char* needs;      // for "--port needs a device"
};

constexpr Named kNamed[] = {
    {"-c", "--config", "the configuration", "a file"},
    {nullptr, "--port", "the serial device", "a device"},
    {nullptr, "--capture", "the capture file", "a file"},
    {nullptr, "--sim-out", "the output folder", "a folder"},
    {nullptr, "--sim-modem", "the simulated modem", "a preset"},
    {nullptr, "--sim", "the scenario", "a scenario"},
};

}  // namespace

CommandLineEnd parseCommandLine(int argc, char** argv, CommandLine* out) {
  *out = CommandLine{};
  std::vector<const char*> plain;
  bool configOption = false, portGiven = false, captureOption = false, simGiven = false, outGiven = false, modemGiven = false;
  std::string capture;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (optionsEnded || a[0] != '-') {
      plain.push_back(a);
      continue;
    }
    if (!std::strcmp(a, "--")) {
      optionsEnded = true;
      continue;
    }
    if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) return CommandLineEnd::Help;
    if (!std::strcmp(a, "--version")) return CommandLineEnd::Version;
    if (!std::strcmp(a, "--demo")) {
      out->demo = true;
      continue;
    }
    std::string* fields[] = {&out->config, &out->port, &capture, &out->simOut, &out->simModem, &out->scenario};
    bool* given[] = {&configOption, &portGiven, &captureOption, &outGiven, &modemGiven, &simGiven};
    bool known = false;
    for (size_t k = 0; k < sizeof kNamed / sizeof kNamed[0] && !known; ++k) {
      const Named& n = kNamed[k];
      bool missing = false;
      const char* value = optionValue(argc, argv, &i, n.shortName, n.longName, &missing);
      if (!value) continue;
      known = true;
      if (*given[k]) return fail(out, std::string(n.what) + " is named twice");
      const char* typed = a[1] == '-' || !n.shortName ? n.longName : n.shortName;
      if (missing || value[0] == 0) return fail(out, std::string(typed) + " needs " + n.needs);
      *fields[k] = value;
      *given[k] = true;
    }
    if (!known) return fail(out, std::string("unknown option ") + a);
  }
  if (out->port.size() > static_cast<size_t>(kPortOptionLength))
    return fail(out, "--port: a device path of more than 127 characters");

  // The DOS arguments: the first two plain ones.
  bool dosConfig = false;
  for (size_t k = 0; k < plain.size() && k < 2; ++k) {
    const char* arg = plain[k];
    bool configForm = arg[0] == '/' && (arg[1] == 'c' || arg[1] == 'C') && arg[2] == ':';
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
  if (captureOption) {
    if (!out->captures.empty()) return fail(out, "two capture files (--capture and " + out->captures[0] + ")");
    out->captures.push_back(capture);
  }
  out->configNamed = configOption || dosConfig;
  return CommandLineEnd::Run;
}

}  // namespace kestrun
