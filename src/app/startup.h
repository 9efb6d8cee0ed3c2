// The top floor of Kestrun: command line, configuration, log, tables, the modem's three
// start-up stages, the service loop around the event loop, shutdown, and the one place
// that ends the program.
#pragma once

#include <string>

#include "app/options.h"
#include "core/config.h"
#include "modem/link.h"

namespace kestrun {

// Runs the program on the backend already chosen; returns the exit code (0, 5, 6 or 7;
// configuration and memory errors end the program inside with 1 to 4).
int runKestrun(const CommandLine& line);

// The configuration of a command line that names none: KESTRUN.CFG beside the program (its
// path), or, when no such file is there, the installed one. When neither is there, the
// result names the file beside the program and says of both why they could not be read.
ConfigResult readUnnamedConfig(const std::string& program, const std::string& installed);
// The installed configuration, kestrun.cfg in the configured sysconfdir's kestrun folder.
const char* installedConfigPath();
// The configuration of the command line (the file it names, or as readUnnamedConfig finds
// one), with what start-up checks beyond the key table (QuietHours).
ConfigResult readProgramConfig(const CommandLine& line);

// Reports why the program cannot go on and ends it with exit code 1..4: 1 the file name
// could not be opened, 2 a bad line, 4 a bad value in line lineNumber of the
// configuration, 3 memory ran out (the modem is reset to echo and on hook first). The
// detail of a configuration error ("KESTRUN.CFG:3: Rings: ...") follows on a line of its
// own; the message and the detail go to standard error too.
[[noreturn]] void fatalError(int code, const char* name, int lineNumber, const char* detail = nullptr);

// Tests replace the process exit with their own handler (which must not return normally:
// it throws or longjmps).
using ExitHandler = void (*)(int code);
void setExitHandler(ExitHandler handler);
// The link fatalError resets (a memory shortage) and closes before the end; runKestrun sets
// its own, tests theirs.
void setExitLink(ModemLink* link);

}  // namespace kestrun
