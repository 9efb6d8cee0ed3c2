// The journal's database files through the platform's file services: an SQLite VFS whose
// files are opened, read, written, synced, cut, locked and mapped by the platform table, so
// that a backend that fails a write fails the journal's too. Locks and the WAL index keep
// SQLite's own protocol on the same bytes (and the -shm file), so that the journal is shared
// with connections of SQLite's default file layer (the sqlite3 program) in any process.
#pragma once

namespace kestrun {

// The VFS's name for sqlite3_open_v2, registered on first use (not as the default).
const char* platformVfsName();

}  // namespace kestrun
