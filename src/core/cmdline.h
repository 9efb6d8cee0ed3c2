// The options parser the programs share: "--name VALUE", "--name=VALUE", "-x VALUE" and
// "-xVALUE" for an option that takes a value, "--name" or "-x" for one that does not, "--"
// ending the options. What is not an option is a plain argument. Each program says in words
// of its own what was wrong.
#pragma once
#include <span>
#include <string>
#include <vector>

namespace kestrun {

struct OptionSpec {
  const char* shortName;  // "-c", or nullptr
  const char* longName;   // "--config", or nullptr
  bool takesValue;
  bool once = false;      // given twice is an error (otherwise the last value counts)
};

enum class OptionError {
  None,
  Unknown,       // an argument that looks like an option and is none of them
  MissingValue,  // the option's value is missing or empty
  Repeated,      // an option given twice that may be given once
};

struct ParsedOptions {
  struct Found {
    int spec;           // index into the table
    std::string value;  // its value; empty for an option without one
    int at;             // where it stood: the index in argv
  };
  std::vector<Found> found;         // in the order given
  std::vector<std::string> plain;   // the plain arguments, in order
  std::vector<int> plainAt;         // where each stood in argv
  OptionError error = OptionError::None;
  int errorSpec = -1;               // MissingValue, Repeated: the option
  std::string typed;                // the option (or the unknown argument) as it was typed
  // Whether the option of the table's index was given, and its (last) value.
  bool has(int spec) const;
  std::string value(int spec) const;
};

// How a program reads its arguments.
struct OptionRules {
  bool optionsFirst = false;  // the first plain argument ends the options (the rest are plain
                              // however they look); otherwise options may stand anywhere
  bool dashIsPlain = false;   // "-" alone is a plain argument (standard input), not an option
};
// Reads argv[1..argc-1]. Reading stops at the first error, and at an option listed in stopAt
// (--help, --version) with what came before it.
ParsedOptions parseOptions(int argc, char** argv, std::span<const OptionSpec> specs, OptionRules rules = {},
                           std::span<const int> stopAt = {});

}  // namespace kestrun
