// The requests of kestrun-web: every one passes the access rules first (host and peer without
// a login, the session cookie with one; same origin and the CSRF token for anything that
// changes something), then its route. Names of messages are only looked up in the folder's
// own listing; lists are checked by Kestrun's line rules and replaced at once.
#include "web/api.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "calls/screen.h"
#include "core/text.h"
#include "lists/phonelist.h"
#include "platform/platform.h"
#include "web/lang.h"
#include "web/listfile.h"
#include "web/page.h"

namespace kestrun {

namespace {

// Read by serve and the logout route and set or cleared in two Set-Cookie headers. Those share
// this name and Path=/, without which the logout cookie would not replace the login one.
constexpr const char* kCookieName = "kestrun_session";

WebResponse json(int status, std::string body) {
  WebResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// The message may hold a file path or a database error, so it goes through jsonString rather than
// between bare quotes.
WebResponse jsonError(int status, std::string_view message) {
  return json(status, "{\"error\":" + jsonString(message) + "}");
}

WebResponse html(int status, std::string body) {
  WebResponse r;
  r.status = status;
  r.contentType = "text/html; charset=utf-8";
  r.body = std::move(body);
  return r;
}

// 303 makes the browser fetch the target with GET whatever the request's method was, so the POST
// of a login or logout form ends in a page load.
WebResponse redirect(const char* to) {
  WebResponse r;
  r.status = 303;
  r.contentType = "text/plain; charset=utf-8";
  r.headers.emplace_back("Location", to);
  return r;
}

// An absent header and an empty one look alike to the callers, which treat both as not sent. The
// name is looked up exactly as given; callers pass it in lower case.
std::string header(const WebRequest& req, const std::string& name) {
  auto it = req.headers.find(name);
  return it == req.headers.end() ? std::string() : it->second;
}

std::string queryValue(const WebRequest& req, const std::string& name) {
  auto it = req.query.find(name);
  return it == req.query.end() ? std::string() : it->second;
}

// Walks "a=1; b=2" pair by pair and returns the first value whose name matches exactly, as sent,
// without decoding. Empty when there is no such cookie.
std::string cookieValue(const WebRequest& req, std::string_view name) {
  const std::string text = header(req, "cookie");
  // The views below point into this copy, so it has to live until the result has been made into a
  // string of its own.
  std::string_view all = text;
  while (!all.empty()) {
    size_t semi = all.find(';');
    std::string_view part = all.substr(0, semi);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    size_t eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) return std::string(part.substr(eq + 1));
    // Must come before the line below: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would not end.
    if (semi == std::string_view::npos) break;
    all.remove_prefix(semi + 1);
  }
  return {};
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One field of an application/x-www-form-urlencoded body.
std::string formField(std::string_view body, std::string_view name) {
  while (!body.empty()) {
    size_t amp = body.find('&');
    std::string_view part = body.substr(0, amp);
    size_t eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) {
      // The first field of that name wins. Only its value is decoded; the name was compared as it
      // stands in the body.
      std::string out;
      std::string_view v = part.substr(eq + 1);
      for (size_t i = 0; i < v.size(); ++i) {
        // In form encoding a '+' is a blank; a real plus sign arrives as %2B.
        if (v[i] == '+') out += ' ';
        else if (v[i] == '%' && i + 2 < v.size() && hexValue(v[i + 1]) >= 0 && hexValue(v[i + 2]) >= 0) {
          // "%41" gives 4 * 16 + 1 = 65, 'A'. A '%' without two hex digits after it falls to the
          // branch below and stays in the value as written.
          out += static_cast<char>(hexValue(v[i + 1]) * 16 + hexValue(v[i + 2]));
          // Passes the two digits; the loop's own ++i passes the '%'.
          i += 2;
        } else out += v[i];
      }
      return out;
    }
    if (amp == std::string_view::npos) break;
    body.remove_prefix(amp + 1);
  }
  return {};
}

// substr stops at the end of s, so an s shorter than the prefix compares unequal.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Stated as "not GET or HEAD", so a method nobody thought of also has to pass the origin and token
// tests in serve.
bool changes(const WebRequest& req) { return req.method != "GET" && req.method != "HEAD"; }

// ASCII letters alone, independent of the locale; bytes of UTF-8 text pass unchanged.
std::string lowerCase(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The host part of a Host header, without the port ("[::1]:8077" is "[::1]").
std::string hostName(const std::string& host) {
  // An IPv6 address has colons of its own, so it ends at the bracket and not at the first colon.
  // Anything but a port after the bracket gives an empty name, which hostAllowed refuses.
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string::npos) return {};
    std::string rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return {};
    return host.substr(0, close + 1);
  }
  size_t colon = host.find(':');
  // Without a colon this is substr(0, npos), the whole header.
  return host.substr(0, colon);
}

// The port of a Host header is digits when it is there.
bool portPartValid(const std::string& host, const std::string& name) {
  // name must be what hostName returned for this host: it is then a prefix, and what is left is
  // the port part.
  std::string rest = host.substr(name.size());
  if (rest.empty()) return true;
  // A colon and one to five digits: ":8077" passes, ":" alone and ":123456" (seven characters) do
  // not.
  if (rest.front() != ':' || rest.size() == 1 || rest.size() > 6) return false;
  for (size_t i = 1; i < rest.size(); ++i)
    if (rest[i] < '0' || rest[i] > '9') return false;
  return true;
}

// Without a login only this machine may ask, under one of its own names: a page elsewhere
// that points a name of its own at 127.0.0.1 (DNS rebinding) is refused by the Host test.
// Listening on loopback, a loopback address or localhost is this machine on any port (port
// 80 written without ":80", an SSH tunnel from another local port).
bool hostAllowed(const WebApp& app, const WebRequest& req) {
  std::string host = lowerCase(header(req, "host"));
  std::string port = ":" + std::to_string(app.settings.listen.port);
  std::string name = hostName(host);
  // An absent Host header gives an empty name and is refused here too.
  if (name.empty() || !portPartValid(host, name)) return false;
  if (isLoopbackAddress(app.settings.listen.host) && (name == "localhost" || isLoopbackAddress(name))) return true;
  // These are compared with the port included, unlike the loopback case above.
  for (const char* own : {"127.0.0.1", "localhost", "[::1]"})
    if (host == own + port) return true;
  const std::string& listen = app.settings.listen.host;
  // A Host header writes an IPv6 address in brackets: a listen host "::1" on port 8077 is compared
  // as "[::1]:8077".
  std::string own = listen.find(':') != std::string::npos ? "[" + listen + "]" : listen;
  return host == lowerCase(own) + port;
}

// A changing request must come from a page of this server: the browser's Origin (or, where
// it sends none, Sec-Fetch-Site) says where the request was made. Behind a TLS proxy the
// page's origin is https with the same host.
bool sameOrigin(const WebRequest& req) {
  std::string origin = lowerCase(header(req, "origin"));
  std::string host = lowerCase(header(req, "host"));
  if (!origin.empty()) return !host.empty() && (origin == "http://" + host || origin == "https://" + host);
  // A request with neither header is refused as well.
  return header(req, "sec-fetch-site") == "same-origin";
}

// Called by handleRequest for whatever serve returned, errors and redirects included, so the
// routes need not think of it.
void addSecurityHeaders(WebResponse* r) {
  r->headers.emplace_back("X-Content-Type-Options", "nosniff");
  r->headers.emplace_back("X-Frame-Options", "DENY");
  r->headers.emplace_back("Referrer-Policy", "same-origin");
  // 'self' also bars inline scripts and styles, which is why the page's code has to come from
  // /app.js and /app.css. A script written into the HTML would not run.
  r->headers.emplace_back("Content-Security-Policy",
                          "default-src 'self'; frame-ancestors 'none'; form-action 'self'; base-uri 'none'");
  // The answers carry callers' numbers and CSRF tokens, which no cache is to keep.
  r->headers.emplace_back("Cache-Control", "no-store");
}

std::string jsonNumber(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

// Sets *out on success alone, so a caller's default survives a refused value. The bounds are
// inclusive.
bool parseInt(const std::string& text, int64_t lo, int64_t hi, int64_t* out) {
  if (text.empty()) return false;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character it cannot use, so "12x" is caught by end and a number
  // too large for 64 bits by ec. Leading blanks and a '+' are refused too.
  if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Tests the shape: ten characters, digits and dashes in their places. dayNumber cuts the text at
// these fixed positions, and getStats puts it into JSON unescaped on the strength of this test.
bool isDate(const std::string& d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (d[static_cast<size_t>(i)] < '0' || d[static_cast<size_t>(i)] > '9') return false;
  return true;
}

// The counterpart of the /messages/ route, where getMessageWav takes the ".wav" off again.
std::string messageUrl(const std::string& name) { return "/messages/" + name + ".wav"; }

// A reading connection to the journal for one request, given back when it ends.
struct Reader {
  // Set by openReader before it gives the Reader a journal; the destructor uses it only when there
  // is one.
  WebApp* app = nullptr;
  std::unique_ptr<Journal> journal;
  Reader() = default;
  // With copying deleted there is no move either: a Reader stays in the function that declared it,
  // and its connection goes back exactly once.
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  // Runs on each way out of a request function, so an early return needs no clean-up. After
  // readFailed or a failed openReader the journal is null and nothing is left to do.
  ~Reader() {
    if (!journal) return;
    // A connection that reported a failure is not kept, or a later request would be handed it.
    if (journal->db && !journal->failing) {
      // Guards the list of idle connections alone. The guard ends with this block, so the close
      // below does not hold up other requests.
      std::lock_guard<std::mutex> guard(app->readers.lock);
      if (static_cast<int>(app->readers.idle.size()) < kIdleReaders) {
        app->readers.idle.push_back(std::move(journal));
        return;
      }
    }
    journalClose(journal.get());  // failed, or enough kept: opened again when needed
  }
  Journal* operator->() { return journal.get(); }
  Journal* get() { return journal.get(); }
};

// Off and Fresh are ordinary answers: the lists come back empty with status 200 and the page can
// tell them apart by stateWord. Only Failed becomes a 503.
enum class JournalState {
  Off,    // no Journal configured
  Fresh,  // configured, but Kestrun has not made it yet: no calls yet
  Open,   // a reader is at hand
  Failed, // it cannot be read (the reason given)
};

// "/var/a.db" gives "/var", "/a.db" gives "/" and a bare "a.db" gives ".".
std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A reader of the journal, opened when first needed (Kestrun may not have made the database
// yet), or one kept from an earlier request.
JournalState openReader(WebApp* app, Reader* r, std::string* error) {
  if (app->settings.journal.empty()) return JournalState::Off;
  r->app = app;
  {
    // Held only while a connection is taken from the list; opening a database, which may be slow,
    // happens after the lock is released.
    std::lock_guard<std::mutex> guard(app->readers.lock);
    if (!app->readers.idle.empty()) {
      r->journal = std::move(app->readers.idle.back());
      app->readers.idle.pop_back();
      return JournalState::Open;
    }
  }
  const std::string& path = app->settings.journal;
  // Fresh needs the folder to be there. When the folder is missing too, the open below is tried
  // and its error reported, since a wrong path must not pass for a journal without calls.
  if (pathKind(path) == PathKind::Missing && pathKind(folderOf(path)) == PathKind::Directory)
    return JournalState::Fresh;
  r->journal = std::make_unique<Journal>();
  // Written is the success value of the journal calls, reads included.
  if (journalOpenReader(r->get(), path.c_str()) != JournalResult::Written) {
    *error = r->journal->error;
    // The error text was copied out first, because the Journal that holds it goes away with the
    // reset.
    journalClose(r->get());
    r->journal.reset();
    return JournalState::Failed;
  }
  return JournalState::Open;
}

// A read that failed: the connection is dropped (a new one is opened next time).
WebResponse readFailed(Reader* r) {
  // Copied before the close and the reset, which destroy the object the text belongs to. With the
  // pointer null, the Reader's destructor has nothing to put back among the idle ones.
  std::string what = (*r)->error;
  journalClose(r->get());
  r->journal.reset();
  return jsonError(503, what);
}

// Failed would read as "on", so callers answer that state with a 503 before they come here.
const char* stateWord(JournalState s) {
  return s == JournalState::Off ? "off" : s == JournalState::Fresh ? "new" : "on";
}

// A lang parameter overrides the browser's setting; any value other than ru and en is ignored.
Lang requestLang(const WebRequest& req) {
  std::string forced = queryValue(req, "lang");
  if (forced == "ru") return Lang::Ru;
  if (forced == "en") return Lang::En;
  return chooseLang(header(req, "accept-language"));
}

// "+03:00": the server's zone now, in which the journal's times and the messages' are given.
std::string zoneText() {
  int offset = localTime().utcOffsetMinutes;
  char text[16];
  // The sign is taken off first, as / and % would each carry it: -210 minutes gives 3 and 30,
  // printed as "-03:30".
  int a = offset < 0 ? -offset : offset;
  std::snprintf(text, sizeof text, "%c%02d:%02d", offset < 0 ? '-' : '+', a / 60, a % 60);
  return text;
}

// The inverse of dayNumber, padded with zeros. getStats uses the result as a map key, so it must
// match the journal's day texts character for character.
std::string dayText(long days) {
  int y, m, d;
  dateFromDays(days, &y, &m, &d);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
  return text;
}

// date must have passed isDate: the pieces are cut at fixed positions and atoi reports no errors.
long dayNumber(const std::string& date) {
  return daysSince1970(std::atoi(date.substr(0, 4).c_str()), std::atoi(date.substr(5, 2).c_str()),
                       std::atoi(date.substr(8, 2).c_str()));
}

// The ends are listed by hand: a new CallEnd value has to be added here too, or the filter refuses
// its word.
bool isEndWord(const std::string& w) {
  for (CallEnd e : {CallEnd::Done, CallEnd::Refused, CallEnd::HungUp, CallEnd::Interrupted, CallEnd::Mailbox,
                    CallEnd::Speakerphone, CallEnd::ModemFailed})
    if (w == journalEndWord(e)) return true;
  return false;
}

// The 8 characters the lists match an identified caller by (the category '?' when none was
// read); empty when a digit of the number was not decoded: such a number is not offered to
// the lists, whose '?' would take in ten numbers.
std::string callerKey(const std::string& number, const std::string& category) {
  std::string key;
  for (char c : number) {
    if (c == '?') return {};
    if (c >= '0' && c <= '9') key += c;
  }
  // Only seven-digit numbers get a key: "123-45-67" with category "3" gives "12345673", and
  // without a category "1234567?".
  if (key.size() != 7) return {};
  key += category.size() == 1 && category[0] >= '0' && category[0] <= '9' ? category[0] : '?';
  return key;
}

// The filters of a calls request; false with what is wrong.
bool callQueryOf(const WebRequest& req, Lang lang, CallQuery* q, std::string* error) {
  int64_t v = 0;
  // An empty value counts as no filter throughout, so the page may send its blank form fields.
  // When the result is false, q may be partly filled and is not to be used.
  std::string limit = queryValue(req, "limit"), before = queryValue(req, "before"), after = queryValue(req, "after");
  if (!limit.empty()) {
    if (!parseInt(limit, 1, kMaxCallsPerPage, &v)) {
      *error = say(lang, "limit: a number from 1 to 500", "limit: число от 1 до 500");
      return false;
    }
    q->limit = static_cast<int>(v);
  }
  if (!before.empty()) {
    // From 1, because 0 in q->before means "not set": getCalls takes it as the sign of a first
    // page.
    if (!parseInt(before, 1, INT64_MAX, &v)) {
      *error = say(lang, "before: a call id", "before: номер звонка в журнале");
      return false;
    }
    q->before = v;
  }
  if (!after.empty()) {
    if (!parseInt(after, 0, INT64_MAX, &v)) {
      *error = say(lang, "after: a call id", "after: номер звонка в журнале");
      return false;
    }
    q->after = v;
  }
  // The number as the page shows it, 123-45-67: dashes and blanks are not digits to look for.
  for (char c : queryValue(req, "number")) {
    if (c == '-' || c == ' ' || c == '\t') continue;
    // The length is tested before the character is added, so 16 are accepted and a seventeenth is
    // refused. Dashes and blanks were skipped above and do not count.
    if (!((c >= '0' && c <= '9') || c == '?') || q->digits.size() >= 16) {
      *error = say(lang, "number: digits and '?' only", "номер: только цифры и '?'");
      return false;
    }
    q->digits += c;
  }
  q->date = queryValue(req, "date");
  if (!q->date.empty() && !isDate(q->date)) {
    *error = say(lang, "date: YYYY-MM-DD", "дата: ГГГГ-ММ-ДД");
    return false;
  }
  q->name = queryValue(req, "name");
  if (q->name.size() > 200 || !kestrun::isValidUtf8(q->name)) {
    *error = say(lang, "name: at most 55 characters", "имя: не длиннее 55 символов");
    return false;
  }
  q->port = queryValue(req, "port");
  if (q->port.size() > 255) {
    *error = say(lang, "port: a serial device", "port: последовательный порт");
    return false;
  }
  std::string black = queryValue(req, "black"), message = queryValue(req, "message");
  // Three states: yes, no, and no word at all, which leaves CallQuery's own default in place.
  if (black == "yes") q->blacklisted = 1;
  else if (black == "no") q->blacklisted = 0;
  else if (!black.empty()) {
    *error = say(lang, "black: yes or no", "black: yes или no");
    return false;
  }
  if (message == "yes") q->withMessage = true;
  else if (!message.empty()) {
    *error = say(lang, "message: yes", "message: yes");
    return false;
  }
  q->ended = queryValue(req, "ended");
  // An unknown word is an error rather than a filter that silently matches nothing.
  if (!q->ended.empty() && !isEndWord(q->ended)) {
    *error = say(lang, "ended: one of the journal's words", "ended: одно из слов журнала");
    return false;
  }
  q->screen = queryValue(req, "screen");
  if (!q->screen.empty() && !isScreenWord(q->screen)) {
    *error = say(lang, "screen: a word of the screening (unknown, passed, failed, quiet, ...)",
                 "screen: слово проверки звонков (unknown, passed, failed, quiet, ...)");
    return false;
  }
  return true;
}

// The names of the folder's messages, for the calls whose message is still there.
std::set<std::string> messageNames(const std::string& folder) {
  // Read once per request, so that each row afterwards costs a lookup in the set and not a visit
  // to the disk.
  std::set<std::string> names;
  for (const ListedFile& f : listFiles(folder)) names.insert(f.name);
  return names;
}

// marks says whether the journal has heard marks at all; without them no message is reported as
// unheard. present says whether the message's file is still in the folder.
std::string callJson(const CallRow& c, bool present, bool marks) {
  std::string out = "{\"id\":" + std::to_string(c.id) + ",\"time\":" + jsonString(c.time) +
                    ",\"port\":" + jsonString(c.port) + ",\"number\":" + jsonString(c.number) +
                    ",\"category\":" + jsonString(c.category) + ",\"name\":" + jsonString(c.name) +
                    ",\"blacklisted\":" + (c.blacklisted ? "true" : "false") +
                    ",\"requestMethod\":" + std::to_string(c.requestMethod) + ",\"ended\":" + jsonString(c.ended) +
                    ",\"screen\":" + jsonString(c.screen) +
                    ",\"key\":" + jsonString(callerKey(c.number, c.category)) +
                    ",\"cidNumber\":" + jsonString(c.cidNumber) + ",\"cidName\":" + jsonString(c.cidName) +
                    ",\"message\":";
  // A call whose file has been deleted gets "message":null, the same as a call that left none.
  if (!c.message.empty() && present)
    out += "{\"name\":" + jsonString(c.message) + ",\"seconds\":" + jsonNumber(c.messageSeconds) +
           ",\"url\":" + jsonString(messageUrl(c.message)) + ",\"unheard\":" + (marks && !c.heard ? "true" : "false") +
           "}";
  else
    out += "null";
  return out + "}";
}

// Calls of a query that still have their message when it asks for one: the files gone are
// left out (the page cannot play them), the next page starts after the last row read.
void dropGoneMessages(const CallQuery& q, const std::set<std::string>& present, std::vector<CallRow>* rows) {
  // Without the message filter the rows stay, and callJson reports the missing file as null.
  if (!q.withMessage) return;
  rows->erase(std::remove_if(rows->begin(), rows->end(), [&](const CallRow& r) { return !present.count(r.message); }),
              rows->end());
}

WebResponse getCalls(WebApp* app, const WebRequest& req, Lang lang) {
  CallQuery q;
  std::string error;
  if (!callQueryOf(req, lang, &q, &error)) return jsonError(400, error);
  Reader reader;
  JournalState state = openReader(app, &reader, &error);
  if (state == JournalState::Failed) return jsonError(503, error);
  // Built before the state is tested, so an absent journal answers in the same shape as a full
  // one, with an empty list of calls.
  std::string out = "{\"journal\":\"" + std::string(stateWord(state)) + "\",\"zone\":" + jsonString(zoneText());
  if (state != JournalState::Open) return json(200, out + ",\"calls\":[]}");
  std::vector<CallRow> rows;
  if (journalListCalls(reader.get(), q, &rows) != JournalResult::Written) return readFailed(&reader);
  // The first page also says which lines the calls came in on, for the filter.
  std::vector<std::string> ports;
  if (q.before == 0 && q.after == 0 && journalPorts(reader.get(), 16, &ports) != JournalResult::Written)
    return readFailed(&reader);
  const bool marks = journalHasMarks(reader.get());
  // Count and last id are taken before dropGoneMessages shortens the rows. With a limit of 50, 50
  // rows read and 3 files gone, 47 are shown, yet "more" must still be sent and must point past
  // all 50.
  const size_t read = rows.size();
  const int64_t last = rows.empty() ? 0 : rows.back().id;
  std::set<std::string> present = messageNames(app->settings.messageFolder);
  dropGoneMessages(q, present, &rows);
  if (q.before == 0 && q.after == 0) {
    out += ",\"ports\":[";
    for (size_t i = 0; i < ports.size(); ++i) out += (i ? "," : "") + jsonString(ports[i]);
    out += "]";
  }
  out += ",\"calls\":[";
  for (size_t i = 0; i < rows.size(); ++i)
    out += (i ? "," : "") + callJson(rows[i], present.count(rows[i].message) > 0, marks);
  out += "]";
  // A full page is taken as a sign of more, so when the last page is exactly full the next request
  // returns an empty list.
  if (read == static_cast<size_t>(q.limit)) out += ",\"more\":" + std::to_string(last);
  return json(200, out + "}");
}

// A field of a CSV line (RFC 4180); text a spreadsheet would take for a formula starts with '.
std::string csvField(const std::string& text) {
  // The apostrophe goes in before the quoting, so that it lands inside the quotes: =1,2 becomes
  // '=1,2 and then "'=1,2".
  std::string v = text;
  if (!v.empty() && (v[0] == '=' || v[0] == '+' || v[0] == '-' || v[0] == '@' || v[0] == '\t' || v[0] == '\r'))
    v = "'" + v;
  if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string out = "\"";
  // A quote inside a quoted field is written twice.
  for (char c : v) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// The same filters as getCalls, but the pages are followed to the end and the whole table is built
// in memory. Without an open journal the file holds just the heading line.
WebResponse getCallsCsv(WebApp* app, const WebRequest& req, Lang lang) {
  CallQuery q;
  std::string error;
  if (!callQueryOf(req, lang, &q, &error)) return jsonError(400, error);
  Reader reader;
  JournalState state = openReader(app, &reader, &error);
  if (state == JournalState::Failed) return jsonError(503, error);
  // A byte-order mark, so that a spreadsheet reads the names as UTF-8.
  std::string out = "\xEF\xBB\xBFid,time,port,number,category,name,blacklisted,ended,message,seconds\r\n";
  if (state == JournalState::Open) {
    std::set<std::string> present = messageNames(app->settings.messageFolder);
    // Overrides a limit in the request: here it is the size of one read, not of the result.
    q.limit = kMaxCallsPerPage;
    std::vector<CallRow> rows;
    for (;;) {
      if (journalListCalls(reader.get(), q, &rows) != JournalResult::Written) return readFailed(&reader);
      if (rows.empty()) break;
      // Must come before dropGoneMessages, which may leave rows empty; back() of an empty vector
      // is undefined. The same goes for full, which counts rows read and not rows kept.
      q.before = rows.back().id;
      const bool full = rows.size() == static_cast<size_t>(q.limit);
      dropGoneMessages(q, present, &rows);
      for (const CallRow& c : rows) {
        bool message = !c.message.empty() && present.count(c.message);
        // A call without a message, or whose file is gone, gets a lone comma in place of the last
        // two fields, which keeps each line at the heading's ten columns.
        out += std::to_string(c.id) + "," + csvField(c.time) + "," + csvField(c.port) + "," + csvField(c.number) + "," +
               csvField(c.category) + "," + csvField(c.name) + "," + (c.blacklisted ? "1" : "0") + "," +
               csvField(c.ended) + "," + (message ? csvField(c.message) + "," + jsonNumber(c.messageSeconds) : ",") +
               "\r\n";
      }
      // A page that was not full was the last one, which saves a query that would find nothing.
      if (!full) break;
    }
  }
  WebResponse r;
  r.contentType = "text/csv; charset=utf-8";
  r.body = std::move(out);
  r.headers.emplace_back("Content-Disposition", "attachment; filename=\"kestrun-calls.csv\"");
  return r;
}

WebResponse getDials(WebApp* app, const WebRequest& req, Lang lang) {
  int64_t limit = 50, before = 0;
  std::string l = queryValue(req, "limit"), b = queryValue(req, "before"), port = queryValue(req, "port");
  // parseInt leaves limit at 50 and before at 0 when the parameter is absent, as it is then not
  // called at all.
  if (!l.empty() && !parseInt(l, 1, kMaxCallsPerPage, &limit))
    return jsonError(400, say(lang, "limit: a number from 1 to 500", "limit: число от 1 до 500"));
  if (!b.empty() && !parseInt(b, 1, INT64_MAX, &before))
    return jsonError(400, say(lang, "before: a dial attempt's id", "before: номер набора в журнале"));
  Reader reader;
  std::string error;
  JournalState state = openReader(app, &reader, &error);
  if (state == JournalState::Failed) return jsonError(503, error);
  std::string out = "{\"journal\":\"" + std::string(stateWord(state)) + "\",\"zone\":" + jsonString(zoneText()) +
                    ",\"dials\":[";
  if (state != JournalState::Open) return json(200, out + "]}");
  std::vector<DialRow> rows;
  if (journalListDials(reader.get(), static_cast<int>(limit), before, port, &rows) != JournalResult::Written)
    return readFailed(&reader);
  for (size_t i = 0; i < rows.size(); ++i) {
    const DialRow& d = rows[i];
    out += std::string(i ? "," : "") + "{\"id\":" + std::to_string(d.id) + ",\"time\":" + jsonString(d.time) +
           ",\"port\":" + jsonString(d.port) + ",\"entry\":" + std::to_string(d.entry) +
           ",\"number\":" + jsonString(d.number) + ",\"result\":" + jsonString(d.result) +
           ",\"seconds\":" + std::to_string(d.seconds) + "}";
  }
  out += "]";
  // limit is at least 1, so a full page has a last row whose id can be the cursor.
  if (rows.size() == static_cast<size_t>(limit)) out += ",\"more\":" + std::to_string(rows.back().id);
  return json(200, out + "}");
}

WebResponse getStats(WebApp* app, const WebRequest& req, Lang lang) {
  int64_t days = 30;
  std::string d = queryValue(req, "days"), to = queryValue(req, "to"), port = queryValue(req, "port");
  if (!d.empty() && !parseInt(d, 1, kMaxStatsDays, &days))
    return jsonError(400, say(lang, "days: a number from 1 to 366", "days: число от 1 до 366"));
  if (to.empty()) {
    // Without a "to" the period ends today by the server's clock and zone, not the browser's.
    DateTime now = localTime();
    to = dayText(daysSince1970(now.year, now.month, now.day));
  } else if (!isDate(to)) {
    return jsonError(400, say(lang, "to: YYYY-MM-DD", "to: ГГГГ-ММ-ДД"));
  }
  // Both ends count: to=2024-03-10 with days=7 starts at 2024-03-04.
  const long last = dayNumber(to), first = last - (days - 1);
  Reader reader;
  std::string error;
  JournalState state = openReader(app, &reader, &error);
  if (state == JournalState::Failed) return jsonError(503, error);
  // Stays empty when there is no open journal. The loop below then still lists the whole period,
  // with zeros.
  JournalStats st;
  if (state == JournalState::Open &&
      journalStats(reader.get(), dayText(first), to, port, 10, &st) != JournalResult::Written)
    return readFailed(&reader);
  // Every day of the period, those without calls too, so that the chart has no gaps.
  std::map<std::string, DayCount> calls, messages;
  // Keyed by the day's text, so the loop finds a day by the dayText it has just made.
  for (const DayCount& c : st.callDays) calls[c.day] = c;
  for (const DayCount& c : st.messageDays) messages[c.day] = c;
  int totalCalls = 0, totalRefused = 0, totalMessages = 0;
  std::string dayList, weekList;
  std::map<long, int> weeks;  // Monday's day number: messages that week
  for (long n = first; n <= last; ++n) {
    std::string day = dayText(n);
    const DayCount c = calls.count(day) ? calls[day] : DayCount{day, 0, 0};
    // A DayCount of messageDays carries the number of messages in its calls field.
    const int m = messages.count(day) ? messages[day].calls : 0;
    totalCalls += c.calls;
    totalRefused += c.refused;
    totalMessages += m;
    // (n + 3) % 7 is the number of days since Monday: day 0, a Thursday, gives 3 and so Monday is
    // day -3. The "+ 7) % 7" matters before 1970, where % is negative: day -4, a Sunday, gives -1,
    // then 6, and Monday -10.
    long monday = n - ((n + 3) % 7 + 7) % 7;  // 1970-01-01 was a Thursday
    // Adding a zero still creates the week, so the weeks have no gaps either. The first and last
    // week count only their days inside the period.
    weeks[monday] += m;
    dayList += std::string(dayList.empty() ? "" : ",") + "{\"day\":\"" + day + "\",\"calls\":" + std::to_string(c.calls) +
               ",\"refused\":" + std::to_string(c.refused) + ",\"messages\":" + std::to_string(m) + "}";
  }
  // The map is ordered by day number, so the weeks come out oldest first.
  for (const auto& [monday, n] : weeks)
    weekList += std::string(weekList.empty() ? "" : ",") + "{\"week\":\"" + dayText(monday) +
                "\",\"messages\":" + std::to_string(n) + "}";
  std::string top;
  // These counts are per number, not per call, so no category is at hand and the key ends in '?'.
  for (const CallerCount& c : st.top)
    top += std::string(top.empty() ? "" : ",") + "{\"number\":" + jsonString(c.number) + ",\"name\":" +
           jsonString(c.name) + ",\"calls\":" + std::to_string(c.calls) + ",\"refused\":" + std::to_string(c.refused) +
           ",\"key\":" + jsonString(callerKey(c.number, "")) + "}";
  // to needs no escaping here: it is either dayText's own output or has passed isDate.
  return json(200, "{\"journal\":\"" + std::string(stateWord(state)) + "\",\"from\":\"" + dayText(first) +
                       "\",\"to\":\"" + to + "\",\"calls\":" + std::to_string(totalCalls) +
                       ",\"refused\":" + std::to_string(totalRefused) + ",\"messages\":" + std::to_string(totalMessages) +
                       ",\"days\":[" + dayList + "],\"weeks\":[" + weekList + "],\"top\":[" + top + "]}");
}

// Where a page of messages starts: after the message the cursor names ("MODIFIEDUS/NAME").
struct MessageCursor {
  // The largest time, so that without a cursor the listing starts at the newest file.
  int64_t modifiedUs = INT64_MAX;
  std::string name;
};

// Newer files come first, and among equal times the greater name. The name settles ties: with the
// time alone, files stamped in the same microsecond would be skipped or repeated at a page
// boundary. getMessages counts on the files coming in this same order.
bool olderThan(const MessageFile& m, const MessageCursor& c) {
  return m.modifiedUs != c.modifiedUs ? m.modifiedUs < c.modifiedUs : m.name < c.name;
}

WebResponse getMessages(WebApp* app, const WebRequest& req, Lang lang) {
  int64_t limit = 50;
  std::string l = queryValue(req, "limit"), b = queryValue(req, "before");
  if (!l.empty() && !parseInt(l, 1, kMaxCallsPerPage, &limit))
    return jsonError(400, say(lang, "limit: a number from 1 to 500", "limit: число от 1 до 500"));
  MessageCursor cursor;
  if (!b.empty()) {
    // Split at the first slash; all after it is the name.
    size_t slash = b.find('/');
    if (slash == std::string::npos || !parseInt(b.substr(0, slash), 0, INT64_MAX, &cursor.modifiedUs))
      return jsonError(400, say(lang, "before: the \"more\" of the page before", "before: \"more\" предыдущей страницы"));
    cursor.name = b.substr(slash + 1);
  }
  std::vector<MessageFile> files = listMessages(app->settings.messageFolder);
  Reader reader;
  std::string error;
  // Journal trouble does not fail this request, unlike getCalls: the folder is the source here and
  // the journal merely adds the caller and the heard mark.
  bool journal = openReader(app, &reader, &error) == JournalState::Open;
  const bool marks = journal && journalHasMarks(reader.get());
  const int offset = localTime().utcOffsetMinutes;
  std::string out = "{\"zone\":" + jsonString(zoneText()) + ",\"messages\":[";
  int shown = 0;
  const MessageFile* lastShown = nullptr;
  bool more = false;
  for (MessageFile& m : files) {
    if (!olderThan(m, cursor)) continue;
    // Tested when a further file is at hand, so "more" is sent only if the next page has
    // something: exactly 50 files with a limit of 50 give none.
    if (shown == limit) {
      more = true;
      break;
    }
    MessageRow row;
    bool found = false;
    if (journal && journalFindMessage(reader.get(), m.name, &row, &found) != JournalResult::Written) {
      // After a failed lookup the journal is not asked again for this page; this file and the rest
      // are listed without a call.
      found = false;
      journal = false;  // the page still lists the files
    }
    out += std::string(shown ? "," : "") + "{\"name\":" + jsonString(m.name) + ",\"time\":" +
           jsonString(found ? row.time : messageNameTime(m, offset)) + ",\"seconds\":" + jsonNumber(messageSeconds(&m)) +
           ",\"bytes\":" + std::to_string(m.bytes) + ",\"modifiedMs\":" + std::to_string(m.modifiedUs / 1000) +
           ",\"url\":" + jsonString(messageUrl(m.name)) + ",\"unheard\":" + (marks && found && !row.heard ? "true" : "false") +
           ",\"call\":";
    // A journal row without a call behind it gives "call":null, but its time and heard mark were
    // still used above.
    if (found && row.callId > 0)
      out += "{\"id\":" + std::to_string(row.callId) + ",\"number\":" + jsonString(row.number) +
             ",\"name\":" + jsonString(row.name) + ",\"time\":" + jsonString(row.time) +
             ",\"key\":" + jsonString(callerKey(row.number, row.category)) + "}";
    else
      out += "null";
    out += '}';
    ++shown;
    // Points into files, which the loop does not add to or reorder, so it remains valid after the
    // loop.
    lastShown = &m;
  }
  out += "]";
  if (more && lastShown)
    out += ",\"more\":" + jsonString(std::to_string(lastShown->modifiedUs) + "/" + lastShown->name);
  return json(200, out + "}");
}

WebResponse getMessageWav(WebApp* app, const std::string& file, Lang lang) {
  constexpr std::string_view kSuffix = ".wav";
  // "<=" also refuses a bare ".wav", which would leave an empty name.
  if (file.size() <= kSuffix.size() || file.compare(file.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
    return jsonError(404, say(lang, "no such message", "нет такого сообщения"));
  MessageFile m;
  if (!findMessage(app->settings.messageFolder, std::string_view(file).substr(0, file.size() - kSuffix.size()), &m))
    return jsonError(404, say(lang, "no such message", "нет такого сообщения"));
  auto stream = std::make_shared<WavStream>();
  StreamOpen opened = openWavStream(m, stream.get());
  if (opened == StreamOpen::Unsupported)
    return jsonError(415, say(lang, "not a mono 8000 Hz WAV file", "не WAV-файл 8000 Гц моно"));
  if (opened != StreamOpen::Ok) return jsonError(500, say(lang, "the message cannot be read", "сообщение не читается"));
  WebResponse r;
  r.contentType = "audio/wav";
  // A second owner of the same object whose deleter closes the file. The captured pointer keeps
  // the memory alive until the close has run, which happens when the last copy of r.stream goes,
  // normally after the answer was sent.
  r.stream = std::shared_ptr<WavStream>(stream.get(), [keep = stream](WavStream* s) { closeWavStream(s); });
  r.headers.emplace_back("Content-Disposition", "inline; filename=\"" + m.name + ".wav\"");
  // Size and time belong to the key, so a file replaced under the same name gets another one.
  r.streamKey = m.name + "/" + std::to_string(m.bytes) + "/" + std::to_string(m.modifiedUs);
  return r;
}

// Removes the file and leaves the journal alone: the call stays in the list and its message turns
// to null.
WebResponse deleteMessage(WebApp* app, const std::string& name, Lang lang) {
  MessageFile m;
  if (!findMessage(app->settings.messageFolder, name, &m))
    return jsonError(404, say(lang, "no such message", "нет такого сообщения"));
  std::string reason;
  // The path comes from the entry findMessage filled in; it is not put together from the request's
  // text.
  if (!fileRemove(m.path.c_str(), &reason))
    return jsonError(500, m.name + say(lang, ": cannot remove: ", ": не удаляется: ") + reason);
  return json(200, "{\"deleted\":" + jsonString(m.name) + "}");
}

// The message is played on the page: its journal row gets its heard mark.
WebResponse markHeard(WebApp* app, const std::string& name, Lang lang) {
  MessageFile m;
  if (!findMessage(app->settings.messageFolder, name, &m))
    return jsonError(404, say(lang, "no such message", "нет такого сообщения"));
  MessageRow row;
  bool found = false;
  {
    // In a block of its own, so that the reading connection is given back before the lock for
    // marks is taken.
    Reader reader;
    std::string error;
    JournalState state = openReader(app, &reader, &error);
    if (state == JournalState::Failed) return jsonError(503, error);
    if (state == JournalState::Open && journalFindMessage(reader.get(), m.name, &row, &found) != JournalResult::Written)
      return readFailed(&reader);
  }
  // Also the answer when no journal is configured or none has been made yet, as found then stays
  // false.
  if (!found) return jsonError(404, say(lang, "the journal knows no such message", "в журнале нет такого сообщения"));
  // All marks go through the one connection app->marks, so the lock covers opening it, using it
  // and reading its error.
  std::lock_guard<std::mutex> guard(app->marksLock);
  // Opened at the first mark and then kept, until a failure or closeWebApp closes it.
  if (!app->marks.db && journalOpenMarks(&app->marks, app->settings.journal.c_str()) != JournalResult::Written) {
    std::string what = app->marks.error;
    journalClose(&app->marks);
    return jsonError(503, what);
  }
  if (journalMarkHeard(&app->marks, row.id, localTime()) != JournalResult::Written) {
    std::string what = app->marks.error;
    journalClose(&app->marks);  // opened again on the next mark
    return jsonError(503, what);
  }
  return json(200, "{\"heard\":" + jsonString(m.name) + "}");
}

// Which list a request is about. path points into the app's settings and is not owned; key is the
// setting's name, for the message that it is not set.
struct ListTarget {
  ListType type;
  const std::string* path;
  const char* key;
};

// The object is returned without its closing brace: listResponse appends any extra members and
// then the "}".
std::string listJson(const ListTarget& t, const ListDocument& doc, bool exists) {
  const char* encoding = doc.form.encoding == kestrun::TextEncoding::Utf8 ? "UTF-8" : "CP866";
  const char* lineEnd = doc.form.lineEnd == kestrun::LineEnd::Lf ? "LF"
                        : doc.form.lineEnd == kestrun::LineEnd::Cr ? "CR" : "CRLF";
  std::string out = "{\"list\":" + jsonString(t.type == ListType::Black ? "black" : "phone") +
                    ",\"file\":" + jsonString(*t.path) + ",\"exists\":" + (exists ? "true" : "false") +
                    ",\"encoding\":\"" + encoding + "\",\"lineEnd\":\"" + lineEnd + "\",\"version\":" +
                    jsonString(exists ? doc.version : "absent") + ",\"capacity\":" +
                    std::to_string(kListCapacity) + ",\"text\":" + jsonString(doc.text) + ",\"entries\":[";
  for (size_t i = 0; i < doc.entries.size(); ++i) {
    const ListEntryView& e = doc.entries[i];
    if (i) out += ',';
    out += "{\"line\":" + std::to_string(e.line) + ",\"number\":" + jsonString(e.number) +
           ",\"pattern\":" + jsonString(e.pattern);
    if (t.type == ListType::Phone) out += ",\"name\":" + jsonString(e.name);
    // 0 means that no other entry covers this one, and the member is left out.
    if (e.coveredBy) out += ",\"coveredBy\":" + std::to_string(e.coveredBy);
    out += '}';
  }
  out += "],\"problems\":[";
  for (size_t i = 0; i < doc.problems.size(); ++i) {
    if (i) out += ',';
    out += "{\"line\":" + std::to_string(doc.problems[i].line) + ",\"error\":" + jsonString(doc.problems[i].message) + "}";
  }
  out += "]";
  return out;
}

// The list file's bytes; a file that does not exist yet is an empty list.
bool readList(const ListTarget& t, std::string* bytes, bool* exists, std::string* reason) {
  *exists = fileInfo(*t.path).regular;
  if (!*exists) {
    bytes->clear();
    return true;
  }
  return readWholeFile(*t.path, kListFileMaxBytes, bytes, reason);
}

WebResponse listResponse(const ListTarget& t, int status, const std::string& bytes, bool exists, Lang lang,
                         const std::string& extra = {}) {
  // Parsed anew from the bytes given, so after a write the page sees the list, its problems and
  // its version as they now are in the file.
  ListDocument doc = readListDocument(t.type, bytes, lang);
  WebResponse r = json(status, listJson(t, doc, exists) + extra + "}");
  // The same version as in the body, quoted as an ETag has to be; putList takes the quotes off
  // again.
  r.headers.emplace_back("ETag", "\"" + std::string(exists ? doc.version : "absent") + "\"");
  return r;
}

WebResponse getList(const ListTarget& t, Lang lang) {
  std::string bytes, reason;
  bool exists = false;
  if (!readList(t, &bytes, &exists, &reason)) return jsonError(500, *t.path + ": " + reason);
  return listResponse(t, 200, bytes, exists, lang);
}

WebResponse problemResponse(int status, const ListProblem& problem) {
  return json(status, "{\"error\":" + jsonString(problem.message) + ",\"line\":" + std::to_string(problem.line) + "}");
}

// Writes the list's new text (checked against the file as it is) in the form it keeps.
WebResponse writeList(WebApp* app, const ListTarget& t, const std::string& bytes, bool exists, const std::string& text,
                      Lang lang, const std::string& extra = {}) {
  // The caller must hold listLock and pass the bytes it read under that lock, as all three callers
  // do; otherwise a change made in between would be overwritten.
  ListDocument current = readListDocument(t.type, bytes, lang);
  // An existing file's encoding and line ends are the starting point; newListForm is there for a
  // file that does not exist yet.
  kestrun::TextForm form = rewriteForm(current, exists, app->settings.newListForm);
  std::string out, reason;
  ListProblem problem;
  // A text that breaks the list's rules ends here with the offending line, before the file is
  // touched.
  if (!buildListFile(t.type, text, form, exists ? &current : nullptr, &out, &problem, lang))
    return problemResponse(422, problem);
  if (!replaceFile(*t.path, out, &reason)) return jsonError(500, *t.path + ": " + reason);
  // The reply is built from the bytes just written, so the page has the new version for its next
  // If-Match without reading the list again.
  return listResponse(t, 200, out, true, lang, extra);
}

WebResponse putList(WebApp* app, const ListTarget& t, const WebRequest& req, Lang lang) {
  std::string type = header(req, "content-type");
  // A prefix test, so that "text/plain; charset=utf-8" passes.
  if (!startsWith(type, "text/plain"))
    return jsonError(415, say(lang, "the list is sent as text/plain (UTF-8)", "список посылается как text/plain (UTF-8)"));
  std::string match = header(req, "if-match");
  // Takes off the quotes of an ETag; the bare version from the JSON is accepted too. A lone quote
  // mark is left as it is.
  if (match.size() >= 2 && match.front() == '"' && match.back() == '"') match = match.substr(1, match.size() - 2);
  if (match.empty())
    return jsonError(428, say(lang, "If-Match: the version the list was read at", "If-Match: версия, с которой список прочитан"));
  // Held from the read to the replacement. Otherwise two saves made from the same version could
  // both pass the comparison, and the second would wipe out the first.
  std::lock_guard<std::mutex> guard(app->listLock);
  std::string bytes, reason;
  bool exists = false;
  if (!readList(t, &bytes, &exists, &reason)) return jsonError(500, *t.path + ": " + reason);
  // "absent" is the version of a file that does not exist, so a page may create the list only
  // while nobody else has.
  std::string current = exists ? listVersion(bytes) : "absent";
  if (match != current)
    return json(409, "{\"error\":" +
                         jsonString(say(lang, "the list was changed since it was read", "список изменён с тех пор, как прочитан")) +
                         ",\"version\":" + jsonString(current) + "}");
  return writeList(app, t, bytes, exists, req.body, lang);
}

// An entry added at the end of the list (number, and name for the phone list), from a row
// of the page or its form.
WebResponse addEntry(WebApp* app, const ListTarget& t, const WebRequest& req, Lang lang) {
  // No If-Match is asked for here: the entry is added to the list as it is now, and the lock keeps
  // that state until the write.
  std::lock_guard<std::mutex> guard(app->listLock);
  std::string bytes, reason;
  bool exists = false;
  if (!readList(t, &bytes, &exists, &reason)) return jsonError(500, *t.path + ": " + reason);
  ListDocument current = readListDocument(t.type, bytes, lang);
  std::string text;
  ListProblem problem;
  // On failure the wording decides the status: a message with "already" (or its Russian form) is a
  // 409, any other a 422. Rewording that message changes what the page receives.
  if (!addListEntry(t.type, current, formField(req.body, "number"), formField(req.body, "name"), &text, &problem, lang))
    return problemResponse(problem.message.find(say(lang, "already", "уже")) != std::string::npos ? 409 : 422, problem);
  // The new entry is the last line, so the number of line ends is its line number, counted from 1:
  // two old lines and the new one give 3.
  int line = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  return writeList(app, t, bytes, exists, text, lang, ",\"added\":" + std::to_string(line));
}

// The entries that match a caller's key taken out of the list.
WebResponse removeEntries(WebApp* app, const ListTarget& t, const WebRequest& req, Lang lang) {
  // The same 8 characters callerKey makes and the page receives as "key".
  std::string key = formField(req.body, "key");
  bool valid = key.size() == 8;
  for (char c : key) valid = valid && ((c >= '0' && c <= '9') || c == '?');
  if (!valid) return jsonError(400, say(lang, "key: 8 digits or '?'", "key: 8 цифр или '?'"));
  std::lock_guard<std::mutex> guard(app->listLock);
  std::string bytes, reason;
  bool exists = false;
  if (!readList(t, &bytes, &exists, &reason)) return jsonError(500, *t.path + ": " + reason);
  ListDocument current = readListDocument(t.type, bytes, lang);
  std::vector<int> removed;
  std::string text = removeListEntries(current, key, &removed);
  std::string lines;
  // The line numbers as they were before the removal, since they come from the document that was
  // read.
  for (int l : removed) lines += (lines.empty() ? "" : ",") + std::to_string(l);
  // Nothing matched: the file is not rewritten, and the answer is still 200 with the list as it
  // is.
  if (removed.empty()) return listResponse(t, 200, bytes, exists, lang, ",\"removed\":[]");
  return writeList(app, t, bytes, exists, text, lang, ",\"removed\":[" + lines + "]");
}

WebResponse methodNotAllowed(const char* allow) {
  WebResponse r = jsonError(405, "method not allowed");
  // A 405 answer has to name the methods that are allowed.
  r.headers.emplace_back("Allow", allow);
  return r;
}

// serve calls this before its own origin and token tests, as there is no session yet. It therefore
// makes both itself, against openToken, the token that loginHtml was given.
WebResponse login(WebApp* app, const WebRequest& req, Lang lang) {
  if (!sameOrigin(req) || !sameToken(formField(req.body, "csrf"), app->openToken))
    return html(403, loginHtml(app->openToken, say(lang, "The login form has expired: try again.",
                                                   "Форма входа устарела: попробуйте ещё раз."), lang));
  // One check at a time from an address, none during its pause: tries sent together or
  // in a row cost the password's owner elsewhere nothing.
  if (!takeLoginTurn(&app->sessions, req.peer, req.nowUs))
    return html(429, loginHtml(app->openToken, say(lang, "Too many tries: wait a second.",
                                                   "Слишком много попыток: подождите секунду."), lang));
  const bool correct = checkPassword(formField(req.body, "password"), app->settings.passwordHash);
  // Must follow each turn that takeLoginTurn granted, right or wrong password, so there must be no
  // return between the two.
  loginChecked(&app->sessions, req.peer, correct, req.nowUs);
  if (!correct) return html(401, loginHtml(app->openToken, say(lang, "Wrong password.", "Неверный пароль."), lang));
  std::string cookie, csrf;
  // The session's csrf is not sent here: the redirect loads "/", where findSession supplies it for
  // the page.
  openSession(&app->sessions, req.nowUs, &cookie, &csrf);
  WebResponse r = redirect("/");
  // HttpOnly keeps the cookie from scripts, SameSite=Strict from requests that other sites start.
  // Max-Age is in seconds: 43200 is 12 hours.
  r.headers.emplace_back("Set-Cookie", std::string(kCookieName) + "=" + cookie +
                                           "; Path=/; HttpOnly; SameSite=Strict; Max-Age=43200");
  return r;
}

// Runs after serve has passed the request, and relies on it: nothing below tests the session or
// the token again.
WebResponse route(WebApp* app, const WebRequest& req, const std::string& csrf, Lang lang) {
  const std::string& p = req.path;
  const std::string& m = req.method;
  bool get = m == "GET" || m == "HEAD";
  if (p == "/") {
    if (!get) return methodNotAllowed("GET");
    PageFeatures features{!app->settings.passwordHash.empty(), !app->settings.phoneList.empty(),
                          !app->settings.blackList.empty(), !app->settings.journal.empty()};
    WebResponse r = html(200, pageHtml(csrf, features, lang));
    // The same address gives a Russian or an English page depending on that header.
    r.headers.emplace_back("Vary", "Accept-Language");
    return r;
  }
  if (p == "/api/calls") return get ? getCalls(app, req, lang) : methodNotAllowed("GET");
  if (p == "/api/calls.csv") return get ? getCallsCsv(app, req, lang) : methodNotAllowed("GET");
  if (p == "/api/dials") return get ? getDials(app, req, lang) : methodNotAllowed("GET");
  if (p == "/api/stats") return get ? getStats(app, req, lang) : methodNotAllowed("GET");
  if (p == "/api/messages") return get ? getMessages(app, req, lang) : methodNotAllowed("GET");
  // "/messages/" has 10 characters; the size test keeps an empty name out.
  if (startsWith(p, "/messages/") && p.size() > 10)
    return get ? getMessageWav(app, p.substr(10), lang) : methodNotAllowed("GET");
  constexpr std::string_view kHeard = "/heard";
  // Has to stand before the DELETE route, which would otherwise take "abc/heard" for a name. For
  // "/api/messages/abc/heard", 23 characters, the name is 23 - 14 - 6 = 3 long: "abc".
  if (startsWith(p, "/api/messages/") && p.size() > 14 + kHeard.size() &&
      p.compare(p.size() - kHeard.size(), kHeard.size(), kHeard) == 0)
    return m == "POST" ? markHeard(app, p.substr(14, p.size() - 14 - kHeard.size()), lang) : methodNotAllowed("POST");
  if (startsWith(p, "/api/messages/") && p.size() > 14)
    return m == "DELETE" ? deleteMessage(app, p.substr(14), lang) : methodNotAllowed("DELETE");
  for (const char* list : {"phone", "black"}) {
    const std::string base = std::string("/api/lists/") + list;
    if (p != base && p != base + "/entries" && p != base + "/remove") continue;
    bool black = list[0] == 'b';
    ListTarget t{black ? ListType::Black : ListType::Phone,
                 black ? &app->settings.blackList : &app->settings.phoneList,
                 black ? "BlackListFile" : "PhoneListFile"};
    // Tested before the method, so a list that is not configured is a 404 for any of its three
    // addresses.
    if (t.path->empty())
      return jsonError(404, std::string(t.key) + say(lang, " is not set in the configuration", " не задан в настройках"));
    if (p == base + "/entries") return m == "POST" ? addEntry(app, t, req, lang) : methodNotAllowed("POST");
    if (p == base + "/remove") return m == "POST" ? removeEntries(app, t, req, lang) : methodNotAllowed("POST");
    if (get) return getList(t, lang);
    if (m == "PUT") return putList(app, t, req, lang);
    return methodNotAllowed("GET, PUT");
  }
  if (p == "/logout") {
    // POST alone, so a logout has passed the origin and token tests and a mere link cannot cause
    // one.
    if (m != "POST") return methodNotAllowed("POST");
    // The session is ended here on the server; Max-Age=0 below just makes the browser drop its
    // cookie.
    closeSession(&app->sessions, cookieValue(req, kCookieName));
    WebResponse r = redirect("/login");
    r.headers.emplace_back("Set-Cookie", std::string(kCookieName) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
    return r;
  }
  return jsonError(404, say(lang, "not found", "не найдено"));
}

// The order matters: who may ask at all, then what needs no session, then the session, then the
// tests for changing requests, and last the route.
WebResponse serve(WebApp* app, const WebRequest& req) {
  // Hides the function of the same name, hence the qualified call kestrun::login further down.
  const bool login = !app->settings.passwordHash.empty();
  const Lang lang = requestLang(req);
  if (!login && (!isLoopbackAddress(req.peer) || !hostAllowed(*app, req)))
    return jsonError(403, say(lang, "this page answers this machine only", "эта страница отвечает только этой машине"));
  const std::string& p = req.path;
  // Answered without a session: both texts are the same for everybody and hold nothing of the
  // journal or the lists.
  if (p == "/app.js" || p == "/app.css") {
    WebResponse r;
    r.contentType = p == "/app.js" ? "text/javascript; charset=utf-8" : "text/css; charset=utf-8";
    r.body = p == "/app.js" ? appJs() : appCss();
    return r;
  }
  // Without a password this address is not special and ends as a 404 in route.
  if (login && p == "/login") {
    if (req.method == "GET" || req.method == "HEAD") return html(200, loginHtml(app->openToken, "", lang));
    if (req.method == "POST") return kestrun::login(app, req, lang);
    return methodNotAllowed("GET, POST");
  }
  // Without a login this token serves for all pages; with one, findSession puts the session's own
  // in its place.
  std::string csrf = app->openToken;
  if (login && !findSession(&app->sessions, cookieValue(req, kCookieName), req.nowUs, &csrf)) {
    // Requests made by the page's script, and the sound files, get a plain 401: a redirect would
    // hand them the login form's HTML instead of what they expect.
    if (startsWith(p, "/api/") || startsWith(p, "/messages/"))
      return jsonError(401, say(lang, "login needed", "нужно войти"));
    return redirect("/login");
  }
  if (changes(req)) {
    if (!sameOrigin(req))
      return jsonError(403, say(lang, "a request from another site is refused", "запрос с другого сайта отклонён"));
    std::string token = header(req, "x-csrf-token");
    // A plain HTML form cannot set a header, so its token comes as a field of the body.
    if (token.empty()) token = formField(req.body, "csrf");  // the logout form
    if (!sameToken(token, csrf)) return jsonError(403, say(lang, "missing or wrong CSRF token", "нет или неверен CSRF-токен"));
  }
  return route(app, req, csrf, lang);
}

}  // namespace

// Has to succeed before handleRequest is used. The two tests of the settings come first and leave
// app as it was when they fail.
bool setUpWebApp(const WebSettings& settings, WebApp* app, std::string* reason) {
  if (!settings.passwordHash.empty() && !isPasswordHash(settings.passwordHash)) {
    *reason = "WebPassword is not a password hash: make one with kestrun-web --hash-password";
    return false;
  }
  // Without a password the server listens on loopback alone; serve then still tests the peer and
  // the Host header of each request.
  if (settings.passwordHash.empty() && !isLoopbackAddress(settings.listen.host)) {
    *reason = "WebListen " + settings.listen.host + ":" + std::to_string(settings.listen.port) +
              " is reachable from other machines: set WebPassword (kestrun-web --hash-password) or"
              " listen on 127.0.0.1";
    return false;
  }
  app->settings = settings;
  // Made anew at each start, so a login form loaded before a restart is refused as expired.
  app->openToken = randomToken();
  if (app->openToken.empty()) {
    *reason = "no random numbers from the system";
    return false;
  }
  return true;
}

// Closes the idle readers and the connection for marks. A reader in use by a request is not in the
// list, so requests should have ended before this is called.
void closeWebApp(WebApp* app) {
  {
    // Released at the end of the block, so the two locks are not held together here.
    std::lock_guard<std::mutex> guard(app->readers.lock);
    for (auto& j : app->readers.idle) journalClose(j.get());
    app->readers.idle.clear();
  }
  std::lock_guard<std::mutex> guard(app->marksLock);
  journalClose(&app->marks);
}

WebResponse handleRequest(WebApp* app, const WebRequest& request) {
  WebResponse r = serve(app, request);
  addSecurityHeaders(&r);
  return r;
}

std::string jsonString(std::string_view text) {
  // Decides how bytes from 0x80 up are written: valid UTF-8 passes as it is, while in any other
  // text each such byte is escaped by itself, so the result is valid JSON either way.
  const bool utf8 = kestrun::isValidUtf8(text);
  std::string out = "\"";
  // unsigned matters: as a signed char a byte from 0x80 up would be negative, count as below 0x20
  // and print with extra f digits.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\u003c"; break;  // never "</script>" in a page
      default:
        if (c < 0x20 || (!utf8 && c >= 0x80)) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace kestrun
