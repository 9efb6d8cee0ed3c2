// What sox makes of a file Kestrun wrote: the outside check that a message is playable.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

namespace soxcheck {

// sox reads the file as GSM 06.10: its length in seconds, or -1 when sox refuses it.
inline double gsmSeconds(const std::string& path) {
  std::string cmd = "sox -t gsm '" + path + "' -n stat 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  if (pclose(p) != 0) return -1;
  size_t at = text.find("Length (seconds):");
  return at == std::string::npos ? -1 : std::atof(text.c_str() + at + 17);
}

}  // namespace soxcheck
