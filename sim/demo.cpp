// The demo's scenario: kept as text so that it reads exactly like a scenario file and
// goes through the same loader.
#include "demo.h"

namespace linesim {

const char* demoScenarioText() {
  return R"(# kestrun --demo: an identified caller every minute, for as long as it runs.

call 3.0
  repeat 60
  ring-interval 5.0
  rings 8
  number 1234567 1
  aon delay 0.08 snr 40
  audio 0.0 4.0 noise -45
  audio 4.0 6.0 tone 440 0 -18
  audio 6.0 9.0 noise -30
  audio 9.0 11.0 tone 350 440 -20
  hangup 12.0

# Whatever number is dialled (the D key, the autodial list) answers after a few rings,
# listens for a while and hangs up.
dial * 4.0 VCON
  audio 0 end noise -45
  hangup 20.0
)";
}

}  // namespace linesim
