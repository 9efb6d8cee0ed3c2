// The backends that run Kestrun against the simulated line, handed to the platform by main:
// sim (the whole program on a virtual clock, headless) and demo (the posix backend on the
// real terminal and clock, whose serial device is the simulated line). Declared here, on the
// platform's side, and made by the line simulator's library (sim/backend_sim.cpp,
// sim/backend_demo.cpp), which only the kestrun program and the tests link: the program
// names what it needs and includes nothing of the simulator.
#pragma once
#include <string>

#include "platform/platform.h"

namespace kestrun {

// The sim backend runs the line simulator in-process on a virtual clock; a modem preset
// (real-sportster, v253) makes the simulated modem behave so. Returns nullptr and fills
// *error when the scenario cannot be loaded.
const PlatformBackend* simBackend(const char* scenarioPath, std::string* error, const char* modemPreset = nullptr);
// True for a modem preset that speaks V.253 (v253, conexant, usr-usb): Kestrun speaks its
// dialect on such a modem.
bool simPresetSpeaksV253(const char* modemPreset);
// Where the sim backend writes its transcript, screen dump and played audio at exit.
void simSetOutputDir(const char* dir);
// Called at shutdown to let the sim backend write its files.
void simFinish();
// The demo: the posix backend, whose serial device is the in-process line simulator
// running a scenario in real time (nullptr: the built-in demo scenario).
const PlatformBackend* demoBackend(const char* scenarioText, std::string* error, const char* modemPreset = nullptr);

}  // namespace kestrun
