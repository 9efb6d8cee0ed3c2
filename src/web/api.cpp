// The requests of kestrun-web: every one passes the access rules first (host and peer without
// a login, the session cookie with one; same origin and the CSRF token for anything that
// changes something), then its route. Names of messages are only looked up in the folder's
// own listing; lists are checked by Kestrun's line rules and replaced at once.
#include "web/api.h"

#include <charconv>
#include <cstdio>
#include <set>

#include "core/text.h"
#include "lists/phonelist.h"
#include "platform/platform.h"
#include "web/listfile.h"
#include "web/page.h"

namespace {

constexpr const char* kCookieName = "kestrun_session";

WebResponse json(int status, std::string body) {
  WebResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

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

WebResponse redirect(const char* to) {
  WebResponse r;
  r.status = 303;
  r.contentType = "text/plain; charset=utf-8";
  r.headers.emplace_back("Location", to);
  return r;
}

std::string header(const WebRequest& req, const std::string& name) {
  auto it = req.headers.find(name);
  return it == req.headers.end() ? std::string() : it->second;
}

std::string queryValue(const WebRequest& req, const std::string& name) {
  auto it = req.query.find(name);
  return it == req.query.end() ? std::string() : it->second;
}

std::string cookieValue(const WebRequest& req, std::string_view name) {
  const std::string text = header(req, "cookie");
  std::string_view all = text;
  while (!all.empty()) {
    size_t semi = all.find(';');
    std::string_view part = all.substr(0, semi);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    size_t eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) return std::string(part.substr(eq + 1));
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
      std::string out;
      std::string_view v = part.substr(eq + 1);
      for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '+') out += ' ';
        else if (v[i] == '%' && i + 2 < v.size() && hexValue(v[i + 1]) >= 0 && hexValue(v[i + 2]) >= 0) {
          out += static_cast<char>(hexValue(v[i + 1]) * 16 + hexValue(v[i + 2]));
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

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool changes(const WebRequest& req) { return req.method != "GET" && req.method != "HEAD"; }

// Without a login only this machine may ask, under one of its own names: a page elsewhere
// that points a name of its own at 127.0.0.1 (DNS rebinding) is refused by the Host test.
bool hostAllowed(const WebApp& app, const WebRequest& req) {
  std::string host = header(req, "host");
  std::string port = ":" + std::to_string(app.settings.listen.port);
  for (const char* name : {"127.0.0.1", "localhost", "[::1]"})
    if (host == name + port) return true;
  const std::string& listen = app.settings.listen.host;
  std::string own = listen.find(':') != std::string::npos ? "[" + listen + "]" : listen;
  return host == own + port;
}

// A changing request must come from a page of this server: the browser's Origin (or, where
// it sends none, Sec-Fetch-Site) says where the request was made.
bool sameOrigin(const WebRequest& req) {
  std::string origin = header(req, "origin");
  if (!origin.empty()) return origin == "http://" + header(req, "host");
  return header(req, "sec-fetch-site") == "same-origin";
}

void addSecurityHeaders(WebResponse* r) {
  r->headers.emplace_back("X-Content-Type-Options", "nosniff");
  r->headers.emplace_back("X-Frame-Options", "DENY");
  r->headers.emplace_back("Referrer-Policy", "same-origin");
  r->headers.emplace_back("Content-Security-Policy",
                          "default-src 'self'; frame-ancestors 'none'; form-action 'self'; base-uri 'none'");
  r->headers.emplace_back("Cache-Control", "no-store");
}

std::string jsonNumber(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

bool parseInt(const std::string& text, int64_t lo, int64_t hi, int64_t* out) {
  if (text.empty()) return false;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool isDate(const std::string& d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (d[static_cast<size_t>(i)] < '0' || d[static_cast<size_t>(i)] > '9') return false;
  return true;
}

std::string messageUrl(const std::string& name) { return "/messages/" + name + ".wav"; }

// The journal's reading connection, opened when first needed (Kestrun may not have made the
// database yet). Called with journalLock held.
JournalResult readyJournal(WebApp* app, std::string* error) {
  if (app->settings.journal.empty()) return JournalResult::off;
  if (app->journal.db) return JournalResult::written;
  JournalResult r = journalOpenReader(&app->journal, app->settings.journal.c_str());
  if (r == JournalResult::failed) *error = app->journal.error;
  return r;
}

WebResponse getCalls(WebApp* app, const WebRequest& req) {
  CallQuery q;
  int64_t v = 0;
  std::string limit = queryValue(req, "limit"), before = queryValue(req, "before");
  if (!limit.empty()) {
    if (!parseInt(limit, 1, kMaxCallsPerPage, &v)) return jsonError(400, "limit: a number from 1 to 500");
    q.limit = static_cast<int>(v);
  }
  if (!before.empty()) {
    if (!parseInt(before, 1, INT64_MAX, &v)) return jsonError(400, "before: a call id");
    q.before = v;
  }
  q.digits = queryValue(req, "number");
  for (char c : q.digits)
    if (!((c >= '0' && c <= '9') || c == '?') || q.digits.size() > 16)
      return jsonError(400, "number: digits and '?' only");
  q.date = queryValue(req, "date");
  if (!q.date.empty() && !isDate(q.date)) return jsonError(400, "date: YYYY-MM-DD");

  std::vector<CallRow> rows;
  {
    std::lock_guard<std::mutex> guard(app->journalLock);
    std::string error;
    JournalResult r = readyJournal(app, &error);
    if (r == JournalResult::off) return json(200, "{\"journal\":\"off\",\"calls\":[]}");
    if (r == JournalResult::failed) return jsonError(503, error);
    if (journalListCalls(&app->journal, q, &rows) != JournalResult::written) {
      std::string what = app->journal.error;
      journalClose(&app->journal);  // opened again on the next request
      return jsonError(503, what);
    }
  }
  std::set<std::string> present;
  for (const MessageFile& m : listMessages(app->settings.messageFolder)) present.insert(m.name);
  std::string out = "{\"journal\":\"on\",\"calls\":[";
  for (size_t i = 0; i < rows.size(); ++i) {
    const CallRow& c = rows[i];
    if (i) out += ',';
    out += "{\"id\":" + std::to_string(c.id) + ",\"time\":" + jsonString(c.time) +
           ",\"port\":" + jsonString(c.port) + ",\"number\":" + jsonString(c.number) +
           ",\"category\":" + jsonString(c.category) + ",\"name\":" + jsonString(c.name) +
           ",\"blacklisted\":" + (c.blacklisted ? "true" : "false") +
           ",\"requestMethod\":" + std::to_string(c.requestMethod) + ",\"ended\":" + jsonString(c.ended) +
           ",\"message\":";
    if (!c.message.empty() && present.count(c.message))
      out += "{\"name\":" + jsonString(c.message) + ",\"seconds\":" + jsonNumber(c.messageSeconds) +
             ",\"url\":" + jsonString(messageUrl(c.message)) + "}";
    else
      out += "null";
    out += '}';
  }
  out += "]";
  if (rows.size() == static_cast<size_t>(q.limit)) out += ",\"more\":" + std::to_string(rows.back().id);
  out += "}";
  return json(200, out);
}

WebResponse getMessages(WebApp* app) {
  std::vector<MessageFile> files = listMessages(app->settings.messageFolder);
  std::string out = "{\"messages\":[";
  std::lock_guard<std::mutex> guard(app->journalLock);
  std::string error;
  bool journal = readyJournal(app, &error) == JournalResult::written;
  for (size_t i = 0; i < files.size(); ++i) {
    const MessageFile& m = files[i];
    if (i) out += ',';
    out += "{\"name\":" + jsonString(m.name) + ",\"seconds\":" + jsonNumber(m.seconds) +
           ",\"bytes\":" + std::to_string(m.bytes) + ",\"modifiedMs\":" + std::to_string(m.modifiedUs / 1000) +
           ",\"url\":" + jsonString(messageUrl(m.name)) + ",\"call\":";
    MessageRow row;
    bool found = false;
    if (journal && journalFindMessage(&app->journal, m.name, &row, &found) == JournalResult::written &&
        found && row.callId > 0)
      out += "{\"id\":" + std::to_string(row.callId) + ",\"number\":" + jsonString(row.number) +
             ",\"name\":" + jsonString(row.name) + ",\"time\":" + jsonString(row.time) + "}";
    else
      out += "null";
    out += '}';
  }
  out += "]}";
  return json(200, out);
}

WebResponse getMessageWav(WebApp* app, const std::string& file) {
  constexpr std::string_view kSuffix = ".wav";
  if (file.size() <= kSuffix.size() || file.compare(file.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
    return jsonError(404, "no such message");
  MessageFile m;
  if (!findMessage(app->settings.messageFolder, std::string_view(file).substr(0, file.size() - kSuffix.size()), &m))
    return jsonError(404, "no such message");
  auto stream = std::make_shared<WavStream>();
  StreamOpen opened = openWavStream(m, stream.get());
  if (opened == StreamOpen::unsupported) return jsonError(415, "not a mono 8000 Hz WAV file");
  if (opened != StreamOpen::ok) return jsonError(500, "the message cannot be read");
  WebResponse r;
  r.contentType = "audio/wav";
  r.stream = std::shared_ptr<WavStream>(stream.get(), [keep = stream](WavStream* s) { closeWavStream(s); });
  r.headers.emplace_back("Content-Disposition", "inline; filename=\"" + m.name + ".wav\"");
  r.streamKey = m.name + "/" + std::to_string(m.bytes) + "/" + std::to_string(m.modifiedUs);
  return r;
}

WebResponse deleteMessage(WebApp* app, const std::string& name) {
  MessageFile m;
  if (!findMessage(app->settings.messageFolder, name, &m)) return jsonError(404, "no such message");
  std::string reason;
  if (!fileRemove(m.path.c_str(), &reason)) return jsonError(500, m.name + ": cannot remove: " + reason);
  return json(200, "{\"deleted\":" + jsonString(m.name) + "}");
}

struct ListTarget {
  ListType type;
  const std::string* path;
  const char* key;
};

std::string listJson(const ListTarget& t, const ListDocument& doc, bool exists) {
  const char* encoding = doc.form.encoding == kestrun::TextEncoding::utf8 ? "UTF-8" : "CP866";
  const char* lineEnd = doc.form.lineEnd == kestrun::LineEnd::lf ? "LF"
                        : doc.form.lineEnd == kestrun::LineEnd::cr ? "CR" : "CRLF";
  std::string out = "{\"list\":" + jsonString(t.type == ListType::black ? "black" : "phone") +
                    ",\"file\":" + jsonString(*t.path) + ",\"exists\":" + (exists ? "true" : "false") +
                    ",\"encoding\":\"" + encoding + "\",\"lineEnd\":\"" + lineEnd + "\",\"version\":" +
                    jsonString(exists ? doc.version : "absent") + ",\"capacity\":" +
                    std::to_string(kListCapacity) + ",\"text\":" + jsonString(doc.text) + ",\"entries\":[";
  for (size_t i = 0; i < doc.entries.size(); ++i) {
    const ListEntryView& e = doc.entries[i];
    if (i) out += ',';
    out += "{\"line\":" + std::to_string(e.line) + ",\"number\":" + jsonString(e.number) +
           ",\"pattern\":" + jsonString(e.pattern);
    if (t.type == ListType::phone) out += ",\"name\":" + jsonString(e.name);
    out += '}';
  }
  out += "],\"problems\":[";
  for (size_t i = 0; i < doc.problems.size(); ++i) {
    if (i) out += ',';
    out += "{\"line\":" + std::to_string(doc.problems[i].line) + ",\"error\":" + jsonString(doc.problems[i].message) + "}";
  }
  out += "]}";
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

WebResponse listResponse(const ListTarget& t, int status, const std::string& bytes, bool exists) {
  ListDocument doc = readListDocument(t.type, bytes);
  WebResponse r = json(status, listJson(t, doc, exists));
  r.headers.emplace_back("ETag", "\"" + std::string(exists ? doc.version : "absent") + "\"");
  return r;
}

WebResponse getList(const ListTarget& t) {
  std::string bytes, reason;
  bool exists = false;
  if (!readList(t, &bytes, &exists, &reason)) return jsonError(500, *t.path + ": " + reason);
  return listResponse(t, 200, bytes, exists);
}

WebResponse putList(WebApp* app, const ListTarget& t, const WebRequest& req) {
  std::string type = header(req, "content-type");
  if (!startsWith(type, "text/plain")) return jsonError(415, "the list is sent as text/plain (UTF-8)");
  std::string match = header(req, "if-match");
  if (match.size() >= 2 && match.front() == '"' && match.back() == '"') match = match.substr(1, match.size() - 2);
  if (match.empty()) return jsonError(428, "If-Match: the version the list was read at");
  std::lock_guard<std::mutex> guard(app->listLock);
  std::string bytes, reason;
  bool exists = false;
  if (!readList(t, &bytes, &exists, &reason)) return jsonError(500, *t.path + ": " + reason);
  std::string current = exists ? listVersion(bytes) : "absent";
  if (match != current)
    return json(409, "{\"error\":\"the list was changed since it was read\",\"version\":" + jsonString(current) + "}");
  // A list keeps the form it is written in; a new one takes the configuration's Charset.
  kestrun::TextForm form = exists ? kestrun::detectTextForm(bytes) : app->settings.newListForm;
  std::string out;
  ListProblem problem;
  if (!buildListFile(t.type, req.body, form, &out, &problem))
    return json(422, "{\"error\":" + jsonString(problem.message) + ",\"line\":" + std::to_string(problem.line) + "}");
  if (!replaceFile(*t.path, out, &reason)) return jsonError(500, *t.path + ": " + reason);
  return listResponse(t, 200, out, true);
}

WebResponse methodNotAllowed(const char* allow) {
  WebResponse r = jsonError(405, "method not allowed");
  r.headers.emplace_back("Allow", allow);
  return r;
}

WebResponse login(WebApp* app, const WebRequest& req) {
  if (!sameOrigin(req) || !sameToken(formField(req.body, "csrf"), app->openToken))
    return html(403, loginHtml(app->openToken, "The login form has expired: try again."));
  if (!loginAllowed(&app->sessions, req.nowUs))
    return html(429, loginHtml(app->openToken, "Too many tries: wait a second."));
  if (!checkPassword(formField(req.body, "password"), app->settings.passwordHash)) {
    loginFailed(&app->sessions, req.nowUs);
    return html(401, loginHtml(app->openToken, "Wrong password."));
  }
  std::string cookie, csrf;
  openSession(&app->sessions, req.nowUs, &cookie, &csrf);
  WebResponse r = redirect("/");
  r.headers.emplace_back("Set-Cookie", std::string(kCookieName) + "=" + cookie +
                                           "; Path=/; HttpOnly; SameSite=Strict; Max-Age=43200");
  return r;
}

WebResponse route(WebApp* app, const WebRequest& req, const std::string& csrf) {
  const std::string& p = req.path;
  const std::string& m = req.method;
  bool get = m == "GET" || m == "HEAD";
  if (p == "/") return get ? html(200, pageHtml(csrf, !app->settings.passwordHash.empty())) : methodNotAllowed("GET");
  if (p == "/api/calls") return get ? getCalls(app, req) : methodNotAllowed("GET");
  if (p == "/api/messages") return get ? getMessages(app) : methodNotAllowed("GET");
  if (startsWith(p, "/messages/") && p.size() > 10)
    return get ? getMessageWav(app, p.substr(10)) : methodNotAllowed("GET");
  if (startsWith(p, "/api/messages/") && p.size() > 14)
    return m == "DELETE" ? deleteMessage(app, p.substr(14)) : methodNotAllowed("DELETE");
  if (p == "/api/lists/phone" || p == "/api/lists/black") {
    bool black = p == "/api/lists/black";
    ListTarget t{black ? ListType::black : ListType::phone,
                 black ? &app->settings.blackList : &app->settings.phoneList,
                 black ? "BlackListFile" : "PhoneListFile"};
    if (t.path->empty()) return jsonError(404, std::string(t.key) + " is not set in the configuration");
    if (get) return getList(t);
    if (m == "PUT") return putList(app, t, req);
    return methodNotAllowed("GET, PUT");
  }
  if (p == "/logout") {
    if (m != "POST") return methodNotAllowed("POST");
    closeSession(&app->sessions, cookieValue(req, kCookieName));
    WebResponse r = redirect("/login");
    r.headers.emplace_back("Set-Cookie", std::string(kCookieName) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
    return r;
  }
  return jsonError(404, "not found");
}

WebResponse serve(WebApp* app, const WebRequest& req) {
  const bool login = !app->settings.passwordHash.empty();
  if (!login && (!isLoopbackAddress(req.peer) || !hostAllowed(*app, req)))
    return jsonError(403, "this page answers this machine only");
  const std::string& p = req.path;
  if (p == "/app.js" || p == "/app.css") {
    WebResponse r;
    r.contentType = p == "/app.js" ? "text/javascript; charset=utf-8" : "text/css; charset=utf-8";
    r.body = p == "/app.js" ? appJs() : appCss();
    return r;
  }
  if (login && p == "/login") {
    if (req.method == "GET" || req.method == "HEAD") return html(200, loginHtml(app->openToken, ""));
    if (req.method == "POST") return ::login(app, req);
    return methodNotAllowed("GET, POST");
  }
  std::string csrf = app->openToken;
  if (login && !findSession(&app->sessions, cookieValue(req, kCookieName), req.nowUs, &csrf)) {
    if (startsWith(p, "/api/") || startsWith(p, "/messages/")) return jsonError(401, "login needed");
    return redirect("/login");
  }
  if (changes(req)) {
    if (!sameOrigin(req)) return jsonError(403, "a request from another site is refused");
    std::string token = header(req, "x-csrf-token");
    if (token.empty()) token = formField(req.body, "csrf");  // the logout form
    if (!sameToken(token, csrf)) return jsonError(403, "missing or wrong CSRF token");
  }
  return route(app, req, csrf);
}

}  // namespace

bool setUpWebApp(const WebSettings& settings, WebApp* app, std::string* reason) {
  if (!settings.passwordHash.empty() && !isPasswordHash(settings.passwordHash)) {
    *reason = "WebPassword is not a password hash: make one with kestrun-web --hash-password";
    return false;
  }
  if (settings.passwordHash.empty() && !isLoopbackAddress(settings.listen.host)) {
    *reason = "WebListen " + settings.listen.host + ":" + std::to_string(settings.listen.port) +
              " is reachable from other machines: set WebPassword (kestrun-web --hash-password) or"
              " listen on 127.0.0.1";
    return false;
  }
  app->settings = settings;
  app->openToken = randomToken();
  if (app->openToken.empty()) {
    *reason = "no random numbers from the system";
    return false;
  }
  return true;
}

void closeWebApp(WebApp* app) {
  std::lock_guard<std::mutex> guard(app->journalLock);
  journalClose(&app->journal);
}

WebResponse handleRequest(WebApp* app, const WebRequest& request) {
  WebResponse r = serve(app, request);
  addSecurityHeaders(&r);
  return r;
}

std::string jsonString(std::string_view text) {
  const bool utf8 = kestrun::isValidUtf8(text);
  std::string out = "\"";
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
