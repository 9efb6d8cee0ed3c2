// kestrun --check-modem: the questions, what Kestrun makes of the answers (with the same
// readings start-up uses), and the report a person reads and pastes from.
#include "app/modemcheck.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/startup.h"
#include "core/console.h"
#include "core/limits.h"
#include "core/text.h"
#include "modem/dialect.h"
#include "platform/platform.h"

namespace kestrun {

namespace {

// Labels and values stay in CP866, one byte to a character, until runModemCheck prints them, so
// size() here counts screen columns. In UTF-8 a Russian label would count double and the values
// would not line up.
constexpr size_t kLabelWidth = 31;  // as the start-up's labels, so that the values line up
constexpr int kStoppedExit = 130;   // 128 + SIGINT, as a shell reports a program Ctrl-C ended

// Pads by bytes up to kLabelWidth: "ModemType" has 9, so 22 blanks follow. A label of 31 bytes or
// more gets no blank at all, so a new label must stay shorter. An empty label gives 31 blanks,
// which puts the value under that of the line before.
std::string finding(const char* label, const std::string& value) {
  std::string line = label;
  if (line.size() < kLabelWidth) line.append(kLabelWidth - line.size(), ' ');
  return line + value;
}

// Changes ASCII letters only, whatever the locale; bytes of 0x80 and above pass through as they
// are.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Finds the first answer whose command matches byte for byte, so the commands named by the judging
// functions must be spelled just as askModem sends them. The pointer leads into the vector and
// holds only while that is unchanged. nullptr means the question was never sent.
const CheckAnswer* answerTo(const std::vector<CheckAnswer>& answers, std::string_view command) {
  for (const CheckAnswer& a : answers)
    if (a.command == command) return &a;
  return nullptr;
}

// A question that was never sent reads as None here, the same as one the modem left unanswered.
// Where the difference matters, ask answerTo as well.
ModemAnswer answerOf(const std::vector<CheckAnswer>& answers, std::string_view command) {
  const CheckAnswer* a = answerTo(answers, command);
  return a ? a->answer : ModemAnswer::None;
}

// What the modem said to a question it ended with OK: the text the readings take. "" for
// any other answer, as start-up takes them.
std::string_view okText(const std::vector<CheckAnswer>& answers, std::string_view command) {
  const CheckAnswer* a = answerTo(answers, command);
  // The view points into the stored answer, so the answers must outlive it.
  return a && a->answer == ModemAnswer::Ok ? std::string_view(a->text) : std::string_view();
}

// The lines of an answer as they came, without their line ends, blank lines and the echo
// of the command.
std::vector<std::string> answerLines(const CheckAnswer& a) {
  // Cuts at each CR or LF, so a CR LF pair leaves an empty piece between them, which the test for
  // an empty line drops. "AT+GCI?\r\r\n+GCI: B8\r\n" gives the one line "+GCI: B8". The echo is
  // compared in capitals, as a modem may send it back in another case.
  std::vector<std::string> lines;
  std::string_view text = a.text;
  const std::string echo = upper(a.command);
  while (!text.empty()) {
    size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    // The last piece may have no line end. npos must then be handled apart, because npos + 1 wraps
    // to 0: nothing would be removed and the loop would not end.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    if (!line.empty() && upper(line) != echo) lines.emplace_back(line);
  }
  return lines;
}

// What the modem says of itself: the first line of ATI3, ATI4 or ATI0 that is not a result
// word.
std::string identity(const std::vector<CheckAnswer>& answers) {
  // The order is the preference: ATI4 is looked at only when ATI3 did not end with OK or held
  // nothing but "OK", and ATI0 only after both.
  for (const char* command : {"ATI3", "ATI4", "ATI0"}) {
    const CheckAnswer* a = answerTo(answers, command);
    if (!a || a->answer != ModemAnswer::Ok) continue;
    for (const std::string& line : answerLines(*a))
      if (line != "OK") return line;
  }
  return "";
}

// A byte of a modem's answer as the report shows it: printable ASCII as it is, anything else
// as \xNN, so that the answer can be sent on as it came.
std::string shown(std::string_view bytes) {
  // The cast to unsigned char matters where char is signed: a byte such as 0xE0 would otherwise
  // reach the format as a negative int and print as FFFFFFE0 instead of E0.
  std::string out;
  for (char c : bytes) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  return out;
}

// Takes the bare code as countryOf gives it; a code without a name here is shown alone.
std::string countryName(const std::string& code) {
  if (code == kRussia) return code + CP866(" (Россия)");
  if (code == "B5") return code + CP866(" (США)");
  return code;
}

bool listed(const std::vector<std::string>& codes, const std::string& code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// A format Kestrun would take, and why.
std::string formatText(const FormatReading& r, const Settings& s, bool byKey) {
  // Meant for a reading whose verdict is Chosen. The name is looked up in the modem's own list by
  // the chosen number, and stays empty when no entry has it. It passes through shown because it is
  // the modem's text and may hold any byte.
  std::string name;
  for (const OfferedFormat& f : r.offered)
    if (f.code == r.chosen.number) name = f.name;
  std::string out = std::to_string(r.chosen.number) + " \"" + shown(name) + "\" (" + encodingName(r.chosen.encoding) +
                    "): ";
  // The key is tested first: a format the user named is explained by VoiceFormat even when it is a
  // 16-bit one.
  if (byKey) out += CP866("как указано в VoiceFormat");
  else if (r.chosen.encoding == AudioEncoding::S16)
    out += CP866("линия (Baud ") + std::to_string(s.Baud) + CP866(") несет 16-битные отсчеты");
  else out += CP866("лучший из форматов 8000 Гц для этой линии");
  return out;
}

// Why a list gives no format Kestrun can use.
std::string noFormatText(const FormatReading& r, ModemAnswer listedAnswer) {
  // How the question ended is tested before the reading. okText hands the reader the same empty
  // list after ERROR and after silence, so the verdict alone could not tell the two apart.
  if (listedAnswer == ModemAnswer::Error) return CP866("нет: модем ответил ERROR на AT+VSM=?");
  if (listedAnswer == ModemAnswer::None) return CP866("не известен: модем не ответил на AT+VSM=?");
  if (r.verdict == FormatVerdict::NothingUnderstood)
    return CP866("нет: Kestrun не понял ответа на AT+VSM=? (ни одной строки формата)");
  return CP866("нет: модем не предлагает формата звука 8000 Гц, который понимает Kestrun (") +
         std::to_string(r.offered.size()) + CP866(" в списке)");
}

// The report being built, with the verdict beside it. A reason that is set makes judgeModem end
// with exit code 6 and drop the lines for the configuration, whatever was collected in them.
struct Judged {
  CheckReport report;
  std::string reason;  // why Kestrun cannot work with the modem; "" when it can
};

// Called only once the dialect is known. Adds the findings in the order they are printed: audio
// format, speakerphone, caller ID. Only the format can set the reason here; a missing speakerphone
// or caller ID is told but does not fail the modem.
void judgeVoice(const std::vector<CheckAnswer>& answers, const Settings& s, bool v253, Judged* j) {
  std::vector<std::string>& out = j->report.findings;
  // The audio format.
  bool needsKey = false, dropKey = false;
  // Without V.253 the format is fixed and VoiceFormat is not consulted, so both flags stay false
  // and no line about it is suggested.
  if (!v253) {
    out.push_back(finding(CP866("Формат звука"), CP866("GSM 06.10, формат Sportster Voice")));
  } else {
    const ModemAnswer listedAnswer = answerOf(answers, "AT+VSM=?");
    const std::string_view list = okText(answers, "AT+VSM=?");
    // Read without the key even when VoiceFormat is set: if the named format fails, this tells
    // whether the modem would do without the key.
    const FormatReading automatic = readFormatList(list, s.Baud);
    if (s.VoiceFormat >= 0) {
      const FormatReading byKey = readFormatList(list, s.Baud, s.VoiceFormat);
      if (byKey.verdict == FormatVerdict::Chosen) {
        out.push_back(finding(CP866("Формат звука"), formatText(byKey, s, true)));
        needsKey = true;
      } else {
        // Parts the two ways a named format can fail: the number is in the modem's list but its
        // samples are not understood, or it is not in the list at all.
        bool there = false;
        for (const OfferedFormat& f : byKey.offered) there = there || f.code == s.VoiceFormat;
        out.push_back(finding(CP866("Формат звука"),
                              CP866("VoiceFormat ") + std::to_string(s.VoiceFormat) +
                                  (there ? CP866(": Kestrun не понимает его отсчетов")
                                         : CP866(": модем не предлагает этого формата"))));
        // Advice to remove the key is given only when the automatic choice finds a format;
        // otherwise removing it would gain nothing.
        dropKey = automatic.verdict == FormatVerdict::Chosen;
        if (dropKey) out.push_back(finding("", CP866("без VoiceFormat: ") + formatText(automatic, s, false)));
      }
    } else if (automatic.verdict == FormatVerdict::Chosen) {
      out.push_back(finding(CP866("Формат звука"), formatText(automatic, s, false)));
    } else {
      out.push_back(finding(CP866("Формат звука"), noFormatText(automatic, listedAnswer)));
    }
    // The modem fails only when neither the key nor the automatic choice gives a format. An
    // earlier reason, such as a refused AT+FCLASS=8, is kept, so the report names the first
    // obstacle.
    if (automatic.verdict != FormatVerdict::Chosen && !needsKey && j->reason.empty())
      j->reason = CP866("нет формата звука, который понимает Kestrun");
  }

  // The speakerphone.
  std::string speaker;
  // A command from the configuration comes before anything the modem says of itself, so its
  // answers are not looked at then.
  if (!s.SpeakerPhone.empty()) {
    speaker = CP866("команда из конфигурации, SpeakerPhone ") + s.SpeakerPhone;
  } else if (!v253) {
    speaker = CP866("есть: AT#VLS=6A, громкая связь Sportster");
  } else {
    const SpeakerphoneChoice choice =
        chooseSpeakerphone(okText(answers, "AT+VLS=?"), answerOf(answers, "AT+VSP=?") == ModemAnswer::Ok);
    // The exact label 7 must be tested before the prefix, which would match it too. A command that
    // is neither comes from the AT+VSP=? answer, which askModem only asks for when no label
    // serves.
    if (choice.on == "AT+VLS=7")
      speaker = CP866("есть: AT+VLS=7 (метка 7 в списке AT+VLS=?)");
    else if (choice.on.starts_with("AT+VLS="))
      speaker = CP866("есть: ") + choice.on + CP866(" (метка соединяет микрофон, динамик и линию)");
    else if (!choice.on.empty())
      speaker = CP866("есть: ") + choice.on + CP866(" (в списке AT+VLS=? нет метки громкой связи)");
    else if (answerOf(answers, "AT+VLS=?") == ModemAnswer::None)
      speaker = CP866("не известна: модем не ответил на AT+VLS=?");
    else
      speaker = CP866("нет: ни метки громкой связи в AT+VLS=?, ни AT+VSP=1");
  }
  out.push_back(finding(CP866("Громкая связь"), speaker));

  // Caller ID as the modem reports it.
  std::string cid;
  // OK alone is not enough: the value 1 must be among those listed. With 1 listed, the dialect
  // decides, since Kestrun turns caller ID on only under V253.
  switch (answerOf(answers, "AT+VCID=?")) {
    case ModemAnswer::Ok:
      if (!valueListed(okText(answers, "AT+VCID=?"), 1))
        cid = CP866("нет: AT+VCID=? не предлагает 1");
      else if (v253)
        cid = CP866("есть: Kestrun включает его командой AT+VCID=1");
      else
        cid = CP866("есть (AT+VCID=1), но Kestrun включает его только с ModemType V253");
      break;
    case ModemAnswer::Error: cid = CP866("нет: модем ответил ERROR на AT+VCID=?"); break;
    default: cid = CP866("не известен: модем не ответил на AT+VCID=?"); break;
  }
  out.push_back(finding(CP866("Определитель номера"), cid));

  // With a reason already set the configuration lines will be thrown away, so none are added.
  if (j->reason.empty()) {
    if (needsKey) j->report.config.push_back("VoiceFormat  " + std::to_string(s.VoiceFormat));
    if (dropKey)
      j->report.config.push_back(CP866("; VoiceFormat ") + std::to_string(s.VoiceFormat) +
                                 CP866(": уберите эту строку из файла, модем не предлагает этого формата"));
  }
}

// The country set in the modem, and what ModemCountry does with it.
void judgeCountry(const std::vector<CheckAnswer>& answers, const Settings& s, Judged* j) {
  // Never sets the reason: whatever the country answers are, the modem can still pass the check.
  std::vector<std::string>& out = j->report.findings;
  const ModemAnswer asked = answerOf(answers, "AT+GCI?"), list = answerOf(answers, "AT+GCI=?");
  const std::string current = countryOf(okText(answers, "AT+GCI?"));
  const std::vector<std::string> codes = countriesListed(okText(answers, "AT+GCI=?"));
  // One OK of the two is enough to know the command works. The other may have failed, and the text
  // below then says which part is missing.
  const bool known = asked == ModemAnswer::Ok || list == ModemAnswer::Ok;
  const bool russia = listed(codes, kRussia);

  std::string country;
  // ERROR counts here only when neither question was answered OK. One ERROR and one silence is
  // told as a modem that does not know the command, not as one that kept silent.
  if (!known && (asked == ModemAnswer::Error || list == ModemAnswer::Error)) {
    country = CP866("модем не знает AT+GCI: страну в нем не выбрать");
  } else if (!known) {
    country = CP866("не известна: модем не ответил на AT+GCI? и AT+GCI=?");
  } else {
    country = current.empty() ? std::string(CP866("не известна (AT+GCI?)")) : countryName(current);
    if (list != ModemAnswer::Ok) country += CP866("; списка стран нет (AT+GCI=?)");
    else if (russia) country += CP866("; Россия (B8) в списке AT+GCI=? есть");
    else country += CP866("; России (B8) в списке AT+GCI=? нет");
  }
  out.push_back(finding(CP866("Страна"), country));

  const std::string& code = s.ModemCountry;
  std::string key;
  // First the key is unset, then it is set. For a set key the list decides: offered, not offered,
  // ERROR, or no answer. In the last case the text promises nothing, since start-up asks again.
  if (code.empty()) {
    if (!known) key = CP866("не задан: страна модема остается как есть");
    else if (current == kRussia) key = CP866("не задан: модем и так на B8 (Россия)");
    else if (russia)
      key = CP866("не задан: страна модема остается ") + (current.empty() ? std::string("?") : current) +
            CP866("; для российской линии нужен ModemCountry B8 (он в строках ниже)");
    else
      key = CP866("не задан: страна модема остается ") + (current.empty() ? std::string(CP866("как есть")) : current);
  } else if (list == ModemAnswer::Ok && listed(codes, code)) {
    key = code + CP866(": при запуске Kestrun пошлет AT+GCI=") + code +
          (current == code ? CP866(" (модем уже на нем)") : "");
  } else if (list == ModemAnswer::Ok) {
    key = code + CP866(": модем не предлагает ") + code +
          CP866("; Kestrun скажет об этом при запуске и оставит страну как есть");
  } else if (list == ModemAnswer::Error) {
    key = code + CP866(": модем не знает AT+GCI; Kestrun скажет об этом при запуске и продолжит");
  } else {
    key = code + CP866(": модем не ответил на AT+GCI=?; Kestrun спросит снова при запуске");
  }
  out.push_back(finding("ModemCountry", key));

  // The configured code is suggested when the modem offers it, otherwise B8 when that is in the
  // list, otherwise nothing. With ModemCountry B5 and a list holding only B8, the finding says B5
  // is not offered and the line to paste is B8.
  if (!code.empty() && listed(codes, code)) j->report.config.push_back("ModemCountry " + code);
  else if (russia) j->report.config.push_back(std::string("ModemCountry ") + kRussia);
}

}  // namespace

// Sends the questions in an order that matters: identity, then the classes that decide the
// dialect, the voice questions inside voice mode, and the country after the old mode is back. Only
// commands really sent are in the result, so judgeModem can tell an unasked question from a silent
// one.
std::vector<CheckAnswer> askModem(ModemLink& link) {
  std::vector<CheckAnswer> asked;
  bool stopped = false;
  // always: asked even after a stop (what gives the modem back its mode).
  auto ask = [&](const std::string& command, bool always = false) {
    CheckAnswer a{command, ModemAnswer::None, {}};
    // A stop request is remembered in stopped, so once seen it skips each later question except
    // those marked always. A lost link skips those too, as nothing can be sent. A skipped question
    // returns None and is not recorded.
    if (link.lost() || (!always && (stopped || (stopped = stopRequested())))) return a;
    link.command(command);
    a.answer = link.readInformation(&a.text, toUs(limits::kCheckAnswer));
    // Recorded even when the answer is None, so that the report lists the question as unanswered.
    asked.push_back(a);
    return a;
  };
  // AT is sent only when ATI0 got no answer, as a second chance. Two silences end the questions
  // here, which spares waiting out each of the others on a dead port. ERROR is an answer and lets
  // the check go on.
  if (ask("ATI0").answer == ModemAnswer::None && ask("AT").answer == ModemAnswer::None) return asked;
  ask("ATI3");
  ask("ATI4");
  const CheckAnswer cls = ask("AT#CLS=?");
  const CheckAnswer fclass = ask("AT+FCLASS=?");
  auto ok = [](const CheckAnswer& a) {
    return a.answer == ModemAnswer::Ok ? std::string_view(a.text) : std::string_view();
  };
  // judgeModem draws the dialect from these same two answers with the same function. The two
  // places must stay alike, or the report would judge voice questions that were asked in the wrong
  // mode.
  const bool v253 = dialectFromAnswers(ok(fclass), ok(cls)) == ModemKind::V253;
  // A V.253 modem answers its voice questions in voice mode; the mode it was in is given
  // back before the check goes on.
  std::string before;
  if (v253) {
    const std::string now = classOf(ok(ask("AT+FCLASS?")));
    // before stays empty when the modem is already in class 8 or refuses it, and then there is
    // nothing to give back. When the current class could not be read, 0 is taken as the one to
    // return to.
    if (now != "8" && ask("AT+FCLASS=8").answer == ModemAnswer::Ok) before = now.empty() ? "0" : now;
  }
  ask("AT+VSM=?");
  const CheckAnswer vls = ask("AT+VLS=?");
  // As start-up looks for the speakerphone: AT+VSP only where no label is one.
  if (v253 && chooseSpeakerphone(ok(vls), false).on.empty()) ask("AT+VSP=?");
  // Asked of both dialects: a modem that is not V.253 may still list caller ID, and the report
  // then says which ModemType would use it.
  ask("AT+VCID=?");
  // Marked always, so that Ctrl-C in the middle of the voice questions does not leave the modem in
  // class 8.
  if (!before.empty()) ask("AT+FCLASS=" + before, true);
  ask("AT+GCI?");
  ask("AT+GCI=?");
  return asked;
}

// Works from the recorded answers and the settings alone and sends nothing. The exit code stays 0
// for a usable modem, and becomes 5 when nothing was answered and 6 when there is a reason against
// it.
CheckReport judgeModem(const std::vector<CheckAnswer>& answers, const Settings& s) {
  Judged j{{0, {}, {}}, {}};
  std::vector<std::string>& out = j.report.findings;
  bool anything = false;
  // ERROR counts as a sign of life; only None throughout, or no answers at all, means the modem is
  // silent.
  for (const CheckAnswer& a : answers) anything = anything || a.answer != ModemAnswer::None;
  if (!anything) {
    out.push_back(finding(CP866("Итог"), CP866("модем не отвечает (ни на ATI0, ни на AT)")));
    j.report.exitCode = 5;
    return j.report;
  }
  const std::string product = identity(answers);
  if (!product.empty()) out.push_back(finding(CP866("Модем"), shown(product)));

  const ModemKind kind = dialectFromAnswers(okText(answers, "AT+FCLASS=?"), okText(answers, "AT#CLS=?"));
  const bool v253 = kind == ModemKind::V253;
  // Auto means that neither class answer named a voice class. The voice part is then skipped, but
  // the country is still judged and told.
  if (kind == ModemKind::Auto) {
    out.push_back(finding(CP866("Система команд"), CP866("не найдена: ни AT#CLS=?, ни AT+FCLASS=? не называют "
                                                        "голосового класса 8")));
    j.reason = CP866("модем не предлагает голосового режима");
  } else {
    out.push_back(finding(CP866("Система команд"),
                          v253 ? CP866("V.253: AT+FCLASS=? называет голосовой класс 8")
                               : CP866("USR Sportster Voice: AT#CLS=? называет голосовой класс 8")));
    const char* type = v253 ? "V253" : "USR";
    std::string said;
    // The second test compares two truth values: a configured USR and a found USR are false on
    // both sides and agree. A configured USR against a found V.253 gives false and true, so the
    // text names USR as configured and V253 as needed.
    if (s.ModemType == ModemKind::Auto)
      said = std::string(CP866("AUTO в конфигурации: Kestrun выберет ")) + type + CP866(" сам");
    else if ((s.ModemType == ModemKind::V253) == v253) said = type + std::string(CP866(", как в конфигурации"));
    else said = CP866("в конфигурации ") + std::string(v253 ? "USR" : "V253") + CP866(": нужен ") + type;
    out.push_back(finding("ModemType", said));
    // The dialect found, not the one configured, goes into the suggested lines, so a wrong
    // ModemType is put right by pasting them.
    j.report.config.push_back(std::string("ModemType    ") + type);
    const std::string& device = portDevice(s);
    if (device.find_first_of(" \t;") == std::string::npos)
      j.report.config.push_back("PortDevice   " + device);
    else
      j.report.config.push_back(CP866("; в имени устройства ") + device +
                                CP866(" есть пробел или ';', файлу его не записать: --port"));
    // answerTo is asked first because AT+FCLASS=8 is not sent to a modem already in class 8.
    // answerOf alone would report None for it and fail a modem that is in voice mode.
    if (v253 && answerTo(answers, "AT+FCLASS=8") && answerOf(answers, "AT+FCLASS=8") != ModemAnswer::Ok)
      j.reason = CP866("модем не принял AT+FCLASS=8 (голосовой режим)");
    judgeVoice(answers, s, v253, &j);
  }
  judgeCountry(answers, s, &j);

  if (j.reason.empty()) {
    out.push_back(finding(CP866("Итог"), CP866("Kestrun может работать с этим модемом")));
  } else {
    out.push_back(finding(CP866("Итог"), CP866("Kestrun не может работать с этим модемом: ") + j.reason));
    j.report.exitCode = 6;
    // Clears the lines gathered by every step above, the country's included, so that nothing is
    // offered for pasting for a modem Kestrun cannot use. The findings stay.
    j.report.config.clear();
  }
  return j.report;
}

// Builds the text in CP866 for the caller to convert. The modem's own lines go through shown
// first, so their bytes above 0x7E arrive as \xNN and are not converted as if they were CP866.
std::string checkReportText(const CheckReport& report, const std::vector<CheckAnswer>& answers) {
  std::string text;
  for (const std::string& line : report.findings) text += line + "\n";
  if (!report.config.empty()) {
    text += CP866("\nСтроки для конфигурационного файла:\n");
    for (const std::string& line : report.config) text += line + "\n";
  }
  text += CP866("\nОтветы модема:\n");
  for (const CheckAnswer& a : answers) {
    text += a.command + "\n";
    const std::vector<std::string> lines = answerLines(a);
    for (const std::string& line : lines) text += "  " + shown(line) + "\n";
    // None with some lines means the modem began to answer but never ended with OK or ERROR; such
    // text is shown, though okText keeps it out of the findings.
    if (a.answer == ModemAnswer::None)
      text += lines.empty() ? CP866("  (нет ответа)\n") : CP866("  (нет ни OK, ни ERROR)\n");
  }
  return text;
}

// Reads the configuration, opens the port, lets askModem collect the answers, closes the port, and
// only then has judgeModem weigh them. The findings go to standard output, failures of the check
// itself to stderr. The platform must be chosen before the call, as main does.
int runModemCheck(const CommandLine& line) {
  auto print = [](const std::string& cp866) { writeStdout(cp866ToUtf8(cp866)); };
  ConfigResult read = readProgramConfig(line);
  // With the device named, the check needs no configuration: it says what one should hold.
  const bool noFile = read.status == ConfigStatus::NotFound && !line.port.empty();
  // Only a missing file is forgiven, and only with the port named. A file that is there but was
  // not read properly still ends the check.
  if (read.status != ConfigStatus::Read && !noFile) {
    stderrMessage(configErrorText(read.status, nameForScreen(read.fileName).c_str(), read.line).c_str());
    stderrMessage(nameForScreen(configErrorDetail(read)).c_str());
    return configExitCode(read.status);
  }
  Settings settings = noFile ? Settings{} : read.settings;
  // The command line's type must replace the configured one before prepareSettings and before the
  // link takes the settings.
  if (line.modemTypeNamed) settings.ModemType = line.modemType;
  prepareSettings(&settings, line.port);
  const std::string device = portDevice(settings);
  print(CP866("Проверка модема на ") + nameForScreen(device) + "\n");
  print(finding(CP866("Конфигурационный файл"), noFile ? CP866("нет, ключи по умолчанию (") +
                                                              nameForScreen(read.fileName) + ")"
                                                        : nameForScreen(read.fileName)) +
        "\n");

  ModemLink link(settings);
  const PortOpen port = link.open(true);
  if (port != PortOpen::Opened) {
    for (const std::string& why : link.openFailure()) stderrMessage(why.c_str());
    // 7 tells a port another program holds from one that could not be opened, which shares 5 with
    // a modem that does not answer.
    return port == PortOpen::InUse ? 7 : 5;
  }
  // DTR up as Kestrun raises it, so that the modem takes commands; closing drops it again,
  // as it was while no program had the port. No ATH, no ATZ: a modem on hook stays so.
  link.setDtr(true);
  delayMs(30);
  const std::vector<CheckAnswer> answers = askModem(link);
  // Closed before the stop is looked at, so both ways out release the port, and askModem has by
  // then sent the old class back where it changed it.
  link.close();
  // An interrupted check is not judged: the questions left unsent would read as None, and the
  // report would blame the modem for not answering them.
  if (stopRequested()) {
    stderrMessage(CP866("! Проверка модема прервана"));
    return kStoppedExit;
  }
  Settings shownSettings = settings;
  shownSettings.PortDevice = absolutePath(device);  // the lines to paste hold where it is
  const CheckReport report = judgeModem(answers, shownSettings);
  print("\n" + checkReportText(report, answers));
  return report.exitCode;
}

}  // namespace kestrun
