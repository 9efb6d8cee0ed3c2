// The black list and the phone list as the web page edits them: a file's bytes read into UTF-8
// lines with their entries and the lines Kestrun skips, and edited text checked by Kestrun's
// own line rules and turned back into bytes of the file's own encoding and line ends. A line
// the file already holds, unchanged, is kept as it is, so that a file with a bad line (or
// more than 100 entries) can still be mended.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "web/lang.h"

namespace kestrun {

enum class ListType { Black, Phone };

constexpr size_t kListFileMaxBytes = 256 * 1024;  // a list of 100 entries is a few kB

struct ListEntryView {
  int line;             // counted from 1, blank and comment lines included
  std::string number;   // the number token as written (UTF-8)
  std::string pattern;  // the 8 characters Kestrun matches
  std::string name;     // phone list only: the name as Kestrun stores it (UTF-8, cut to 55)
  int coveredBy = 0;    // an earlier entry's line whose pattern matches every key this one does
};

struct ListProblem {
  int line;             // 0: the file as a whole
  std::string message;  // for the page, in its language
};

struct ListDocument {
  kestrun::TextForm form;             // how the file is written
  std::string text;                   // the file as UTF-8 lines ending in LF, no byte-order mark
  std::vector<ListEntryView> entries; // what Kestrun would load (the first 100)
  std::vector<ListProblem> problems;  // lines Kestrun would report and skip, and those past the 100th entry
  std::string version;                // a digest of the file's bytes, for If-Match
};

// Reads a file's bytes as Kestrun would.
ListDocument readListDocument(ListType type, std::string_view bytes, Lang lang = Lang::En);

// Checks edited text (UTF-8, LF or CR LF lines) line by line; on success *bytes is the file
// to write, in form. Lines of current (the file as it is; nullptr for a new one) that come back
// unchanged are kept without a check, and its count of entries may stay above 100; every
// other line must be one Kestrun reads. The first problem is returned in *problem.
bool buildListFile(ListType type, std::string_view text, const kestrun::TextForm& form,
                   const ListDocument* current, std::string* bytes, ListProblem* problem,
                   Lang lang = Lang::En);

// The text of the list with one entry added at its end: the number as written and, for the
// phone list, the name. Refused with the reason: a number Kestrun cannot read, a name that is
// missing, too long or holds ';' (a comment in the file), a control character, a number an
// earlier entry already matches (the line is said), a full list.
bool addListEntry(ListType type, const ListDocument& current, std::string_view number,
                  std::string_view name, std::string* text, ListProblem* problem, Lang lang = Lang::En);

// The text of the list without the entries that match the key (a CallerKey: seven digits and
// the category); their lines, counted from 1, in *removed.
std::string removeListEntries(const ListDocument& current, std::string_view key, std::vector<int>* removed);

// The form a rewrite takes: the file's own, except that a file of ASCII text alone takes the
// configuration's encoding (its line ends stay), and a file not made yet or empty takes
// charset's form whole.
kestrun::TextForm rewriteForm(const ListDocument& current, bool exists, const kestrun::TextForm& charset);

// Whether a pattern matches a key ('?' in the pattern matches anything).
bool patternMatches(std::string_view pattern, std::string_view key);

// The digest of a file's bytes ("absent" for a file that does not exist).
std::string listVersion(std::string_view bytes);

}  // namespace kestrun
