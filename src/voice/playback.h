// Playback of sound files to the line, and the modem's speakerphone.
// Minimal version of this module: playFile and speakerPhoneMode are complete; the voice
// mailbox (password match, message playback with DTMF steering) is not here yet.
#pragma once

// Plays a WAV or raw GSM file to the line in one voice transmission. 0 when it was played
// to its end, stopped with ESC or could not be played (reported); 1 when the modem refused
// PlayAnswer or ENTER took the call to the speakerphone.
int playFile(const char* name);
// Hands the call to the modem's speakerphone until ESC is pressed; always 1. The caller
// ends the screen line afterwards.
int speakerPhoneMode();
