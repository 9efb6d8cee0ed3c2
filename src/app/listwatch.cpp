// Re-reading the phone list and the black list when their files change: the new entries
// replace the old ones only when the whole file was read without a bad line.
#include "app/listwatch.h"

#include <string>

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
ListTexts phoneTexts() {
  return {CP866("* Телефонный список %s перечитан\r\n"),
          CP866("! Телефонный список %s не перечитан, действуют прежние записи\r\n")};
}
ListTexts blackTexts() {
  return {CP866("* \"Черный\" список %s перечитан\r\n"),
          CP866("! \"Черный\" список %s не перечитан, действуют прежние записи\r\n")};
}

// Reads the list again when its file has changed; load fills a fresh list and says how many
// lines were bad, or returns nonzero when the file cannot be read.
template <typename List, typename Load>
void refresh(FileInfo* seen, const char* path, const ListTexts& texts, List* entries, Load load) {
  if (!path[0]) return;
  FileInfo now = fileInfo(path);
  if (sameState(now, *seen)) return;
  *seen = now;
  List fresh{};  // a list is some kilobytes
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

void watchLists(ListWatch* watch, const Settings& settings) {
  *watch = ListWatch{};
  watch->phonesPath = settings.PhoneListFile;
  watch->blackPath = settings.BlackListFile;
  if (!watch->phonesPath.empty()) watch->phones = fileInfo(watch->phonesPath);
  if (!watch->blackPath.empty()) watch->black = fileInfo(watch->blackPath);
}

void refreshLists(ListWatch* watch, CallLists* lists) {
  refresh(&watch->phones, watch->phonesPath.c_str(), phoneTexts(), &lists->phones,
          [](const char* p, PhoneList* l, std::string* r, int* bad) { return loadPhoneList(p, l, r, bad); });
  refresh(&watch->black, watch->blackPath.c_str(), blackTexts(), &lists->black,
          [](const char* p, BlackList* l, std::string* r, int* bad) { return loadBlackList(p, l, r, bad); });
}

}  // namespace kestrun
