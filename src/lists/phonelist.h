// The black list and the phone list: callers refused and callers named, read at start-up
// (and again when a file changes) and searched by the 8-character key of an incoming call.
#pragma once
#include <array>
#include <string>

namespace kestrun {

constexpr int kListCapacity = 100;   // entries per list
constexpr int kPieceLength = 254;    // a list line is read at most this many characters at a time
constexpr int kNameLength = 55;      // characters of a phone list name

// Seven digits of the caller's number in display order and the category digit; '?' where
// the decoder left a position undecoded. No terminator.
using CallerKey = std::array<char, 8>;
// Eight digits or '?', '?' matching any character of a key. No terminator.
using NumberPattern = std::array<char, 8>;

// A whole number as the modem's caller-ID report gives it (10 digits: the area code and the
// number; written in a list with 10 or 11 digits, "+7", "8" or "7" before the ten), and NUL;
// "" when the entry is a pattern.
constexpr int kWholeNumberDigits = 10;
using WholeNumber = std::array<char, kWholeNumberDigits + 1>;

struct BlackList {
  NumberPattern patterns[kListCapacity];  // in file order (a whole number's matches no key)
  WholeNumber whole[kListCapacity];       // the entries written as a whole number
  int count;                              // 0..100
};

struct PhoneEntry {
  char name[kNameLength + 1];  // always terminated
  NumberPattern number;        // a whole number's matches no key
  WholeNumber whole;           // the entry written as a whole number; "" otherwise
};

struct PhoneList {
  PhoneEntry entries[kListCapacity];  // in file order; an index stays valid for the run
  int count;                          // 0..100
};

// Each fills the caller's list from the file (emptied first) and returns 0 when the file was
// read (bad lines are reported and skipped, and counted in *badLines when it is given), 1
// when it cannot be opened (a missing file, a folder, a pipe, a device; *reason, when given,
// says why). The file may be CP866 or UTF-8 (see text files in core/textfile.h); names are
// kept in CP866.
int loadBlackList(const char* path, BlackList* list, std::string* reason = nullptr, int* badLines = nullptr);
int loadPhoneList(const char* path, PhoneList* list, std::string* reason = nullptr, int* badLines = nullptr);

// 1 when a black list pattern matches the key, else 0. With reported (the digits of the
// modem's caller-ID report, "" none), an entry written as a whole number matches it too.
int isBlacklisted(const BlackList& list, const CallerKey& key, const char* reported = "");
// Index of the first phone list entry, in file order, matching the key (or, as above, the
// reported whole number); -1 when none does.
int findPhoneEntry(const PhoneList& list, const CallerKey& key, const char* reported = "");
// The whole number of a token of a list or of a report: 10 digits, or 11 after "+7", "7" or
// "8"; blanks, '-', '(' and ')' between them are skipped. false for anything else.
bool wholeNumberOf(const char* token, int length, WholeNumber* out);

// What one line (or 254-character piece) of a list file holds. The text is CP866, NUL-
// terminated; it may keep its line end. Shared by the loaders and the list editor.
enum class ListLineKind { Empty, Entry, Bad };  // empty: blank or comment
// A line that holds a whole number gives it in *whole (the pattern then matches no key); the
// entry's whole is "" otherwise.
ListLineKind parseBlackListLine(const char* text, NumberPattern* out, WholeNumber* whole = nullptr);
ListLineKind parsePhoneListLine(const char* text, PhoneEntry* out);

// Collects the 8 digits and '?' of a number token (other characters are skipped). Returns 1
// when 8 were collected and the 8th was the token's last character, else 0.
int parseListNumber(const char* token, int length, NumberPattern* out);

}  // namespace kestrun
