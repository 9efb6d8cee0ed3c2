// Caller identification: the AON request to the exchange, the reception of its reply as
// GSM voice data, and the decoding of the symbol string into the caller's number and
// category (shown, logged and kept in callerIdText).
#pragma once
#include <gsm.h>

#include <cstdint>

#include "aon/detector.h"

// libgsm state of the current pass of the service loop (created and destroyed there).
extern gsm callCodec;

// Identity of the current call, "ddd-dd-dd:c" for Digits 7; empty when none. Always
// NUL-filled past its text, so fixed positions past the end read as NUL.
constexpr int kCallerIdSize = 21;
extern char callerIdText[kCallerIdSize];

// DecodeFlags: Debug * 32 + Digits + (Sounds & 1) * 64.
constexpr uint16_t kDecodeDigitsMask = 0x0F;
constexpr uint16_t kDecodeDebug = 0x20;
constexpr uint16_t kDecodeSpeaker = 0x40;

// Where decodeCallerNumber prints: consoleText, logText, or a tool's own writer.
using TextSink = void (*)(const char* text);

// Runs the request, the reception and the decoding for an answered call.
// Returns 1 when the call can go on, 0 when the modem is taken to have hung up.
int requestCallerId();
// Method 3: Requests x RequestLen request-tone frames, then DLE ETX.
void sendRequestTone();
// Reads about 1.44 s of voice data into symbolString.
void receiveAonAudio();
// A frame still being collected when the reception time is up is waited for at most this
// long (a frame takes 20 ms); then it is dropped, as when the modem stops mid-frame.
constexpr int kFrameOverrunMs = 200;

// Vote over the four symbols text[p..p+3]; positions outside 0..length-1 hold no symbol.
enum VoteMode { kVoteStrict = 0, kVoteLenient = 1 };
char voteSymbol(const char* text, int length, int p, VoteMode mode);

// Decodes count symbols of text (reversed and padded with "????" in place: the buffer
// must hold count + 5 bytes) into number (at least 16 bytes), prints to sink, sets
// callerIdText and the screen highlights.
void decodeCallerNumber(char* text, int count, char* number, uint16_t flags, TextSink sink);

// Capture file of the first reception of the run: 0 when opened.
int openCaptureFile(const char* path);
// The WAV half of the capture step, called for every block by processVoiceBlock.
void captureVoiceBlock(const SampleBlock& block);
