// kestrun: the telephone attendant. The command line chooses the backend (the modem's
// device, the simulated line headless or in the demo) and the start-up runs on it, or the
// modem check.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/modemcheck.h"
#include "app/options.h"
#include "app/startup.h"
#include "core/screen.h"
#include "platform/platform.h"
#include "platform/simulated.h"  // made by the line simulator's library, which only this program links

namespace kestrun {

// Each console line, as it stands when its line end is written, goes to standard output
// when there is no terminal to show the screen on.
static void printFinishedLine(const ScreenCell* row) { writeStdout(cellsToUtf8(row, kScreenCols, true) + "\n"); }

}  // namespace kestrun

using namespace kestrun;

int main(int argc, char** argv) {
  prepareProcess();
  CommandLine line;
  switch (parseCommandLine(argc, argv, &line)) {
    case CommandLineEnd::Help:
      std::fputs(kestrunUsage(), stdout);
      return 0;
    case CommandLineEnd::Version:
      std::printf("kestrun 2.0 (compiled on %s, %s)\n", __DATE__, __TIME__);
      return 0;
    case CommandLineEnd::Error:
      std::fprintf(stderr, "kestrun: %s\n%s", line.error.c_str(), kestrunUsage());
      return 2;
    case CommandLineEnd::Run:
      break;
  }

  if (line.checkModem) {
    // The check prints plain lines: the posix backend without its screen, so that nothing
    // takes the terminal over.
    static PlatformBackend plain = *posixBackend();
    plain.present = nullptr;
    platform = &plain;
    return runModemCheck(line);
  }
  // A simulated modem of a preset is spoken to in its own dialect.
  if (!line.simModem.empty() && !line.modemTypeNamed && (!line.scenario.empty() || line.demo)) {
    line.modemTypeNamed = true;
    line.modemType = simPresetSpeaksV253(line.simModem.c_str()) ? ModemKind::V253 : ModemKind::Usr;
  }
  std::string error;
  if (!line.scenario.empty()) {
    platform = simBackend(line.scenario.c_str(), &error, line.simModem.empty() ? nullptr : line.simModem.c_str());
    if (!platform) {
      std::fprintf(stderr, "kestrun: %s: %s\n", line.scenario.c_str(), error.c_str());
      return 2;
    }
    if (!line.simOut.empty()) simSetOutputDir(line.simOut.c_str());
    std::atexit(simFinish);
    setLineEndHook(printFinishedLine);
  } else if (line.demo) {
    platform = demoBackend(nullptr, &error, line.simModem.empty() ? nullptr : line.simModem.c_str());
    if (!platform) {
      std::fprintf(stderr, "kestrun: demo: %s\n", error.c_str());
      return 2;
    }
    if (!consoleIsTerminal()) setLineEndHook(printFinishedLine);
  } else {
    platform = posixBackend();
    if (!consoleIsTerminal()) setLineEndHook(printFinishedLine);
  }
  int code = runKestrun(line);
  presentScreen();  // the sim backend dumps the screen as last handed in
  simFinish();
  return code;
}
