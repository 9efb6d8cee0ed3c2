// The page itself: plain HTML in the request's language, a small script that speaks the JSON
// API under /api/ (its texts in both languages, chosen by the page's lang), and a style sheet
// that lays the tables out as cards on a phone. The CSRF token is the only thing put into the
// page per request.
#include "web/page.h"

namespace kestrun {

namespace {

// Goes through the text once, so an ampersand it writes itself is not escaped again: a<"b" becomes
// a&lt;&quot;b&quot;. Both kinds of quote are replaced, which makes the result usable inside an
// attribute as well as between tags. Text that was escaped before must not be passed in, since
// &lt; would turn into &amp;lt; and show as typed.
std::string escapeHtml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      // Bytes of UTF-8 letters pass through here unchanged: the bytes of a multi-byte character
      // are all above the ASCII range, so none of them can equal one of the five characters above.
      default: out += c;
    }
  }
  return out;
}

// Leaves the head element open on purpose: pageHtml still adds the token and the script to it,
// loginHtml adds nothing, and each closes it itself. The title goes in without escaping, so
// callers pass fixed text. The lang attribute is also what the script reads to choose its texts:
// "en" gives English, anything else Russian.
std::string head(Lang lang, const char* title) {
  return std::string("<!DOCTYPE html>\n<html lang=\"") + langCode(lang) +
         "\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         title + "</title>\n<link rel=\"stylesheet\" href=\"/app.css\">\n";
}

// A tab of the header.
std::string tab(const char* view, const char* text, bool active = false) {
  // The view name is written twice, for two uses: the id names this one button, while data-view is
  // what the click handler passes to show(), which then marks the button whose data-view equals
  // the current view. A new tab therefore also needs a view that show() knows how to reveal and
  // load.
  return std::string("    <button id=\"tab-") + view + "\" data-view=\"" + view + "\" class=\"tab" +
         (active ? " active" : "") + "\">" + text + "</button>\n";
}

// Value and text are put in as they are, so both must be fixed strings. An empty value is the "no
// filter" choice: filters() in the script leaves empty values out of the request.
std::string option(const char* value, const char* text) {
  return std::string("<option value=\"") + value + "\">" + text + "</option>";
}

}  // namespace

// Builds the page from top to bottom as one string, with empty tables and hidden parts that the
// script fills and reveals. The ids are the contract between the two: the script looks elements up
// by id when it starts and attaches handlers at once, so an id renamed or dropped here makes that
// lookup give null and stops the script at that point.
std::string pageHtml(std::string_view csrf, const PageFeatures& f, Lang l) {
  // Escaped once and used in two places, the meta tag for the script and the hidden field of the
  // log-out form.
  const std::string token = escapeHtml(csrf);
  std::string page = head(l, "Kestrun");
  // A table of rows the script fills, its button for older rows, and the end of its view.
  auto pagedTable = [](const std::string& id, const char* older) {
    // The script works with the id as a pair: for "calls" it fills #calls and shows or hides
    // #calls-more. The empty row in the head is needed, because header() looks for "thead tr" and
    // puts the column names into it. The section is closed here, so whatever belongs to the view
    // must be appended before this call. The button starts hidden and appears when the server says
    // there is more.
    return "    <table id=\"" + id + "\" class=\"rows\"><thead><tr></tr></thead><tbody></tbody></table>\n" +
           "    <p><button id=\"" + id + "-more\" hidden>" + older + "</button></p>\n  </section>\n";
  };
  // The script reads this once at its start and api() sends it as the X-CSRF-Token header with its
  // requests, reads included. The tag has to be in the page even when no log-out form is.
  page += "<meta name=\"csrf-token\" content=\"" + token + "\">\n";
  // With defer the script runs after the whole document has been parsed. It attaches its handlers
  // at the top level, so running it here at once would find none of the elements below. The head
  // is closed in the same piece, which makes this the last place for anything that belongs in it.
  page += "<script src=\"/app.js\" defer></script>\n</head>\n<body>\n<header>\n  <h1>Kestrun</h1>\n  <nav>\n";
  // Drawn as active to agree with the script, whose state starts with the view "calls" and which
  // ends by calling show('calls'). The first look of the page is then right before the script has
  // run.
  page += tab("calls", say(l, "Calls", "Звонки"), true);
  page += tab("messages", say(l, "Messages", "Сообщения"));
  page += tab("dials", say(l, "Dialling", "Автодозвон"));
  page += tab("stats", say(l, "Statistics", "Статистика"));
  // A list's tab is written only when its feature is on. The names "phone" and "black" are used by
  // the script as the view, as the list's type and as the last part of the address /api/lists/, so
  // they cannot be changed here alone.
  if (f.phoneList) page += tab("phone", say(l, "Phone list", "Телефонный список"));
  if (f.blackList) page += tab("black", say(l, "Black list", "Чёрный список"));
  // The href value is left open here and finished by the next statement: for an English page the
  // two join to /?lang=ru followed by the closing quote. Splitting or reordering them breaks the
  // tag.
  page += "  </nav>\n  <a class=\"lang\" id=\"lang-switch\" href=\"/?lang=";
  // The link is written in the language it leads to, whatever the page's language, so that someone
  // who cannot read the present page can find it. Its own lang attribute tells a screen reader how
  // to pronounce it.
  page += l == Lang::En ? "ru\" lang=\"ru\">Русский</a>\n" : "en\" lang=\"en\">English</a>\n";
  // A plain form post that works without the script. A form cannot set the X-CSRF-Token header
  // that api() uses, so the token travels as a hidden field instead.
  if (f.logout)
    page += "  <form method=\"post\" action=\"/logout\" class=\"logout\"><input type=\"hidden\" name=\"csrf\" value=\"" +
            token + "\"><button>" + say(l, "Log out", "Выйти") + "</button></form>\n";
  // The script turns these attributes into true or false with a double negation, so "off" must be
  // the empty string: "0" is a non-empty string and would count as on. They decide which lists
  // readLists() asks for and which buttons a caller's row offers.
  page += "</header>\n<main data-phone=\"" + std::string(f.phoneList ? "1" : "") + "\" data-black=\"" +
          (f.blackList ? "1" : "") + "\">\n";
  // One line for the outcome of actions in every view; role="status" lets a screen reader announce
  // a change without moving the focus. The text has a span of its own because the script replaces
  // the text content, which would remove the button if both shared one element. The button is
  // shown only when status() is given something to undo, and changing the tab clears both.
  page += "  <div id=\"status\" role=\"status\"><span id=\"status-text\"></span> <button id=\"status-undo\" hidden>" +
          std::string(say(l, "Undo", "Отменить")) + "</button></div>\n";

  // Calls: the filters, the table (its columns made by the script), older calls on demand.
  page += "  <section id=\"view-calls\" class=\"view\">\n    <form id=\"filter\" class=\"bar\">\n";
  // The two text fields, this and the name, take effect when the form is submitted, by the button
  // or the Enter key. The date, the choices and the check box reload the table as soon as they
  // change. The tel input mode only asks a phone for its number keypad; it does not limit what can
  // be typed.
  page += std::string("      <label>") + say(l, "Number", "Номер") +
          " <input id=\"filter-number\" inputmode=\"tel\" maxlength=\"24\" placeholder=\"123-45-67\"></label>\n";
  // 55 is the length to which a phone list name is cut, so a longer search text could not match a
  // stored one in full.
  page += std::string("      <label>") + say(l, "Name", "Имя") + " <input id=\"filter-name\" maxlength=\"55\"></label>\n";
  // The browser shows the date in the reader's own form, but the value the script sends is
  // YYYY-MM-DD, or empty when none is chosen, in which case no date filter is sent.
  page += std::string("      <label>") + say(l, "Date", "Дата") + " <input id=\"filter-date\" type=\"date\"></label>\n";
  // Hidden until the calls have been read: showPorts() fills in the lines and reveals the label
  // when there are two or more, or when a line is already chosen. It rebuilds the options after
  // the first one, so the "all" option must stay first and must be written here.
  page += std::string("      <label id=\"filter-port-label\" hidden>") + say(l, "Line", "Линия") +
          " <select id=\"filter-port\"><option value=\"\">" + say(l, "all", "все") + "</option></select></label>\n";
  // The values are the words the server gives as a call's ending, and the script has a text for
  // the same seven under "ends". A new ending needs an option here and a text in both languages
  // there; without the text the row shows the bare word.
  page += std::string("      <label>") + say(l, "Ended", "Чем кончился") + " <select id=\"filter-ended\">" +
          option("", say(l, "any way", "любой")) + option("done", say(l, "answered", "принят")) +
          option("refused", say(l, "refused", "отклонён")) + option("hung-up", say(l, "caller hung up", "абонент положил трубку")) +
          option("interrupted", say(l, "ended by the operator", "прерван оператором")) +
          option("mailbox", say(l, "voice mailbox", "голосовой ящик")) +
          option("speakerphone", say(l, "taken on the speakerphone", "взят на громкую связь")) +
          option("modem-failed", say(l, "modem failure", "сбой модема")) + "</select></label>\n";
  // A choice of three rather than a check box, because "refused" and "not refused" are both useful
  // filters; the empty value sends neither.
  page += std::string("      <label>") + say(l, "Black list", "Чёрный список") + " <select id=\"filter-black\">" +
          option("", say(l, "all calls", "все звонки")) + option("yes", say(l, "refused by it", "отклонённые им")) +
          option("no", say(l, "not refused", "не отклонённые")) + "</select></label>\n";
  // A call's screening is a chain of words joined by colons, and the script shows each word's
  // text: "unknown:challenge:passed" reads "unknown, challenge, passed". The options here are some
  // of those words. Others the script can show, such as "ring" and "mode", have no option of their
  // own.
  page += std::string("      <label>") + say(l, "Screening", "Проверка") + " <select id=\"filter-screen\">" +
          option("", say(l, "any callers", "все звонившие")) + option("known", say(l, "known", "известные")) +
          option("unknown", say(l, "unknown", "неизвестные")) + option("nonumber", say(l, "no number", "без номера")) +
          option("blocked", say(l, "black list", "из чёрного списка")) +
          option("challenge", say(l, "challenged", "с проверкой")) + option("passed", say(l, "passed", "прошедшие")) +
          option("failed", say(l, "failed", "не прошедшие")) +
          option("remembered", say(l, "passed before", "прошедшие ранее")) +
          option("quiet", say(l, "in quiet hours", "в тихие часы")) + "</select></label>\n";
  // Sends message=yes when ticked and nothing when not, so an empty box means all calls and not
  // "calls without a message". The check class puts the box beside its text, where other labels
  // stack the field under theirs.
  page += std::string("      <label class=\"check\"><input id=\"filter-message\" type=\"checkbox\"> ") +
          say(l, "with a message", "с сообщением") + "</label>\n";
  // The clear button has type="button" because a button in a form submits it by default; its
  // handler resets the form and reloads by itself. The CSV address given here is only the starting
  // one: loadCalls() rewrites it with the current filters but without the limit of 50 rows. Text
  // typed into a filter and not yet applied is therefore not in the download either.
  page += std::string("      <span class=\"buttons\"><button id=\"filter-apply\" type=\"submit\">") + say(l, "Show", "Показать") +
          "</button> <button id=\"filter-clear\" type=\"button\">" + say(l, "All calls", "Все звонки") +
          "</button> <a id=\"calls-csv\" class=\"button\" href=\"/api/calls.csv\" download>CSV</a></span>\n";
  // A class and not an id, as the calls, messages and dials views each have such a note.
  // showZone() writes the server's offset from UTC into all of them whenever one of these views is
  // loaded, so a reader in another zone knows whose clock the times are from.
  page += "    </form>\n    <p class=\"note zone\"></p>\n";
  // Rows come 50 at a time, newest first. The button asks for calls before the oldest one shown
  // and appends them, while new calls are polled for every five seconds and put on top, so neither
  // way of growing disturbs the rows already there.
  page += pagedTable("calls", say(l, "Older calls", "Более ранние звонки"));

  // This view and the ones below start hidden, as calls is the first one shown. show() switches
  // the hidden attribute on the sections, so the id must be "view-" followed by the name the tab
  // carries.
  page += "  <section id=\"view-messages\" class=\"view\" hidden>\n    <p class=\"note zone\"></p>\n";
  // The place to go on from is a text here and not a number as for calls: the script keeps what
  // the server sent as "more" and gives it back as "before". A message is tied to a caller only
  // when the server found its call; otherwise its row has no list buttons.
  page += pagedTable("messages", say(l, "Older messages", "Более ранние сообщения"));

  // Here too the zone note stands before the table, because pagedTable closes the section.
  page += "  <section id=\"view-dials\" class=\"view\" hidden>\n    <p class=\"note zone\"></p>\n";
  // The line column of this table depends on the lines learned when calls were loaded, which
  // happens at start, before this tab can be opened. It stays out when there are fewer than two.
  page += pagedTable("dials", say(l, "Older attempts", "Более ранние наборы"));

  // This form has no button: a change of the period reloads the figures at once. The value is the
  // number of days put into /api/stats?days=. The 30-day option is written out by hand because
  // option() has no way to mark one as selected, and the script reads this field for its first
  // request.
  page += "  <section id=\"view-stats\" class=\"view\" hidden>\n    <form class=\"bar\"><label>" +
          std::string(say(l, "Period", "Период")) + " <select id=\"stats-days\">" +
          option("7", say(l, "7 days", "7 дней")) + "<option value=\"30\" selected>" + say(l, "30 days", "30 дней") +
          "</option>" + option("90", say(l, "90 days", "90 дней")) + option("365", say(l, "a year", "год")) +
          "</select></label></form>\n";
  // Filled by loadStats() with the totals and the refused share, rounded to a whole percent: 3
  // refused out of 40 calls is 7.5 and shows as 8. With no calls the share is set to 0 without
  // dividing, and a sentence saying so replaces the totals.
  page += "    <p id=\"stats-summary\"></p>\n";
  // The script draws an SVG into this box and takes its width from the box, which is why the view
  // is revealed before the figures are loaded: a hidden box has no width and 600 would be assumed.
  // Of the 180 pixels of height 142 are for bars, so a day with half the highest count gets a bar
  // of 71. Refused calls are drawn over the same bar in a second colour.
  page += std::string("    <h2>") + say(l, "Calls per day", "Звонки по дням") +
          "</h2>\n    <div id=\"chart-calls\" class=\"chart\"></div>\n";
  // Uses the same drawing function with no second value, so these bars have one colour. The width
  // is shared out among the bars: at 600 pixels, four weeks get 142 each, and a bar takes 80
  // percent of that, about 114.
  page += std::string("    <h2>") + say(l, "Messages per week", "Сообщения по неделям") +
          "</h2>\n    <div id=\"chart-messages\" class=\"chart\"></div>\n";
  // Written out and not made with pagedTable, since the server sends the top callers in one answer
  // and there is nothing older to ask for. The empty head row is still needed for header().
  page += std::string("    <h2>") + say(l, "Top callers", "Чаще всех звонили") +
          "</h2>\n    <table id=\"top\" class=\"rows\"><thead><tr></tr></thead><tbody></tbody></table>\n  </section>\n";

  // One section serves both lists. The script remembers in state.list which of them is loaded,
  // with its version and its lines, and renderList() replaces everything here when the other tab
  // is chosen. The first paragraph receives the file, its encoding and line ends, and how many of
  // the possible entries are used.
  page += "  <section id=\"view-list\" class=\"view\" hidden>\n    <p id=\"list-file\" class=\"note\"></p>\n";
  // The same form adds an entry and changes one. Which of the two a submit does depends on
  // state.list.editing, the line number being changed, where 0 means a new entry.
  page += "    <form id=\"list-form\" class=\"bar\">\n";
  // The browser refuses an empty number before anything is sent. What is typed is otherwise passed
  // on as it stands, with separators, and the rules for a number are applied by the server, whose
  // reason for a refusal appears in the status line.
  page += std::string("      <label>") + say(l, "Number", "Номер") +
          " <input id=\"list-number\" maxlength=\"40\" placeholder=\"123-45-67/?\" required></label>\n";
  // Not marked as required although the phone list needs a name: for the black list this label is
  // hidden, and a browser will not submit a form with an empty required field, even one that
  // cannot be seen. A missing name is refused by the server instead.
  page += std::string("      <label id=\"list-name-label\">") + say(l, "Name", "Имя") +
          " <input id=\"list-name\" maxlength=\"55\"></label>\n";
  // While a line is being changed the first button reads "Save line N" and the second one appears;
  // stopEdit() puts both back and empties the fields, as does each redraw of the list. A changed
  // line keeps its comment: with "123-45-67/? Office ; ground floor", the part from the semicolon
  // on is added again after the new number and name.
  page += std::string("      <span class=\"buttons\"><button id=\"list-add\" type=\"submit\">") + say(l, "Add", "Добавить") +
          "</button> <button id=\"list-cancel\" type=\"button\" hidden>" + say(l, "Cancel", "Отмена") + "</button></span>\n";
  page += "    </form>\n";
  // The text holds markup of its own, so it must go in without escapeHtml, which would show the
  // code tags as text. In the pattern the separators are gone: 123-45-67/? stands for the eight
  // characters 1234567?, and the caller key 12345673 matches it because seven digits agree and the
  // question mark accepts the last one.
  page += std::string("    <p class=\"note\">") +
          say(l, "A number is the seven digits and the caller's category; <code>?</code> matches any digit: "
                 "<code>123-45-67/?</code> is 123-45-67 with any category. At most 100 entries.",
              "Номер: семь цифр и категория звонящего; <code>?</code> означает любую цифру: "
              "<code>123-45-67/?</code> — номер 123-45-67 с любой категорией. Не больше 100 записей.") +
          "</p>\n";
  // The list comes whole in one answer, so there is no button for more. Besides the entries the
  // table shows the lines Kestrun skips, each with its reason and in the order of the file, so
  // that a bad line can be changed or removed here.
  page += "    <table id=\"list\" class=\"rows\"><thead><tr></tr></thead><tbody></tbody></table>\n  </section>\n";
  // The dialog added below stands outside main, since it can be opened from a row of the calls as
  // well as of the messages and belongs to no single view.
  page += "</main>\n";

  // Adding a caller to the phone list from its row: the name is asked here.
  page += std::string("<dialog id=\"name-dialog\"><form id=\"name-form\" method=\"dialog\"><p id=\"name-number\"></p><label>") +
          say(l, "Name in the phone list", "Имя в телефонном списке") +
          " <input id=\"name-input\" maxlength=\"55\" required></label><p id=\"name-error\" class=\"error\"></p>"
          "<p class=\"buttons\"><button id=\"name-save\" value=\"save\">" +
          say(l, "Add", "Добавить") + "</button> <button id=\"name-cancel\" type=\"button\">" + say(l, "Cancel", "Отмена") +
          "</button></p></form></dialog>\n</body>\n</html>\n";
  // The page is built anew for each request because the token, the language and the offered lists
  // can differ between two of them, unlike the style sheet and the script.
  return page;
}

// A page that needs no script: the form posts the password by itself and the answer is a new page,
// with the message filled in if there is something to say. The script sends the browser to /login
// whenever a request of its own is answered with 401, so this is also where an expired session
// ends up.
std::string loginHtml(std::string_view csrf, std::string_view message, Lang l) {
  std::string page = head(l, say(l, "Kestrun: log in", "Kestrun: вход"));
  // The head is closed with nothing added. There is no token in a meta tag here, as there is no
  // script to read it.
  page += "</head>\n<body>\n<main class=\"login\">\n  <h1>Kestrun</h1>\n  <form method=\"post\" action=\"/login\">\n";
  // The token goes with the post as a form field, under the same name "csrf" as in the log-out
  // form. It is escaped because it stands inside a quoted attribute.
  page += "    <input type=\"hidden\" name=\"csrf\" value=\"" + escapeHtml(csrf) + "\">\n";
  // The autocomplete value tells a password manager that an existing password is wanted and not a
  // new one. The browser stops an empty field before it is sent.
  page += std::string("    <label>") + say(l, "Password", "Пароль") +
          " <input type=\"password\" name=\"password\" autocomplete=\"current-password\" autofocus required></label>\n";
  page += std::string("    <button>") + say(l, "Log in", "Войти") + "</button>\n  </form>\n";
  // The message is escaped since it comes from the caller, unlike the fixed texts around it. An
  // empty one leaves an empty paragraph, which takes the place of a second form of the page.
  page += "  <p id=\"login-message\">" + escapeHtml(message) + "</p>\n</main>\n</body>\n</html>\n";
  return page;
}

// Returns a reference to one string that is made at the first call and lives until the program
// ends, so callers may keep it without a copy. The making of a local static is guarded by the
// language, even if two threads come first together.
const std::string& appCss() {
  // The delimiter "css" ends the text, so the sheet must not contain a closing bracket followed by
  // css and a quote. The rule for [hidden] needs its !important: labels are given display: flex,
  // which would otherwise win over the hidden attribute and show the line filter. Cell classes
  // such as time, message-cell and actions-cell are the column ids in the script. On a narrow
  // screen the table head disappears and each filled cell shows its data-label, which row() sets
  // from the column's heading.
  static const std::string css = R"css(
:root { --ink: #1d1f21; --muted: #5f6368; --line: #d9dce0; --accent: #b3261e; --bg: #f7f7f5; --new: #0b57d0; }
* { box-sizing: border-box; }
[hidden] { display: none !important; }
body { margin: 0; font: 15px/1.45 system-ui, sans-serif; color: var(--ink); background: var(--bg); }
header { display: flex; align-items: center; flex-wrap: wrap; gap: .4em 1.2em; padding: .5em 1.2em; background: #7a1c17; color: #fff; }
header h1 { font-size: 1.25em; margin: 0; letter-spacing: .04em; }
nav { display: flex; flex-wrap: wrap; gap: .3em; flex: 1; }
.tab { background: transparent; color: #fff; border: 1px solid transparent; padding: .3em .8em; border-radius: 4px; cursor: pointer; font: inherit; }
.tab.active { background: #fff; color: #7a1c17; }
header a.lang { color: #fff; font-size: .9em; }
.logout button { background: transparent; color: #fff; border: 1px solid #fff8; border-radius: 4px; padding: .3em .8em; cursor: pointer; }
main { padding: 1em 1.2em; max-width: 1200px; }
h2 { font-size: 1em; margin: 1.2em 0 .4em; }
.bar { display: flex; gap: .6em .8em; align-items: end; flex-wrap: wrap; margin-bottom: .6em; }
label { display: flex; flex-direction: column; font-size: .85em; color: var(--muted); }
label.check { flex-direction: row; align-items: center; gap: .3em; padding-bottom: .35em; }
input, select { font: inherit; padding: .3em .45em; border: 1px solid var(--line); border-radius: 4px; background: #fff; color: var(--ink); }
button, a.button { font: inherit; padding: .3em .8em; border: 1px solid var(--line); border-radius: 4px; background: #fff; cursor: pointer; color: var(--ink); text-decoration: none; display: inline-block; }
button.danger { color: var(--accent); border-color: #e6b3b0; }
button.small { font-size: .85em; padding: .15em .55em; }
table { border-collapse: collapse; width: 100%; background: #fff; border: 1px solid var(--line); }
th, td { text-align: left; padding: .4em .6em; border-bottom: 1px solid var(--line); vertical-align: middle; }
th { font-size: .8em; letter-spacing: .03em; color: var(--muted); background: #fafafa; font-weight: 600; }
td.time { white-space: nowrap; }
td.number, td.pattern, .mono { font-family: ui-monospace, monospace; white-space: nowrap; }
.cat { color: var(--muted); font-size: .85em; margin-left: .4em; font-family: system-ui, sans-serif; }
.black-mark { color: #fff; background: var(--accent); border-radius: 3px; padding: 0 .4em; font-size: .8em; margin-left: .4em; font-family: system-ui, sans-serif; }
.new-mark { color: #fff; background: var(--new); border-radius: 3px; padding: 0 .4em; font-size: .8em; }
tr.fresh { animation: fresh 3s ease-out; }
@keyframes fresh { from { background: #fff3c4; } to { background: #fff; } }
tr.unheard td.message-cell { box-shadow: inset 3px 0 var(--new); }
.message { display: flex; align-items: center; flex-wrap: wrap; gap: .4em; }
audio { height: 34px; width: 260px; max-width: 100%; }
.actions { display: flex; flex-wrap: wrap; gap: .3em; }
.note { color: var(--muted); font-size: .9em; }
.error, td.problem { color: var(--accent); }
#status { min-height: 1.6em; margin: 0 0 .6em; }
#status.error { color: var(--accent); }
.login { max-width: 320px; margin: 12vh auto; }
.login form { display: flex; flex-direction: column; gap: .8em; }
.empty td { color: var(--muted); text-align: center; padding: 1.2em; }
.chart svg { display: block; max-width: 100%; background: #fff; border: 1px solid var(--line); }
.chart .bar-calls { fill: #7a1c17; opacity: .75; }
.chart .bar-refused { fill: var(--accent); }
.chart .bar-messages { fill: var(--new); opacity: .8; }
.chart text { font-size: 11px; fill: var(--muted); }
dialog { border: 1px solid var(--line); border-radius: 6px; max-width: 92vw; width: 360px; }
dialog input { width: 100%; }
/* A phone: each row a card, each cell on a line of its own with its column's name. */
@media (max-width: 700px) {
  header { padding: .5em .7em; }
  nav { order: 3; flex-basis: 100%; }
  .tab { padding: .2em .5em; }
  main { padding: .7em; }
  .bar label { flex: 1 1 40%; }
  .bar input, .bar select { width: 100%; }
  .bar input[type=checkbox] { width: auto; }
  table.rows, table.rows tbody, table.rows tr, table.rows td { display: block; width: 100%; }
  table.rows thead { display: none; }
  table.rows tr { border-bottom: 1px solid var(--line); padding: .4em 0; }
  table.rows td { border: 0; padding: .15em .6em; }
  table.rows td[data-label]:not(:empty)::before { content: attr(data-label); display: block; font-size: .75em; color: var(--muted); }
  table.rows td.time::before, table.rows td.actions-cell::before, table.rows td.message-cell::before { display: none !important; }
  td.time { font-size: .85em; color: var(--muted); }
  audio { width: 100%; }
}
)css";
  // Nothing in the sheet depends on the request or the language, which is why one shared string
  // will do.
  return css;
}

// The script runs around show(), which reveals a view, clears the status line and calls that
// view's loader. The loaders fetch JSON through api() and build rows from a list of columns, where
// a column can hide itself. api() turns a failed answer into an exception with its status, so that
// a list changed in the meantime, 409, can be told from other errors. Text from the server is put
// in with textContent and not as markup, so names need no escaping on the way.
const std::string& appJs() {
  // The order at the end of the script matters. Calls are drawn before the lists are read, so
  // their action boxes are empty at first but keep the caller's key; refreshActions() fills them
  // once readLists() is done. After a list changes, the same function redraws the buttons in all
  // rows. Deleting a message takes two clicks: one arms the button, a second within 700 ms is
  // ignored as a double click, one after a second deletes, and after five seconds it disarms.
  static const std::string js = R"js('use strict';
// Kestrun's page: calls from the journal (new ones as they come), messages played and
// deleted, dial attempts, statistics, the lists edited, and callers put into them from
// their rows. The texts are in the page's language.
const csrf = document.querySelector('meta[name="csrf-token"]').content;
const $ = (sel) => document.querySelector(sel);
const LANG = document.documentElement.lang === 'en' ? 'en' : 'ru';
const TEXT = {
  en: {
    cid: 'Caller ID', cidWithheld: 'withheld', cidUnavailable: 'unavailable',
    time: 'Time', number: 'Number', name: 'Name', port: 'Line', ended: 'Ended', message: 'Message', file: 'File',
    caller: 'Caller', entry: 'Entry', result: 'Result', seconds: 'Seconds', calls: 'Calls', refused: 'Refused',
    line: 'Line', actions: '',
    cat: 'cat.', black: 'black list', unheard: 'new', del: 'Delete', delSure: 'Delete for good?',
    deleted: (n) => 'Message ' + n + ' deleted.', noJournal: 'No journal: set Journal in the configuration.',
    noCalls: 'No calls yet.', noMatch: 'No calls match.', noMessages: 'No messages.', noDials: 'No dial attempts yet.',
    zone: (z) => 'Times are the server\'s, UTC' + z + '.', typed: 'typed', entryN: (n) => 'entry ' + n,
    addPhone: 'To the phone list…', removePhone: 'Remove from the phone list', block: 'To the black list',
    unblock: 'Remove from the black list', addedTo: (n, l) => n + ' added to the ' + l + '.',
    removedFrom: (n, l) => n + ' removed from the ' + l + '.', phoneList: 'phone list', blackList: 'black list',
    undone: 'Undone.', changedMeanwhile: 'The list was changed meanwhile and has been read again: try once more.',
    add: 'Add', added: 'Added.', saved: 'Saved.', removed: 'Removed.', change: 'Change', remove: 'Remove',
    saveLine: (n) => 'Save line ' + n, empty: 'The list is empty.', notMade: ', not made yet',
    entriesOf: (n, c) => n + ' of ' + c + ' entries', neverUsed: (n) => 'never used: line ' + n + ' matches first',
    coveredBlack: (n) => 'already matched by line ' + n, skipped: 'skipped by Kestrun: ',
    summary: (c, r, p, m) => c + ' calls, ' + r + ' refused by the black list (' + p + '%), ' + m + ' messages.',
    noStats: 'No calls in this period.', dash: '—',
    ends: {done: 'answered', refused: 'refused', 'hung-up': 'caller hung up', interrupted: 'ended by the operator',
           mailbox: 'voice mailbox', speakerphone: 'taken on the speakerphone', 'modem-failed': 'modem failure'},
    results: {VCON: 'answered', BUSY: 'busy', 'NO CARRIER': 'no connection', 'NO ANSWER': 'no answer',
              'NO DIAL TONE': 'no dial tone'},
    weekOf: (d) => 'week of ' + d,
    screen: 'Screening',
    screens: {known: 'known', unknown: 'unknown', nonumber: 'no number', blocked: 'black list', mode: 'as Mode says',
              ring: 'rang through', message: 'message', challenge: 'challenge', refuse: 'refused', passed: 'passed',
              failed: 'failed', remembered: 'passed before', quiet: 'quiet hours'},
  },
  ru: {
    cid: 'Номер от модема', cidWithheld: 'скрыт', cidUnavailable: 'недоступен',
    time: 'Время', number: 'Номер', name: 'Имя', port: 'Линия', ended: 'Чем кончился', message: 'Сообщение', file: 'Файл',
    caller: 'Звонивший', entry: 'Запись', result: 'Итог', seconds: 'Секунд', calls: 'Звонков', refused: 'Отклонено',
    line: 'Строка', actions: '',
    cat: 'кат.', black: 'чёрный список', unheard: 'новое', del: 'Удалить', delSure: 'Удалить насовсем?',
    deleted: (n) => 'Сообщение ' + n + ' удалено.', noJournal: 'Журнал не ведётся: задайте Journal в настройках.',
    noCalls: 'Звонков ещё не было.', noMatch: 'Нет звонков по этому отбору.', noMessages: 'Сообщений нет.',
    noDials: 'Наборов ещё не было.', zone: (z) => 'Время сервера, UTC' + z + '.', typed: 'вручную',
    entryN: (n) => 'запись ' + n,
    addPhone: 'В телефонный список…', removePhone: 'Убрать из телефонного списка', block: 'В чёрный список',
    unblock: 'Убрать из чёрного списка', addedTo: (n, l) => n + ' добавлен в ' + l + '.',
    removedFrom: (n, l) => n + ' убран из списка: ' + l + '.', phoneList: 'телефонный список', blackList: 'чёрный список',
    undone: 'Отменено.', changedMeanwhile: 'Список тем временем изменился и прочитан заново: попробуйте ещё раз.',
    add: 'Добавить', added: 'Добавлено.', saved: 'Сохранено.', removed: 'Удалено.', change: 'Изменить', remove: 'Удалить',
    saveLine: (n) => 'Сохранить строку ' + n, empty: 'Список пуст.', notMade: ', файла ещё нет',
    entriesOf: (n, c) => 'записей: ' + n + ' из ' + c, neverUsed: (n) => 'не сработает: раньше подходит строка ' + n,
    coveredBlack: (n) => 'уже покрыт строкой ' + n, skipped: 'Kestrun пропускает: ',
    summary: (c, r, p, m) => 'Звонков: ' + c + ', отклонено чёрным списком: ' + r + ' (' + p + '%), сообщений: ' + m + '.',
    noStats: 'За этот период звонков нет.', dash: '—',
    ends: {done: 'принят', refused: 'отклонён', 'hung-up': 'абонент положил трубку', interrupted: 'прерван оператором',
           mailbox: 'голосовой ящик', speakerphone: 'взят на громкую связь', 'modem-failed': 'сбой модема'},
    results: {VCON: 'ответили', BUSY: 'занято', 'NO CARRIER': 'нет соединения', 'NO ANSWER': 'не ответили',
              'NO DIAL TONE': 'нет гудка'},
    weekOf: (d) => 'неделя с ' + d,
    screen: 'Проверка',
    screens: {known: 'известный', unknown: 'неизвестный', nonumber: 'без номера', blocked: 'чёрный список',
              mode: 'по режиму', ring: 'вызов оператора', message: 'сообщение', challenge: 'проверка', refuse: 'отбой',
              passed: 'пройдена', failed: 'не пройдена', remembered: 'пройдена ранее', quiet: 'тихие часы'},
  },
}[LANG];
const POLL_MS = 5000;    // new calls are asked for this often while the page is seen
const ARM_MS = 700;      // a second click sooner than this is the same double click

const state = {
  view: 'calls', ports: [], cid: false, newest: 0, oldest: 0, messagesMore: '', dialsMore: 0,
  lists: {phone: null, black: null},   // the lists as last read, for the rows' actions
  list: null,                          // the list tab: {type, version, lines, editing}
  undo: null,                          // what the Undo button puts back
};
const listsOffered = {phone: !!$('main').dataset.phone, black: !!$('main').dataset.black};

function status(text, error, undo) {
  $('#status-text').textContent = text || '';
  $('#status').className = error ? 'error' : '';
  state.undo = undo || null;
  $('#status-undo').hidden = !undo;
}

async function api(method, url, body, headers) {
  const h = Object.assign({'X-CSRF-Token': csrf, 'Accept-Language': LANG}, headers || {});
  const res = await fetch(url, {method, headers: h, body, credentials: 'same-origin'});
  if (res.status === 401) { location.href = '/login'; throw new Error('login needed'); }
  let data = null;
  try { data = await res.json(); } catch (e) { data = {}; }
  if (!res.ok) { const err = new Error(data.error || res.statusText); err.status = res.status; err.data = data; throw err; }
  return data;
}

const postForm = (url, fields) => api('POST', url, new URLSearchParams(fields).toString(),
                                      {'Content-Type': 'application/x-www-form-urlencoded'});

// "2027-07-31 14:25:03" as people here write it; every time on the page is the server's.
function when(text) {
  if (!text) return '';
  if (LANG === 'en') return text;
  const [d, t] = text.split(' ');
  const [y, m, day] = d.split('-');
  return day + '.' + m + '.' + y + (t ? ' ' + t : '');
}

function showZone(zone) { for (const p of document.querySelectorAll('.zone')) p.textContent = TEXT.zone(zone); }

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function button(text, cls, onClick) {
  const b = el('button', cls, text);
  b.type = 'button';
  b.addEventListener('click', onClick);
  return b;
}

// A table's head and rows from its columns: adding a column is one entry in its list.
function header(table, columns) {
  const tr = table.querySelector('thead tr');
  tr.textContent = '';
  for (const c of columns) if (!c.hidden || !c.hidden()) tr.appendChild(el('th', c.id, c.head));
}

function row(columns, item, cls) {
  const tr = el('tr', cls);
  for (const c of columns) {
    if (c.hidden && c.hidden()) continue;
    const td = el('td', c.id);
    td.dataset.label = c.head;
    const v = c.cell(item, tr);
    if (v instanceof Node) td.appendChild(v); else td.textContent = v == null ? '' : v;
    tr.appendChild(td);
  }
  return tr;
}

function emptyRow(tbody, text) {
  const tr = el('tr', 'empty');
  const td = el('td', '', text);
  td.colSpan = 20;
  tr.appendChild(td);
  tbody.appendChild(tr);
}

function seconds(s) { return (Math.round(s * 10) / 10).toFixed(1) + (LANG === 'en' ? ' s' : ' с'); }

// The player of a message: marked new until played; deleted after a second click that is
// not part of a double click.
function messageBox(msg, onDeleted) {
  const box = el('div', 'message');
  const audio = el('audio', 'message-audio');
  audio.controls = true;
  audio.preload = 'none';
  audio.src = msg.url;
  audio.dataset.name = msg.name;
  audio.dataset.seconds = msg.seconds;
  const len = el('span', 'note', seconds(msg.seconds));
  const del = el('button', 'danger delete-message small', TEXT.del);
  del.type = 'button';
  del.dataset.name = msg.name;
  let armedAt = 0, disarm = null;
  del.addEventListener('click', async () => {
    const now = Date.now();
    if (!armedAt) {
      armedAt = now;
      del.textContent = TEXT.delSure;
      disarm = setTimeout(() => { armedAt = 0; del.textContent = TEXT.del; }, 5000);
      return;
    }
    if (now - armedAt < ARM_MS) return;
    clearTimeout(disarm);
    try {
      audio.pause();
      await api('DELETE', '/api/messages/' + encodeURIComponent(msg.name));
      status(TEXT.deleted(msg.name));
      onDeleted();
    } catch (e) { status(e.message, true); }
  });
  box.append(audio, len);
  if (msg.unheard) box.append(el('span', 'new-mark', TEXT.unheard));
  box.append(del);
  audio.addEventListener('play', () => heard(msg.name));
  return box;
}

// Played: the mark goes, on every row that shows the message.
async function heard(name) {
  const rows = [...document.querySelectorAll('audio.message-audio')].filter((a) => a.dataset.name === name)
      .map((a) => a.closest('tr'));
  if (!rows.some((r) => r && r.classList.contains('unheard'))) return;
  try {
    await api('POST', '/api/messages/' + encodeURIComponent(name) + '/heard');
    for (const r of rows) {
      if (!r) continue;
      r.classList.remove('unheard');
      const mark = r.querySelector('.new-mark');
      if (mark) mark.remove();
    }
  } catch (e) { status(e.message, true); }
}

// --- the lists, as the rows' actions see them ---

function matches(pattern, key) {
  for (let i = 0; i < 8; ++i) if (pattern[i] !== '?' && pattern[i] !== key[i]) return false;
  return true;
}

function inList(type, key) {
  const l = state.lists[type];
  return !!(l && key && l.entries.some((e) => matches(e.pattern, key)));
}

async function readLists() {
  for (const type of ['phone', 'black']) {
    if (!listsOffered[type]) continue;
    try { state.lists[type] = await api('GET', '/api/lists/' + type); } catch (e) { state.lists[type] = null; }
  }
}

const listName = (type) => type === 'phone' ? TEXT.phoneList : TEXT.blackList;
const shownNumber = (key) => key.slice(0, 3) + '-' + key.slice(3, 5) + '-' + key.slice(5, 7);

// After a change the Undo button puts the text before it back, if nothing changed since.
function undoOf(type, before) {
  return async () => {
    const now = state.lists[type];
    try {
      const data = await api('PUT', '/api/lists/' + type, before.text,
          {'Content-Type': 'text/plain; charset=utf-8', 'If-Match': '"' + now.version + '"'});
      listChanged(type, data);
      status(TEXT.undone);
    } catch (e) { status(e.status === 409 ? TEXT.changedMeanwhile : e.message, true); }
  };
}

function listChanged(type, data) {
  state.lists[type] = data;
  refreshActions();
  if (state.list && state.list.type === type) renderList(data);
}

async function addToList(type, key, name) {
  const before = state.lists[type];
  const number = shownNumber(key) + '/?';
  const data = await postForm('/api/lists/' + type + '/entries', {number, name: name || ''});
  listChanged(type, data);
  status(TEXT.addedTo(shownNumber(key), listName(type)), false, before && before.exists ? undoOf(type, before) : null);
}

async function removeFromList(type, key) {
  const before = state.lists[type];
  try {
    const data = await postForm('/api/lists/' + type + '/remove', {key});
    listChanged(type, data);
    status(TEXT.removedFrom(shownNumber(key), listName(type)), false, undoOf(type, before));
  } catch (e) { status(e.message, true); }
}

// The phone list's name is asked for in a small dialog.
function askName(key, name) {
  const d = $('#name-dialog');
  $('#name-number').textContent = shownNumber(key);
  $('#name-input').value = name || '';
  $('#name-error').textContent = '';
  d.dataset.key = key;
  d.showModal();
  $('#name-input').focus();
}

$('#name-form').addEventListener('submit', async (ev) => {
  ev.preventDefault();
  const d = $('#name-dialog');
  try {
    await addToList('phone', d.dataset.key, $('#name-input').value.trim());
    d.close();
  } catch (e) { $('#name-error').textContent = e.message; }
});
$('#name-cancel').addEventListener('click', () => $('#name-dialog').close());

function actionsFor(key, name) {
  const box = el('div', 'actions');
  box.dataset.key = key || '';
  box.dataset.name = name || '';
  fillActions(box);
  return box;
}

function fillActions(box) {
  box.textContent = '';
  const key = box.dataset.key;
  if (!key) return;
  if (listsOffered.phone && state.lists.phone) {
    if (inList('phone', key)) box.append(button(TEXT.removePhone, 'small remove-phone', () => removeFromList('phone', key)));
    else box.append(button(TEXT.addPhone, 'small add-phone', () => askName(key, box.dataset.name)));
  }
  if (listsOffered.black && state.lists.black) {
    if (inList('black', key)) box.append(button(TEXT.unblock, 'small unblock', () => removeFromList('black', key)));
    else box.append(button(TEXT.block, 'small danger block', async () => {
      try { await addToList('black', key, box.dataset.name); } catch (e) { status(e.message, true); }
    }));
  }
}

function refreshActions() { for (const box of document.querySelectorAll('.actions')) fillActions(box); }

// --- calls ---

const callColumns = [
  {id: 'time', head: TEXT.time, cell: (c) => when(c.time)},
  {id: 'number', head: TEXT.number, cell: (c) => {
    const span = el('span', '', c.number || TEXT.dash);
    if (c.category) span.append(el('span', 'cat', TEXT.cat + ' ' + c.category));
    if (c.blacklisted) span.append(el('span', 'black-mark', TEXT.black));
    return span;
  }},
  {id: 'name', head: TEXT.name, cell: (c) => c.name},
  // The modem's caller-ID report (V.253 modems), shown once a call of the list has one.
  {id: 'cid', head: TEXT.cid, hidden: () => !state.cid, cell: (c) => {
    const number = c.cidNumber === 'P' ? TEXT.cidWithheld : c.cidNumber === 'O' ? TEXT.cidUnavailable : c.cidNumber;
    return [number, c.cidName].filter((x) => x).join(' ');
  }},
  {id: 'port', head: TEXT.port, cell: (c) => c.port, hidden: () => state.ports.length < 2},
  {id: 'ended', head: TEXT.ended, cell: (c) => { const s = el('span', '', TEXT.ends[c.ended] || c.ended); s.dataset.word = c.ended; return s; }},
  {id: 'screen', head: TEXT.screen, cell: (c) => {
    const s = el('span', '', c.screen ? c.screen.split(':').map((w) => TEXT.screens[w] || w).join(', ') : TEXT.dash);
    s.dataset.word = c.screen || '';
    return s;
  }},
  {id: 'message-cell', head: TEXT.message, cell: (c, tr) => {
    if (!c.message) return '';
    if (c.message.unheard) tr.classList.add('unheard');
    return messageBox(c.message, () => { tr.classList.remove('unheard'); tr.querySelector('td.message-cell').textContent = ''; });
  }},
  {id: 'actions-cell', head: TEXT.actions, cell: (c) => actionsFor(c.key, c.name)},
];

function filters() {
  const p = new URLSearchParams();
  const set = (k, v) => { if (v) p.set(k, v); };
  set('number', $('#filter-number').value.trim());
  set('name', $('#filter-name').value.trim());
  set('date', $('#filter-date').value);
  set('port', $('#filter-port').value);
  set('ended', $('#filter-ended').value);
  set('black', $('#filter-black').value);
  set('screen', $('#filter-screen').value);
  if ($('#filter-message').checked) p.set('message', 'yes');
  return p;
}

function filtered() { return [...filters().keys()].length > 0; }

function showPorts(ports) {
  state.ports = ports || [];
  const select = $('#filter-port');
  const chosen = select.value;
  while (select.options.length > 1) select.remove(1);
  for (const p of state.ports) { const o = el('option', '', p); o.value = p; select.appendChild(o); }
  select.value = chosen;
  $('#filter-port-label').hidden = state.ports.length < 2 && !chosen;
  header($('#calls'), callColumns);
}

function callRow(c, fresh) {
  const tr = row(callColumns, c, 'call' + (fresh ? ' fresh' : ''));
  tr.dataset.id = c.id;
  return tr;
}

async function loadCalls(more) {
  const params = filters();
  params.set('limit', '50');
  if (more && state.oldest) params.set('before', String(state.oldest));
  $('#calls-csv').href = '/api/calls.csv?' + filters();
  const tbody = $('#calls tbody');
  try {
    const data = await api('GET', '/api/calls?' + params);
    showZone(data.zone);
    if (!more) {
      tbody.textContent = '';
      state.cid = data.calls.some((c) => c.cidNumber || c.cidName);
      showPorts(data.ports);
      state.newest = data.calls.length ? data.calls[0].id : 0;
    }
    if (data.journal === 'off') emptyRow(tbody, TEXT.noJournal);
    else if (!data.calls.length && !more) emptyRow(tbody, filtered() ? TEXT.noMatch : TEXT.noCalls);
    for (const c of data.calls) tbody.appendChild(callRow(c, false));
    state.oldest = data.more || state.oldest;
    $('#calls-more').hidden = !data.more;
  } catch (e) { status(e.message, true); }
}

// New calls since the newest shown, put on top: cheap enough to ask every few seconds.
async function pollCalls() {
  if (state.view !== 'calls' || document.visibilityState !== 'visible') return;
  const params = filters();
  params.set('after', String(state.newest));
  params.set('limit', '50');
  try {
    const data = await api('GET', '/api/calls?' + params);
    if (!data.calls.length) return;
    // The first call with a caller-ID report brings its column: the list is drawn again.
    if (!state.cid && data.calls.some((c) => c.cidNumber || c.cidName)) return loadCalls(false);
    const tbody = $('#calls tbody');
    const empty = tbody.querySelector('tr.empty');
    if (empty) empty.remove();
    const first = tbody.firstChild;
    for (const c of data.calls) tbody.insertBefore(callRow(c, true), first);
    state.newest = data.calls[0].id;
  } catch (e) { /* the next poll tries again */ }
}

// --- messages ---

const messageColumns = [
  {id: 'time', head: TEXT.time, cell: (m) => when(m.time)},
  {id: 'caller', head: TEXT.caller, cell: (m) => m.call ? (m.call.number || TEXT.dash) + (m.call.name ? ' ' + m.call.name : '') : ''},
  {id: 'message-cell', head: TEXT.message, cell: (m, tr) => {
    if (m.unheard) tr.classList.add('unheard');
    return messageBox(m, () => tr.remove());
  }},
  {id: 'file', head: TEXT.file, cell: (m) => m.name},
  {id: 'actions-cell', head: TEXT.actions, cell: (m) => actionsFor(m.call ? m.call.key : '', m.call ? m.call.name : '')},
];

async function loadMessages(more) {
  const tbody = $('#messages tbody');
  const params = new URLSearchParams({limit: '50'});
  if (more && state.messagesMore) params.set('before', state.messagesMore);
  try {
    const data = await api('GET', '/api/messages?' + params);
    showZone(data.zone);
    if (!more) { tbody.textContent = ''; header($('#messages'), messageColumns); }
    if (!data.messages.length && !more) emptyRow(tbody, TEXT.noMessages);
    for (const m of data.messages) tbody.appendChild(row(messageColumns, m, 'message-row'));
    state.messagesMore = data.more || '';
    $('#messages-more').hidden = !data.more;
  } catch (e) { status(e.message, true); }
}

// --- dial attempts ---

const dialColumns = [
  {id: 'time', head: TEXT.time, cell: (d) => when(d.time)},
  {id: 'number', head: TEXT.number, cell: (d) => d.number},
  {id: 'entry', head: TEXT.entry, cell: (d) => d.entry ? TEXT.entryN(d.entry) : TEXT.typed},
  {id: 'result', head: TEXT.result, cell: (d) => TEXT.results[d.result] || d.result},
  {id: 'seconds', head: TEXT.seconds, cell: (d) => String(d.seconds)},
  {id: 'port', head: TEXT.port, cell: (d) => d.port, hidden: () => state.ports.length < 2},
];

async function loadDials(more) {
  const tbody = $('#dials tbody');
  const params = new URLSearchParams({limit: '50'});
  if (more && state.dialsMore) params.set('before', String(state.dialsMore));
  try {
    const data = await api('GET', '/api/dials?' + params);
    showZone(data.zone);
    if (!more) { tbody.textContent = ''; header($('#dials'), dialColumns); }
    if (data.journal === 'off') emptyRow(tbody, TEXT.noJournal);
    else if (!data.dials.length && !more) emptyRow(tbody, TEXT.noDials);
    for (const d of data.dials) tbody.appendChild(row(dialColumns, d, 'dial'));
    state.dialsMore = data.more || 0;
    $('#dials-more').hidden = !data.more;
  } catch (e) { status(e.message, true); }
}

// --- statistics: charts drawn here, as SVG ---

const SVG = 'http://www.w3.org/2000/svg';
function svg(tag, attrs, text) {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}

// Bars of values (and a part of each in a second colour), labels under the first, middle and last.
function barChart(box, items, value, part, label, cls) {
  box.textContent = '';
  const w = Math.max(280, box.clientWidth || 600), h = 180, top = 16, bottom = 22, left = 28;
  const max = Math.max(1, ...items.map(value));
  const s = svg('svg', {width: w, height: h, viewBox: '0 0 ' + w + ' ' + h, role: 'img'});
  const step = (w - left - 4) / Math.max(1, items.length);
  const y = (v) => top + (h - top - bottom) * (1 - v / max);
  s.append(svg('text', {x: 2, y: top + 4}, String(max)), svg('text', {x: 2, y: h - bottom}, '0'));
  items.forEach((it, i) => {
    const x = left + i * step + step * 0.1, bw = Math.max(1, step * 0.8);
    const v = value(it), p = part ? part(it) : 0;
    const bar = svg('rect', {x, y: y(v), width: bw, height: h - bottom - y(v), class: cls});
    bar.append(svg('title', {}, label(it) + ': ' + v + (part ? ' / ' + p : '')));
    s.append(bar);
    if (p) s.append(svg('rect', {x, y: y(p), width: bw, height: h - bottom - y(p), class: 'bar-refused'}));
    if (i === 0 || i === items.length - 1 || i === Math.floor(items.length / 2))
      s.append(svg('text', {x: Math.min(x, w - 70), y: h - 6}, label(it)));
  });
  box.appendChild(s);
}

async function loadStats() {
  try {
    const data = await api('GET', '/api/stats?days=' + $('#stats-days').value);
    const share = data.calls ? Math.round(100 * data.refused / data.calls) : 0;
    $('#stats-summary').textContent = data.calls ? TEXT.summary(data.calls, data.refused, share, data.messages) : TEXT.noStats;
    const day = (d) => when(d.day);
    barChart($('#chart-calls'), data.days, (d) => d.calls, (d) => d.refused, day, 'bar-calls');
    barChart($('#chart-messages'), data.weeks, (w) => w.messages, null, (w) => when(w.week), 'bar-messages');
    const topColumns = [
      {id: 'number', head: TEXT.number, cell: (c) => c.number},
      {id: 'name', head: TEXT.name, cell: (c) => c.name},
      {id: 'calls', head: TEXT.calls, cell: (c) => String(c.calls)},
      {id: 'refused', head: TEXT.refused, cell: (c) => String(c.refused)},
    ];
    header($('#top'), topColumns);
    const tbody = $('#top tbody');
    tbody.textContent = '';
    for (const c of data.top) tbody.appendChild(row(topColumns, c, 'caller'));
  } catch (e) { status(e.message, true); }
}

// --- the list tabs ---

function listColumns(phone) {
  return [
    {id: 'line', head: TEXT.line, cell: (r) => String(r.line)},
    {id: 'pattern', head: TEXT.number, cell: (r) => r.number},
    {id: 'name', head: TEXT.name, cell: (r) => r.name, hidden: () => !phone},
    {id: 'note', head: '', cell: (r) => r.note},
    {id: 'actions-cell', head: '', cell: (r) => {
      const box = el('div', 'actions');
      box.append(button(TEXT.change, 'small edit', () => startEdit(r)),
                 button(TEXT.remove, 'small danger remove', () => removeLine(r.line)));
      return box;
    }},
  ];
}

function renderList(data) {
  const phone = data.list === 'phone';
  state.list = {type: data.list, version: data.version, lines: data.text.split('\n'), editing: 0};
  if (state.list.lines.length && state.list.lines[state.list.lines.length - 1] === '') state.list.lines.pop();
  $('#list-file').textContent = data.file + ' (' + data.encoding + ', ' + data.lineEnd + '), ' +
      TEXT.entriesOf(data.entries.length, data.capacity) + (data.exists ? '' : TEXT.notMade);
  $('#list-name-label').hidden = !phone;
  // Entries and the lines Kestrun skips, in file order: each can be changed or removed.
  const rows = data.entries.map((e) => ({line: e.line, number: e.number, name: e.name || '', kind: 'entry',
      note: e.coveredBy ? (phone ? TEXT.neverUsed(e.coveredBy) : TEXT.coveredBlack(e.coveredBy)) : ''}));
  for (const p of data.problems) {
    const text = state.list.lines[p.line - 1] || '';
    const semi = text.indexOf(';');
    const body = (semi >= 0 ? text.slice(0, semi) : text).trim();
    const space = body.search(/\s/);
    rows.push({line: p.line, number: space < 0 ? body : body.slice(0, space), name: space < 0 ? '' : body.slice(space).trim(),
               kind: 'problem', note: TEXT.skipped + p.error});
  }
  rows.sort((a, b) => a.line - b.line);
  const columns = listColumns(phone);
  header($('#list'), columns);
  const tbody = $('#list tbody');
  tbody.textContent = '';
  if (!rows.length) emptyRow(tbody, TEXT.empty);
  for (const r of rows) {
    const tr = row(columns, r, r.kind === 'entry' ? 'entry' : 'problem-line');
    tr.dataset.line = r.line;
    if (r.kind === 'problem') tr.querySelector('td.note').classList.add('problem');
    tbody.appendChild(tr);
  }
  stopEdit();
}

function startEdit(r) {
  state.list.editing = r.line;
  $('#list-number').value = r.number;
  $('#list-name').value = r.name || '';
  $('#list-add').textContent = TEXT.saveLine(r.line);
  $('#list-cancel').hidden = false;
  $('#list-number').focus();
}

function stopEdit() {
  if (state.list) state.list.editing = 0;
  $('#list-number').value = '';
  $('#list-name').value = '';
  $('#list-add').textContent = TEXT.add;
  $('#list-cancel').hidden = true;
}

async function loadList(type) {
  try {
    const data = await api('GET', '/api/lists/' + type);
    state.lists[type] = data;
    renderList(data);
  } catch (e) { status(e.message, true); $('#list tbody').textContent = ''; }
}

async function saveList(lines, done, undo) {
  const text = lines.length ? lines.join('\n') + '\n' : '';
  const type = state.list.type;
  const before = state.lists[type];
  try {
    const data = await api('PUT', '/api/lists/' + type, text,
        {'Content-Type': 'text/plain; charset=utf-8', 'If-Match': '"' + state.list.version + '"'});
    listChanged(type, data);
    status(done, false, undo && before ? undoOf(type, before) : null);
  } catch (e) {
    if (e.status === 409) { await loadList(type); status(TEXT.changedMeanwhile, true); }
    else status(e.message, true);
  }
}

function removeLine(line) { saveList(state.list.lines.filter((_, i) => i !== line - 1), TEXT.removed, true); }

async function submitEntry(ev) {
  ev.preventDefault();
  const number = $('#list-number').value.trim();
  const name = $('#list-name').value.trim();
  const type = state.list.type;
  if (state.list.editing) {
    // The line's comment stays with it.
    let line = type === 'phone' ? number + ' ' + name : number;
    const lines = state.list.lines.slice();
    const old = lines[state.list.editing - 1];
    const semi = old.indexOf(';');
    if (semi >= 0) line += ' ' + old.slice(semi);
    lines[state.list.editing - 1] = line;
    saveList(lines, TEXT.saved, true);
    return;
  }
  const before = state.lists[type];
  try {
    const data = await postForm('/api/lists/' + type + '/entries', {number, name});
    listChanged(type, data);
    status(TEXT.added, false, before && before.exists ? undoOf(type, before) : null);
  } catch (e) { status(e.message, true); }
}

function show(view) {
  state.view = view;
  for (const t of document.querySelectorAll('.tab')) t.classList.toggle('active', t.dataset.view === view);
  for (const v of ['calls', 'messages', 'dials', 'stats']) $('#view-' + v).hidden = view !== v;
  $('#view-list').hidden = view !== 'phone' && view !== 'black';
  status('');
  if (view === 'calls') loadCalls(false);
  else if (view === 'messages') loadMessages(false);
  else if (view === 'dials') loadDials(false);
  else if (view === 'stats') loadStats();
  else loadList(view);
}

for (const t of document.querySelectorAll('.tab')) t.addEventListener('click', () => show(t.dataset.view));
$('#filter').addEventListener('submit', (ev) => { ev.preventDefault(); loadCalls(false); });
for (const id of ['#filter-port', '#filter-ended', '#filter-black', '#filter-screen', '#filter-message', '#filter-date'])
  $(id).addEventListener('change', () => loadCalls(false));
$('#filter-clear').addEventListener('click', () => { $('#filter').reset(); loadCalls(false); });
$('#calls-more').addEventListener('click', () => loadCalls(true));
$('#messages-more').addEventListener('click', () => loadMessages(true));
$('#dials-more').addEventListener('click', () => loadDials(true));
$('#stats-days').addEventListener('change', loadStats);
$('#list-form').addEventListener('submit', submitEntry);
$('#list-cancel').addEventListener('click', stopEdit);
$('#status-undo').addEventListener('click', () => { if (state.undo) state.undo(); });
setInterval(pollCalls, POLL_MS);
show('calls');
readLists().then(refreshActions);
)js";
  // Both languages are in this one string and the script picks its own at run time from the page's
  // lang attribute, so the same bytes serve every request. Undo depends on versions: it sends the
  // earlier text with the version last read in If-Match, and a 409 answer means someone else has
  // changed the file since, so the old text is not put back over their change.
  return js;
}

}  // namespace kestrun
