// Dialling.
// Minimal version: dials nothing, until the full dialling and call progress land.
#include "lists/dialing.h"

int runAutodialStep() { return 0; }
int manualDial() { return 0; }
