// File services that fail the way disks do, wrapped around another backend's: the Nth
// write to a file of a given name fails (an I/O error), writes holding some text fail, or
// the disk fills up after so many bytes (a write that does not fit takes what does and
// fails, as write(2) does). Bytes written over what a file already holds need no room.
#pragma once
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "platform/platform.h"

using namespace kestrun;

namespace failing {

struct Rules {
  std::string name;     // files whose path ends with this; "" none
  int failWrite = 0;    // the Nth write to such a file fails (1 the first); 0 none, -1 every one
  std::string text;     // ...or every write holding this text (when not empty)
  int64_t room = -1;    // bytes such files may grow by in all before the disk is full; -1 no end
  int failed = 0;       // writes that failed
};

// Rules for the files whose path ends with name.
inline Rules failOn(const std::string& name, int failWrite, int64_t room = -1, const std::string& text = "") {
  Rules r;
  r.name = name;
  r.failWrite = failWrite;
  r.room = room;
  r.text = text;
  return r;
}

struct OpenFile {
  std::string path;
  int writes = 0;
};

inline Rules& rules() {
  static Rules r;
  return r;
}
inline const PlatformBackend*& base() {
  static const PlatformBackend* b = nullptr;
  return b;
}
inline std::map<int, OpenFile>& openFiles() {
  static std::map<int, OpenFile> files;
  return files;
}

inline bool endsWith(const std::string& s, const std::string& end) {
  return !end.empty() && s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

inline bool refuse(std::string* reason, int err) {
  ++rules().failed;
  if (reason) *reason = std::strerror(err);
  return false;
}

inline bool write(int file, const void* bytes, size_t size, std::string* reason) {
  Rules& r = rules();
  auto it = openFiles().find(file);
  if (it == openFiles().end() || !endsWith(it->second.path, r.name)) return base()->fileWrite(file, bytes, size, reason);
  ++it->second.writes;
  if (r.failWrite < 0 || (r.failWrite > 0 && it->second.writes == r.failWrite)) return refuse(reason, EIO);
  if (!r.text.empty() && std::string(static_cast<const char*>(bytes), size).find(r.text) != std::string::npos)
    return refuse(reason, ENOSPC);
  if (r.room >= 0) {
    const int64_t at = base()->fileSeek(file, 0, FileOrigin::Current, nullptr);
    const int64_t end = base()->fileSeek(file, 0, FileOrigin::End, nullptr);
    base()->fileSeek(file, at, FileOrigin::Start, nullptr);
    const int64_t grows = at + static_cast<int64_t>(size) > end ? at + static_cast<int64_t>(size) - end : 0;
    if (grows > r.room) {
      const size_t fits = size - static_cast<size_t>(grows - r.room);
      if (fits > 0) base()->fileWrite(file, bytes, fits, reason);
      r.room = 0;
      return refuse(reason, ENOSPC);
    }
    r.room -= grows;
  }
  return base()->fileWrite(file, bytes, size, reason);
}

// A table like from whose files fail by rules(); rules and open files start afresh.
inline PlatformBackend wrap(const PlatformBackend* from) {
  base() = from;
  rules() = Rules{};
  openFiles().clear();
  PlatformBackend t = *from;
  t.fileOpen = [](const char* path, FileMode mode, std::string* reason) {
    int file = base()->fileOpen(path, mode, reason);
    if (file >= 0) openFiles()[file] = OpenFile{path, 0};
    return file;
  };
  t.fileClose = [](int file) {
    openFiles().erase(file);
    base()->fileClose(file);
  };
  t.fileWrite = write;
  return t;
}

}  // namespace failing
