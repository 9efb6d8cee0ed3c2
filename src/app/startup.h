// The top floor of Kestrun: command line, configuration, log, tables, the modem's three
// start-up stages, the service loop around the event loop, shutdown, and the one place
// that ends the program.
#pragma once

#include "app/options.h"
#include "modem/link.h"

namespace kestrun {

// Runs the program on the backend already chosen; returns the exit code (0, 5, 6 or 7;
// configuration and memory errors end the program inside with 1 to 4).
int runKestrun(const CommandLine& line);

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
