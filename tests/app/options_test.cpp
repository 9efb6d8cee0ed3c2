// Kestrun's command line: the options as a Linux user writes them beside the DOS form, and
// what is refused with the usage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/options.h"

using namespace kestrun;

namespace {

// Table-driven checks of the command-line parser and its usage text, with no modem or simulated
// line involved. A shared helper turns a list of strings into an argc/argv pair, calls the parser
// and hands back both the way parsing ended and the filled-in line. One test walks accepted forms,
// another walks refused ones with their exact messages, and the last reads the usage as plain
// text. The parser cases share no state, so they can be reordered or extended freely.
struct Parsed {
  CommandLineEnd end;
  CommandLine line;
};

// The list is taken by value because argv needs writable char pointers. Pointers are collected
// only after the program name is inserted, since the insertion can move the strings. The closing
// nullptr is not counted: {"-c", "k.cfg"} gives argc 3 and argv[3] == nullptr.
Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "kestrun");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Parsed p;
  p.end = parseCommandLine(static_cast<int>(args.size()), argv.data(), &p.line);
  return p;
}

TEST(CommandLine, WhatEachFormNames) {
  struct Case {
    std::vector<std::string> args;
    bool configNamed;
    std::string config, port;
    std::vector<std::string> captures;
  };
  const std::vector<Case> cases = {
      {{}, false, "", "", {}},
      {{"-c", "/etc/kestrun.cfg"}, true, "/etc/kestrun.cfg", "", {}},
      {{"-c/etc/kestrun.cfg"}, true, "/etc/kestrun.cfg", "", {}},
      {{"--config", "k.cfg", "--port", "/dev/pts/3"}, true, "k.cfg", "/dev/pts/3", {}},
      {{"--config=k.cfg", "--port=/dev/ttyUSB0"}, true, "k.cfg", "/dev/ttyUSB0", {}},
      {{"--port", "/dev/pts/3", "/c:k.cfg"}, true, "k.cfg", "/dev/pts/3", {}},
      {{"--capture", "cap.gsm", "-c", "k.cfg"}, true, "k.cfg", "", {"cap.gsm"}},
      {{"-c", "k.cfg", "cap.gsm"}, true, "k.cfg", "", {"cap.gsm"}},
      // The DOS form: the first two plain arguments; a second /c: names a capture file.
      {{"/C:k.cfg", "cap.gsm"}, true, "k.cfg", "", {"cap.gsm"}},
      {{"cap.gsm", "/c:k.cfg"}, true, "k.cfg", "", {"cap.gsm"}},
      {{"/c:a.cfg", "/c:b.bin"}, true, "a.cfg", "", {"b.bin"}},
      {{"a.bin", "b.bin", "/c:ignored.cfg"}, false, "", "", {"a.bin", "b.bin"}},
      // After "--" a name that starts with '-' is a file.
      {{"--", "-odd.gsm"}, false, "", "", {"-odd.gsm"}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    // The trace adds the arguments to any failure below, as the expectations themselves do not say
    // which row they belong to.
    SCOPED_TRACE(shown);
    Parsed p = parse(c.args);
    // The assertion ends the whole test at the first row that does not parse, so later rows and
    // the --sim check are then not run.
    ASSERT_EQ(p.end, CommandLineEnd::Run) << p.line.error;
    EXPECT_EQ(p.line.configNamed, c.configNamed);
    EXPECT_EQ(p.line.config, c.config);
    EXPECT_EQ(p.line.port, c.port);
    EXPECT_EQ(p.line.captures, c.captures);
  }
  Parsed sim = parse({"--sim", "call.scn", "--sim-out", "out", "--sim-modem", "v253", "--demo"});
  EXPECT_EQ(sim.line.scenario, "call.scn");
  EXPECT_EQ(sim.line.simOut, "out");
  EXPECT_EQ(sim.line.simModem, "v253");
  EXPECT_TRUE(sim.line.demo);
}

TEST(CommandLine, BadOptionsAreErrorsNeverFiles) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"-x"}, "unknown option -x"},
      {{"--verbose"}, "unknown option --verbose"},
      {{"-"}, "unknown option -"},
      {{"-c"}, "-c needs a file"},
      {{"--config="}, "--config needs a file"},
      {{"--port"}, "--port needs a device"},
      {{"--port="}, "--port needs a device"},
      {{"--capture"}, "--capture needs a file"},
      {{"--sim"}, "--sim needs a scenario"},
      {{"-c", "a.cfg", "-c", "b.cfg"}, "the configuration is named twice"},
      {{"-c", "a.cfg", "/c:b.cfg"}, "the configuration is named twice (-c and /c:b.cfg)"},
      {{"--capture", "a.gsm", "b.gsm"}, "two capture files (--capture and b.gsm)"},
      {{"--port", "/dev/" + std::string(130, 'x')}, "--port: a device path of more than 127 characters"},
      {{"--modem-type"}, "--modem-type needs USR, V253 or AUTO"},
      {{"--modem-type", "conexant"}, "--modem-type: \"conexant\" is not USR, V253 or AUTO"},
      {{"--modem-type", "V253", "--modem-type", "USR"}, "the modem type is named twice"},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.args);
    EXPECT_EQ(p.end, CommandLineEnd::Error) << c.error;
    EXPECT_EQ(p.line.error, c.error);
    EXPECT_TRUE(p.line.captures.empty()) << c.error;
  }
  EXPECT_EQ(parse({"-x", "--help"}).end, CommandLineEnd::Error);
  EXPECT_EQ(parse({"--help", "-x"}).end, CommandLineEnd::Help);
  EXPECT_EQ(parse({"-h"}).end, CommandLineEnd::Help);
  EXPECT_EQ(parse({"--version"}).end, CommandLineEnd::Version);
}

TEST(CommandLine, TheModemTypeForOneRun) {
  EXPECT_FALSE(parse({}).line.modemTypeNamed);
  for (const auto& [word, kind] : {std::pair<const char*, ModemKind>{"USR", ModemKind::Usr},
                                   {"v253", ModemKind::V253}, {"Auto", ModemKind::Auto}}) {
    Parsed p = parse({"--modem-type", word});
    ASSERT_EQ(p.end, CommandLineEnd::Run) << word;
    EXPECT_TRUE(p.line.modemTypeNamed);
    EXPECT_EQ(p.line.modemType, kind) << word;
  }
}

// The modem check takes the device and the configuration (in either form), and nothing of a
// run's own.
TEST(CommandLine, TheModemCheck) {
  EXPECT_FALSE(parse({}).line.checkModem);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--check-modem"}, {"--check-modem", "--port", "/dev/ttyACM0"},
        {"-c", "k.cfg", "--check-modem"}, {"--check-modem", "/c:k.cfg"}, {"--check-modem", "--modem-type", "V253"}}) {
    Parsed p = parse(args);
    ASSERT_EQ(p.end, CommandLineEnd::Run) << p.line.error;
    EXPECT_TRUE(p.line.checkModem);
  }
  EXPECT_EQ(parse({"--check-modem", "--port", "/dev/ttyACM0"}).line.port, "/dev/ttyACM0");
  EXPECT_EQ(parse({"--check-modem", "/c:k.cfg"}).line.config, "k.cfg");
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"--check-modem", "--sim", "a.scn"}, "--check-modem does not go with --sim"},
      {{"--demo", "--check-modem"}, "--check-modem does not go with --demo"},
      {{"--check-modem", "--capture", "a.gsm"}, "--check-modem does not go with --capture"},
      {{"--check-modem", "--sim-modem", "v253"}, "--check-modem does not go with --sim-modem"},
      {{"--check-modem", "a.gsm"}, "--check-modem takes no capture file (a.gsm)"},
  };
  for (const auto& [args, error] : refused) {
    Parsed p = parse(args);
    EXPECT_EQ(p.end, CommandLineEnd::Error) << error;
    EXPECT_EQ(p.line.error, error);
  }
}

TEST(CommandLine, TheUsageNamesTheOptionsAndEveryExitCode) {
  std::string usage = kestrunUsage();
  // It fits an 80-column terminal; the parts are looked for across its line breaks.
  size_t start = 0;
  for (size_t end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LE(end - start, 80u) << usage.substr(start, end - start);
  std::string text = usage;
  for (size_t at; (at = text.find("\n")) != std::string::npos;) text.replace(at, 1, " ");
  for (const char* part : {"-c, --config CONFIG", "--port DEVICE", "--capture FILE", "/c:CONFIG",
                           "7 the device is in use", "5 modem not answering", "CP866 or UTF-8",
                           "ModemType V253", "--modem-type TYPE", "conexant, usr-usb",
                           "kestrun --check-modem [--port DEVICE] [-c CONFIG]", "6 it cannot, 7 the device is in use"})
    EXPECT_NE(text.find(part), std::string::npos) << part;
}

}  // namespace
