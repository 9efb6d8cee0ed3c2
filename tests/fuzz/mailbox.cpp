// Fuzz target: a visit of the voice mailbox while the modem sends whatever the input says
// (the owner's DTMF keys among other codes and bytes, result words) and the operator types.
// Only stored messages are ever deleted, each at most once, the closing melody is asked
// for, and the visit ends within its time after the stop.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/screen.h"
#include "modem/dialect.h"
#include "modem/link.h"
#include "script.h"
#include "voice/mailbox.h"

using namespace kestrun;

namespace {

const char* const kMessages[] = {"01010000.GSM", "01020000.GSM", "01030000.GSM"};
std::vector<std::string> removed;

void makeMessages() {
  for (const char* name : kMessages) {
    FILE* f = std::fopen((fuzzscript::scratch() + "/" + name).c_str(), "wb");
    if (!f) std::abort();
    for (int frames = 0; frames < 6; ++frames) std::fwrite(fuzzscript::toneFrame(), 1, kGsmFrameBytes, f);
    std::fclose(f);
  }
  // Not a message (its name does not begin with eight digits): never played or deleted.
  FILE* f = std::fopen((fuzzscript::scratch() + "/notes.GSM").c_str(), "wb");
  if (!f) std::abort();
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static bool ready = [] {
    makeMessages();
    fuzzscript::backend().fileRemove = [](const char* path, std::string*) {
      removed.push_back(path);
      return true;
    };
    return true;
  }();
  (void)ready;
  fuzzscript::start((data[0] & 1) != 0);
  config.VoiceInbound = fuzzscript::scratch().c_str();
  removed.clear();
  testprogram::link().open();
  fuzzscript::load(data + 1, size - 1);

  MailboxEnd end = runMailbox(testprogram::link());
  if (end != MailboxEnd::MelodyPlayed && end != MailboxEnd::MelodyUnanswered) std::abort();
  if (fake::state().all().find(mailboxMelodyCommand(config)) == std::string::npos) std::abort();
  std::set<std::string> once;
  for (const std::string& path : removed) {
    bool stored = false;
    for (const char* name : kMessages) stored = stored || path == fuzzscript::scratch() + "/" + name;
    if (!stored || !once.insert(path).second) std::abort();
  }
  if (fake::state().nowUs > fuzzscript::run().endUs + 20000000) std::abort();
  testprogram::link().close();
  return 0;
}
