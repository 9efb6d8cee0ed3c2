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

bool wholeNumberOf(const char* token, int length, WholeNumber* out) {
  char digits[16];
  int n = 0, i = 0;
  if (length > 0 && token[0] == '+') {
    // Only Russia's +7 is taken: the list's numbers are the ten digits after it.
    if (length < 2 || token[1] != '7') return false;
    i = 2;
  }
  for (; i < length; ++i) {
    const char c = token[i];
    if (c >= '0' && c <= '9') {
      if (n == 15) return false;
      digits[n++] = c;
    } else if (c != '-' && c != '(' && c != ')' && c != ' ') {
      return false;
    }
  }
  const bool plus = length > 0 && token[0] == '+';
  int from = 0;
  if (n == kWholeNumberDigits + 1 && !plus && (digits[0] == '7' || digits[0] == '8')) from = 1;
  else if (n != kWholeNumberDigits) return false;
  for (int k = 0; k < kWholeNumberDigits; ++k) (*out)[static_cast<size_t>(k)] = digits[from + k];
  (*out)[kWholeNumberDigits] = 0;
  return true;
}

// An entry written as a whole number: its pattern matches no key (no key holds 'x').
static int takeWholeNumber(const char* token, int length, NumberPattern* pattern, WholeNumber* whole) {
  if (!whole || !wholeNumberOf(token, length, whole)) return 0;
  pattern->fill('x');
  return 1;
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
static int parseBlackLine(const ListLine& line, NumberPattern* out, WholeNumber* whole) {
  const char* p = line.rest;
  while (isBlank(*p)) ++p;
  if (!endsContent(*p)) return 0;
  if (whole) (*whole)[0] = 0;
  return parseListNumber(line.token, line.tokenLength, out) ||
         takeWholeNumber(line.token, line.tokenLength, out, whole);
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
  out->whole[0] = 0;
  return parseListNumber(line.token, line.tokenLength, &out->number) ||
         takeWholeNumber(line.token, line.tokenLength, &out->number, &out->whole);
}

ListLineKind parseBlackListLine(const char* text, NumberPattern* out, WholeNumber* whole) {
  ListLine line = splitLine(text);
  if (!line.token) return ListLineKind::Empty;
  return parseBlackLine(line, out, whole) ? ListLineKind::Entry : ListLineKind::Bad;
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
        ListLineKind got =
            parseBlackListLine(line.cp866.c_str(), &list->patterns[list->count], &list->whole[list->count]);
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

// The reported number as a list's whole number; "" when it is none.
static WholeNumber reportedWhole(const char* reported) {
  WholeNumber w{};
  if (!reported || !wholeNumberOf(reported, static_cast<int>(std::strlen(reported)), &w)) w[0] = 0;
  return w;
}

static bool sameWhole(const WholeNumber& entry, const WholeNumber& reported) {
  return entry[0] && reported[0] && std::strcmp(entry.data(), reported.data()) == 0;
}

int isBlacklisted(const BlackList& list, const CallerKey& key, const char* reported) {
  const WholeNumber whole = reportedWhole(reported);
  for (int i = 0; i < list.count; ++i)
    if (matches(list.patterns[i], key) || sameWhole(list.whole[i], whole)) return 1;
  return 0;
}

int findPhoneEntry(const PhoneList& list, const CallerKey& key, const char* reported) {
  const WholeNumber whole = reportedWhole(reported);
  for (int i = 0; i < list.count; ++i)
    if (matches(list.entries[i].number, key) || sameWhole(list.entries[i].whole, whole)) return i;
  return -1;
}

}  // namespace kestrun
