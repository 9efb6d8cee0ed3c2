// kestrun-web under load, from outside, as clients on loopback see it: the answer time of a
// normal client (a new connection for each GET /api/calls) and the server's memory and
// threads while 200 slow or idle connections are open, while 8 clients send 6.6 MB header
// blocks and one a 64 MB chunked body, over 10,000 requests on kept-alive connections, and
// for a 60 s message served as WAV beside the same length of WAV file (first alone, then 8
// clients at once). Also its wake-ups
// when idle. The server runs in a scratch folder on a free port with 1000 calls.
//   bench_webload [KESTRUN-WEB [SECONDS]]   (default the build's kestrun-web; 12 s a load)
#include <arpa/inet.h>
#include <fcntl.h>
#include <gsm.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/processes.h"
#include "../tests/support/run_sim.h"
#include "core/text.h"
#include "journal/journal.h"
#include "voice/soundfile.h"

using namespace kestrun;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

int port = 0;
pid_t server = -1;

// Connections to the server, opened at once and given 2 s to be taken: a server that no
// longer accepts would leave a blocking connect waiting for minutes. Fewer when not taken.
std::vector<int> connectMany(int count) {
  std::vector<int> pending, open;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < count; ++i) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno == EINPROGRESS)
      pending.push_back(s);
    else
      close(s);
  }
  const Clock::time_point start = Clock::now();
  while (!pending.empty() && msSince(start) < 2000) {
    std::vector<pollfd> fds;
    for (int s : pending) fds.push_back({s, POLLOUT, 0});
    if (poll(fds.data(), fds.size(), 2000 - static_cast<int>(msSince(start))) <= 0) break;
    std::vector<int> still;
    for (const pollfd& p : fds) {
      if (!p.revents) {
        still.push_back(p.fd);
        continue;
      }
      int error = 0;
      socklen_t len = sizeof error;
      getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &len);
      if (error == 0) {
        fcntl(p.fd, F_SETFL, fcntl(p.fd, F_GETFL) & ~O_NONBLOCK);
        open.push_back(p.fd);
      } else {
        close(p.fd);
      }
    }
    pending.swap(still);
  }
  for (int s : pending) close(s);
  return open;
}

int connectTo() {
  std::vector<int> one = connectMany(1);
  return one.empty() ? -1 : one[0];
}

bool sendAll(int s, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = send(s, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}
bool sendAll(int s, const std::string& text) { return sendAll(s, text.data(), text.size()); }

// Reads one answer (headers and a Content-Length body) within timeoutMs; its status, or 0.
// Bytes after it stay in *rest for the next answer on a kept-alive connection.
int readAnswer(int s, int timeoutMs, std::string* rest, size_t* bodyBytes = nullptr) {
  std::string in = *rest;
  const Clock::time_point start = Clock::now();
  size_t headEnd;
  auto more = [&] {
    int left = timeoutMs - static_cast<int>(msSince(start));
    pollfd p{s, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) return false;
    char buf[65536];
    ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in.append(buf, static_cast<size_t>(n));
    return true;
  };
  while ((headEnd = in.find("\r\n\r\n")) == std::string::npos)
    if (!more()) return 0;
  int status = std::atoi(in.c_str() + 9);
  size_t length = 0;
  std::string head = in.substr(0, headEnd);
  for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t at = head.find("\r\ncontent-length:");
  if (at != std::string::npos) length = std::strtoull(head.c_str() + at + 17, nullptr, 10);
  while (in.size() < headEnd + 4 + length)
    if (!more()) return 0;
  *rest = in.substr(headEnd + 4 + length);
  if (bodyBytes) *bodyBytes = length;
  return status;
}

std::string request(const std::string& path, bool keepAlive) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         (keepAlive ? "\r\n\r\n" : "\r\nConnection: close\r\n\r\n");
}

// One normal client's GET on a connection of its own: the time to the whole answer in ms,
// or -1 when none came within 2 s.
double probeOnce() {
  const Clock::time_point t = Clock::now();
  int s = connectTo();
  if (s < 0) return -1;
  std::string rest;
  int status = sendAll(s, request("/api/calls", false)) ? readAnswer(s, 2000, &rest) : 0;
  close(s);
  return status == 200 ? msSince(t) : -1;
}

struct Server {
  long rssKb = 0, peakKb = 0;
  int threads = 0;
};
Server serverFigures() {
  Server f;
  std::string status = procs::readText("/proc/" + std::to_string(server) + "/status");
  auto field = [&](const char* name) {
    size_t at = status.find(name);
    return at == std::string::npos ? 0L : std::atol(status.c_str() + at + std::strlen(name));
  };
  f.rssKb = field("VmRSS:");
  f.peakKb = field("VmHWM:");
  f.threads = static_cast<int>(field("Threads:"));
  return f;
}

struct Probes {
  std::vector<double> ms;
  int failed = 0;
  long maxRssKb = 0;
  int maxThreads = 0;
};

// A normal client every 50 ms for seconds, with the server's figures sampled alongside.
Probes probeFor(double seconds) {
  Probes p;
  const Clock::time_point start = Clock::now();
  while (msSince(start) < seconds * 1000) {
    double ms = probeOnce();
    if (ms < 0)
      ++p.failed;
    else
      p.ms.push_back(ms);
    Server f = serverFigures();
    p.maxRssKb = std::max(p.maxRssKb, f.rssKb);
    p.maxThreads = std::max(p.maxThreads, f.threads);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return p;
}

double pick(std::vector<double> v, double q) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

void printProbes(const char* what, const Probes& p) {
  std::printf("  %-34s answer p50 %7.2f ms  p99 %7.2f ms  max %8.2f ms  unanswered %3d/%zu;"
              "  RSS max %6.1f MB  threads max %3d\n",
              what, pick(p.ms, 0.5), pick(p.ms, 0.99), p.ms.empty() ? -1 : *std::max_element(p.ms.begin(), p.ms.end()),
              p.failed, p.ms.size() + static_cast<size_t>(p.failed), static_cast<double>(p.maxRssKb) / 1024, p.maxThreads);
  std::fflush(stdout);
}

// Wake-ups of all the server's threads over seconds, with nothing asked of it.
void idleFigures(double seconds) {
  procs::Usage before = procs::usageOf(server);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  procs::Usage after = procs::usageOf(server);
  Server f = serverFigures();
  std::printf("  idle: %.1f wake-ups/s, CPU %.3f%%, RSS %.1f MB, threads %d\n",
              static_cast<double>(after.voluntary - before.voluntary) / seconds,
              static_cast<double>(after.cpuNs - before.cpuNs) / 1e7 / seconds, static_cast<double>(f.rssKb) / 1024,
              f.threads);
}

// Connections that send a request's first line and then one header byte every 2 s (slow) or
// nothing at all (idle), held while a normal client probes; then how long the server kept them.
void holdConnections(int count, bool drip, double seconds) {
  std::vector<int> socks = connectMany(count);
  std::vector<Clock::time_point> opened(socks.size(), Clock::now());
  std::vector<double> lived(socks.size(), -1);
  if (drip)
    for (int s : socks) sendAll(s, "GET /api/calls HTTP/1.1\r\n");
  std::atomic<bool> done{false};
  std::thread holder([&] {
    Clock::time_point nextDrip = Clock::now();
    while (!done) {
      std::vector<pollfd> fds;
      for (int s : socks) fds.push_back({s, POLLIN, 0});
      poll(fds.data(), fds.size(), 100);
      for (size_t i = 0; i < fds.size(); ++i) {
        if (lived[i] >= 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        if (recv(socks[i], buf, sizeof buf, MSG_DONTWAIT) <= 0) lived[i] = msSince(opened[i]) / 1000;
      }
      if (drip && Clock::now() >= nextDrip) {
        for (size_t i = 0; i < socks.size(); ++i)
          if (lived[i] < 0 && !sendAll(socks[i], "X")) lived[i] = msSince(opened[i]) / 1000;
        nextDrip += std::chrono::seconds(2);
      }
    }
  });
  char what[64];
  std::snprintf(what, sizeof what, "%zu of %d %s connections open:", socks.size(), count, drip ? "slow" : "idle");
  printProbes(what, probeFor(seconds));
  done = true;
  holder.join();
  std::vector<double> closed;
  for (size_t i = 0; i < socks.size(); ++i)
    if (lived[i] >= 0) closed.push_back(lived[i]);
  std::printf("    the server closed %zu of them, after %.1f s (median), %.1f s at most;"
              " %zu still open after %.0f s\n",
              closed.size(), pick(closed, 0.5), closed.empty() ? 0 : *std::max_element(closed.begin(), closed.end()),
              socks.size() - closed.size(), seconds);
  for (int s : socks) close(s);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// Sends bytes made by next() as fast as the server takes them, until it answers, closes or
// the total is sent; the answer's status (0: none) and how much it took.
struct Pushed {
  int status = 0;
  size_t sent = 0;
};
Pushed push(const std::string& head, const std::string& piece, size_t total, const std::string& end) {
  Pushed r;
  int s = connectTo();
  if (s < 0) return r;
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sendAll(s, head);
  std::string in;
  for (;;) {
    pollfd p{s, POLLIN | POLLOUT, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[4096];
      ssize_t n = recv(s, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
      if (in.find("\r\n") != std::string::npos) break;
      continue;
    }
    if (r.sent >= total) {
      if (!end.empty()) sendAll(s, end);
      std::string rest;
      r.status = readAnswer(s, 10000, &rest);
      close(s);
      return r;
    }
    ssize_t w = send(s, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w <= 0) break;
    r.sent += static_cast<size_t>(w);
  }
  if (in.size() > 12) r.status = std::atoi(in.c_str() + 9);
  close(s);
  return r;
}

void hugeRequests(double seconds) {
  Probes during;
  std::atomic<bool> done{false};
  std::thread prober([&] {
    while (!done) {
      Probes p = probeFor(0.2);
      during.ms.insert(during.ms.end(), p.ms.begin(), p.ms.end());
      during.failed += p.failed;
      during.maxRssKb = std::max(during.maxRssKb, p.maxRssKb);
      during.maxThreads = std::max(during.maxThreads, p.maxThreads);
    }
  });
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // 8 header blocks of 6.6 MB at once, in lines of 100 bytes.
  std::vector<Pushed> headers(8);
  std::vector<std::thread> senders;
  std::string line = "X-Pad: " + std::string(91, 'a') + "\r\n";
  for (auto& h : headers)
    senders.emplace_back([&] { h = push("GET /api/calls HTTP/1.1\r\n" + host, line, 6600000, "\r\n"); });
  for (auto& t : senders) t.join();
  // A 64 MB chunked PUT of the black list.
  std::string chunk(65536, '1');
  std::string piece = "10000\r\n" + chunk + "\r\n";
  Pushed chunked = push("PUT /api/lists/black HTTP/1.1\r\n" + host +
                            "Content-Type: text/plain\r\nTransfer-Encoding: chunked\r\nOrigin: http://127.0.0.1:" +
                            std::to_string(port) + "\r\n\r\n",
                        piece, 64u << 20, "0\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, seconds - 10)));
  done = true;
  prober.join();
  printProbes("8 x 6.6 MB headers, 64 MB chunked:", during);
  std::printf("    header blocks answered");
  for (auto& h : headers) std::printf(" %d (%.1f MB taken)", h.status, static_cast<double>(h.sent) / 1e6);
  std::printf("\n    chunked PUT answered %d after %.1f MB; the server's RSS now %.1f MB, at its highest %.1f MB\n",
              chunked.status, static_cast<double>(chunked.sent) / 1e6, static_cast<double>(serverFigures().rssKb) / 1024,
              static_cast<double>(serverFigures().peakKb) / 1024);
}

// requests GETs in all over kept-alive connections (a new one when the server closes one).
void keepAlive(int requests) {
  std::vector<double> ms;
  int connections = 0, failed = 0;
  const Clock::time_point start = Clock::now();
  int s = -1;
  std::string rest;
  for (int i = 0; i < requests; ++i) {
    if (s < 0) {
      s = connectTo();
      rest.clear();
      ++connections;
    }
    const Clock::time_point t = Clock::now();
    int status = sendAll(s, request("/api/calls?limit=1", true)) ? readAnswer(s, 2000, &rest) : 0;
    if (status == 200) {
      ms.push_back(msSince(t));
    } else if (status == 0 && s >= 0) {
      close(s);  // closed by the server at its limit: the next request on a new one
      s = -1;
      ++failed;
      continue;
    }
  }
  if (s >= 0) close(s);
  double total = msSince(start);
  Server f = serverFigures();
  std::printf("  %d keep-alive requests: %.0f ms in all, each p50 %.3f ms p99 %.3f ms max %.2f ms,"
              " %d connections, %d lost; RSS %.1f MB, threads %d\n",
              requests, total, pick(ms, 0.5), pick(ms, 0.99), ms.empty() ? -1 : *std::max_element(ms.begin(), ms.end()),
              connections, failed, static_cast<double>(f.rssKb) / 1024, f.threads);
}

// One client fetching a message whole for the first time, then 8 clients, each 25 times;
// p50 and p99 of the whole answer.
void wavFigures(const char* what, const std::string& path) {
  const Clock::time_point first = Clock::now();
  int s = connectTo();
  std::string rest;
  int status = sendAll(s, request(path, false)) ? readAnswer(s, 5000, &rest) : 0;
  close(s);
  std::printf("  %-28s the first time %6.2f ms (%d)\n", what, msSince(first), status);
  std::vector<double> ms;
  std::mutex lock;
  std::vector<std::thread> clients;
  size_t bytes = 0;
  for (int c = 0; c < 8; ++c)
    clients.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        const Clock::time_point t = Clock::now();
        int s = connectTo();
        std::string rest;
        size_t got = 0;
        int status = sendAll(s, request(path, false)) ? readAnswer(s, 5000, &rest, &got) : 0;
        close(s);
        std::lock_guard<std::mutex> g(lock);
        if (status == 200) ms.push_back(msSince(t)), bytes = got;
      }
    });
  for (auto& t : clients) t.join();
  std::printf("  %-28s then %zu kB: p50 %6.2f ms  p99 %6.2f ms  (%zu of 200 answered)\n", what, bytes / 1024, pick(ms, 0.5),
              pick(ms, 0.99), ms.size());
}

std::string makeFolder() {
  char tmpl[] = "/tmp/kestrun-webload-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::filesystem::create_directories(dir + "/messages");
  // A minute of speech-like sound, as GSM frames and as a 16-bit WAV file.
  gsm codec = gsm_create();
  std::string frames, pcm;
  for (int f = 0; f < 3000; ++f) {
    gsm_signal block[160];
    for (int i = 0; i < 160; ++i) {
      double t = (f * 160 + i) / 8000.0;
      block[i] = static_cast<gsm_signal>(4000 * std::sin(2 * M_PI * 220 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)));
      pcm.push_back(static_cast<char>(block[i] & 0xFF));
      pcm.push_back(static_cast<char>((block[i] >> 8) & 0xFF));
    }
    gsm_byte data[33];
    gsm_encode(codec, block, data);
    frames.append(reinterpret_cast<char*>(data), 33);
  }
  gsm_destroy(codec);
  simrun::writeFile(dir + "/messages/07311425.GSM", frames);
  uint8_t header[kWavHeaderBytes];
  buildWavHeader(header, 2, static_cast<uint32_t>(pcm.size()), static_cast<uint32_t>(pcm.size() + 36));
  simrun::writeFile(dir + "/messages/07311426.WAV", std::string(reinterpret_cast<char*>(header), sizeof header) + pcm);
  simrun::writeFile(dir + "/black.lst", "; black list\r\n");
  simrun::writeFile(dir + "/phones.lst", "; phone list\r\n");
  Journal j;
  journalOpen(&j, (dir + "/journal.db").c_str());
  for (int i = 0; i < 1000; ++i) {
    int64_t id = 0;
    DateTime t{2027, 7, 1 + i / 40, 8 + i % 12, i % 60, 0, 1};
    journalCall(&j, {t, "/dev/ttyS0", "123-45-" + std::to_string(10 + i % 90), '1', "", false, 3, CallEnd::Done}, &id);
  }
  journalClose(&j);
  return dir;
}

pid_t startServer(const std::string& exe, const std::string& dir) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    port = procs::freeLoopbackPort();
    simrun::writeFile(dir + "/KESTRUN.CFG", "Journal journal.db\r\nVoiceInbound messages\r\nPhoneListFile phones.lst\r\n"
                                            "BlackListFile black.lst\r\nWebListen 127.0.0.1:" +
                                                std::to_string(port) + "\r\n");
    std::remove((dir + "/web-out.txt").c_str());
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      if (!freopen("web-out.txt", "w", stdout) || !freopen("/dev/null", "r", stdin)) _exit(127);
      execl(exe.c_str(), exe.c_str(), "-c", "KESTRUN.CFG", static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 250; ++i) {
      if (simrun::readFile(dir + "/web-out.txt").find("the page is at") != std::string::npos) return pid;
      if (waitpid(pid, nullptr, WNOHANG) == pid) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string exe = argc > 1 ? argv[1] : std::string(KESTRUN_BINARY_DIR) + "/kestrun-web";
  double seconds = argc > 2 ? std::atof(argv[2]) : 12;
  signal(SIGPIPE, SIG_IGN);
  std::string dir = makeFolder();
  server = startServer(exe, dir);
  if (server < 0) {
    std::fprintf(stderr, "bench_webload: %s did not start\n", exe.c_str());
    return 1;
  }
  std::printf("kestrun-web under load (%s, port %d)\n", exe.c_str(), port);
  idleFigures(3);
  printProbes("nothing else:", probeFor(2));
  holdConnections(200, true, seconds);
  holdConnections(200, false, seconds);
  hugeRequests(seconds);
  keepAlive(10000);
  wavFigures("60 s GSM message as WAV", "/messages/07311425.GSM.wav");
  wavFigures("60 s WAV message", "/messages/07311426.WAV.wav");
  idleFigures(3);
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  std::filesystem::remove_all(dir);
  return 0;
}
