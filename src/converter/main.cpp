// sondrel: the GSM 06.10 <-> 8 kHz WAV converter.
#include "converter/convert.h"

int main(int argc, char** argv) { return convertMain(argc, argv); }
