// The modems every whole call is tried with: the simulator's default modem (the one the
// expectations of the call tests were written for) and the presets that behave like real
// ones. A row holds what a test needs to know of its modem; a new modem is one more row.
#pragma once
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/run_sim.h"

using namespace kestrun;

namespace modems {

struct Modem {
  const char* name;      // the test name's suffix
  const char* preset;    // kestrun --sim-modem / linesim --modem; "" for the default modem
  const char* settings;  // KESTRUN.CFG lines this modem is set up with
  bool signature;        // received GSM frames carry libgsm's signature nibble (0xD)
  int rxTail;            // frames the modem still sends after a stopped reception
  double txBuffer;       // seconds the modem buffers before it plays (and drains after DLE ETX)
  double busyTakes;      // seconds from a true busy's first report until Kestrun acts on it
  double falseBusy;      // seconds into every voice operation of a false busy report; 0: none
};

inline const Modem kModems[] = {
    {"Described", "", "", true, 0, 0, 0, 0},
    // As the guide sets it up: BusyReports 2 lets the false report pass and takes a true
    // busy at its second report, 4 s after the first.
    {"RealSportster", "real-sportster", "BusyReports 2\n", false, 5, 1, 4, 1},
};

// The V.253 modem (PCM audio, + commands). The scenario tests above run on it as a whole,
// through KESTRUN_TEST_DIALECT (see dialects.h); the pseudo-terminal's whole calls take
// every modem of both kinds.
inline const Modem kV253 = {"V253", "v253", "ModemType V253\n", true, 0, 0, 0, 0};
inline const Modem kEveryDialect[] = {kModems[0], kModems[1], kV253};

inline bool described(const Modem& m) { return m.preset[0] == '\0'; }

// A run with the modem: its preset selected, its settings before the test's configuration.
inline simrun::Run& with(simrun::Run& r, const Modem& m) {
  if (!described(m)) r.args.insert(r.args.begin(), {"--sim-modem", m.preset});
  r.config = m.settings + r.config;
  return r;
}

// Failure messages name the modem.
inline void PrintTo(const Modem& m, std::ostream* os) { *os << m.name; }

inline std::string testName(const ::testing::TestParamInfo<Modem>& info) { return info.param.name; }

}  // namespace modems

// INSTANTIATE_TEST_SUITE_P over every modem of the table, named after the modem.
#define KESTRUN_EVERY_MODEM(suite) \
  INSTANTIATE_TEST_SUITE_P(Modems, suite, ::testing::ValuesIn(::modems::kModems), ::modems::testName)
