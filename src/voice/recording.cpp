// Message recording.
// Minimal version: records nothing and lets the call go on, until the full message
// recording lands.
#include "voice/recording.h"

int recordMessage() { return 0; }
