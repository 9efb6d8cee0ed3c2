// The built-in scenario of `kestrun --demo`: an identified caller rings a few seconds
// after start-up and again every minute, talks a little and hangs up; it never ends.
#pragma once

namespace linesim {

// Scenario text in the format of docs/scenarios.md.
const char* demoScenarioText();

}  // namespace linesim
