// The phone list and the black list watched for changes while Kestrun runs: a list whose
// file has changed (time or size) is read again between calls, never during one.
#pragma once
#include "calls/eventloop.h"
#include "platform/platform.h"

// What was last seen of one list's file.
struct WatchedList {
  FileInfo seen;  // the file as last looked at (before it was read)
};
struct ListWatch {
  WatchedList phones;
  WatchedList black;
};

// Notes the files as they are now, right after the lists were loaded at start-up.
void watchLists(ListWatch* watch);
// Reads again each list whose file has changed since it was last looked at, and logs it. A
// file that cannot be read or has a bad line leaves the entries as they were and is
// reported once, until it changes again. For the moment before a call is answered.
void refreshLists(ListWatch* watch, CallLists* lists);
