// List files for the web page: decoding in the file's own form, Kestrun's line parsers on
// the CP866 text, and the checks that keep an edited list loadable as it was meant.
#include "web/listfile.h"

#include <cstdio>

#include "core/textfile.h"
#include "lists/phonelist.h"

namespace kestrun {

using kestrun::LineEnd;
using kestrun::TextEncoding;
using kestrun::TextForm;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Lines of text without their ends; a line end at the very end makes no extra line.
std::vector<std::string_view> splitLines(std::string_view text) {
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
  return encoding == TextEncoding::utf8 ? std::string(bytes) : kestrun::cp866ToUtf8(bytes);
}

const char* syntaxMessage(ListType type) {
  return type == ListType::black
             ? "not a number of 8 digits or '?' (7 of the number, 1 of the category) alone on its line"
             : "not a number of 8 digits or '?' (7 of the number, 1 of the category) followed by a name";
}

// One CP866 line through Kestrun's own parser.
ListLineKind parseLine(ListType type, const std::string& cp866, ListEntryView* entry) {
  if (type == ListType::black) {
    NumberPattern p;
    ListLineKind kind = parseBlackListLine(cp866.c_str(), &p);
    if (kind == ListLineKind::entry) entry->pattern.assign(p.begin(), p.end());
    return kind;
  }
  PhoneEntry e;
  ListLineKind kind = parsePhoneListLine(cp866.c_str(), &e);
  if (kind == ListLineKind::entry) {
    entry->pattern.assign(e.number.begin(), e.number.end());
    for (char& c : e.name)
      if (c == kNoCp866Form) c = '?';
    entry->name = kestrun::cp866ToUtf8(e.name);
  }
  return kind;
}

// The number token as written: the first run of non-blank characters before any ';'.
std::string numberToken(const std::string& utf8) {
  size_t a = utf8.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  size_t b = utf8.find_first_of(" \t;", a);
  return utf8.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

std::string lineMessage(int line, const std::string& what) {
  return "line " + std::to_string(line) + ": " + what;
}

}  // namespace

std::string listVersion(std::string_view bytes) {
  // FNV-1a, 64 bits: enough to tell an edited file from the one the page read.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

ListDocument readListDocument(ListType type, std::string_view bytes) {
  ListDocument doc;
  doc.form = kestrun::detectTextForm(bytes);
  doc.version = listVersion(bytes);
  std::string_view body = bytes;
  if (doc.form.bom) body.remove_prefix(kBom.size());
  int lineNumber = 0;
  for (std::string_view raw : splitLines(body)) {
    ++lineNumber;
    std::string utf8 = toUtf8(raw, doc.form.encoding);
    doc.text += utf8;
    doc.text += '\n';
    if (static_cast<int>(doc.entries.size()) == kListCapacity) continue;  // Kestrun stops reading
    // As Kestrun reads it: a character CP866 lacks is no '?' wildcard in a number.
    std::string cp866 = doc.form.encoding == TextEncoding::utf8 ? kestrun::utf8ToCp866(raw, kNoCp866Form, nullptr)
                                                                : std::string(raw);
    ListEntryView entry;
    entry.line = lineNumber;
    switch (parseLine(type, cp866, &entry)) {
      case ListLineKind::empty: break;
      case ListLineKind::bad: doc.problems.push_back({lineNumber, syntaxMessage(type)}); break;
      case ListLineKind::entry:
        entry.number = numberToken(utf8);
        doc.entries.push_back(std::move(entry));
        break;
    }
  }
  return doc;
}

bool buildListFile(ListType type, std::string_view text, const TextForm& form, std::string* bytes,
                   ListProblem* problem) {
  bytes->clear();
  if (!kestrun::isValidUtf8(text)) {
    *problem = {0, "the text is not UTF-8"};
    return false;
  }
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  std::string out;
  if (form.bom) out += kBom;
  const std::string_view end = kestrun::lineEndBytes(form.lineEnd);
  int lineNumber = 0;
  int entries = 0;
  for (std::string_view line : splitLines(text)) {
    ++lineNumber;
    for (unsigned char c : line) {
      if (c < 0x20 && c != '\t') {
        *problem = {lineNumber, lineMessage(lineNumber, "a control character")};
        return false;
      }
    }
    // Kestrun keeps CP866 inside: a character it cannot show would become '?'.
    int unmapped = 0;
    std::string cp866 = kestrun::utf8ToCp866(line, &unmapped);
    if (unmapped > 0) {
      *problem = {lineNumber, lineMessage(lineNumber, "a character that code page 866 does not have")};
      return false;
    }
    std::string encoded = form.encoding == TextEncoding::utf8 ? std::string(line) : cp866;
    if (encoded.size() > static_cast<size_t>(kPieceLength)) {
      *problem = {lineNumber, lineMessage(lineNumber, "longer than 254 bytes")};
      return false;
    }
    ListEntryView entry;
    switch (parseLine(type, cp866, &entry)) {
      case ListLineKind::empty: break;
      case ListLineKind::bad:
        *problem = {lineNumber, lineMessage(lineNumber, syntaxMessage(type))};
        return false;
      case ListLineKind::entry:
        if (++entries > kListCapacity) {
          *problem = {lineNumber, lineMessage(lineNumber, "more than 100 entries (Kestrun reads only the first 100)")};
          return false;
        }
        break;
    }
    out += encoded;
    out += end;
  }
  *bytes = std::move(out);
  return true;
}

}  // namespace kestrun
