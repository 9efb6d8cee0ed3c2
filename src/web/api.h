// kestrun-web's requests and answers, apart from any socket: the access rules (loopback or
// login, host, same origin, CSRF token), the pages, and the JSON API under /api/ over the
// journal, the message folder and the two lists. The HTTP server hands each request here.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/text.h"
#include "journal/journal.h"
#include "web/auth.h"
#include "web/messages.h"

namespace kestrun {

constexpr size_t kMaxBodyBytes = 64 * 1024;  // a list of 100 entries is a few kB
constexpr int kMaxCallsPerPage = 500;
constexpr int kIdleReaders = 8;              // reading connections kept open between requests
constexpr int kMaxStatsDays = 366;

struct WebSettings {
  std::string journal;        // Journal: the database; empty = none
  std::string messageFolder;  // VoiceInbound
  std::string phoneList;      // PhoneListFile; empty = none
  std::string blackList;      // BlackListFile; empty = none
  ListenAddress listen;
  std::string passwordHash;   // WebPassword; empty = no login (loopback only)
  // How a list that does not exist yet is written: Charset's text with its line ends
  // (CP866 with CR LF, or UTF-8 with LF).
  kestrun::TextForm newListForm{kestrun::TextEncoding::Cp866, kestrun::LineEnd::CrLf, false, true};
};

// Reading connections to the journal: each request being served takes one of its own, so
// that readers go in parallel (WAL); the idle ones are kept for the next requests.
struct JournalReaders {
  std::mutex lock;
  std::vector<std::unique_ptr<Journal>> idle;
};

struct WebApp {
  WebSettings settings;
  SessionTable sessions;
  std::string openToken;      // the CSRF token without login, and the login form's
  JournalReaders readers;
  std::mutex marksLock;       // the one connection that writes heard marks
  Journal marks;
  std::mutex listLock;        // one list rewrite at a time
};

// Checks the settings and makes the app; false with the reason when they cannot be served
// (an address other than loopback without a password, a password that is not a hash).
bool setUpWebApp(const WebSettings& settings, WebApp* app, std::string* reason);
// Closes what the app opened on the way (the journal's connections).
void closeWebApp(WebApp* app);

struct WebRequest {
  std::string method;
  std::string path;                                     // decoded, without the query
  std::multimap<std::string, std::string> query;        // decoded parameters
  std::map<std::string, std::string> headers;           // names in lower case
  std::string body;
  std::string peer;                                     // the client's address
  int64_t nowUs = 0;                                    // wall clock, for sessions
};

struct WebResponse {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<WavStream> stream;  // when set, the body is this stream (audio/wav)
  // With a stream: its bytes stay the same as long as this does (a message's name, size and
  // time), so that the server may keep them for the next request. Empty: not to be kept.
  std::string streamKey;
};

WebResponse handleRequest(WebApp* app, const WebRequest& request);

// JSON string literal of text (quotes included); bytes that are not UTF-8 are escaped.
std::string jsonString(std::string_view text);

}  // namespace kestrun
