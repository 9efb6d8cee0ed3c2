// The fuzz input as a command line: arguments separated by NUL bytes (at most 16), after the
// program's name.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzargs {

struct CommandLine {
  std::vector<std::string> words;  // argv[0] first
  std::vector<char*> argv;         // pointers into words, then nullptr
  int argc() const { return static_cast<int>(argv.size()) - 1; }
};

inline CommandLine fromBytes(const char* program, const uint8_t* data, size_t size) {
  CommandLine c;
  c.words.emplace_back(program);
  if (size > 0) {
    std::string word;
    for (size_t i = 0; i < size; ++i) {
      if (data[i] != 0) {
        word += static_cast<char>(data[i]);
        continue;
      }
      c.words.push_back(word);
      word.clear();
    }
    c.words.push_back(word);
  }
  if (c.words.size() > 17) c.words.resize(17);
  for (std::string& w : c.words) c.argv.push_back(w.data());
  c.argv.push_back(nullptr);
  return c;
}

// Whether p is one of the arguments (the very pointer, not a copy).
inline bool isArgument(const CommandLine& c, const char* p) {
  for (int i = 0; i < c.argc(); ++i)
    if (c.argv[static_cast<size_t>(i)] == p) return true;
  return false;
}

}  // namespace fuzzargs
