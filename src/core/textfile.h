// Text files as DOS and Linux users write them (the configuration and the lists): read whole,
// a UTF-8 byte-order mark skipped, lines ended by CR LF, LF or CR, and each line in CP866,
// the program's own character set, whether the file was written in CP866 or in UTF-8.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "core/text.h"

namespace kestrun {

constexpr size_t kTextFileMaxBytes = 1024 * 1024;  // a list of 100 entries is a few kB
// Stands in the CP866 form of a line for a character that code page 866 does not have; the
// loaders turn it into '?' where they store text (a '?' itself would be a wildcard in a
// number).
constexpr char kNoCp866Form = '\x1A';

struct TextFile {
  std::string bytes;                // the file without its byte-order mark
  kestrun::TextEncoding encoding;   // utf8: valid UTF-8 holding non-ASCII text
};

// Reads a regular file of at most kTextFileMaxBytes whole. False with the reason (the
// system's, "not a regular file", "larger than 1 MiB") when it cannot be read.
bool readTextFile(const char* path, TextFile* out, std::string* reason);
// The same from bytes already read (tests, the web page's lists).
TextFile textFileFromBytes(std::string_view bytes);

// One line of a text file, or one piece of a longer line.
struct TextLine {
  std::string_view raw;  // as the file has it, without its line end
  std::string cp866;     // the same in CP866; kNoCp866Form where a character has no form
  int unmapped;          // characters that have no CP866 form
};

// Splits the file into lines. pieceLength 0 gives whole lines; otherwise a line longer
// than pieceLength characters comes in pieces, as a reader that takes pieceLength
// characters at a time, line end included, finds them: "253 characters and CR LF" is a
// piece of 253 characters and an empty one.
struct TextLineReader {
  std::string_view rest;  // what follows the line in progress
  kestrun::TextEncoding encoding;
  size_t pieceLength;
  std::string_view line;  // the line in progress: its characters not yet given out
  size_t lineEndLeft;     // and the characters of its line end not yet counted
  bool inLine;
};
void startTextLines(TextLineReader* reader, const TextFile& file, size_t pieceLength);
bool nextTextLine(TextLineReader* reader, TextLine* out);

}  // namespace kestrun
