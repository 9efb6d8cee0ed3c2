// The journal and the hooks as the consumers of the line's events: one record, written as
// a journal row and handed to the hook of its kind.
#include "app/service.h"

#include <cstring>
#include <string>
#include <string_view>

#include "core/console.h"
#include "core/text.h"

namespace kestrun {

namespace {

// A journal that cannot be opened or written is told once per outage.
void reportJournal(Service* s) {
  std::string what;
  if (journalTakeFailure(&s->journal, &what))
    logMessage(CP866("! Журнал звонков недоступен: %s\r\n"), what.c_str());
}

std::string_view fileName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// A journal deleted (or renamed away) while Kestrun runs is noticed before the next row,
// said once, and begun anew under its name, as a list that changed is read anew.
void renewJournalIfGone(Service* s) {
  if (!journalFileGone(&s->journal)) return;
  const std::string path = s->journal.path;
  logMessage(CP866("! Журнал звонков %s удалён, начат новый\r\n"), kestrun::nameForScreen(path).c_str());
  journalClose(&s->journal);
  journalOpen(&s->journal, path.c_str());
  s->lastCallId = 0;  // its row went with the old file
}

void writeJournal(Service* s, const LineEvent& e) {
  renewJournalIfGone(s);
  switch (e.kind) {
    case EventKind::Call:
      journalCall(&s->journal,
                  CallEvent{e.time, e.port, e.caller, e.category, e.name, e.blacklisted, e.requestMethod, e.end,
                            e.screen, e.cidNumber, e.cidName, e.cidTime},
                  &s->lastCallId);
      break;
    case EventKind::Message:
      // A message is handed over right after its call.
      journalMessage(&s->journal, MessageEvent{e.time, s->lastCallId, fileName(e.messagePath), e.seconds});
      break;
    case EventKind::Dial:
      journalDial(&s->journal, DialEvent{e.time, e.port, e.entry, e.number, e.result, e.dialSeconds});
      break;
  }
  reportJournal(s);
}

void onEvent(void* context, const LineEvent& e) { serviceEvent(static_cast<Service*>(context), e); }

uint64_t upkeep(void* context, bool* report) {
  reopenLogIfAsked();
  return hooksUpkeep(&static_cast<Service*>(context)->hooks, report);
}

void report(void* context) { hooksReport(&static_cast<Service*>(context)->hooks); }

// The challenge's memory is the journal's: a call of the number that passed it lately. A
// journal that cannot be read remembers nobody (and is reported once).
bool passedBefore(void* context, const char* number, int days) {
  Service* s = static_cast<Service*>(context);
  bool passed = false;
  journalPassedChallenge(&s->journal, number, localTime(), days, &passed);
  reportJournal(s);
  return passed;
}

}  // namespace

void serviceOpen(Service* s, const ChildProcesses* processes, const Settings& settings) {
  s->hooks = Hooks{};
  s->hooks.processes = processes;
  s->hooks.settings = &settings;
  s->lastCallId = 0;
  journalOpen(&s->journal, settings.Journal.c_str());
  reportJournal(s);
}

EventHandler serviceEvents(Service* s) { return EventHandler{s, onEvent, upkeep, report, passedBefore}; }

void serviceEvent(Service* s, const LineEvent& e) {
  writeJournal(s, e);
  hooksRun(&s->hooks, e);
}

uint64_t serviceUpkeep(Service* s) {
  bool pending = false;
  uint64_t next = upkeep(s, &pending);
  if (pending) hooksReport(&s->hooks);
  return next;
}

void serviceClose(Service* s) {
  hooksFinish(&s->hooks);
  journalClose(&s->journal);
}

}  // namespace kestrun
