// Recording of the caller's message into a time-named sound file.
// Minimal version: nothing is recorded, until the full message recording lands.
#pragma once

// 0 when the recording ended by its time limit or by ESC; 1 when the call is over or was
// handled here (line event, speakerphone, mailbox, failure).
int recordMessage();
