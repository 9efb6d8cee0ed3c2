// A secret typed at the terminal without being shown (kestrun-web --hash-password), or read
// as one line from a pipe.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "platform/platform.h"

namespace kestrun {

bool readSecretLine(const char* prompt, std::string* out) {
  out->clear();
  const bool tty = isatty(0);
  termios saved{};
  if (tty) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    tcgetattr(0, &saved);
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    tcsetattr(0, TCSAFLUSH, &quiet);
  }
  bool ok = static_cast<bool>(std::getline(std::cin, *out));
  if (tty) {
    tcsetattr(0, TCSAFLUSH, &saved);
    std::fputs("\n", stderr);
  }
  if (!out->empty() && out->back() == '\r') out->pop_back();
  return ok;
}

bool stdinIsTerminal() { return isatty(0) != 0; }

}  // namespace kestrun
