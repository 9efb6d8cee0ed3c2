// A configuration given as text: written to a file and read as Kestrun reads its own.
#pragma once
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "core/config.h"
#include "platform/platform.h"

namespace kestrun {

inline ConfigResult readConfigText(const std::string& text) {
  char path[] = "/tmp/kestrun-cfg-XXXXXX";
  int fd = mkstemp(path);
  FILE* f = fdopen(fd, "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  platform = quietBackend();
  ConfigResult result = readConfig(path, false);
  std::remove(path);
  return result;
}

}  // namespace kestrun
