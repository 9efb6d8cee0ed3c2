// List files for the web page: decoding in the file's own form, Kestrun's line parsers on
// the CP866 text, and the checks that keep an edited list loadable as it was meant.
#include "web/listfile.h"

#include <cstdio>
#include <set>

#include "core/textfile.h"
#include "lists/phonelist.h"

namespace kestrun {

using kestrun::LineEnd;
using kestrun::TextEncoding;
using kestrun::TextForm;

namespace {

// Turns a list file's bytes into an editable document and edited text back into bytes, without
// touching the disk. readListDocument decodes the file and runs each line through Kestrun's
// parser, giving LF-ended UTF-8 text, entries and problems; buildListFile checks such text and
// encodes it in a given form. addListEntry and removeListEntries work on a document and return new
// text, not bytes. Entries point into the text by line number, counted from 1, so a document's
// text and entries have to stay together as read. There is no shared state; everything passes
// through the arguments.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Lines of text without their ends; a line end at the very end makes no extra line.
std::vector<std::string_view> splitLines(std::string_view text) {
  // CR LF, a lone LF and a lone CR each end one line, so "a\r\n\nb" gives "a", "" and "b". Blank
  // lines are kept, because line numbers depend on them. The views point into text, which must
  // outlive them.
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string toUtf8(std::string_view bytes, TextEncoding encoding) {
  return encoding == TextEncoding::Utf8 ? std::string(bytes) : kestrun::cp866ToUtf8(bytes);
}

const char* syntaxMessage(ListType type, Lang lang) {
  return type == ListType::Black
             ? say(lang, "not a number of 8 digits or '?' (7 of the number, 1 of the category) alone on its line",
                   "не номер из 8 цифр или '?' (7 цифр номера и категория) один в строке")
             : say(lang, "not a number of 8 digits or '?' (7 of the number, 1 of the category) followed by a name",
                   "не номер из 8 цифр или '?' (7 цифр номера и категория), за которым идёт имя");
}

const char* pastCapacityMessage(Lang lang) {
  return say(lang, "past the 100th entry: Kestrun does not read it", "после сотой записи: Kestrun её не читает");
}

// One CP866 line through Kestrun's own parser.
ListLineKind parseLine(ListType type, const std::string& cp866, ListEntryView* entry) {
  // Fills pattern, and name for a phone list, only when the line is an entry; line and number are
  // left to the caller. In a black list the name stays empty.
  if (type == ListType::Black) {
    NumberPattern p;
    WholeNumber whole{};
    ListLineKind kind = parseBlackListLine(cp866.c_str(), &p, &whole);
    if (kind == ListLineKind::Entry) entry->pattern = whole[0] ? std::string(whole.data()) : std::string(p.begin(), p.end());
    return kind;
  }
  PhoneEntry e;
  ListLineKind kind = parsePhoneListLine(cp866.c_str(), &e);
  if (kind == ListLineKind::Entry) {
    entry->pattern = e.whole[0] ? std::string(e.whole.data()) : std::string(e.number.begin(), e.number.end());
    // The marker byte has done its work once the number is parsed, so in the name it becomes a
    // plain '?' for display.
    for (char& c : e.name)
      if (c == kNoCp866Form) c = '?';
    entry->name = kestrun::cp866ToUtf8(e.name);
  }
  return kind;
}

// The number token as written: the first run of non-blank characters before any ';'.
std::string numberToken(const std::string& utf8) {
  // Taken from the UTF-8 line rather than from the parsed pattern, so the page shows what the file
  // says.
  size_t a = utf8.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  size_t b = utf8.find_first_of(" \t;", a);
  return utf8.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

std::string lineMessage(int line, const std::string& what, Lang lang) {
  return say(lang, "line ", "строка ") + std::to_string(line) + ": " + what;
}

// The lines of UTF-8 text with LF (or CR LF) ends, as strings.
std::vector<std::string> textLines(std::string_view text) {
  // Copies, so that callers may move the lines away or keep them after the text is gone.
  std::vector<std::string> out;
  for (std::string_view l : splitLines(text)) out.emplace_back(l);
  return out;
}

// An edited UTF-8 line in CP866 for Kestrun's parser; what it lacks is counted in *unmapped.
std::string asCp866(std::string_view utf8, int* unmapped) { return kestrun::utf8ToCp866(utf8, unmapped); }

size_t utf8Length(std::string_view s) {
  size_t n = 0;
  // Counts each byte that is not a continuation byte (10xxxxxx): "Яна" is 6 bytes but 3
  // characters. Needs valid UTF-8.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Taken over the raw bytes, so a change of BOM or line ends alone also gives another version. The
// unsigned multiplication is meant to wrap.
std::string listVersion(std::string_view bytes) {
  // FNV-1a, 64 bits: enough to tell an edited file from the one the page read.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// Bad lines do not stop the reading: they stay in the text and are listed in problems beside the
// entries.
ListDocument readListDocument(ListType type, std::string_view bytes, Lang lang) {
  ListDocument doc;
  doc.form = kestrun::detectTextForm(bytes);
  doc.version = listVersion(bytes);
  std::string_view body = bytes;
  // The version above covers the BOM, but the lines must not, or the first number would begin with
  // its bytes.
  if (doc.form.bom) body.remove_prefix(kBom.size());
  int lineNumber = 0;
  for (std::string_view raw : splitLines(body)) {
    // Blank and bad lines count too, so entry.line is also the line's place in doc.text, which
    // removeListEntries relies on.
    ++lineNumber;
    std::string utf8 = toUtf8(raw, doc.form.encoding);
    doc.text += utf8;
    // Every line gets an LF, even a last one that had no end in the file, so addListEntry can
    // append straight to the text.
    doc.text += '\n';
    // As Kestrun reads it: a character CP866 lacks is no '?' wildcard in a number.
    std::string cp866 = doc.form.encoding == TextEncoding::Utf8 ? kestrun::utf8ToCp866(raw, kNoCp866Form, nullptr)
                                                                : std::string(raw);
    ListEntryView entry;
    entry.line = lineNumber;
    ListLineKind kind = parseLine(type, cp866, &entry);
    // Once 100 entries are held, any later line that is not empty, bad ones included, is reported
    // as past capacity instead of being parsed into the document.
    if (kind != ListLineKind::Empty && static_cast<int>(doc.entries.size()) == kListCapacity) {
      doc.problems.push_back({lineNumber, pastCapacityMessage(lang)});  // Kestrun stopped reading
      continue;
    }
    switch (kind) {
      case ListLineKind::Empty: break;
      case ListLineKind::Bad: doc.problems.push_back({lineNumber, syntaxMessage(type, lang)}); break;
      case ListLineKind::Entry:
        entry.number = numberToken(utf8);
        // Finds the first earlier entry whose pattern takes in this one: after "1234567?" the
        // entry "12345671" is covered. In the opposite order it is not, since '1' does not match
        // '?'.
        for (const ListEntryView& earlier : doc.entries) {
          if (patternMatches(earlier.pattern, entry.pattern)) {
            entry.coveredBy = earlier.line;
            break;
          }
        }
        doc.entries.push_back(std::move(entry));
        break;
    }
  }
  return doc;
}

bool buildListFile(ListType type, std::string_view text, const TextForm& form, const ListDocument* current,
                   std::string* bytes, ListProblem* problem, Lang lang) {
  bytes->clear();
  if (!kestrun::isValidUtf8(text)) {
    *problem = {0, say(lang, "the text is not UTF-8", "текст не в UTF-8")};
    return false;
  }
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  // The lines the file holds now, each to be kept once as it is.
  std::multiset<std::string> kept;
  // Counted by parsing the text again, since current->entries stops at 100 while the file may hold
  // more.
  int currentEntries = 0;
  if (current) {
    for (std::string& line : textLines(current->text)) {
      ListEntryView ignored;
      if (parseLine(type, asCp866(line, nullptr), &ignored) == ListLineKind::Entry) ++currentEntries;
      kept.insert(std::move(line));
    }
  }
  std::string out;
  if (form.bom) out += kBom;
  const std::string_view end = kestrun::lineEndBytes(form.lineEnd);
  int lineNumber = 0;
  int entries = 0;
  for (std::string_view line : splitLines(text)) {
    ++lineNumber;
    auto same = kept.find(std::string(line));
    const bool unchanged = same != kept.end();
    // Erasing by iterator removes one copy, not all equal ones: a line the file holds twice is
    // excused twice, and a third copy is checked as new. Position plays no part, so moved lines
    // still count as unchanged.
    if (unchanged) kept.erase(same);
    if (!unchanged) {
      for (unsigned char c : line) {
        // Tabs are allowed as blanks. CR and LF cannot turn up here, since splitLines has taken
        // them out.
        if (c < 0x20 && c != '\t') {
          *problem = {lineNumber, lineMessage(lineNumber, say(lang, "a control character", "управляющий символ"), lang)};
          return false;
        }
      }
    }
    // Kestrun keeps CP866 inside: a character it cannot show would become '?'.
    int unmapped = 0;
    std::string cp866 = asCp866(line, &unmapped);
    if (unmapped > 0 && !unchanged) {
      *problem = {lineNumber, lineMessage(lineNumber, say(lang, "a character that code page 866 does not have",
                                                          "символ, которого нет в кодовой странице 866"), lang)};
      return false;
    }
    std::string encoded = form.encoding == TextEncoding::Utf8 ? std::string(line) : cp866;
    // The limit is on bytes in the file's own encoding, so a Cyrillic letter counts as two in
    // UTF-8 and one in CP866.
    if (encoded.size() > static_cast<size_t>(kPieceLength) && !unchanged) {
      *problem = {lineNumber, lineMessage(lineNumber, say(lang, "longer than 254 bytes", "длиннее 254 байт"), lang)};
      return false;
    }
    ListEntryView entry;
    switch (parseLine(type, cp866, &entry)) {
      case ListLineKind::Empty: break;
      case ListLineKind::Bad:
        if (unchanged) break;  // skipped by Kestrun as before; the page shows it
        *problem = {lineNumber, lineMessage(lineNumber, syntaxMessage(type, lang), lang)};
        return false;
      case ListLineKind::Entry:
        // A file already over the limit may be saved with as many entries as it had, or fewer:
        // with 103 in the file, 103 pass and the 104th is refused. Up to 100 is accepted in any
        // case.
        if (++entries > kListCapacity && entries > currentEntries) {
          *problem = {lineNumber, lineMessage(lineNumber, say(lang, "more than 100 entries (Kestrun reads only the first 100)",
                                                              "больше 100 записей (Kestrun читает только первые 100)"), lang)};
          return false;
        }
        break;
    }
    out += encoded;
    // Each line gets the form's end, the last one included, so mixed line ends come out uniform.
    out += end;
  }
  *bytes = std::move(out);
  return true;
}

// One-way: '?' is a wildcard in pattern only. "1234567?" matches the key "12345671", but a '?' in
// the key is matched only by a '?' in the pattern.
bool patternMatches(std::string_view pattern, std::string_view key) {
  if (pattern.size() != 8 || key.size() != 8) return false;
  for (size_t i = 0; i < 8; ++i)
    if (pattern[i] != '?' && pattern[i] != key[i]) return false;
  return true;
}

// *text is set only on success. On refusal the problem's line is 0 for faulty input, the existing
// entry's line for a duplicate, and the would-be new line when the list is full.
bool addListEntry(ListType type, const ListDocument& current, std::string_view number, std::string_view name,
                  std::string* text, ListProblem* problem, Lang lang) {
  number = trimBlanks(number);
  name = trimBlanks(name);
  const int newLine = static_cast<int>(textLines(current.text).size()) + 1;
  auto refuse = [&](int line, const char* en, const char* ru, const std::string& more = {}) {
    *problem = {line, say(lang, en, ru) + more};
    return false;
  };
  if (!kestrun::isValidUtf8(number) || !kestrun::isValidUtf8(name))
    return refuse(0, "the text is not UTF-8", "текст не в UTF-8");
  for (std::string_view part : {number, name})
    for (unsigned char c : part)
      if (c < 0x20) return refuse(0, "a control character", "управляющий символ");
  if (number.empty()) return refuse(0, "no number", "нет номера");
  // A blank or ';' would end the number early when the line is read back, and the rest would be
  // taken for a name or comment.
  if (number.find_first_of(" \t;") != std::string_view::npos)
    return refuse(0, "a number is written without blanks or ';'", "номер пишется без пробелов и ';'");
  if (type == ListType::Phone && name.empty()) return refuse(0, "a name is needed", "нужно имя");
  if (name.find(';') != std::string_view::npos)
    return refuse(0, "a name cannot hold ';': it starts a comment in the list file",
                  "в имени не может быть ';': с него в файле списка начинается комментарий");
  if (utf8Length(name) > static_cast<size_t>(kNameLength))
    return refuse(0, "a name is at most 55 characters", "имя не длиннее 55 символов");
  std::string line(number);
  // A black list line holds the number alone, so the name goes in as a comment: "12345671 ; Anna".
  // In a phone list it follows directly: "12345671 Anna".
  if (!name.empty()) line += type == ListType::Phone ? " " + std::string(name) : " ; " + std::string(name);
  int unmapped = 0;
  std::string cp866 = asCp866(line, &unmapped);
  if (unmapped > 0)
    return refuse(0, "a character that code page 866 does not have", "символ, которого нет в кодовой странице 866");
  // The file's form is not looked at here, so the line has to fit in both encodings.
  if (cp866.size() > static_cast<size_t>(kPieceLength) || line.size() > static_cast<size_t>(kPieceLength))
    return refuse(0, "longer than 254 bytes", "длиннее 254 байт");
  ListEntryView entry;
  // The finished line goes through the same parser as a file's lines, so what is accepted here is
  // read back as an entry.
  if (parseLine(type, cp866, &entry) != ListLineKind::Entry) {
    *problem = {0, say(lang, "not a number of 8 digits or '?' (7 of the number, 1 of the category)",
                       "не номер из 8 цифр или '?' (7 цифр номера и категория)")};
    return false;
  }
  for (const ListEntryView& e : current.entries) {
    // Refuses a number that an existing entry already takes in. A wider pattern after a narrower
    // one is allowed: "1234567?" can be added to a list holding "12345671".
    if (!patternMatches(e.pattern, entry.pattern)) continue;
    std::string what = e.number + (e.name.empty() ? "" : " " + e.name);
    return refuse(e.line, "already in the list: line ", "уже есть в списке: строка ",
                  std::to_string(e.line) + " (" + what + ")");
  }
  // Tested after the duplicates, so a number already in a full list is reported with its line.
  bool full = static_cast<int>(current.entries.size()) >= kListCapacity;
  if (full) return refuse(newLine, "the list is full: Kestrun reads at most 100 entries",
                          "список полон: Kestrun читает не больше 100 записей");
  *text = current.text + line + "\n";
  return true;
}

// Removes every entry that takes in key, wildcards too: the key "12345671" drops both "12345671"
// and "1234567?", and with the latter all the other numbers it stood for. *removed lists line
// numbers of the old text in file order; when it is empty, nothing matched. Lines past the 100th
// entry are not in current.entries and stay.
std::string removeListEntries(const ListDocument& current, std::string_view key, std::vector<int>* removed) {
  removed->clear();
  std::vector<std::string> lines = textLines(current.text);
  // Lines are marked first and dropped afterwards, so the entries' line numbers hold while they
  // are being used.
  std::vector<bool> drop(lines.size(), false);
  for (const ListEntryView& e : current.entries) {
    if (!patternMatches(e.pattern, key) || e.line < 1 || static_cast<size_t>(e.line) > lines.size()) continue;
    drop[static_cast<size_t>(e.line - 1)] = true;
    removed->push_back(e.line);
  }
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i)
    if (!drop[i]) text += lines[i] + "\n";
  return text;
}

TextForm rewriteForm(const ListDocument& current, bool exists, const TextForm& charset) {
  // A file with no text, even one holding just a BOM, has no form worth keeping.
  if (!exists || current.text.empty()) return charset;
  if (!current.form.asciiOnly) return current.form;
  // Both readings of ASCII are the same: what it becomes is the configuration's to say.
  TextForm form = current.form;
  // Only the encoding changes; line ends stay the file's own. An ASCII file with CR LF under a
  // UTF-8 charset is rewritten as UTF-8 with CR LF, whatever line end the charset has.
  form.encoding = charset.encoding;
  return form;
}

}  // namespace kestrun
