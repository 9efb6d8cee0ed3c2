// Re-reading the phone list and the black list when their files change: the new entries
// replace the old ones only when the whole file was read without a bad line.
#include "app/listwatch.h"

#include <string>

#include "core/config.h"
#include "core/console.h"
#include "core/text.h"

namespace kestrun {

namespace {

bool sameState(const FileInfo& a, const FileInfo& b) {
  return a.regular == b.regular && a.size == b.size && a.modifiedUs == b.modifiedUs;
}

// The texts of one list; each takes the file's name.
struct ListTexts {
  const char* reloaded;
  const char* kept;
};
const ListTexts kPhoneTexts = {CP866("* Телефонный список %s перечитан\r\n"),
                               CP866("! Телефонный список %s не перечитан, действуют прежние записи\r\n")};
const ListTexts kBlackTexts = {CP866("* \"Черный\" список %s перечитан\r\n"),
                               CP866("! \"Черный\" список %s не перечитан, действуют прежние записи\r\n")};

// Reads the list again when its file has changed; load fills a fresh list and says how many
// lines were bad, or returns nonzero when the file cannot be read.
template <typename List, typename Load>
void refresh(FileInfo* seen, const char* path, const ListTexts& texts, List* entries, Load load) {
  if (!path[0]) return;
  FileInfo now = fileInfo(path);
  if (sameState(now, *seen)) return;
  *seen = now;
  static List fresh;  // a list is some kilobytes: not on the line thread's stack
  std::string reason;
  int badLines = 0;
  const std::string name = kestrun::nameForScreen(path);
  if (load(path, &fresh, &reason, &badLines) != 0 || badLines > 0) {
    // Said once: the file is looked at again only when it changes again.
    logMessage(texts.kept, name.c_str());
    if (!reason.empty()) reportOnStderr("%s: %s", path, reason.c_str());
    return;
  }
  *entries = fresh;
  logMessage(texts.reloaded, name.c_str());
}

}  // namespace

void watchLists(ListWatch* watch) {
  *watch = ListWatch{};
  if (config.PhoneListFile[0]) watch->phones = fileInfo(config.PhoneListFile);
  if (config.BlackListFile[0]) watch->black = fileInfo(config.BlackListFile);
}

void refreshLists(ListWatch* watch, CallLists* lists) {
  refresh(&watch->phones, config.PhoneListFile, kPhoneTexts, &lists->phones,
          [](const char* p, PhoneList* l, std::string* r, int* bad) { return loadPhoneList(p, l, r, bad); });
  refresh(&watch->black, config.BlackListFile, kBlackTexts, &lists->black,
          [](const char* p, BlackList* l, std::string* r, int* bad) { return loadBlackList(p, l, r, bad); });
}

}  // namespace kestrun
