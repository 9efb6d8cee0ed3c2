// The house rules read from the source tree: each floor includes only the floors below it,
// the platform nothing of src/, no two modules include each other in a loop, only the
// platform reaches the operating system or opens files, and nothing below the app ends
// the program.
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

const fs::path kSrc = fs::path(KESTRUN_SOURCE_DIR) / "src";

struct SourceFile {
  std::string path;                   // relative to src/, e.g. "calls/eventloop.cpp"
  std::string folder;                 // "calls"
  std::string module;                 // "calls/eventloop": a header and its .cpp
  std::vector<std::string> includes;  // quoted includes as written, e.g. "core/screen.h"
  std::vector<std::string> system;    // <...> includes
  std::string text;
};

std::vector<SourceFile> sources() {
  std::vector<SourceFile> out;
  static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  for (const auto& entry : fs::recursive_directory_iterator(kSrc)) {
    if (!entry.is_regular_file()) continue;
    std::string ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    SourceFile f;
    f.path = fs::relative(entry.path(), kSrc).generic_string();
    f.folder = f.path.substr(0, f.path.find('/'));
    f.module = f.path.substr(0, f.path.rfind('.'));
    std::ifstream in(entry.path());
    std::ostringstream all;
    all << in.rdbuf();
    f.text = all.str();
    std::istringstream lines(f.text);
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      (m[1] == "\"" ? f.includes : f.system).push_back(m[2]);
    }
    out.push_back(f);
  }
  return out;
}

// The folder a quoted include names, "" for one outside src/ (the simulator's headers).
std::string folderOf(const std::string& include) {
  size_t slash = include.find('/');
  if (slash == std::string::npos) return "";
  std::string folder = include.substr(0, slash);
  return fs::is_directory(kSrc / folder) ? folder : "";
}

// How high each floor stands; a file may include its own floor and those below. The
// programs (kestrun's app, sondrel, kestrun-web) stand on top; aon and lists share a floor
// above voice, modem and the journal one above core, and siblings include nothing of each other.
const std::map<std::string, int> kFloor = {
    {"app", 6}, {"converter", 6}, {"web", 6}, {"calls", 5}, {"aon", 4}, {"lists", 4},
    {"voice", 3}, {"modem", 2}, {"journal", 2}, {"core", 1}, {"platform", 0},
};

TEST(IncludeGraph, EveryFolderIsOnAFloor) {
  for (const SourceFile& f : sources()) EXPECT_TRUE(kFloor.count(f.folder)) << f.path;
}

TEST(IncludeGraph, EachFloorIncludesOnlyTheFloorsBelowIt) {
  for (const SourceFile& f : sources()) {
    if (!kFloor.count(f.folder)) continue;
    for (const std::string& inc : f.includes) {
      std::string to = folderOf(inc);
      if (to.empty() || to == f.folder) continue;
      EXPECT_LT(kFloor.at(to), kFloor.at(f.folder)) << f.path << " includes " << inc;
    }
  }
}

TEST(IncludeGraph, ThePlatformIncludesNothingOfTheProgram) {
  for (const SourceFile& f : sources()) {
    if (f.folder != "platform") continue;
    for (const std::string& inc : f.includes) {
      std::string to = folderOf(inc);
      EXPECT_TRUE(to.empty() || to == "platform") << f.path << " includes " << inc;
    }
  }
}

TEST(IncludeGraph, CoreIncludesNothingAboveIt) {
  for (const SourceFile& f : sources()) {
    if (f.folder != "core") continue;
    for (const std::string& inc : f.includes) {
      std::string to = folderOf(inc);
      EXPECT_TRUE(to.empty() || to == "core" || to == "platform") << f.path << " includes " << inc;
    }
  }
}

TEST(IncludeGraph, NoTwoModulesIncludeEachOtherInALoop) {
  // A module is a header with its .cpp; an edge goes to each module whose header it includes.
  std::map<std::string, std::set<std::string>> edges;
  for (const SourceFile& f : sources())
    for (const std::string& inc : f.includes)
      if (!folderOf(inc).empty()) {
        std::string to = inc.substr(0, inc.rfind('.'));
        if (to != f.module) edges[f.module].insert(to);
      }
  // Depth-first search; a module met again on the current path closes a loop.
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
  for (const auto& [module, to] : edges)
    if (state[module] == 0 && loop.empty()) visit(module);
  EXPECT_EQ(loop, "") << "modules that include each other";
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
  // the terminal back at exit (atexit).
  static const std::regex ending(R"((^|[^a-z_])(std::)?(exit|_exit|quick_exit)\s*\()");
  for (const SourceFile& f : sources()) {
    if (f.folder == "app" || f.folder == "converter" || f.folder == "web") continue;
    EXPECT_FALSE(std::regex_search(f.text, ending)) << f.path;
  }
}

}  // namespace
