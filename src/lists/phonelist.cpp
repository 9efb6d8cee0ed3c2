// The black list and the phone list: loaders with their line rules and error messages,
// and the '?'-pattern lookups used for every identified call.
#include "lists/phonelist.h"

#include <cstdio>
#include <cstring>

#include "core/console.h"
#include "core/text.h"
#include "core/textfile.h"

namespace kestrun {

static bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The content of a piece ends at CR, ';' or the end of the text read. LF ends it too, so
// that files with Unix line ends read as well, and the LF left over when a piece boundary
// falls between CR and LF makes an empty line rather than a bad one.
static bool endsContent(char c) { return c == 0 || c == '\r' || c == '\n' || c == ';'; }

int parseListNumber(const char* token, int length, NumberPattern* out) {
  int collected = 0;
  int i = 0;
  for (; i < length && collected < 8; ++i) {
    char c = token[i];
    if ((c >= '0' && c <= '9') || c == '?') (*out)[collected++] = c;
  }
  return collected == 8 && i == length ? 1 : 0;
}

// One piece of a list file, split into its number token and the rest of its content.
struct ListLine {
  const char* token;  // first non-blank character; nullptr for an empty or comment line
  int tokenLength;
  const char* rest;   // just after the token
};

static ListLine splitLine(const char* text) {
  ListLine line{nullptr, 0, nullptr};
  const char* p = text;
  while (isBlank(*p)) ++p;
  if (endsContent(*p)) return line;
  line.token = p;
  while (!endsContent(*p) && !isBlank(*p)) ++p;
  line.tokenLength = static_cast<int>(p - line.token);
  line.rest = p;
  return line;
}

// Black list entry: the number and nothing but blanks after it. 1 = stored or skipped, 0 = bad.
static int parseBlackLine(const ListLine& line, NumberPattern* out) {
  const char* p = line.rest;
  while (isBlank(*p)) ++p;
  if (!endsContent(*p)) return 0;
  return parseListNumber(line.token, line.tokenLength, out);
}

// Phone list entry: the number, blanks, then the name up to the end of the content. Blanks
// before a ';' belong to the name; blanks at the end of the line do not.
static int parsePhoneLine(const ListLine& line, PhoneEntry* out) {
  const char* p = line.rest;
  while (isBlank(*p)) ++p;
  if (p == line.rest || endsContent(*p)) return 0;
  const char* end = p;
  while (!endsContent(*end)) ++end;
  if (*end != ';')
    while (end > p && isBlank(end[-1])) --end;
  int n = 0;
  for (; p < end && n < kNameLength; ++p) out->name[n++] = *p == '\t' ? ' ' : *p;
  out->name[n] = 0;
  return parseListNumber(line.token, line.tokenLength, &out->number);
}

ListLineKind parseBlackListLine(const char* text, NumberPattern* out) {
  ListLine line = splitLine(text);
  if (!line.token) return ListLineKind::Empty;
  return parseBlackLine(line, out) ? ListLineKind::Entry : ListLineKind::Bad;
}

ListLineKind parsePhoneListLine(const char* text, PhoneEntry* out) {
  ListLine line = splitLine(text);
  if (!line.token) return ListLineKind::Empty;
  return parsePhoneLine(line, out) ? ListLineKind::Entry : ListLineKind::Bad;
}

// Whether a line's content (before its comment) holds a character that CP866 does not have.
static bool unmappedInContent(const std::string& cp866) {
  size_t end = cp866.find(';');
  return cp866.find(kNoCp866Form) < end;
}

// Whether a line's content holds a control character other than a tab: a NUL would cut the
// name there, an escape sequence would reach the log and the terminal that shows it.
static bool controlInContent(const std::string& cp866) {
  for (char c : cp866) {
    if (c == ';') return false;
    // The mark of a character CP866 lacks is none of the file's: it becomes '?'.
    const bool control = static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n';
    if (control && c != kNoCp866Form) return true;
  }
  return false;
}

// Both loaders: the lines (254-character pieces of longer ones) through parse, which
// stores an entry, says what the line was and whether the list is full now.
template <typename Parse>
static int loadList(const char* path, std::string* reason, int* badLines, Parse parse, const char* badLine,
                    const char* unmappedLine) {
  if (badLines) *badLines = 0;
  TextFile file;
  if (!readTextFile(path, &file, reason)) return 1;
  TextLineReader lines;
  startTextLines(&lines, file, kPieceLength);
  TextLine line;
  int lineNumber = 0;
  bool unmappedTold = false;
  while (nextTextLine(&lines, &line)) {
    ++lineNumber;
    if (line.unmapped > 0 && !unmappedTold && unmappedInContent(line.cp866)) {
      logMessage(unmappedLine, lineNumber);
      unmappedTold = true;
    }
    bool full = false;
    if (parse(line, &full) == ListLineKind::Bad) {
      logMessage(badLine, lineNumber);
      if (badLines) ++*badLines;
    }
    if (full) break;
  }
  return 0;
}

int loadBlackList(const char* path, BlackList* list, std::string* reason, int* badLines) {
  list->count = 0;
  return loadList(
      path, reason, badLines,
      [list](const TextLine& line, bool* full) {
        ListLineKind got = parseBlackListLine(line.cp866.c_str(), &list->patterns[list->count]);
        if (got == ListLineKind::Entry) *full = ++list->count == kListCapacity;
        return got;
      },
      CP866("! Ошибка в строке %d \"черного\" списка\r\n"),
      CP866("! В строке %d \"черного\" списка знаки вне CP866 заменены на \"?\"\r\n"));
}

int loadPhoneList(const char* path, PhoneList* list, std::string* reason, int* badLines) {
  list->count = 0;
  return loadList(
      path, reason, badLines,
      [list](const TextLine& line, bool* full) {
        PhoneEntry& e = list->entries[list->count];
        if (controlInContent(line.cp866)) return ListLineKind::Bad;
        ListLineKind got = parsePhoneListLine(line.cp866.c_str(), &e);
        if (got != ListLineKind::Entry) return got;
        for (char& c : e.name)
          if (line.unmapped > 0 && c == kNoCp866Form) c = '?';
        *full = ++list->count == kListCapacity;
        return got;
      },
      CP866("! Ошибка в строке %d телефонного списка\r\n"),
      CP866("! В строке %d телефонного списка знаки вне CP866 заменены на \"?\"\r\n"));
}

static bool matches(const NumberPattern& pattern, const CallerKey& key) {
  for (int i = 0; i < 8; ++i)
    if (pattern[i] != '?' && pattern[i] != key[i]) return false;
  return true;
}

int isBlacklisted(const BlackList& list, const CallerKey& key) {
  for (int i = 0; i < list.count; ++i)
    if (matches(list.patterns[i], key)) return 1;
  return 0;
}

int findPhoneEntry(const PhoneList& list, const CallerKey& key) {
  for (int i = 0; i < list.count; ++i)
    if (matches(list.entries[i].number, key)) return i;
  return -1;
}

}  // namespace kestrun
