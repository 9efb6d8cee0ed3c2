// The phone list and the black list watched for changes while Kestrun runs: a list whose
// file has changed (time or size) is read again between calls, never during one.
#pragma once
#include <string>

#include "calls/eventloop.h"
#include "core/config.h"
#include "platform/platform.h"

namespace kestrun {

// Each list's file as last looked at, just before it was read.
struct ListWatch {
  std::string phonesPath;  // PhoneListFile; empty: none
  std::string blackPath;   // BlackListFile
  FileInfo phones;
  FileInfo black;
};

// Notes the files the settings name as they are now, just before the lists are loaded at
// start-up (a change made while they are read is then met at the next call).
void watchLists(ListWatch* watch, const Settings& settings);
// Reads again each list whose file has changed since it was last looked at, and logs it. A
// file that cannot be read or has a bad line leaves the entries as they were and is
// reported once, until it changes again. For the moment before a call is answered.
void refreshLists(ListWatch* watch, CallLists* lists);

}  // namespace kestrun
