// What Kestrun runs beside the line: the call journal and the event hooks, both fed by the
// one event record the call path makes. Neither holds the line up: events are handed over
// between line operations, and a journal that fails is reported once and left behind.
#pragma once
#include <cstdint>

#include "app/hooks.h"
#include "calls/eventloop.h"
#include "journal/journal.h"

namespace kestrun {

struct Service {
  Journal journal;
  Hooks hooks;
  int64_t lastCallId = 0;  // the journal's row of the last call, for its message
};

// Opens the journal (after the log, so that a failure is logged) and readies the hooks, on
// the settings (Journal, OnCall, OnMessage, OnDial), which outlive the service's use.
void serviceOpen(Service* service, const ChildProcesses* processes, const Settings& settings);
// The handler the event loop hands each event to.
EventHandler serviceEvents(Service* service);
// Hands one event to the journal and the hooks (at the start of a console line).
void serviceEvent(Service* service, const LineEvent& event);
// Looks after the hooks and the log's reopening where no event loop runs (the modem away);
// microseconds until it wants to look again. May log.
uint64_t serviceUpkeep(Service* service);
// At the end of the program.
void serviceClose(Service* service);

}  // namespace kestrun
