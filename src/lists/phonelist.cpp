// The black list and the phone list: loaders with their line rules and error messages,
// and the '?'-pattern lookups used for every identified call.
#include "lists/phonelist.h"

#include <cstdio>
#include <cstring>

#include "core/console.h"
#include "core/text.h"

BlackList blackList;
PhoneList phoneList;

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

// Phone list entry: the number, blanks, then the name up to the end of the content.
static int parsePhoneLine(const ListLine& line, PhoneEntry* out) {
  const char* p = line.rest;
  while (isBlank(*p)) ++p;
  if (p == line.rest || endsContent(*p)) return 0;
  int n = 0;
  for (; !endsContent(*p) && n < kNameLength; ++p) out->name[n++] = *p == '\t' ? ' ' : *p;
  out->name[n] = 0;
  return parseListNumber(line.token, line.tokenLength, &out->number);
}

ListLineKind parseBlackListLine(const char* text, NumberPattern* out) {
  ListLine line = splitLine(text);
  if (!line.token) return ListLineKind::empty;
  return parseBlackLine(line, out) ? ListLineKind::entry : ListLineKind::bad;
}

ListLineKind parsePhoneListLine(const char* text, PhoneEntry* out) {
  ListLine line = splitLine(text);
  if (!line.token) return ListLineKind::empty;
  return parsePhoneLine(line, out) ? ListLineKind::entry : ListLineKind::bad;
}

enum class ListKind { black, phone };

static int loadList(const char* path, ListKind kind) {
  if (kind == ListKind::black) blackList.count = 0;
  else phoneList.count = 0;
  FILE* file = std::fopen(path, "rb");
  if (!file) return 1;
  char piece[kPieceLength + 1];
  int lineNumber = 0;
  while (std::fgets(piece, sizeof piece, file)) {
    ++lineNumber;
    int* count = kind == ListKind::black ? &blackList.count : &phoneList.count;
    ListLineKind got = kind == ListKind::black
                           ? parseBlackListLine(piece, &blackList.patterns[*count])
                           : parsePhoneListLine(piece, &phoneList.entries[*count]);
    if (got == ListLineKind::empty) continue;
    if (got == ListLineKind::bad) {
      if (kind == ListKind::black)
        logMessage(CP866("! Ошибка в строке %d \"черного\" списка\r\n"), lineNumber);
      else
        logMessage(CP866("! Ошибка в строке %d телефонного списка\r\n"), lineNumber);
      continue;
    }
    if (++*count == kListCapacity) break;
  }
  std::fclose(file);
  return 0;
}

int loadBlackList(const char* path) { return loadList(path, ListKind::black); }
int loadPhoneList(const char* path) { return loadList(path, ListKind::phone); }

static bool matches(const NumberPattern& pattern, const CallerKey& key) {
  for (int i = 0; i < 8; ++i)
    if (pattern[i] != '?' && pattern[i] != key[i]) return false;
  return true;
}

int isBlacklisted(const CallerKey& key) {
  for (int i = 0; i < blackList.count; ++i)
    if (matches(blackList.patterns[i], key)) return 1;
  return 0;
}

int findPhoneEntry(const CallerKey& key) {
  for (int i = 0; i < phoneList.count; ++i)
    if (matches(phoneList.entries[i].number, key)) return i;
  return -1;
}
