// Dialling: the autodial step and numbers typed at the keyboard, with call progress.
// Minimal version: nothing is dialled, until the full dialling lands.
#pragma once

// 0 when nothing was eligible or the call ended without a connection; 1 after a call that
// ended with a hang-up.
int runAutodialStep();
// 0 when the operator left with ESC, 1 after a dial attempt.
int manualDial();
