// Playback of sound files to the line, and the modem's speakerphone.
// Minimal version: nothing is played and the speakerphone only waits for ESC, until the
// full playback, mailbox and speakerphone land.
#pragma once

// 0 when the file was played to its end, stopped with ESC or could not be played; 1 when
// the modem refused the playback or the call was taken to the speakerphone.
int playFile(const char* name);
// Hands the call to the speakerphone until ESC is pressed; always 1.
int speakerPhoneMode();
