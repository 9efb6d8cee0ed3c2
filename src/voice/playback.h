// Playback of sound files to the line, and the modem's speakerphone. The voice mailbox,
// which plays the recorded messages, is in voice/mailbox.
#pragma once

// Plays a WAV or raw GSM file to the line in one voice transmission. 0 when it was played
// to its end, stopped with ESC or could not be played (reported); 1 when the modem refused
// PlayAnswer or ENTER took the call to the speakerphone.
int playFile(const char* name);
// Hands the call to the modem's speakerphone until ESC is pressed; always 1. The caller
// ends the screen line afterwards.
int speakerPhoneMode();
