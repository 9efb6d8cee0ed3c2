// The HTTP side of kestrun-web on cpp-httplib: requests turned into WebRequest records and
// answers back, audio streamed with its length (so that ranges work), a worker pool whose
// queue is bounded so that a flood waits in the kernel's backlog instead of in memory.
#include "web/server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace kestrun {

namespace {

class BoundedPool : public httplib::TaskQueue {
 public:
  BoundedPool(size_t threads, size_t queued) : limit_(queued) {
    for (size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
  }
  void enqueue(std::function<void()> fn) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // The listener stops accepting while the queue is full.
    room_.wait(lock, [this] { return jobs_.size() < limit_ || shutdown_; });
    jobs_.push_back(std::move(fn));
    ready_.notify_one();
  }
  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      shutdown_ = true;
    }
    ready_.notify_all();
    room_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !jobs_.empty() || shutdown_; });
        if (jobs_.empty()) return;  // shut down and nothing left
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      room_.notify_one();
      job();
    }
  }
  size_t limit_;
  std::vector<std::thread> workers_;
  std::deque<std::function<void()>> jobs_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  bool shutdown_ = false;
};

int64_t wallClockUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

WebRequest toWebRequest(const httplib::Request& req) {
  WebRequest w;
  w.method = req.method;
  w.path = req.path;
  for (const auto& [k, v] : req.params) w.query.emplace(k, v);
  for (const auto& [k, v] : req.headers) {
    std::string name = k;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    w.headers.emplace(std::move(name), v);  // a repeated header: the first counts
  }
  w.body = req.body;
  w.peer = req.remote_addr;
  w.nowUs = wallClockUs();
  return w;
}

void toHttplib(const WebResponse& r, httplib::Response& res) {
  // Left unset, 200 becomes 206 when the request asked for a range.
  res.status = r.status == 200 ? -1 : r.status;
  for (const auto& [k, v] : r.headers) res.set_header(k, v);
  if (!r.stream) {
    res.set_content(r.body, r.contentType);
    return;
  }
  std::shared_ptr<WavStream> stream = r.stream;
  res.set_header("Accept-Ranges", "bytes");
  res.set_content_provider(
      static_cast<size_t>(wavStreamLength(*stream)), r.contentType,
      [stream](size_t offset, size_t length, httplib::DataSink& sink) {
        uint8_t buffer[32 * 1024];
        size_t n = readWavStream(stream.get(), offset, buffer, std::min(length, sizeof buffer));
        return n > 0 && sink.write(reinterpret_cast<const char*>(buffer), n);
      });
}

// Changes are worth a line each: what was deleted or rewritten, and by which address.
void logChange(const WebRequest& req, int status) {
  DateTime t = localTime();
  std::printf("%02d:%02d:%02d %s %s %s %d\n", t.hour, t.minute, t.second, req.peer.c_str(),
              req.method.c_str(), req.path.c_str(), status);
  std::fflush(stdout);
}

}  // namespace

bool runWebServer(WebApp* app, void (*ready)(const std::string& url), bool (*stop)(), std::string* reason) {
  httplib::Server server;
  server.new_task_queue = [] { return new BoundedPool(kServerThreads, kServerQueued); };
  server.set_payload_max_length(kMaxBodyBytes);
  // The library's default adds SO_REUSEPORT, which would let a second kestrun-web share the
  // port silently; SO_REUSEADDR alone lets a restart take it at once.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const void*>(&yes), sizeof yes);
  });
  server.set_read_timeout(kServerTimeoutS, 0);
  server.set_write_timeout(kServerTimeoutS, 0);
  server.set_keep_alive_timeout(kServerTimeoutS);
  server.set_keep_alive_max_count(100);
  auto handler = [app](const httplib::Request& req, httplib::Response& res) {
    WebRequest w = toWebRequest(req);
    WebResponse r = handleRequest(app, w);
    toHttplib(r, res);
    if (w.method != "GET" && w.method != "HEAD") logChange(w, r.status);
  };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Delete(".*", handler);
  server.Patch(".*", handler);
  server.Options(".*", handler);
  // What the library refuses itself (a malformed request, a body over the limit) gets a
  // short JSON answer like the rest.
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    res.set_content("{\"error\":\"" + std::to_string(res.status) + "\"}", "application/json");
    res.set_header("X-Content-Type-Options", "nosniff");
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content("{\"error\":\"internal error\"}", "application/json");
  });

  const ListenAddress& a = app->settings.listen;
  if (!server.bind_to_port(a.host, a.port)) {
    *reason = "cannot listen on " + a.host + ":" + std::to_string(a.port) +
              " (taken by another program, or not an address of this machine)";
    return false;
  }
  std::string host = a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host;
  ready("http://" + host + ":" + std::to_string(a.port) + "/");
  std::atomic<bool> ended{false};
  std::thread watcher([&server, &ended, stop] {
    while (!stop() && !ended.load()) delayMs(100);
    server.stop();
  });
  server.listen_after_bind();
  ended = true;
  watcher.join();
  return true;
}

}  // namespace kestrun
