// The main sequence of Kestrun: command line, configuration, log, tables, the modem's
// three start-up stages, the service loop around the event loop, and shutdown.
#pragma once

// Runs the program on the backend already chosen; returns the exit code (0, 5 or 6;
// configuration and memory errors end the program inside with 1 to 4).
int runKestrun(int argc, char** argv);

// The stage labels are padded to 31 characters so that their values line up.
extern const char* const kLabelInit;      // "Инициализация модема"
extern const char* const kLabelSetup;     // "Дополнительная настройка"
extern const char* const kLabelVoice;     // "Переход в голосовой режим"
