// The autodial list: whom to call, when, and which sound file to play.
// Minimal version: the file is only opened, no entry is kept, until the full autodial list
// lands.
#pragma once

constexpr int kDialCapacity = 20;

// Placeholder of one autodial entry.
struct DialEntry {
  int flags;
};

// 0 when the file could be opened and read, 1 when it cannot be opened.
int loadDialList(const char* path);
// Entries held (0..20).
int dialListCount();
