// What a backend made from the posix one needs besides its table (posixBackend): a device
// that runs in a thread of the program (the demo's simulated line) ends the program's wait
// when it delivered bytes, and its thread is started so that the stop signals never reach it.
#pragma once

namespace kestrun {

namespace posix {

// Another thread delivered bytes to the serial sink: the program's wait ends as for a device.
void wakeProgram();
// Runs fn with the stop signals blocked, so that a thread started inside inherits the mask
// and the signals always reach the program thread (and interrupt its sleeps).
void withStopSignalsBlocked(void (*fn)(void*), void* arg);

}  // namespace posix

}  // namespace kestrun
