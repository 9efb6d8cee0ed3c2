// The house rules read from the source tree: each floor includes only the floors below it,
// the platform nothing of src/, the program nothing of the line simulator, the simulator of
// the program only the pieces allowed it, no two modules include each other in a loop, only
// the platform reaches the operating system or opens files, and nothing below the app ends
// the program. Every quoted include of src/, sim/, tests/ and bench/ is followed to the file
// it names, so that none escapes the rules by being outside src/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = fs::path(KESTRUN_SOURCE_DIR);
const fs::path kSrc = kRoot / "src";

struct SourceFile {
  std::string path;                   // relative to src/, e.g. "calls/eventloop.cpp"
  std::string folder;                 // "calls"
  std::string module;                 // "calls/eventloop": a header and its .cpp
  std::vector<std::string> includes;  // quoted includes as written, e.g. "core/screen.h"
  std::vector<std::string> system;    // <...> includes
  std::string text;
};

// A file of the tree with its quoted includes followed to the files they name.
struct TreeFile {
  std::string path;                   // relative to the tree, e.g. "sim/backend_sim.cpp"
  std::string area;                   // "src", "sim", "tests" or "bench"
  std::vector<std::string> includes;  // quoted includes as written
  std::vector<std::string> resolved;  // the same, relative to the tree; "" names no file
};

void readIncludes(const fs::path& file, std::string* text, std::vector<std::string>* quoted,
                  std::vector<std::string>* angled) {
  static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::ifstream in(file);
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, include)) continue;
    if (m[1] == "\"") quoted->push_back(m[2]);
    else if (angled) angled->push_back(m[2]);
  }
}

bool isSource(const fs::path& p) { return p.extension() == ".h" || p.extension() == ".cpp"; }

std::vector<SourceFile> sources() {
  std::vector<SourceFile> out;
  for (const auto& entry : fs::recursive_directory_iterator(kSrc)) {
    if (!entry.is_regular_file() || !isSource(entry.path())) continue;
    SourceFile f;
    f.path = fs::relative(entry.path(), kSrc).generic_string();
    f.folder = f.path.substr(0, f.path.find('/'));
    f.module = f.path.substr(0, f.path.rfind('.'));
    readIncludes(entry.path(), &f.text, &f.includes, &f.system);
    out.push_back(f);
  }
  return out;
}

// Where a quoted include is looked for, as the build's include paths have it: the file's own
// folder, then src/ (every target), sim/ (the simulator, its users) and tests/ (the tests).
std::string resolve(const fs::path& from, const std::string& include) {
  std::vector<fs::path> dirs = {from.parent_path(), kSrc, kRoot / "sim", kRoot / "tests"};
  for (const fs::path& dir : dirs)
    if (fs::is_regular_file(dir / include))
      return fs::relative(fs::weakly_canonical(dir / include), kRoot).generic_string();
  return "";
}

std::vector<TreeFile> tree() {
  std::vector<TreeFile> out;
  for (const char* area : {"src", "sim", "tests", "bench"}) {
    for (const auto& entry : fs::recursive_directory_iterator(kRoot / area)) {
      if (!entry.is_regular_file() || !isSource(entry.path())) continue;
      TreeFile f;
      f.path = fs::relative(entry.path(), kRoot).generic_string();
      f.area = area;
      std::string text;
      readIncludes(entry.path(), &text, &f.includes, nullptr);
      for (const std::string& inc : f.includes) f.resolved.push_back(resolve(entry.path(), inc));
      out.push_back(f);
    }
  }
  return out;
}

bool under(const std::string& path, const std::string& dir) { return path.compare(0, dir.size(), dir) == 0; }

// The folder of src/ that a quoted include of f leads to, "" for a file outside src/ (the
// simulator's, which has rules of its own) or none.
std::string folderOf(const SourceFile& f, const std::string& include) {
  std::string to = resolve(kSrc / f.path, include);
  if (!under(to, "src/")) return "";
  to = to.substr(4);
  return to.substr(0, to.find('/'));
}

// How high each floor stands; a file may include its own floor and those below. The
// programs (kestrun's app, sondrel, kestrun-web) stand on top, then calls; aon and lists
// share the floor above voice; below voice stand modem and the journal side by side, then
// core, then the platform. Siblings include nothing of each other. The line simulator (sim/)
// stands below them all and apart (its rules below).
const std::map<std::string, int> kFloor = {
    {"app", 6}, {"converter", 6}, {"web", 6}, {"calls", 5}, {"aon", 4}, {"lists", 4},
    {"voice", 3}, {"modem", 2}, {"journal", 2}, {"core", 1}, {"platform", 0},
};

// What the simulator may take from src/: pieces that include nothing of the program above
// them. Every file of sim/ the PCM codec; the backends (sim/backend_*.cpp) the platform's
// table, the posix backend's face and the platform's declaration of the backends they make.
// The codec, and the options parser the programs share (for linesim's own command line).
const std::set<std::string> kSimTakes = {"src/voice/pcm.h", "src/core/cmdline.h"};
const std::set<std::string> kBackendsTake = {"src/voice/pcm.h", "src/platform/platform.h", "src/platform/cells.h",
                                             "src/platform/posix.h", "src/platform/simulated.h"};
bool isBackend(const std::string& path) {
  return under(path, "sim/backend_") && path.size() > 4 && path.substr(path.size() - 4) == ".cpp";
}

TEST(IncludeGraph, EveryQuotedIncludeNamesAFileOfTheTree) {
  for (const TreeFile& f : tree())
    for (size_t i = 0; i < f.includes.size(); ++i)
      EXPECT_NE(f.resolved[i], "") << f.path << " includes \"" << f.includes[i] << "\"";
}

TEST(IncludeGraph, TheProgramIncludesNothingOfTheSimulator) {
  // Not even kestrun's main, which hands the simulated line's backends to the platform: it
  // names them through the platform's own declaration (platform/simulated.h).
  for (const TreeFile& f : tree()) {
    if (f.area != "src") continue;
    for (size_t i = 0; i < f.includes.size(); ++i)
      EXPECT_FALSE(under(f.resolved[i], "sim/")) << f.path << " includes \"" << f.includes[i] << "\" (" << f.resolved[i] << ")";
  }
}

TEST(IncludeGraph, TheSimulatorTakesOfTheProgramOnlyWhatIsAllowed) {
  std::vector<TreeFile> files = tree();
  std::map<std::string, const TreeFile*> byPath;
  for (const TreeFile& f : files) byPath[f.path] = &f;
  for (const TreeFile& f : files) {
    if (f.area != "sim") continue;
    const std::set<std::string>& allowed = isBackend(f.path) ? kBackendsTake : kSimTakes;
    // What it includes of src/, and what that includes in turn.
    std::vector<std::string> todo;
    for (const std::string& r : f.resolved)
      if (under(r, "src/")) todo.push_back(r);
    std::set<std::string> seen;
    while (!todo.empty()) {
      std::string at = todo.back();
      todo.pop_back();
      if (!seen.insert(at).second) continue;
      EXPECT_TRUE(allowed.count(at)) << f.path << " reaches " << at;
      auto it = byPath.find(at);
      if (it == byPath.end()) continue;
      for (const std::string& r : it->second->resolved)
        if (under(r, "src/")) todo.push_back(r);
    }
  }
}

TEST(IncludeGraph, EveryFolderIsOnAFloor) {
  for (const SourceFile& f : sources()) EXPECT_TRUE(kFloor.count(f.folder)) << f.path;
}

TEST(IncludeGraph, EachFloorIncludesOnlyTheFloorsBelowIt) {
  for (const SourceFile& f : sources()) {
    if (!kFloor.count(f.folder)) continue;
    for (const std::string& inc : f.includes) {
      std::string to = folderOf(f, inc);
      if (to.empty() || to == f.folder) continue;
      EXPECT_LT(kFloor.at(to), kFloor.at(f.folder)) << f.path << " includes " << inc;
    }
  }
}

TEST(IncludeGraph, ThePlatformIncludesNothingOfTheProgram) {
  for (const SourceFile& f : sources()) {
    if (f.folder != "platform") continue;
    for (const std::string& inc : f.includes) {
      std::string to = folderOf(f, inc);
      EXPECT_TRUE(to.empty() || to == "platform") << f.path << " includes " << inc;
    }
  }
}

TEST(IncludeGraph, CoreIncludesNothingAboveIt) {
  for (const SourceFile& f : sources()) {
    if (f.folder != "core") continue;
    for (const std::string& inc : f.includes) {
      std::string to = folderOf(f, inc);
      EXPECT_TRUE(to.empty() || to == "core" || to == "platform") << f.path << " includes " << inc;
    }
  }
}

// The first loop of a graph, "a -> b -> a"; "" when it has none.
std::string firstLoop(std::map<std::string, std::set<std::string>>& edges) {
  // Depth-first search; a node met again on the current path closes a loop.
  std::map<std::string, int> state;  // 1 on the path, 2 done
  std::vector<std::string> path;
  std::string loop;
  std::function<void(const std::string&)> visit = [&](const std::string& m) {
    state[m] = 1;
    path.push_back(m);
    for (const std::string& next : edges[m]) {
      if (!loop.empty()) break;
      if (state[next] == 1) {
        for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it) loop += *it + " -> ";
        loop += next;
      } else if (state[next] == 0) {
        visit(next);
      }
    }
    path.pop_back();
    state[m] = 2;
  };
  for (const auto& [node, to] : edges)
    if (state[node] == 0 && loop.empty()) visit(node);
  return loop;
}

std::string moduleOf(const std::string& path) { return path.substr(0, path.rfind('.')); }

TEST(IncludeGraph, NoHeaderIncludesItselfThroughOthers) {
  std::map<std::string, std::set<std::string>> edges;
  for (const TreeFile& f : tree())
    if (f.path.size() > 2 && f.path.substr(f.path.size() - 2) == ".h")
      for (const std::string& r : f.resolved)
        if (!r.empty()) edges[f.path].insert(r);
  EXPECT_EQ(firstLoop(edges), "") << "headers that include each other";
}

TEST(IncludeGraph, NoTwoModulesIncludeEachOtherInALoop) {
  // A module is a header with its .cpp (src/, sim/, the tests' helpers and the benchmarks); an
  // edge goes to each module whose header it includes. A header without a .cpp (a module's
  // private part, such as posix_internal.h or the simulator's model.h) is seen through: what
  // it includes counts for the module that includes it.
  std::vector<TreeFile> files = tree();
  std::map<std::string, const TreeFile*> byPath;
  std::set<std::string> withCode;
  for (const TreeFile& f : files) {
    byPath[f.path] = &f;
    if (f.path.substr(f.path.size() - 4) == ".cpp") withCode.insert(moduleOf(f.path));
  }
  std::map<std::string, std::set<std::string>> edges;
  for (const TreeFile& f : files) {
    const std::string module = moduleOf(f.path);
    std::vector<std::string> todo(f.resolved.begin(), f.resolved.end());
    std::set<std::string> seen;
    while (!todo.empty()) {
      std::string at = todo.back();
      todo.pop_back();
      if (at.empty() || !seen.insert(at).second) continue;
      const std::string to = moduleOf(at);
      if (withCode.count(to)) {
        if (to != module) edges[module].insert(to);
      } else if (byPath.count(at)) {
        for (const std::string& r : byPath.at(at)->resolved) todo.push_back(r);
      }
    }
  }
  EXPECT_EQ(firstLoop(edges), "") << "modules that include each other";
}

TEST(IncludeGraph, OnlyThePlatformReachesTheOperatingSystem) {
  static const std::regex osHeader(R"(^(sys/.*|unistd\.h|termios\.h|curses\.h|ncurses.*|dirent\.h|fcntl\.h|poll\.h|signal\.h|pthread\.h|linux/.*)$)");
  for (const SourceFile& f : sources()) {
    if (f.folder == "platform") continue;
    for (const std::string& inc : f.system) EXPECT_FALSE(std::regex_match(inc, osHeader)) << f.path << " includes <" << inc << ">";
  }
}

TEST(IncludeGraph, OnlyThePlatformOpensFiles) {
  // Files go through the platform's services, so that a backend can fail their writes;
  // standard output and error are the programs' own to print on.
  static const std::regex fileCall(
      R"((^|[^A-Za-z_.>])(std::)?(fopen|fdopen|freopen|tmpfile|fread|fwrite|fseek|ftell|fclose|rewind|remove|rename|fgets|fgetc|setvbuf)\s*\(|\bFILE\s*\*|std::filesystem|<filesystem>|<fstream>)");
  for (const SourceFile& f : sources()) {
    if (f.folder == "platform") continue;
    std::smatch m;
    EXPECT_FALSE(std::regex_search(f.text, m, fileCall)) << f.path << ": " << m.str();
  }
}

TEST(IncludeGraph, NothingBelowTheAppEndsTheProgram) {
  // A program of its own (a tools/ main, sondrel) returns from main; the platform may give
  // the terminal back at exit (atexit). A shortage below the app is a result that travels
  // up to it, not an abort.
  static const std::regex ending(R"((^|[^a-z_])(std::)?(exit|_exit|_Exit|quick_exit|abort)\s*\()");
  for (const SourceFile& f : sources()) {
    if (f.folder == "app" || f.folder == "converter" || f.folder == "web") continue;
    EXPECT_FALSE(std::regex_search(f.text, ending)) << f.path;
  }
}

}  // namespace
