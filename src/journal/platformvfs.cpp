// An SQLite VFS over the platform table: every file of the database (the main file, its WAL,
// a rollback journal) is opened, read, written, synced, cut and locked through the platform,
// and the WAL index is the -shm file mapped through it. The locks are the bytes SQLite's unix
// layer takes (the pending, reserved and shared bytes of the main file; the WAL index's lock
// bytes from 120 and its in-use byte at 128), so that both layers share one journal. Only a
// nameless scratch file, which holds nothing of the journal, and the clock, randomness and
// sleep go to SQLite's default VFS.
#include "journal/platformvfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kestrun {

namespace {

// The main file's lock bytes, as SQLite's locking protocol places them.
constexpr int64_t kPendingByte = 0x40000000;
constexpr int64_t kReservedByte = kPendingByte + 1;
constexpr int64_t kSharedFirst = kPendingByte + 2;
constexpr int64_t kSharedSize = 510;
// The WAL index's locks in the -shm file: SQLITE_SHM_NLOCK bytes from 120, then the byte that
// its users hold shared while they use it (the first user, holding it alone, starts it anew).
constexpr int64_t kShmLockBase = (22 + SQLITE_SHM_NLOCK) * 4;
constexpr int64_t kShmInUse = kShmLockBase + SQLITE_SHM_NLOCK;
constexpr int64_t kShmPageBytes = 4096;  // a grown index gets a byte on each new page
constexpr int kSectorBytes = 4096;
constexpr int kMaxPathBytes = 4096;

// A connection's view of the WAL index.
struct WalIndex {
  int file;                    // the -shm file
  std::string path;
  int regionBytes;             // as SQLite asks for them (32 KiB)
  std::vector<void*> regions;  // mapped, from region 0 on
};

struct PlatformFile {
  sqlite3_file base;  // first: SQLite sees this
  int file;           // the platform's handle
  int lock;           // SQLITE_LOCK_NONE .. SQLITE_LOCK_EXCLUSIVE held by this handle
  const char* path;   // as opened; SQLite keeps it until xClose
  bool deleteOnClose;
  WalIndex* walIndex;  // the main file's, once mapped; nullptr before
};

PlatformFile* of(sqlite3_file* f) { return reinterpret_cast<PlatformFile*>(f); }
sqlite3_vfs* defaultVfs(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

int lockFailure(LockResult r, int failed) { return r == LockResult::Busy ? SQLITE_BUSY : failed; }

// ---- I/O ----

int platformRead(sqlite3_file* f, void* into, int amount, sqlite3_int64 offset) {
  PlatformFile* p = of(f);
  if (fileSeek(p->file, offset, FileOrigin::Start) != offset) return SQLITE_IOERR_READ;
  char* out = static_cast<char*>(into);
  int got = 0;
  while (got < amount) {
    long n = fileRead(p->file, out + got, static_cast<size_t>(amount - got));
    if (n < 0) return SQLITE_IOERR_READ;
    if (n == 0) break;
    got += static_cast<int>(n);
  }
  if (got == amount) return SQLITE_OK;
  std::memset(out + got, 0, static_cast<size_t>(amount - got));  // as SQLite requires
  return SQLITE_IOERR_SHORT_READ;
}

int platformWrite(sqlite3_file* f, const void* bytes, int amount, sqlite3_int64 offset) {
  PlatformFile* p = of(f);
  std::string reason;
  if (fileSeek(p->file, offset, FileOrigin::Start, &reason) != offset) return SQLITE_IOERR_SEEK;
  if (fileWrite(p->file, bytes, static_cast<size_t>(amount), &reason)) return SQLITE_OK;
  return reason == std::strerror(ENOSPC) ? SQLITE_FULL : SQLITE_IOERR_WRITE;
}

int platformTruncate(sqlite3_file* f, sqlite3_int64 size) {
  return fileTruncate(of(f)->file, size) ? SQLITE_OK : SQLITE_IOERR_TRUNCATE;
}

int platformSync(sqlite3_file* f, int) { return fileSync(of(f)->file) ? SQLITE_OK : SQLITE_IOERR_FSYNC; }

int platformFileSize(sqlite3_file* f, sqlite3_int64* size) {
  int64_t end = fileSeek(of(f)->file, 0, FileOrigin::End);
  if (end < 0) return SQLITE_IOERR_FSTAT;
  *size = end;
  return SQLITE_OK;
}

// ---- the main file's locks ----

// From NONE to SHARED, SHARED to RESERVED, and to EXCLUSIVE through PENDING, as SQLite's unix
// layer steps: the pending byte keeps new readers out while a writer waits for the last ones.
int platformLock(sqlite3_file* f, int level) {
  PlatformFile* p = of(f);
  if (p->lock >= level) return SQLITE_OK;
  if (level == SQLITE_LOCK_SHARED || (level == SQLITE_LOCK_EXCLUSIVE && p->lock < SQLITE_LOCK_PENDING)) {
    LockResult r = fileLock(p->file, kPendingByte, 1,
                            level == SQLITE_LOCK_SHARED ? FileLock::Shared : FileLock::Exclusive);
    if (r != LockResult::Granted) return lockFailure(r, SQLITE_IOERR_LOCK);
    if (level == SQLITE_LOCK_EXCLUSIVE) p->lock = SQLITE_LOCK_PENDING;
  }
  if (level == SQLITE_LOCK_SHARED) {
    LockResult r = fileLock(p->file, kSharedFirst, kSharedSize, FileLock::Shared);
    LockResult released = fileLock(p->file, kPendingByte, 1, FileLock::None);
    if (r != LockResult::Granted) return lockFailure(r, SQLITE_IOERR_LOCK);
    if (released != LockResult::Granted) return SQLITE_IOERR_UNLOCK;
  } else {
    LockResult r = level == SQLITE_LOCK_RESERVED
                       ? fileLock(p->file, kReservedByte, 1, FileLock::Exclusive)
                       : fileLock(p->file, kSharedFirst, kSharedSize, FileLock::Exclusive);
    if (r != LockResult::Granted) return lockFailure(r, SQLITE_IOERR_LOCK);
  }
  p->lock = level;
  return SQLITE_OK;
}

int platformUnlock(sqlite3_file* f, int level) {
  PlatformFile* p = of(f);
  if (p->lock <= level) return SQLITE_OK;
  if (p->lock > SQLITE_LOCK_SHARED) {
    if (level == SQLITE_LOCK_SHARED &&
        fileLock(p->file, kSharedFirst, kSharedSize, FileLock::Shared) != LockResult::Granted)
      return SQLITE_IOERR_RDLOCK;
    // The pending and the reserved byte together.
    if (fileLock(p->file, kPendingByte, 2, FileLock::None) != LockResult::Granted) return SQLITE_IOERR_UNLOCK;
    p->lock = SQLITE_LOCK_SHARED;
  }
  if (level == SQLITE_LOCK_NONE && fileLock(p->file, 0, 0, FileLock::None) != LockResult::Granted)
    return SQLITE_IOERR_UNLOCK;
  p->lock = level;
  return SQLITE_OK;
}

int platformCheckReservedLock(sqlite3_file* f, int* reserved) {
  PlatformFile* p = of(f);
  if (p->lock > SQLITE_LOCK_SHARED) {
    *reserved = 1;
    return SQLITE_OK;
  }
  LockResult r = fileTestLock(p->file, kReservedByte, 1, FileLock::Exclusive);
  if (r == LockResult::Failed) return SQLITE_IOERR_CHECKRESERVEDLOCK;
  *reserved = r == LockResult::Busy;
  return SQLITE_OK;
}

int platformFileControl(sqlite3_file* f, int op, void* arg) {
  if (op == SQLITE_FCNTL_LOCKSTATE) {
    *static_cast<int*>(arg) = of(f)->lock;
    return SQLITE_OK;
  }
  if (op == SQLITE_FCNTL_HAS_MOVED) {
    *static_cast<int*>(arg) = fileMoved(of(f)->file, of(f)->path) ? 1 : 0;
    return SQLITE_OK;
  }
  return SQLITE_NOTFOUND;  // size hints and the rest: nothing to do
}

int platformSectorSize(sqlite3_file*) { return kSectorBytes; }
int platformDeviceCharacteristics(sqlite3_file*) { return SQLITE_IOCAP_POWERSAFE_OVERWRITE; }

// ---- the WAL index ----

void closeWalIndex(PlatformFile* p, bool remove) {
  WalIndex* w = p->walIndex;
  if (!w) return;
  for (void* region : w->regions) fileUnmap(region, static_cast<size_t>(w->regionBytes));
  fileClose(w->file);  // gives back its locks
  if (remove) fileRemove(w->path.c_str());
  delete w;
  p->walIndex = nullptr;
}

// Opens the -shm file as its users' rule has it: the first user (no one holds the in-use byte)
// empties it, for what it holds may be left from a crash; then every user holds the byte shared.
int openWalIndex(PlatformFile* p) {
  WalIndex* w = new WalIndex{kNoFile, std::string(p->path) + "-shm", 0, {}};
  w->file = fileOpen(w->path.c_str(), FileMode::ReadWriteCreate);
  if (w->file < 0) {
    delete w;
    return SQLITE_CANTOPEN;
  }
  p->walIndex = w;
  LockResult first = fileLock(w->file, kShmInUse, 1, FileLock::Exclusive);
  int rc = SQLITE_OK;
  if (first == LockResult::Granted) {
    if (!fileTruncate(w->file, 3)) rc = SQLITE_IOERR_SHMOPEN;
  } else if (first == LockResult::Failed) {
    rc = SQLITE_IOERR_LOCK;
  }
  // Shared next to the others; busy only while another user, alone, starts it anew.
  if (rc == SQLITE_OK) {
    LockResult shared = fileLock(w->file, kShmInUse, 1, FileLock::Shared);
    if (shared != LockResult::Granted) rc = lockFailure(shared, SQLITE_IOERR_LOCK);
  }
  if (rc != SQLITE_OK) closeWalIndex(p, false);
  return rc;
}

int platformShmMap(sqlite3_file* f, int region, int regionBytes, int extend, void volatile** at) {
  PlatformFile* p = of(f);
  *at = nullptr;
  if (!p->walIndex) {
    int rc = openWalIndex(p);
    if (rc != SQLITE_OK) return rc;
  }
  WalIndex* w = p->walIndex;
  w->regionBytes = regionBytes;
  if (static_cast<int>(w->regions.size()) <= region) {
    const int64_t needed = static_cast<int64_t>(region + 1) * regionBytes;
    const int64_t size = fileSeek(w->file, 0, FileOrigin::End);
    if (size < 0) return SQLITE_IOERR_SHMSIZE;
    if (size < needed) {
      if (!extend) return SQLITE_OK;  // not there yet: SQLite asks again when it is
      // A byte at the end of every new page, so that the pages are there when used.
      for (int64_t page = size / kShmPageBytes; page < needed / kShmPageBytes; ++page)
        if (fileSeek(w->file, page * kShmPageBytes + kShmPageBytes - 1, FileOrigin::Start) < 0 ||
            !fileWrite(w->file, "", 1))
          return SQLITE_IOERR_SHMSIZE;
    }
    while (static_cast<int>(w->regions.size()) <= region) {
      const int64_t offset = static_cast<int64_t>(w->regions.size()) * regionBytes;
      void* mapped = fileMap(w->file, offset, static_cast<size_t>(regionBytes));
      if (!mapped) return SQLITE_IOERR_SHMMAP;
      w->regions.push_back(mapped);
    }
  }
  *at = w->regions[static_cast<size_t>(region)];
  return SQLITE_OK;
}

int platformShmLock(sqlite3_file* f, int offset, int count, int flags) {
  WalIndex* w = of(f)->walIndex;
  if (!w) return SQLITE_IOERR_SHMLOCK;
  FileLock lock = (flags & SQLITE_SHM_UNLOCK) ? FileLock::None
                  : (flags & SQLITE_SHM_SHARED) ? FileLock::Shared
                                                : FileLock::Exclusive;
  LockResult r = fileLock(w->file, kShmLockBase + offset, count, lock);
  return r == LockResult::Granted ? SQLITE_OK : lockFailure(r, SQLITE_IOERR_SHMLOCK);
}

void platformShmBarrier(sqlite3_file*) { std::atomic_thread_fence(std::memory_order_seq_cst); }

int platformShmUnmap(sqlite3_file* f, int deleteFlag) {
  closeWalIndex(of(f), deleteFlag != 0);
  return SQLITE_OK;
}

int platformClose(sqlite3_file* f) {
  PlatformFile* p = of(f);
  closeWalIndex(p, false);
  fileClose(p->file);
  if (p->deleteOnClose) fileRemove(p->path);
  return SQLITE_OK;
}

const sqlite3_io_methods kMethods = {
    2,  // with the WAL index; without memory-mapped reads
    platformClose,
    platformRead,
    platformWrite,
    platformTruncate,
    platformSync,
    platformFileSize,
    platformLock,
    platformUnlock,
    platformCheckReservedLock,
    platformFileControl,
    platformSectorSize,
    platformDeviceCharacteristics,
    platformShmMap,
    platformShmLock,
    platformShmBarrier,
    platformShmUnmap,
    nullptr,
    nullptr,
};

// ---- the VFS ----

int platformOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* outFlags) {
  // A nameless scratch file (a sort, a statement's journal) holds nothing of the journal.
  if (!name) return defaultVfs(vfs)->xOpen(defaultVfs(vfs), name, f, flags, outFlags);
  PlatformFile* p = of(f);
  std::memset(p, 0, sizeof *p);  // pMethods null: not opened
  const bool readWrite = (flags & SQLITE_OPEN_READWRITE) != 0;
  if ((flags & SQLITE_OPEN_EXCLUSIVE) && pathKind(name) != PathKind::Missing) return SQLITE_CANTOPEN;
  const FileMode mode = !readWrite                         ? FileMode::Read
                        : (flags & SQLITE_OPEN_CREATE) != 0 ? FileMode::ReadWriteCreate
                                                            : FileMode::ReadWrite;
  int file = fileOpen(name, mode);
  bool readOnly = !readWrite;
  if (file < 0 && readWrite && pathKind(name) == PathKind::Regular) {
    // As SQLite's own layer does: a file this program may not write is read.
    file = fileOpen(name, FileMode::Read);
    readOnly = true;
  }
  if (file < 0) return SQLITE_CANTOPEN;
  p->file = file;
  p->lock = SQLITE_LOCK_NONE;
  p->path = name;
  p->deleteOnClose = (flags & SQLITE_OPEN_DELETEONCLOSE) != 0;
  p->walIndex = nullptr;
  p->base.pMethods = &kMethods;
  if (outFlags)
    *outFlags = readOnly ? (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY : flags;
  return SQLITE_OK;
}

int platformDelete(sqlite3_vfs*, const char* name, int syncFolder) {
  if (!fileRemove(name))
    return pathKind(name, false) == PathKind::Missing ? SQLITE_IOERR_DELETE_NOENT : SQLITE_IOERR_DELETE;
  if (syncFolder) {
    // The removal itself reaches the disk with the folder.
    std::string folder = name;
    size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    int dir = fileOpen(folder.c_str(), FileMode::Read);
    if (dir >= 0) {
      bool synced = fileSync(dir);
      fileClose(dir);
      if (!synced) return SQLITE_IOERR_DIR_FSYNC;
    }
  }
  return SQLITE_OK;
}

int platformAccess(sqlite3_vfs*, const char* name, int flags, int* result) {
  if (flags == SQLITE_ACCESS_EXISTS) {
    // As SQLite's own layer has it: an empty regular file (a journal cut to nothing) is none.
    FileInfo info = fileInfo(name);
    *result = info.regular ? info.size > 0 : pathKind(name) != PathKind::Missing;
  } else {
    *result = pathKind(name) != PathKind::Missing;
  }
  return SQLITE_OK;
}

int platformFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  // Links resolved as SQLite's own layer resolves them, so that both find the same WAL.
  std::string path = resolvedPath(name);
  if (static_cast<int>(path.size()) + 1 > size) return SQLITE_CANTOPEN;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return SQLITE_OK;
}

void* platformDlOpen(sqlite3_vfs* vfs, const char* name) { return defaultVfs(vfs)->xDlOpen(defaultVfs(vfs), name); }
void platformDlError(sqlite3_vfs* vfs, int size, char* out) { defaultVfs(vfs)->xDlError(defaultVfs(vfs), size, out); }
void (*platformDlSym(sqlite3_vfs* vfs, void* lib, const char* symbol))(void) {
  return defaultVfs(vfs)->xDlSym(defaultVfs(vfs), lib, symbol);
}
void platformDlClose(sqlite3_vfs* vfs, void* lib) { defaultVfs(vfs)->xDlClose(defaultVfs(vfs), lib); }
int platformRandomness(sqlite3_vfs* vfs, int size, char* out) {
  return defaultVfs(vfs)->xRandomness(defaultVfs(vfs), size, out);
}
// The busy timeout's pauses: on the real clock, for the other program holding the lock is real.
int platformSleep(sqlite3_vfs* vfs, int us) { return defaultVfs(vfs)->xSleep(defaultVfs(vfs), us); }
int platformCurrentTime(sqlite3_vfs* vfs, double* now) { return defaultVfs(vfs)->xCurrentTime(defaultVfs(vfs), now); }
int platformGetLastError(sqlite3_vfs* vfs, int size, char* out) {
  return defaultVfs(vfs)->xGetLastError(defaultVfs(vfs), size, out);
}
int platformCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now) {
  return defaultVfs(vfs)->xCurrentTimeInt64(defaultVfs(vfs), now);
}

sqlite3_vfs makeVfs() {
  sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
  sqlite3_vfs v;
  std::memset(&v, 0, sizeof v);
  v.iVersion = 2;
  v.szOsFile = std::max(static_cast<int>(sizeof(PlatformFile)), base->szOsFile);
  v.mxPathname = kMaxPathBytes;
  v.zName = "kestrun-platform";
  v.pAppData = base;
  v.xOpen = platformOpen;
  v.xDelete = platformDelete;
  v.xAccess = platformAccess;
  v.xFullPathname = platformFullPathname;
  v.xDlOpen = platformDlOpen;
  v.xDlError = platformDlError;
  v.xDlSym = platformDlSym;
  v.xDlClose = platformDlClose;
  v.xRandomness = platformRandomness;
  v.xSleep = platformSleep;
  v.xCurrentTime = platformCurrentTime;
  v.xGetLastError = platformGetLastError;
  v.xCurrentTimeInt64 = platformCurrentTimeInt64;
  return v;
}

}  // namespace

const char* platformVfsName() {
  static sqlite3_vfs vfs = makeVfs();
  static const int registered = sqlite3_vfs_register(&vfs, 0);
  (void)registered;
  return vfs.zName;
}

}  // namespace kestrun
