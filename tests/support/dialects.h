// The kinds of voice modem every whole-call test runs on: the Sportster (the described modem
// and commands) and the V.253 modems (the simulator's own v253 preset and the two families,
// conexant and usr-usb, ModemType V253).
#pragma once
#include <cstdlib>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

namespace dialects {

struct Dialect {
  const char* name;      // for the test's name
  const char* scenario;  // put before the scenario: the simulated modem
  const char* config;    // put before the configuration (on V.253 the answer on Rings 1 does
                         // not wait for a caller-ID report: tested on its own)
  // The commands Kestrun sends for these purposes, as the transcript shows them.
  const char* warnTone;
  const char* reception;
  const char* transmission;
  const char* melody;
  // How the simulated exchange hears the request of RequestMethod 1, 2 and 3 (the
  // transcript's words): V.253 answers and sends the tone in one command line.
  const char* requestHeard[3];
  const char* requestCommand[3];  // the command line that sends each method's request
  int configLines;  // lines `config` puts before the test's configuration
  // The commands after ATZ and ATE0Q0 that put the modem into voice mode at start-up.
  std::vector<std::string> voiceMode;
  // The speakerphone on and off, as the modem offers it.
  const char* speakerOn;
  const char* speakerOff;
  // A scenario line that makes the modem answer a dial with VCON as the far end answers:
  // for the tests whose timeline is about something else than the families' OK, which comes
  // when +VRA and +VRN say (tested on its own).
  const char* vconDial = "";
  // The modem reports silence (DLE s, DLE q); the Conexant class does not, and Kestrun
  // measures it in the audio there.
  bool silenceReports = true;
};

inline const std::vector<Dialect>& all() {
  static const std::vector<Dialect> table = {
      {"USR", "", "", "AT#VTS=[933,933,10]", "AT#VRX", "AT#VTX",
       "AT#VTS=[523,1047,2],[659,1318,2],[785,1568,2],[988,1975,2]",
       {"(tone command)", "(answer command)", "(voice frames)"},
       {"AT#VTS=[500,500,1]", "ATQ1H1=[500,500,1]", "ATQ1H1#VTX"}, 0, {"AT#CLS=8"}, "AT#VLS=6A", "AT#VLS=0"},
      {"V253", "modem v253\n", "ModemType V253\nCallerIdWait 0\n", "AT+VTS=[933,933,100]", "AT+VRX", "AT+VTX",
       "AT+VTS=[523,1047,20],[659,1318,20],[785,1568,20],[988,1975,20]",
       {"(tone command)", "(tone command)", "(voice data)"},
       {"AT+VTS=[500,500,10]", "AT+VLS=1;+VTS=[500,500,10]", "AT+VLS=1;+VTX"}, 2,
       {"AT+FCLASS=8", "AT+VSM=?", "AT+VSM=131,8000", "AT+IFC=2,2", "AT+VIT=0", "AT+VSD=128,50",
        "AT+VCID=1", "AT+VRA=50", "AT+VRN=10", "AT+VLS=?"},
       "AT+VLS=7", "AT+VLS=0"},
      // The two families of V.253 USB modems on sale: the Conexant CX93010 class (8-bit
      // unsigned PCM, four-field +VSM, no +VLS=7 but +VSP, no silence reports, OK after a
      // dial) and the USR 56K USB (mu-law chosen at 115200, the recommendation's labels).
      {"Conexant", "modem conexant\n", "ModemType V253\nCallerIdWait 0\n", "AT+VTS=[933,933,100]", "AT+VRX", "AT+VTX",
       "AT+VTS=[523,1047,20],[659,1318,20],[785,1568,20],[988,1975,20]",
       {"(tone command)", "(tone command)", "(voice data)"},
       {"AT+VTS=[500,500,10]", "AT+VLS=1;+VTS=[500,500,10]", "AT+VLS=1;+VTX"}, 2,
       {"AT+FCLASS=8", "AT+VSM=?", "AT+VSM=1,8000", "AT+VSM=1,8000,0,0", "AT+IFC=2,2", "AT+VIT=0",
        "AT+VSD=128,50", "AT+VCID=1", "AT+VRA=50", "AT+VRN=10", "AT+VLS=?", "AT+VSP=?"},
       "AT+VSP=1", "AT+VSP=0", "modem dial-answer VCON\n", false},
      {"UsrUsb", "modem usr-usb\n", "ModemType V253\nCallerIdWait 0\n", "AT+VTS=[933,933,100]", "AT+VRX", "AT+VTX",
       "AT+VTS=[523,1047,20],[659,1318,20],[785,1568,20],[988,1975,20]",
       {"(tone command)", "(tone command)", "(voice data)"},
       {"AT+VTS=[500,500,10]", "AT+VLS=1;+VTS=[500,500,10]", "AT+VLS=1;+VTX"}, 2,
       {"AT+FCLASS=8", "AT+VSM=?", "AT+VSM=131,8000", "AT+IFC=2,2", "AT+VIT=0", "AT+VSD=128,50",
        "AT+VCID=1", "AT+VRA=50", "AT+VRN=10", "AT+VLS=?"},
       "AT+VLS=7", "AT+VLS=0", "modem dial-answer VCON\n"},
  };
  return table;
}

// The dialect of this run of a test program: KESTRUN_TEST_DIALECT names it (USR when unset).
inline const Dialect& current() {
  const char* name = std::getenv("KESTRUN_TEST_DIALECT");
  for (const Dialect& d : all())
    if (name && std::string(name) == d.name) return d;
  return all()[0];
}

// A Sportster command as the current dialect sends it ("AT#VRX" is "AT+VRX" on V.253, a
// tone's length counts in 10 ms there); any text around it is kept.
inline std::string cmd(std::string text) {
  if (std::string(current().name) == "USR") return text;
  // The speakerphone first: its V.253 commands are the modem's own.
  for (const auto& [usr, v253] : {std::pair<const char*, const char*>{"AT#VLS=6A", current().speakerOn},
                                  std::pair<const char*, const char*>{"AT#VLS=0", current().speakerOff}})
    for (size_t at = text.find(usr); at != std::string::npos; at = text.find(usr, at + std::strlen(v253)))
      text.replace(at, std::strlen(usr), v253);
  static const std::pair<const char*, const char*> kForms[] = {
      {"AT#VTS=[523,1047,2],[659,1318,2],[785,1568,2],[988,1975,2]",
       "AT+VTS=[523,1047,20],[659,1318,20],[785,1568,20],[988,1975,20]"},
      {"AT#VTS=[523,1047,2]", "AT+VTS=[523,1047,20]"},
      {"AT#VTS=[933,933,10]", "AT+VTS=[933,933,100]"},
      {"AT#VTS=[425,425,8]", "AT+VTS=[425,425,80]"},
      {"AT#VTS=[425", "AT+VTS=[425"},
      {"AT#CLS=8", "AT+FCLASS=8"},
      {"AT#CLS", "AT+FCLASS"},
      {"ATQ1A", "AT+VLS=1"},
      {"AT#VRX", "AT+VRX"},
      {"AT#VTX", "AT+VTX"},
  };
  for (const auto& [usr, v253] : kForms)
    for (size_t at = text.find(usr); at != std::string::npos; at = text.find(usr, at + std::strlen(v253)))
      text.replace(at, std::strlen(usr), v253);
  return text;
}

struct Name {
  template <class Info>
  std::string operator()(const Info& info) const {
    return info.param.name;
  }
};

}  // namespace dialects
