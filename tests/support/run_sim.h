// Runs the built kestrun on the simulated line (--sim) in a fresh folder and collects
// what it left: exit code, standard output, log, transcript, screen, speaker use.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/text.h"
#include "dialects.h"

using namespace kestrun;

namespace simrun {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A configuration text in UTF-8 with LF line ends becomes the CP866, CR LF file Kestrun reads.
inline std::string dosText(const std::string& utf8) {
  std::string out;
  for (char c : kestrun::utf8ToCp866(utf8)) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

inline std::string binaryDir() {
  const char* env = std::getenv("KESTRUN_BINARY_DIR");
#ifdef KESTRUN_BINARY_DIR
  return env ? env : KESTRUN_BINARY_DIR;
#else
  return env ? env : ".";
#endif
}

struct Result {
  int exitCode = -1;
  std::string dir;         // the run's folder (configuration, log, files it wrote)
  std::string out;         // standard output, UTF-8 console lines
  std::string err;         // standard error
  std::string logCp866;    // the log file as written (CP866, CR LF; or UTF-8 with Charset UTF-8)
  std::string log;         // the same as UTF-8
  std::string transcript;  // the simulator's transcript
  std::string screen;      // the final screen, UTF-8, 25 lines of 80 cells
  std::string speaker;     // speaker on/off with times
  std::string file(const std::string& name) const { return readFile(dir + "/" + name); }
};

struct Run {
  std::string scenario;                 // scenario text (see docs/scenarios.md)
  std::string config;                   // KESTRUN.CFG text, UTF-8 with LF (converted)
  std::vector<std::pair<std::string, std::string>> files;  // extra files (name, UTF-8 text)
  std::vector<std::pair<std::string, std::string>> rawFiles;  // extra files, written as they are
  std::vector<std::string> args;        // program arguments after /c:KESTRUN.CFG
  bool configArgument = true;           // pass /c:KESTRUN.CFG
  bool asWritten = false;               // write the configuration and the files as given
                                        // (UTF-8, LF), not turned into CP866 with CR LF
  std::string logName = "kestrun.log";  // LogFile the configuration gets unless it names one
  std::string before;                   // a shell command run in the folder first
};

inline Result run(const Run& r) {
  char tmpl[] = "/tmp/kestrun-sim-XXXXXX";
  Result res;
  res.dir = mkdtemp(tmpl);
  const dialects::Dialect& d = dialects::current();
  std::string config = d.config + r.config;
  if (config.find("LogFile") == std::string::npos) config = "LogFile " + r.logName + "\n" + config;
  auto form = [&r](const std::string& text) { return r.asWritten ? text : dosText(text); };
  writeFile(res.dir + "/KESTRUN.CFG", form(config));
  writeFile(res.dir + "/scenario.scn", d.scenario + r.scenario);
  for (const auto& [name, text] : r.files) writeFile(res.dir + "/" + name, form(text));
  for (const auto& [name, bytes] : r.rawFiles) writeFile(res.dir + "/" + name, bytes);
  std::string cmd = "cd '" + res.dir + "' && " + (r.before.empty() ? "" : "{ " + r.before + "; } && ") + "'" +
                    binaryDir() + "/kestrun' --sim scenario.scn --sim-out .";
  if (r.configArgument) cmd += " /c:KESTRUN.CFG";
  for (const std::string& a : r.args) cmd += " '" + a + "'";
  cmd += " > stdout.txt 2> stderr.txt";
  int status = std::system(cmd.c_str());
  res.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  res.out = readFile(res.dir + "/stdout.txt");
  res.err = readFile(res.dir + "/stderr.txt");
  res.logCp866 = readFile(res.dir + "/" + r.logName);
  // A log written with Charset UTF-8 is UTF-8 already.
  bool utf8 = kestrun::detectTextForm(res.logCp866).encoding == kestrun::TextEncoding::Utf8;
  res.log = utf8 ? res.logCp866 : kestrun::cp866ToUtf8(res.logCp866);
  res.transcript = readFile(res.dir + "/transcript.txt");
  res.screen = readFile(res.dir + "/screen.txt");
  res.speaker = readFile(res.dir + "/speaker.txt");
  return res;
}

// Lines of a text, without their line ends.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

}  // namespace simrun
