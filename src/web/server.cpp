// The HTTP side of kestrun-web on libmicrohttpd: a few event loops hold every connection (a
// slow or idle client costs a small buffer, not a thread), requests become WebRequest records
// and answers go back, audio is streamed with its length and served in ranges. A watch
// drops connections that take too long to send a request, which the library's own timeout
// (no progress for a while) cannot see when a client sends a byte now and then.
#include "web/server.h"

#include <microhttpd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/platform.h"

namespace kestrun {

namespace {

constexpr uint64_t kTimeoutUs = static_cast<uint64_t>(kServerTimeoutS) * 1000000u;

// One connection, from its opening to its close (the library's socket context).
struct Connection {
  int fd = -1;
  uint64_t deadlineUs = 0;  // when the request awaited must be whole (nowUs); 0 while answering
  bool cut = false;         // shut down by the watch; the library closes it next
};

// The open connections and the thread that drops those past their deadline. It sleeps until
// the earliest deadline, and for good while no request is awaited.
struct Watch {
  std::mutex lock;
  std::condition_variable changed;
  std::set<Connection*> open;
  uint64_t wakeUs = kNoDeadline;  // when the watch wakes next
  bool stopping = false;
};

// Sets a connection's deadline (0: none); later only: the deadline it has when it is later.
void setDeadline(Watch* w, Connection* c, uint64_t deadlineUs, bool laterOnly = false) {
  std::lock_guard<std::mutex> guard(w->lock);
  if (laterOnly && c->deadlineUs > deadlineUs) return;
  c->deadlineUs = deadlineUs;
  if (deadlineUs != 0 && deadlineUs < w->wakeUs) w->changed.notify_one();
}

void watchConnections(Watch* w) {
  std::unique_lock<std::mutex> guard(w->lock);
  while (!w->stopping) {
    const uint64_t now = nowUs();
    uint64_t next = kNoDeadline;
    for (Connection* c : w->open) {
      if (c->deadlineUs == 0 || c->cut) continue;
      if (c->deadlineUs <= now) {
        // The library reads the end of the stream and closes the connection itself. The
        // socket is still its own: it is closed only after the close is notified, which
        // takes this lock.
        shutdownSocket(c->fd);
        c->cut = true;
      } else {
        next = std::min(next, c->deadlineUs);
      }
    }
    w->wakeUs = next;
    if (next == kNoDeadline)
      w->changed.wait(guard);
    else
      w->changed.wait_for(guard, std::chrono::microseconds(next - now));
  }
}

// Audio made from messages, kept under the stream's key; the least recently asked goes
// first when a new one does not fit.
struct KeptAudio {
  std::mutex lock;
  std::list<std::pair<std::string, std::shared_ptr<const std::string>>> entries;  // most recent first
  size_t bytes = 0;
};

// The whole of a stream kept, or made and kept; nullptr when it is too long to keep or
// cannot be read to its end.
std::shared_ptr<const std::string> keptAudio(KeptAudio* kept, const WebResponse& r) {
  const uint64_t length = wavStreamLength(*r.stream);
  if (r.streamKey.empty() || length > kKeptAudioBytes / 4) return nullptr;
  {
    std::lock_guard<std::mutex> guard(kept->lock);
    for (auto e = kept->entries.begin(); e != kept->entries.end(); ++e)
      if (e->first == r.streamKey) {
        kept->entries.splice(kept->entries.begin(), kept->entries, e);
        return e->second;
      }
  }
  // Made outside the lock: another loop may make the same one meanwhile, which costs only time.
  auto audio = std::make_shared<std::string>(static_cast<size_t>(length), '\0');
  for (uint64_t at = 0; at < length;) {
    size_t n = readWavStream(r.stream.get(), at, reinterpret_cast<uint8_t*>(audio->data() + at),
                             static_cast<size_t>(std::min<uint64_t>(length - at, kStreamBlockBytes)));
    if (n == 0) return nullptr;
    at += n;
  }
  std::lock_guard<std::mutex> guard(kept->lock);
  kept->entries.emplace_front(r.streamKey, audio);
  kept->bytes += audio->size();
  while (kept->bytes > kKeptAudioBytes) {
    kept->bytes -= kept->entries.back().second->size();
    kept->entries.pop_back();
  }
  return audio;
}

// Everything the callbacks need.
struct Server {
  WebApp* app;
  Watch watch;
  KeptAudio audio;
};

void onConnection(void* cls, MHD_Connection* connection, void** socketContext, MHD_ConnectionNotificationCode code) {
  Watch* w = &static_cast<Server*>(cls)->watch;
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    auto* c = new Connection;
    c->fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)->connect_fd;
    *socketContext = c;
    {
      std::lock_guard<std::mutex> guard(w->lock);
      w->open.insert(c);
    }
    setDeadline(w, c, nowUs() + kTimeoutUs);
    return;
  }
  auto* c = static_cast<Connection*>(*socketContext);
  if (!c) return;
  {
    std::lock_guard<std::mutex> guard(w->lock);
    w->open.erase(c);
  }
  delete c;
  *socketContext = nullptr;
}

Connection* connectionOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<Connection*>(info->socket_context) : nullptr;
}

// The first line of a request has come: the rest of it is due within the limit.
void* onRequestLine(void* cls, const char*, MHD_Connection* connection) {
  Watch* w = &static_cast<Server*>(cls)->watch;
  if (Connection* c = connectionOf(connection)) setDeadline(w, c, nowUs() + kTimeoutUs, true);
  return nullptr;
}

// One request (the library's per-request context): its body as it comes.
struct Exchange {
  std::string body;
  bool tooLarge = false;  // the body passed the limit: the rest is read and dropped
};

// A request is done (answered, or its connection failed): a kept-alive connection waits
// for the next one within the limit.
void onRequestDone(void* cls, MHD_Connection* connection, void** requestContext, MHD_RequestTerminationCode) {
  delete static_cast<Exchange*>(*requestContext);
  *requestContext = nullptr;
  if (Connection* c = connectionOf(connection)) setDeadline(&static_cast<Server*>(cls)->watch, c, nowUs() + kTimeoutUs);
}

int64_t wallClockUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string peerOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  return info && info->client_addr ? socketAddressText(info->client_addr) : std::string();
}

MHD_Result addHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
  std::string name = key;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static_cast<WebRequest*>(cls)->headers.emplace(std::move(name), value ? value : "");  // a repeated header: the first counts
  return MHD_YES;
}

MHD_Result addParameter(void* cls, MHD_ValueKind, const char* key, const char* value) {
  static_cast<WebRequest*>(cls)->query.emplace(key, value ? value : "");
  return MHD_YES;
}

WebRequest toWebRequest(MHD_Connection* connection, const char* method, const char* url, std::string body) {
  WebRequest w;
  w.method = method;
  w.path = url;
  MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, addParameter, &w);
  MHD_get_connection_values(connection, MHD_HEADER_KIND, addHeader, &w);
  w.body = std::move(body);
  w.peer = peerOf(connection);
  w.nowUs = wallClockUs();
  return w;
}

// The audio of a stream from its first byte on, a block at a time as the socket takes it.
struct StreamPart {
  std::shared_ptr<WavStream> stream;
  uint64_t first;
  uint64_t bytes;
};

ssize_t readPart(void* cls, uint64_t pos, char* buf, size_t max) {
  auto* part = static_cast<StreamPart*>(cls);
  if (pos >= part->bytes) return MHD_CONTENT_READER_END_OF_STREAM;
  size_t want = static_cast<size_t>(std::min<uint64_t>(max, part->bytes - pos));
  size_t n = readWavStream(part->stream.get(), part->first + pos, reinterpret_cast<uint8_t*>(buf), want);
  return n > 0 ? static_cast<ssize_t>(n) : MHD_CONTENT_READER_END_WITH_ERROR;
}

void freePart(void* cls) { delete static_cast<StreamPart*>(cls); }

void releaseAudio(void* cls) { delete static_cast<std::shared_ptr<const std::string>*>(cls); }

MHD_Response* bufferResponse(const std::string& body) {
  return MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
}

// A short JSON answer of the server's own (a request too large).
MHD_Result answerError(MHD_Connection* connection, unsigned status, const char* error) {
  MHD_Response* r = bufferResponse(std::string("{\"error\":") + jsonString(error) + "}");
  MHD_add_response_header(r, "Content-Type", "application/json");
  MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(r, "Connection", "close");  // what is left of the request is not read
  MHD_Result queued = MHD_queue_response(connection, status, r);
  MHD_destroy_response(r);
  return queued;
}

// The answer to the library; status is what goes out (a range may make 200 a 206 or a 416).
MHD_Response* toResponse(KeptAudio* kept, const WebRequest& w, const WebResponse& r, unsigned* status) {
  *status = static_cast<unsigned>(r.status);
  MHD_Response* out = nullptr;
  std::string contentType = r.contentType;
  if (!r.stream) {
    out = bufferResponse(r.body);
  } else {
    const uint64_t length = wavStreamLength(*r.stream);
    ByteRange range;
    auto asked = w.headers.find("range");
    // A range is for GET alone; with If-Range it is served only when the validator matches,
    // and the stream has none.
    if (r.status == 200 && w.method == "GET" && asked != w.headers.end() && !w.headers.count("if-range"))
      range = byteRangeOf(asked->second, length);
    if (range.answer == RangeAnswer::Unsatisfiable) {
      *status = 416;
      contentType = "application/json";
      out = bufferResponse("{\"error\":\"range not satisfiable\"}");
      if (out) MHD_add_response_header(out, "Content-Range", ("bytes */" + std::to_string(length)).c_str());
    } else {
      uint64_t first = 0, bytes = length;
      if (range.answer == RangeAnswer::Part) {
        *status = 206;
        first = range.first;
        bytes = range.last - range.first + 1;
      }
      // A HEAD needs no audio made.
      std::shared_ptr<const std::string> audio = w.method == "HEAD" ? nullptr : keptAudio(kept, r);
      if (audio) {
        auto* hold = new std::shared_ptr<const std::string>(audio);
        out = MHD_create_response_from_buffer_with_free_callback_cls(
            static_cast<size_t>(bytes), const_cast<char*>(audio->data() + first), releaseAudio, hold);
        if (!out) delete hold;
      } else {
        auto* part = new StreamPart{r.stream, first, bytes};
        out = MHD_create_response_from_callback(bytes, kStreamBlockBytes, readPart, part, freePart);
        if (!out) delete part;  // not handed over
      }
      if (!out) return nullptr;
      MHD_add_response_header(out, "Accept-Ranges", "bytes");
      if (range.answer == RangeAnswer::Part)
        MHD_add_response_header(out, "Content-Range",
                                ("bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                                 std::to_string(length))
                                    .c_str());
    }
  }
  if (!out) return nullptr;
  if (!contentType.empty()) MHD_add_response_header(out, "Content-Type", contentType.c_str());
  for (const auto& [k, v] : r.headers)
    if (*status != 416 || k != "Content-Disposition") MHD_add_response_header(out, k.c_str(), v.c_str());
  return out;
}

// Changes are worth a line each: what was deleted or rewritten, and by which address.
void logChange(const WebRequest& req, unsigned status) {
  DateTime t = localTime();
  std::printf("%02d:%02d:%02d %s %s %s %u\n", t.hour, t.minute, t.second, req.peer.c_str(), logSafe(req.method).c_str(),
              logSafe(req.path).c_str(), status);
  std::fflush(stdout);
}

// Called when the header has come (*requestContext empty), for each piece of the body, and
// once more when the request is whole.
MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                     const char* uploadData, size_t* uploadBytes, void** requestContext) {
  auto* server = static_cast<Server*>(cls);
  auto* exchange = static_cast<Exchange*>(*requestContext);
  Connection* c = connectionOf(connection);
  auto answering = [&] {
    if (c) setDeadline(&server->watch, c, 0);
  };
  if (!exchange) {
    const MHD_ConnectionInfo* size = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    if (size && size->header_size > kMaxHeaderBytes) {
      answering();
      return answerError(connection, 431, "the request's header is over 8 kB");
    }
    const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (length && std::strtoull(length, nullptr, 10) > kMaxBodyBytes) {
      answering();
      return answerError(connection, 413, "the request's body is over 64 kB");
    }
    *requestContext = new Exchange;
    return MHD_YES;
  }
  if (*uploadBytes > 0) {
    // Counted as it comes, chunked or not: nothing past the limit is kept. The library
    // answers only once the body has been read, so the rest is dropped as it comes, for as
    // long as the time limit of the request allows.
    if (exchange->body.size() + *uploadBytes > kMaxBodyBytes) exchange->tooLarge = true;
    if (exchange->tooLarge)
      std::string().swap(exchange->body);
    else
      exchange->body.append(uploadData, *uploadBytes);
    *uploadBytes = 0;
    return MHD_YES;
  }
  if (exchange->tooLarge) {
    answering();
    return answerError(connection, 413, "the request's body is over 64 kB");
  }
  answering();
  WebRequest w = toWebRequest(connection, method, url, std::move(exchange->body));
  WebResponse r = handleRequest(server->app, w);
  unsigned status = 0;
  MHD_Response* response = toResponse(&server->audio, w, r, &status);
  if (!response) return MHD_NO;  // no memory: the connection is closed
  MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  if (w.method != "GET" && w.method != "HEAD") logChange(w, status);
  return queued;
}

bool parseNumber(std::string_view text, uint64_t* out) {
  if (text.empty()) return false;
  uint64_t n = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    uint64_t digit = static_cast<uint64_t>(ch - '0');
    n = n > (UINT64_MAX - digit) / 10 ? UINT64_MAX : n * 10 + digit;  // beyond any length: saturated
  }
  *out = n;
  return true;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

ByteRange byteRangeOf(std::string_view header, uint64_t length) {
  ByteRange whole;
  header = trimmed(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size()) return whole;
  for (size_t i = 0; i < kUnit.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(header[i])) != kUnit[i]) return whole;
  std::string_view spec = trimmed(header.substr(kUnit.size()));
  if (spec.find(',') != std::string_view::npos) return whole;  // several ranges: served whole
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view from = spec.substr(0, dash), to = spec.substr(dash + 1);
  uint64_t first = 0, last = 0;
  ByteRange r;
  if (from.empty()) {  // the last N bytes
    uint64_t suffix = 0;
    if (!parseNumber(to, &suffix)) return whole;
    if (suffix == 0 || length == 0) return {RangeAnswer::Unsatisfiable};
    r.first = suffix >= length ? 0 : length - suffix;
    r.last = length - 1;
    r.answer = RangeAnswer::Part;
    return r;
  }
  if (!parseNumber(from, &first)) return whole;
  if (to.empty())
    last = UINT64_MAX;
  else if (!parseNumber(to, &last) || last < first)
    return whole;
  if (first >= length) return {RangeAnswer::Unsatisfiable};
  r.answer = RangeAnswer::Part;
  r.first = first;
  r.last = std::min(last, length - 1);
  return r;
}

std::string logSafe(std::string_view text) {
  std::string out;
  auto escape = [&](unsigned char b) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02X", b);
    out += hex;
  };
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // A whole UTF-8 character other than a C1 control (U+0080..U+009F) goes as it is.
    size_t n = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    bool whole = n > 0 && i + n <= text.size();
    for (size_t k = 1; whole && k < n; ++k) whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (whole) {
      const auto second = static_cast<unsigned char>(text[i + 1]);
      whole = !(b == 0xC2 && second < 0xA0) && !(b == 0xE0 && second < 0xA0) && !(b == 0xED && second > 0x9F) &&
              !(b == 0xF0 && second < 0x90) && !(b == 0xF4 && second > 0x8F);
    }
    if (whole) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      escape(b);
      ++i;
    }
  }
  return out;
}

bool runWebServer(WebApp* app, void (*ready)(const std::string& url), bool (*stop)(), std::string* reason) {
  const ListenAddress& a = app->settings.listen;
  const std::string where = a.host + ":" + std::to_string(a.port);
  std::vector<uint8_t> address;
  bool ipv6 = false;
  if (!listenSocketAddress(a.host, a.port, &address, &ipv6)) {
    *reason = "cannot listen on " + where + " (not an address of this machine)";
    return false;
  }
  Server server{app, {}, {}};
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL;
  if (ipv6) flags |= MHD_USE_IPv6;
  // The library sets SO_REUSEADDR on its own (a restart takes the port at once) and not
  // SO_REUSEPORT, which would let a second kestrun-web share the port silently.
  MHD_Daemon* daemon = MHD_start_daemon(
      flags, 0, nullptr, nullptr, onRequest, &server,
      MHD_OPTION_SOCK_ADDR, address.data(),
      MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(kServerThreads),
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(kServerConnections),
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(kServerConnectionsPerAddress),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemoryBytes,
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(kServerTimeoutS),
      MHD_OPTION_NOTIFY_CONNECTION, onConnection, &server,
      MHD_OPTION_URI_LOG_CALLBACK, onRequestLine, &server,
      MHD_OPTION_NOTIFY_COMPLETED, onRequestDone, &server,
      MHD_OPTION_END);
  if (!daemon) {
    *reason = "cannot listen on " + where + " (taken by another program, or not an address of this machine)";
    return false;
  }
  std::thread watch(watchConnections, &server.watch);
  std::string host = a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host;
  ready("http://" + host + ":" + std::to_string(a.port) + "/");
  // Nothing runs here until a stop comes: the event loops and the watch sleep as well.
  while (!stop()) platform->waitEvent(kNoDeadline, kWakeOnStop);
  MHD_stop_daemon(daemon);
  {
    std::lock_guard<std::mutex> guard(server.watch.lock);
    server.watch.stopping = true;
    server.watch.changed.notify_one();
  }
  watch.join();
  return true;
}

}  // namespace kestrun
