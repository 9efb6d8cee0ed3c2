// kestrun: the telephone attendant. Linux-style options are taken first; the rest of
// the command line is the program's own (/c:CONFIG and a capture file).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/screen.h"
#include "app/startup.h"
#include "platform/platform.h"

static const char* const kUsage =
    "Usage: kestrun [OPTION] [/c:CONFIG] [CAPTURE]\n"
    "Telephone attendant for a USR Sportster Voice modem on a serial port: answers calls,\n"
    "requests and shows the caller's number (AON), looks it up in the phone list and the\n"
    "black list, plays a greeting, records messages, opens a DTMF voice mailbox and dials\n"
    "an autodial list.\n"
    "\n"
    "  /c:CONFIG        read the configuration from CONFIG instead of KESTRUN.CFG beside\n"
    "                   the program\n"
    "  CAPTURE          write the audio of the first caller-number reception to this file\n"
    "  --sim SCENARIO   run on the simulated line with a virtual clock, headless, with the\n"
    "                   scenario's keys and modem; ends at the scenario's end\n"
    "  --sim-out DIR    with --sim: write transcript.txt, screen.txt, speaker.txt and\n"
    "                   played.wav into DIR at the end\n"
    "  --demo           run in this terminal, in real time, against the simulated line\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Keys while waiting: A answer, F1..F4 toggle the features, D dial, L autodial menu,\n"
    "S speakerphone, SPACE dial the next autodial number, TAB help, ESC quit.\n"
    "The serial device is /dev/ttyS0..3 by ComPort, or any device named by PortDevice.\n"
    "Exit status: 0 normal end, 1 configuration file not found, 2 bad configuration line,\n"
    "3 out of memory, 4 configuration value out of range, 5 modem not answering, 6 modem\n"
    "refused its set-up.\n";

// Each console line, as it stands when its line end is written, goes to standard output
// when there is no terminal to show the screen on.
static void printFinishedLine(const ScreenCell* row) { writeStdout(cellsToUtf8(row, kScreenCols, true) + "\n"); }

// What the command line asks for: the Linux-style options taken out, the rest is the
// program's own (/c:CONFIG and a capture file).
enum class Wanted { Run, Help, Version, Error };
struct Options {
  Wanted wanted = Wanted::Run;
  const char* scenario = nullptr;  // --sim
  const char* outDir = nullptr;    // --sim-out
  bool demo = false;               // --demo
  std::vector<char*> rest;         // argv[0] and the program's own arguments, then nullptr
  std::string error;               // Error: what to say on standard error
};

static Options parseOptions(int argc, char** argv) {
  Options o;
  o.rest.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
      o.wanted = Wanted::Help;
      return o;
    }
    if (!std::strcmp(a, "--version")) {
      o.wanted = Wanted::Version;
      return o;
    }
    if (!std::strcmp(a, "--demo")) {
      o.demo = true;
    } else if (!std::strcmp(a, "--sim") || !std::strcmp(a, "--sim-out")) {
      if (i + 1 >= argc) {
        o.wanted = Wanted::Error;
        o.error = std::string("kestrun: ") + a + " needs an argument (see kestrun --help)\n";
        return o;
      }
      (!std::strcmp(a, "--sim") ? o.scenario : o.outDir) = argv[++i];
    } else if (a[0] == '-' && a[1] == '-') {
      o.wanted = Wanted::Error;
      o.error = std::string("kestrun: unknown option ") + a + " (see kestrun --help)\n";
      return o;
    } else {
      o.rest.push_back(argv[i]);
    }
  }
  o.rest.push_back(nullptr);
  return o;
}

int main(int argc, char** argv) {
  Options options = parseOptions(argc, argv);
  switch (options.wanted) {
    case Wanted::Help:
      std::fputs(kUsage, stdout);
      return 0;
    case Wanted::Version:
      std::printf("kestrun 2.0 (compiled on %s, %s)\n", __DATE__, __TIME__);
      return 0;
    case Wanted::Error:
      std::fputs(options.error.c_str(), stderr);
      return 2;
    case Wanted::Run:
      break;
  }
  const char* scenario = options.scenario;
  const char* outDir = options.outDir;
  const bool demo = options.demo;
  std::vector<char*>& rest = options.rest;

  std::string error;
  if (scenario) {
    platform = simBackend(scenario, &error);
    if (!platform) {
      std::fprintf(stderr, "kestrun: %s: %s\n", scenario, error.c_str());
      return 2;
    }
    if (outDir) simSetOutputDir(outDir);
    std::atexit(simFinish);
    setLineEndHook(printFinishedLine);
  } else if (demo) {
    platform = demoBackend(nullptr, &error);
    if (!platform) {
      std::fprintf(stderr, "kestrun: demo: %s\n", error.c_str());
      return 2;
    }
    if (!consoleIsTerminal()) setLineEndHook(printFinishedLine);
  } else {
    platform = posixBackend();
    if (!consoleIsTerminal()) setLineEndHook(printFinishedLine);
  }
  int code = runKestrun(static_cast<int>(rest.size()) - 1, rest.data());
  presentScreen();  // the sim backend dumps the screen as last handed in
  simFinish();
  return code;
}
