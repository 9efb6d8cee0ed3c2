// The black list and the phone list as the web page edits them: a file's bytes read into UTF-8
// lines with their entries, and edited text checked by Kestrun's own line rules and turned
// back into bytes of the file's own encoding and line ends.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"

namespace kestrun {

enum class ListType { black, phone };

constexpr size_t kListFileMaxBytes = 256 * 1024;  // a list of 100 entries is a few kB

struct ListEntryView {
  int line;             // counted from 1, blank and comment lines included
  std::string number;   // the number token as written (UTF-8)
  std::string pattern;  // the 8 characters Kestrun matches
  std::string name;     // phone list only: the name as Kestrun stores it (UTF-8, cut to 55)
};

struct ListProblem {
  int line;             // 0: the file as a whole
  std::string message;  // English, for the page
};

struct ListDocument {
  kestrun::TextForm form;             // how the file is written
  std::string text;                   // the file as UTF-8 lines ending in LF, no byte-order mark
  std::vector<ListEntryView> entries; // what Kestrun would load (the first 100)
  std::vector<ListProblem> problems;  // lines Kestrun would report and skip
  std::string version;                // a digest of the file's bytes, for If-Match
};

// Reads a file's bytes as Kestrun would.
ListDocument readListDocument(ListType type, std::string_view bytes);

// Checks edited text (UTF-8, LF or CR LF lines) line by line; on success *bytes is the file
// to write, in form. The first problem is returned in *problem.
bool buildListFile(ListType type, std::string_view text, const kestrun::TextForm& form,
                   std::string* bytes, ListProblem* problem);

// The digest of a file's bytes ("absent" for a file that does not exist).
std::string listVersion(std::string_view bytes);

}  // namespace kestrun
