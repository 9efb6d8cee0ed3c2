// Kestrun's command line: the options a Linux user writes (-c FILE, --port DEVICE,
// --capture FILE, --sim, --demo, --check-modem, --help, --version) beside the DOS form of the first two
// plain arguments (/c:CONFIG and a capture file).
#pragma once
#include <string>

#include "core/config.h"
#include <vector>

namespace kestrun {

// What the command line asks for.
enum class CommandLineEnd {
  Run,      // run the program
  Help,     // print the usage and end (0)
  Version,  // print the version and end (0)
  Error,    // a bad command line: the reason, the usage, exit code 2
};

struct CommandLine {
  std::string scenario;   // --sim SCENARIO: run on the simulated line, headless
  std::string simOut;     // --sim-out DIR
  std::string simModem;   // --sim-modem PRESET: the simulated modem behaves as PRESET
  bool demo = false;      // --demo
  bool checkModem = false;  // --check-modem: ask the modem what it is and can do, and end
  bool configNamed = false;
  std::string config;     // -c, --config or /c:: the configuration file as given
  std::string port;       // --port: the serial device for this run; empty: as configured
  bool modemTypeNamed = false;            // --modem-type (or --sim-modem's family) names the
  ModemKind modemType = ModemKind::Usr;   // dialect for this run, over ModemType
  // The capture file: --capture FILE, or the DOS arguments that may be one, in the order in
  // which they are tried (the first that may be written and opens is taken).
  std::vector<std::string> captures;
  std::string error;      // Error: what was wrong
};

constexpr int kPortOptionLength = 127;  // characters of --port, as PortDevice holds

CommandLineEnd parseCommandLine(int argc, char** argv, CommandLine* out);
// The text of --help.
const char* kestrunUsage();

}  // namespace kestrun
