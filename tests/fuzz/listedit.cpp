// Fuzz target: the list editor's input (the text a PUT of /api/lists/... carries) checked and
// turned into file bytes, for both lists and every file form; what it accepts must read back
// as the same lines, and an entry added to it must be accepted too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "web/listfile.h"

using namespace kestrun;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  ListType type = mode & 1 ? ListType::Phone : ListType::Black;
  kestrun::TextForm form{mode & 2 ? kestrun::TextEncoding::Utf8 : kestrun::TextEncoding::Cp866,
                         mode & 4 ? kestrun::LineEnd::Lf : kestrun::LineEnd::CrLf, (mode & 8) != 0, false};
  if (form.encoding == kestrun::TextEncoding::Cp866) form.bom = false;
  std::string bytes;
  ListProblem problem;
  if (buildListFile(type, text, form, nullptr, &bytes, &problem)) {
    ListDocument doc = readListDocument(type, bytes);
    if (!doc.problems.empty() || doc.entries.size() > 100) __builtin_trap();
    // Read in the form it was written in (CP866 bytes can pass for UTF-8), it writes the same.
    std::string again;
    if (doc.form.encoding == form.encoding &&
        (!buildListFile(type, doc.text, form, &doc, &again, &problem) || again != bytes))
      __builtin_trap();
    // An entry added from a row (the text's first line as number and name) keeps it loadable.
    size_t blank = text.find(' ');
    std::string added;
    if (doc.form.encoding == form.encoding &&
        addListEntry(type, doc, text.substr(0, blank), blank == std::string_view::npos ? "" : text.substr(blank + 1, 60),
                     &added, &problem) &&
        !buildListFile(type, added, form, &doc, &again, &problem))
      __builtin_trap();
  }
  readListDocument(type, text);  // any bytes a file may hold
  return 0;
}
