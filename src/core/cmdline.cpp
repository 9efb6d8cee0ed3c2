// The programs' shared options parser.
#include "core/cmdline.h"

#include <cstring>

namespace kestrun {

// Sorts argv into recognised options and plain arguments, keeping the argv index of each.
// parseOptions walks the arguments once and hands whatever looks like an option to match, which
// finds its table entry and may move the shared index past a value. Callers then ask has and value
// by table index; the parser itself uses has to notice a repeat.
bool ParsedOptions::has(int spec) const {
  for (const Found& f : found)
    if (f.spec == spec) return true;
  return false;
}

std::string ParsedOptions::value(int spec) const {
  std::string v;
  for (const Found& f : found)
    if (f.spec == spec) v = f.value;
  return v;
}

namespace {

// The option of the table at argv[*i]: its index and value, the next argument taken when the
// value stands there. -1 when the argument is none of them.
int match(int argc, char** argv, int* i, std::span<const OptionSpec> specs, std::string* value, bool* missing,
          std::string* typed) {
  const char* a = argv[*i];
  for (size_t k = 0; k < specs.size(); ++k) {
    const OptionSpec& s = specs[k];
    const char* rest = nullptr;
    if (s.longName) {
      size_t n = std::strlen(s.longName);
      // The character after the name decides: the argument must end there or, for an option with a
      // value, go on with '='. So "--configx" does not match "--config".
      if (std::strncmp(a, s.longName, n) == 0 && (a[n] == 0 || (s.takesValue && a[n] == '='))) {
        *typed = s.longName;
        rest = a + n;
        if (*rest == '=') {
          *value = rest + 1;
          *missing = value->empty();
          return static_cast<int>(k);
        }
      }
    }
    if (!rest && s.shortName && std::strncmp(a, s.shortName, 2) == 0 && (a[2] == 0 || s.takesValue)) {
      *typed = s.shortName;
      rest = a + 2;
      if (*rest) {
        *value = rest;
        return static_cast<int>(k);
      }
    }
    if (!rest) continue;
    if (!s.takesValue) return static_cast<int>(k);
    // The value was not attached, so the next argument is taken whatever it looks like: "-c
    // --help" makes "--help" the value of -c. Moving *i keeps the caller's loop from reading it
    // again.
    if (*i + 1 < argc) {
      *value = argv[++*i];
      *missing = value->empty();
    } else {
      *missing = true;
    }
    return static_cast<int>(k);
  }
  return -1;
}

}  // namespace

ParsedOptions parseOptions(int argc, char** argv, std::span<const OptionSpec> specs, OptionRules rules,
                           std::span<const int> stopAt) {
  ParsedOptions out;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (optionsEnded || a[0] != '-' || (a[1] == 0 && rules.dashIsPlain)) {
      out.plain.push_back(a);
      out.plainAt.push_back(i);
      if (rules.optionsFirst) optionsEnded = true;
      continue;
    }
    if (!std::strcmp(a, "--")) {
      optionsEnded = true;
      continue;
    }
    std::string value, typed;
    bool missing = false;
    const int at = i;
    int k = match(argc, argv, &i, specs, &value, &missing, &typed);
    if (k < 0) {
      out.error = OptionError::Unknown;
      out.typed = a;
      return out;
    }
    out.typed = typed;
    out.errorSpec = k;
    if (specs[static_cast<size_t>(k)].takesValue && missing) {
      out.error = OptionError::MissingValue;
      return out;
    }
    // Tested before the push below, so has sees earlier occurrences only.
    if (specs[static_cast<size_t>(k)].once && out.has(k)) {
      out.error = OptionError::Repeated;
      return out;
    }
    out.found.push_back({k, value, at});
    for (int s : stopAt)
      if (s == k) return out;
  }
  out.errorSpec = -1;
  out.typed.clear();
  return out;
}

}  // namespace kestrun
