// Text files read whole and split into lines, in CP866 whatever they were written in.
#include "core/textfile.h"

#include "platform/platform.h"

namespace kestrun {

using kestrun::TextEncoding;

TextFile textFileFromBytes(std::string_view bytes) {
  kestrun::TextForm form = kestrun::detectTextForm(bytes);
  if (form.bom) bytes.remove_prefix(3);
  return TextFile{std::string(bytes), form.encoding};
}

bool readTextFile(const char* path, TextFile* out, std::string* reason) {
  // A pipe or a device could hold start-up (or the line) for ever, and a folder holds no
  // text: only a regular file is read, as the opened file shows it.
  int file = fileOpen(path, FileMode::ReadRegular, reason);
  if (file < 0) return false;
  std::string bytes;
  char buffer[16384];
  bool ok = true;
  for (;;) {
    long got = fileRead(file, buffer, sizeof buffer);
    if (got < 0) {
      ok = false;
      if (reason) *reason = "cannot be read";
      break;
    }
    if (got == 0) break;
    if (bytes.size() + static_cast<size_t>(got) > kTextFileMaxBytes) {
      ok = false;
      if (reason) *reason = "larger than 1 MiB";
      break;
    }
    bytes.append(buffer, static_cast<size_t>(got));
  }
  fileClose(file);
  if (ok) *out = textFileFromBytes(bytes);
  return ok;
}

void startTextLines(TextLineReader* reader, const TextFile& file, size_t pieceLength) {
  *reader = TextLineReader{file.bytes, file.encoding, pieceLength, {}, 0, false};
}

// Bytes of the first count characters of text (fewer when the text is shorter).
static size_t bytesOfCharacters(std::string_view text, size_t count, TextEncoding encoding, size_t* taken) {
  if (encoding == TextEncoding::Cp866) {
    *taken = count < text.size() ? count : text.size();
    return *taken;
  }
  size_t i = 0, n = 0;
  while (i < text.size() && n < count) {
    kestrun::nextCodePoint(text, &i);
    ++n;
  }
  *taken = n;
  return i;
}

bool nextTextLine(TextLineReader* r, TextLine* out) {
  if (!r->inLine) {
    if (r->rest.empty()) return false;
    size_t end = r->rest.find_first_of("\r\n");
    size_t endLength = 0;
    if (end == std::string_view::npos) {
      end = r->rest.size();
    } else {
      endLength = r->rest[end] == '\r' && end + 1 < r->rest.size() && r->rest[end + 1] == '\n' ? 2 : 1;
    }
    r->line = r->rest.substr(0, end);
    r->lineEndLeft = endLength;
    r->rest.remove_prefix(end + endLength);
    r->inLine = true;
  }
  size_t characters = 0;
  size_t bytes = r->pieceLength == 0 ? r->line.size()
                                     : bytesOfCharacters(r->line, r->pieceLength, r->encoding, &characters);
  out->raw = r->line.substr(0, bytes);
  r->line.remove_prefix(bytes);
  if (r->pieceLength == 0) {
    r->lineEndLeft = 0;
  } else if (r->line.empty()) {
    // The line end counts towards the piece it ends, as it does for a reader of pieces.
    size_t room = r->pieceLength - characters;
    r->lineEndLeft -= room < r->lineEndLeft ? room : r->lineEndLeft;
  }
  r->inLine = !r->line.empty() || r->lineEndLeft > 0;
  out->unmapped = 0;
  if (r->encoding == TextEncoding::Utf8) out->cp866 = kestrun::utf8ToCp866(out->raw, kNoCp866Form, &out->unmapped);
  else out->cp866.assign(out->raw);
  return true;
}

}  // namespace kestrun
