// A log in a temporary file, opened as the program's log and read back as written.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/console.h"
#include "core/text.h"

using namespace kestrun;

namespace testlog {

struct TempLog {
  std::string path;
  TempLog() {
    char name[] = "/tmp/kestrun-test-log-XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path = name;
    if (!openLog(path.c_str())) std::abort();
  }
  ~TempLog() {
    closeLog();
    std::remove(path.c_str());
  }
  TempLog(const TempLog&) = delete;
  TempLog& operator=(const TempLog&) = delete;
  // What was written, as CP866 bytes.
  std::string raw() const {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The same as UTF-8.
  std::string text() const { return kestrun::cp866ToUtf8(raw()); }
};

}  // namespace testlog
