// The autodial list.
// Minimal version: opens the file and keeps no entry, until the full autodial list lands.
#include "lists/diallist.h"

#include <cstdio>

int loadDialList(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (!file) return 1;
  std::fclose(file);
  return 0;
}

int dialListCount() { return 0; }
