// kestrun --check-modem: asks the modem on the port what it is and what it can do, and says
// in plain words what Kestrun makes of it, the configuration lines it needs and the answers
// as they came. Nothing is stored in the modem, and the line is left as it was found.
#pragma once
#include <string>
#include <vector>

#include "app/options.h"
#include "core/config.h"
#include "modem/link.h"

namespace kestrun {

// One question of the check and what came back.
struct CheckAnswer {
  std::string command;  // as sent
  ModemAnswer answer;   // Ok, Error, or None: neither OK nor ERROR in time
  std::string text;     // the modem's lines as they came, the echo of the command included
};

// Asks the questions, each within limits::kCheckAnswer: who the modem is, its classes, then
// (in voice mode on a V.253 modem, the mode it was in given back after) its audio formats,
// line labels and caller ID, and its country. A modem that answers neither ATI0 nor AT is
// asked no further; a stop asked from outside ends the questions.
std::vector<CheckAnswer> askModem(ModemLink& link);

// What the check makes of the answers for the settings (the configuration's, with this run's
// device): the lines of findings (CP866), the configuration lines to paste and the exit code.
struct CheckReport {
  int exitCode;                       // 0 Kestrun can work with the modem, 5 nothing answers, 6 it cannot
  std::vector<std::string> findings;  // "Label<blanks to column 32>what was found"
  std::vector<std::string> config;    // the lines to paste; none unless exitCode is 0
};
CheckReport judgeModem(const std::vector<CheckAnswer>& answers, const Settings& settings);
// The findings, the lines to paste and the answers, command by command ("(нет ответа)" for
// silence), as the check prints them (CP866, LF line ends).
std::string checkReportText(const CheckReport& report, const std::vector<CheckAnswer>& answers);

// The check of the command line: 0, 5, 6 as above, 7 when another program holds the device;
// 1, 2 or 4 for a configuration that cannot be used (a missing one is none when --port
// names the device). A check stopped from outside (Ctrl-C) ends with 130.
int runModemCheck(const CommandLine& line);

}  // namespace kestrun
