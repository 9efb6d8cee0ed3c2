// kestrun-web as a user runs it: the program on a port of loopback with a configuration,
// spoken to over real sockets (malformed, oversized and slow requests, ranges, kept-alive
// connections), stopped by SIGTERM, and refusing to start on settings it cannot serve safely.
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "support/processes.h"
#include "web/server.h"
#include "web_process.h"

using namespace kestrun;

namespace {

using webtest::snapshot;

using webtest::ServerTest;
using webtest::startWeb;
using webtest::waitExit;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

struct Answer {
  int status = 0;  // 0: no answer
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// A client connection of loopback.
struct Client {
  int fd = -1;
  explicit Client(int port) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~Client() {
    if (fd >= 0) close(fd);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool send(const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
      ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }
  // Whether the server has closed the connection within ms (what it sent meanwhile is dropped).
  bool closedWithin(int ms) {
    const Clock::time_point start = Clock::now();
    for (int left = ms; left >= 0; left = ms - static_cast<int>(msSince(start))) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) return false;
      char buf[4096];
      if (recv(fd, buf, sizeof buf, 0) <= 0) return true;
    }
    return false;
  }
  // One answer with its Content-Length body; a HEAD's answer has none.
  Answer read(bool head = false, int timeoutMs = 10000) {
    Answer a;
    const Clock::time_point start = Clock::now();
    auto more = [&] {
      pollfd p{fd, POLLIN, 0};
      int left = timeoutMs - static_cast<int>(msSince(start));
      if (left <= 0 || poll(&p, 1, left) <= 0) return false;
      char buf[65536];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      pending.append(buf, static_cast<size_t>(n));
      return true;
    };
    size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos)
      if (!more()) return a;
    std::istringstream lines(pending.substr(0, end));
    std::string line;
    std::getline(lines, line);
    if (line.rfind("HTTP/1.", 0) != 0) return a;
    int status = std::atoi(line.c_str() + 9);
    while (std::getline(lines, line)) {
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      if (!value.empty() && value.back() == '\r') value.pop_back();
      a.headers[name] = value;
    }
    size_t length = head ? 0 : std::strtoull(a.headers["content-length"].c_str(), nullptr, 10);
    while (pending.size() < end + 4 + length)
      if (!more()) return a;
    a.body = pending.substr(end + 4, length);
    pending.erase(0, end + 4 + length);
    a.status = status;
    return a;
  }
  std::string pending;  // bytes read past the last answer
};

struct WebServerTest : ServerTest {
  std::string host() { return "127.0.0.1:" + std::to_string(port); }
  std::string request(const std::string& method, const std::string& path,
                      const std::vector<std::pair<std::string, std::string>>& headers = {}, const std::string& body = "") {
    std::string r = method + " " + path + " HTTP/1.1\r\nHost: " + host() + "\r\n";
    for (const auto& [k, v] : headers) r += k + ": " + v + "\r\n";
    if (!body.empty() || method == "PUT" || method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
  }
  Answer ask(const std::string& method, const std::string& path,
             const std::vector<std::pair<std::string, std::string>>& headers = {}, const std::string& body = "") {
    Client c(port);
    if (!c.send(request(method, path, headers, body))) return {};
    return c.read(method == "HEAD");
  }
  std::string csrfToken() {
    std::string page = ask("GET", "/").body;
    const std::string marker = "<meta name=\"csrf-token\" content=\"";
    size_t at = page.find(marker);
    if (at == std::string::npos) return "";
    at += marker.size();
    return page.substr(at, page.find('"', at) - at);
  }
  std::string origin() { return "http://" + host(); }
  // The server's figures from /proc: resident memory now and at its highest (kB), threads.
  long status(const char* field) {
    std::string s = procs::readText("/proc/" + std::to_string(pid) + "/status");
    size_t at = s.find(field);
    return at == std::string::npos ? -1 : std::atol(s.c_str() + at + std::strlen(field));
  }
  void stop() {
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid, 10), 0);
    pid = -1;
  }
};

TEST_F(WebServerTest, ServesThePageAndStopsOnSigterm) {
  ASSERT_TRUE(start()) << simrun::readFile(dir + "/web-err.txt");
  Answer calls = ask("GET", "/api/calls");
  EXPECT_EQ(calls.status, 200);
  EXPECT_NE(calls.body.find("Иванов"), std::string::npos);
  Answer page = ask("HEAD", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.headers["content-type"].find("text/html"), std::string::npos);
  // An encoded parameter reaches the page as it was meant.
  EXPECT_EQ(ask("GET", "/api/calls?number=12%33").status, 200);
  EXPECT_EQ(ask("GET", "/api/calls?limit=abc").status, 400);
  stop();
}

// Ranges as a browser asks for them when it seeks, and the edges of RFC 9110: of a message
// short enough to be kept once made and of one so long that it is made for each request.
TEST_F(WebServerTest, ServesRangesOfAMessageAsHttpSays) {
  // About five minutes: the recorded message over and over.
  const std::string recorded = simrun::readFile(dir + "/messages/" + message);
  std::string frames;
  while (frames.size() < 15000u * 33) frames += recorded.substr(0, recorded.size() / 33 * 33);
  simrun::writeFile(dir + "/messages/07311530.GSM", frames);
  ASSERT_TRUE(start()) << simrun::readFile(dir + "/web-err.txt");
  for (const std::string& name : {message, std::string("07311530.GSM")}) {
    SCOPED_TRACE(name);
    const std::string path = "/messages/" + name + ".wav";
    Answer whole = ask("GET", path);
    ASSERT_EQ(whole.status, 200);
    EXPECT_EQ(whole.headers["accept-ranges"], "bytes");
    const size_t size = whole.body.size();
    ASSERT_GT(size, 2000u);
    ASSERT_EQ(whole.headers["content-length"], std::to_string(size));
    EXPECT_TRUE(ask("GET", path).body == whole.body);
    const std::string total = std::to_string(size);
    struct Case {
      std::string range;
      int status;
      size_t first, last;  // 206: the bytes of the whole that come
    } cases[] = {
        {"bytes=44-1043", 206, 44, 1043},
        {"bytes=0-0", 206, 0, 0},
        {"bytes=1000-", 206, 1000, size - 1},
        {"bytes=0-99999999", 206, 0, size - 1},          // clamped to the file
        {"bytes=-100", 206, size - 100, size - 1},       // the last 100 bytes
        {"bytes=-99999999", 206, 0, size - 1},           // a suffix longer than the whole
        {"bytes=" + std::to_string(size - 1) + "-", 206, size - 1, size - 1},
        {"BYTES=10-19", 206, 10, 19},
        {"bytes=100000000-", 416, 0, 0},                 // past the end
        {"bytes=" + total + "-" + total, 416, 0, 0},
        {"bytes=-0", 416, 0, 0},
        {"bytes=99999999999999999999999-", 416, 0, 0},
        {"bytes = 10-19", 200, 0, size - 1},             // not a range: the whole
        {"bytes=10-5", 200, 0, size - 1},
        {"bytes=abc", 200, 0, size - 1},
        {"items=0-10", 200, 0, size - 1},
        {"bytes=0-10,20-30", 200, 0, size - 1},          // several ranges: the whole
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.range);
      Answer a = ask("GET", path, {{"Range", c.range}});
      EXPECT_EQ(a.status, c.status);
      if (c.status == 416) {
        EXPECT_EQ(a.headers["content-range"], "bytes */" + total);
        continue;
      }
      EXPECT_TRUE(a.body == whole.body.substr(c.first, c.last - c.first + 1)) << a.body.size() << " bytes came";
      EXPECT_EQ(a.headers["content-length"], std::to_string(c.last - c.first + 1));
      if (c.status == 206) {
        EXPECT_EQ(a.headers["content-range"],
                  "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" + total);
      }
    }
    // With If-Range (the stream has no validator) and on HEAD the range is not served.
    EXPECT_EQ(ask("GET", path, {{"Range", "bytes=0-9"}, {"If-Range", "\"x\""}}).status, 200);
    Answer head = ask("HEAD", path, {{"Range", "bytes=0-9"}});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers["content-length"], total);
  }
  // A message that changed since it was made into WAV is made anew.
  const std::string before = ask("GET", "/messages/" + message + ".wav").body;
  simrun::writeFile(dir + "/messages/" + message, frames.substr(0, 33 * 100));
  Answer changed = ask("GET", "/messages/" + message + ".wav");
  EXPECT_EQ(changed.body.size(), kWavHeaderBytes + 100u * 320 + (before.size() - kWavHeaderBytes - (recorded.size() / 33) * 320));
  EXPECT_TRUE(changed.body.substr(44, 320 * 100) ==
              ask("GET", "/messages/07311530.GSM.wav", {{"Range", "bytes=44-32043"}}).body);
  stop();
}

TEST(ByteRange, ReadsWhatRfc9110Allows) {
  struct Case {
    const char* header;
    uint64_t length;
    RangeAnswer answer;
    uint64_t first, last;
  } cases[] = {
      {"bytes=0-499", 1000, RangeAnswer::Part, 0, 499},
      {"bytes=500-999", 1000, RangeAnswer::Part, 500, 999},
      {"bytes=500-", 1000, RangeAnswer::Part, 500, 999},
      {"bytes=-500", 1000, RangeAnswer::Part, 500, 999},
      {"bytes=0-18446744073709551615", 1000, RangeAnswer::Part, 0, 999},
      {"bytes=-18446744073709551616", 1000, RangeAnswer::Part, 0, 999},
      {" bytes=1-2 ", 1000, RangeAnswer::Part, 1, 2},
      {"bytes=1000-", 1000, RangeAnswer::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, RangeAnswer::Unsatisfiable, 0, 0},
      {"bytes=-1", 0, RangeAnswer::Unsatisfiable, 0, 0},
      {"bytes=-0", 1000, RangeAnswer::Unsatisfiable, 0, 0},
      {"bytes=", 1000, RangeAnswer::Whole, 0, 0},
      {"bytes=-", 1000, RangeAnswer::Whole, 0, 0},
      {"bytes=1-2-3", 1000, RangeAnswer::Whole, 0, 0},
      {"bytes=+1-2", 1000, RangeAnswer::Whole, 0, 0},
      {"bytes=1-2,", 1000, RangeAnswer::Whole, 0, 0},
      {"bytes 1-2", 1000, RangeAnswer::Whole, 0, 0},
      {"", 1000, RangeAnswer::Whole, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    ByteRange r = byteRangeOf(c.header, c.length);
    EXPECT_EQ(r.answer, c.answer);
    if (c.answer == RangeAnswer::Part) {
      EXPECT_EQ(r.first, c.first);
      EXPECT_EQ(r.last, c.last);
    }
  }
}

TEST_F(WebServerTest, MalformedAndOversizedRequestsChangeNothing) {
  ASSERT_TRUE(start()) << simrun::readFile(dir + "/web-err.txt");
  auto before = snapshot(dir + "/messages");
  std::string lists = simrun::readFile(dir + "/black.lst") + simrun::readFile(dir + "/phones.lst");
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n";
  std::string manyLines;
  for (int i = 0; i < 100; ++i) manyLines += "X-Line-" + std::to_string(i) + ": " + std::string(80, 'a') + "\r\n";
  struct Case {
    const char* what;
    std::string request;
    const char* status;  // the status line starts with it
  } cases[] = {
      {"not HTTP", "HELLO THERE\r\n\r\n", "HTTP/1.1 400"},
      {"no version", "GET /api/calls\r\n\r\n", "HTTP/1.1 400"},
      {"a header line of 10 kB", "GET /api/calls HTTP/1.1\r\n" + host + "X-Long: " + std::string(10000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431"},
      {"9 kB of header in short lines", "GET /api/calls HTTP/1.1\r\n" + host + manyLines + "\r\n", "HTTP/1.1 431"},
      {"a body over 64 kB", "PUT /api/lists/black HTTP/1.1\r\n" + host + "Content-Type: text/plain\r\nContent-Length: 100000\r\n\r\n" +
                                std::string(100000, '1'),
       "HTTP/1.1 413"},
      {"a chunked body over 64 kB", "PUT /api/lists/black HTTP/1.1\r\n" + host +
                                        "Content-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                        "10000\r\n" + std::string(65536, '1') + "\r\n1\r\n1\r\n0\r\n\r\n",
       "HTTP/1.1 413"},
      {"an encoded way out of the folder", "GET /messages/..%2f..%2fKESTRUN.CFG.wav HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404"},
      {"a doubly encoded one", "DELETE /api/messages/%252e%252e%252fKESTRUN.CFG HTTP/1.1\r\n" + host +
                                   "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n\r\n",
       "HTTP/1.1 403"},
      {"an absolute path", "GET /messages//etc/passwd.wav HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404"},
      {"another Host (DNS rebinding)", "GET /api/calls HTTP/1.1\r\nConnection: close\r\nHost: evil.example:" + std::to_string(port) + "\r\n\r\n",
       "HTTP/1.1 403"},
  };
  for (const Case& c : cases) {
    std::string answer = raw(c.request);
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.what << ":\n" << answer.substr(0, 200);
    EXPECT_EQ(answer.find("secret configuration"), std::string::npos) << c.what;
  }
  // A body announced over the limit is refused before a byte of it is sent.
  Client announced(port);
  announced.send("PUT /api/lists/black HTTP/1.1\r\nHost: " + this->host() +
                 "\r\nContent-Type: text/plain\r\nContent-Length: 100000000\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(announced.read().status, 413);
  EXPECT_EQ(snapshot(dir + "/messages"), before);
  EXPECT_EQ(simrun::readFile(dir + "/black.lst") + simrun::readFile(dir + "/phones.lst"), lists);
  // Still serving after all of it, and after many connections opened and dropped.
  for (int i = 0; i < 200; ++i) Client dropped(port);
  EXPECT_EQ(ask("GET", "/api/messages").status, 200);
}

// Huge header blocks and a huge chunked body in parallel take no more memory than a
// connection's buffers: each is refused as soon as it passes its limit.
TEST_F(WebServerTest, HugeHeadersAndBodiesAreRefusedWithoutBeingKept) {
  ASSERT_TRUE(start()) << simrun::readFile(dir + "/web-err.txt");
  const std::string black = simrun::readFile(dir + "/black.lst");
  const long rssBefore = status("VmRSS:");
  const std::string token = csrfToken();
  std::vector<std::thread> senders;
  std::vector<int> statuses(9, -1);
  // The client keeps sending until the server answers or stops taking bytes.
  auto push = [&](int i, const std::string& head, const std::string& piece, size_t total, const std::string& end) {
    Client c(port);
    c.send(head);
    for (size_t sent = 0; sent < total; sent += piece.size()) {
      pollfd p{c.fd, POLLIN, 0};
      if (poll(&p, 1, 0) > 0 || !c.send(piece)) break;
    }
    c.send(end);
    statuses[i] = c.read().status;
  };
  const std::string line = "X-Pad: " + std::string(91, 'a') + "\r\n";  // 100 bytes
  for (int i = 0; i < 8; ++i)
    senders.emplace_back(push, i, "GET /api/calls HTTP/1.1\r\nHost: " + host() + "\r\n", line, 6600000, "\r\n");
  senders.emplace_back(push, 8,
                       "PUT /api/lists/black HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " + origin() +
                           "\r\nX-CSRF-Token: " + token + "\r\nIf-Match: \"absent\"\r\nContent-Type: text/plain\r\n"
                           "Transfer-Encoding: chunked\r\n\r\n",
                       "10000\r\n" + std::string(65536, '1') + "\r\n", size_t{64} << 20, "0\r\n\r\n");
  for (auto& t : senders) t.join();
  // Refused once past the limit (the answer may be lost with the close, as the client sends on).
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(statuses[i] == 431 || statuses[i] == 0) << i << ": " << statuses[i];
  EXPECT_EQ(statuses[8], 413);
  EXPECT_EQ(simrun::readFile(dir + "/black.lst"), black);
  const long peak = status("VmHWM:");
  EXPECT_LT(peak - rssBefore, 32 * 1024) << "kB: before " << rssBefore << ", at the highest " << peak;
  EXPECT_EQ(ask("GET", "/api/calls").status, 200);
}

// 200 connections that send a header byte every 2 s or nothing at all hold neither a thread
// nor the page: a normal client is answered at once, and each of them is dropped after the
// time limit.
TEST_F(WebServerTest, SlowAndIdleClientsHoldNothingAndAreDroppedAfterTheLimit) {
  ASSERT_TRUE(start()) << simrun::readFile(dir + "/web-err.txt");
  const long threadsBefore = status("Threads:");
  const long rssBefore = status("VmRSS:");
  std::vector<std::unique_ptr<Client>> slow, idle;
  for (int i = 0; i < 100; ++i) {
    slow.push_back(std::make_unique<Client>(port));
    idle.push_back(std::make_unique<Client>(port));
    ASSERT_GE(slow.back()->fd, 0);
    ASSERT_GE(idle.back()->fd, 0);
    slow.back()->send("GET /api/calls HTTP/1.1\r\nHost: " + host() + "\r\nX-Slow: ");
  }
  const Clock::time_point opened = Clock::now();
  std::vector<double> answerMs;
  for (int round = 0; msSince(opened) < 3800; ++round) {
    if (round % 20 == 0)
      for (auto& c : slow) c->send("a");
    const Clock::time_point t = Clock::now();
    EXPECT_EQ(ask("GET", "/api/calls").status, 200);
    answerMs.push_back(msSince(t));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::sort(answerMs.begin(), answerMs.end());
  EXPECT_LT(answerMs[answerMs.size() / 2], 100) << "ms, the median answer";
  EXPECT_LE(status("Threads:"), threadsBefore);
  EXPECT_LT(status("VmRSS:") - rssBefore, 16 * 1024) << "kB more";
  // Dropped at the limit, 5 s after they opened: not before, and not much after.
  int early = 0, closed = 0;
  for (auto* group : {&slow, &idle})
    for (auto& c : *group) early += c->closedWithin(0);
  ASSERT_LT(msSince(opened), 4800) << "too late to tell";
  for (auto* group : {&slow, &idle})
    for (auto& c : *group) closed += c->closedWithin(std::max(0, 8000 - static_cast<int>(msSince(opened))));
  EXPECT_EQ(early, 0);
  EXPECT_EQ(closed, 200);
  // A request whose first line came late is given the time limit for the rest, and no more.
  Client late(port);
  late.send("GET /api/calls HTTP/1.1\r\n");
  EXPECT_FALSE(late.closedWithin(4000));
  EXPECT_TRUE(late.closedWithin(3000));
}

// Reused connections answer at once: no wait for the client's delayed acknowledgement.
TEST_F(WebServerTest, KeptAliveRequestsAreNotHeldBack) {
  ASSERT_TRUE(start()) << simrun::readFile(dir + "/web-err.txt");
  Client c(port);
  std::vector<double> ms;
  for (int i = 0; i < 21; ++i) {
    const Clock::time_point t = Clock::now();
    ASSERT_TRUE(c.send(request("GET", "/api/messages")));
    ASSERT_EQ(c.read().status, 200) << "request " << i << " on the same connection";
    ms.push_back(msSince(t));
  }
  std::sort(ms.begin(), ms.end());
  // Held back they take 40 ms each; answered at once, well under a millisecond.
  EXPECT_LT(ms[ms.size() / 2], 20) << "ms, the median";
}

// A waiting server has nothing to do: none of its threads wakes up.
TEST_F(WebServerTest, SleepsWhenIdle) {
  ASSERT_TRUE(start()) << simrun::readFile(dir + "/web-err.txt");
  EXPECT_EQ(ask("GET", "/api/calls").status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  long before = procs::usageOf(pid).voluntary;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // 20 a polling thread would take; none is the rule, one or two stray ones allowed.
  EXPECT_LE(procs::usageOf(pid).voluntary - before, 2);
}

TEST(LogSafe, EscapesWhatATerminalWouldObey) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/api/lists/black", "/api/lists/black"},
      {"/a b", "/a b"},
      {"\x1b[31mred", "\\x1B[31mred"},
      {"a\r\nforged 12:00:00 line", "a\\x0D\\x0Aforged 12:00:00 line"},
      {"back\\slash", "back\\x5Cslash"},
      {"del\x7f", "del\\x7F"},
      {"Иванов", "Иванов"},
      {"\xc2\x9b" "2J", "\\xC2\\x9B2J"},  // C1 CSI in UTF-8
      {"\xff\xfe", "\\xFF\\xFE"},
      {"\xd0", "\\xD0"},                  // cut short
      {"\xc0\xaf", "\\xC0\\xAF"},         // overlong
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},  // a surrogate
      {std::string("nul\0x", 5), "nul\\x00x"},
  };
  for (const Case& c : cases) EXPECT_EQ(logSafe(c.in), c.out) << c.in;
}

// A change is logged with its request line escaped, from anyone: logged in or not.
TEST_F(WebServerTest, LogsRequestLinesEscaped) {
  ASSERT_TRUE(start()) << simrun::readFile(dir + "/web-err.txt");
  EXPECT_EQ(ask("DELETE", "/api/messages/%1b%5b2J%1b%5d0;owned%07x%0d%0aforged").status, 403);
  EXPECT_EQ(ask("PUT", "/%1b[31m").status / 100, 4);
  stop();
  std::string out = simrun::readFile(dir + "/web-out.txt");
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
  EXPECT_NE(out.find("DELETE /api/messages/\\x1B[2J\\x1B]0;owned\\x07x\\x0D\\x0Aforged 403"), std::string::npos) << out;
  EXPECT_NE(out.find("PUT /\\x1B[31m 4"), std::string::npos) << out;
}

TEST_F(WebServerTest, RefusesToStartOnWhatItCannotServeSafely) {
  struct Case {
    const char* what;
    std::string extra;
    int exitCode;
    const char* inError;
  } cases[] = {
      {"every address, no password", "WebListen 0.0.0.0:8077\n", 5, "set WebPassword"},
      {"a password in the clear", "WebListen 0.0.0.0:8077\nWebPassword hunter2\n", 5, "--hash-password"},
      {"no port", "WebListen 127.0.0.1\n", 5, "ADDRESS:PORT"},
      {"a bad line", "WebListen\n", 2, "Ошибка в строке 5"},
  };
  for (const Case& c : cases) {
    writeConfig(c.extra);
    pid_t p = startWeb(dir);
    EXPECT_EQ(waitExit(p, 20), c.exitCode) << c.what;
    EXPECT_NE(simrun::readFile(dir + "/web-err.txt").find(c.inError), std::string::npos)
        << c.what << ": " << simrun::readFile(dir + "/web-err.txt");
  }
  std::filesystem::remove(dir + "/KESTRUN.CFG");
  EXPECT_EQ(waitExit(startWeb(dir), 20), 1);

  // The address already taken, and one that is not this machine's.
  ASSERT_TRUE(start());
  pid_t second = startWeb(dir);
  EXPECT_EQ(waitExit(second, 20), 6);
  EXPECT_NE(simrun::readFile(dir + "/web-err.txt").find("cannot listen"), std::string::npos);
  kill(pid, SIGTERM);
  EXPECT_EQ(waitExit(pid, 10), 0);
  pid = -1;
  writeConfig("WebListen 192.0.2.1:" + std::to_string(port) + "\nWebPassword " + hashPassword("x") + "\n");
  EXPECT_EQ(waitExit(startWeb(dir), 20), 6);
  EXPECT_NE(simrun::readFile(dir + "/web-err.txt").find("cannot listen on 192.0.2.1:"), std::string::npos)
      << simrun::readFile(dir + "/web-err.txt");
}

// The configuration's Charset decides how a list that does not exist yet is written.
TEST_F(WebServerTest, ANewListTakesTheConfigurationsCharset) {
  for (auto [charset, written] : {std::pair<std::string, std::string>{"", CP866("555-12-34/2 Сидоров") + std::string("\r\n")},
                                  {"Charset UTF-8\n", "555-12-34/2 Сидоров\n"}}) {
    SCOPED_TRACE(charset);
    std::filesystem::remove(dir + "/phones.lst");
    ASSERT_TRUE(start(charset)) << simrun::readFile(dir + "/web-err.txt");
    std::string token = csrfToken();
    Answer put = ask("PUT", "/api/lists/phone",
                     {{"If-Match", "\"absent\""}, {"X-CSRF-Token", token}, {"Origin", origin()},
                      {"Content-Type", "text/plain; charset=utf-8"}},
                     "555-12-34/2 Сидоров\n");
    EXPECT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(simrun::readFile(dir + "/phones.lst"), written);
    // The change is logged: who, what, how it ended.
    EXPECT_NE(simrun::readFile(dir + "/web-out.txt").find(" 127.0.0.1 PUT /api/lists/phone 200\n"), std::string::npos);
    stop();
  }
}

TEST(HashPassword, MakesAValueTheProgramAccepts) {
  std::string out = procs::shellOutput("printf 'correct horse\\n' | '" + simrun::binaryDir() + "/kestrun-web' --hash-password");
  ASSERT_EQ(out.rfind("WebPassword pbkdf2-sha256$", 0), 0u) << out;
  // "WebPassword " is 12 characters long; the hash is what follows, up to the line end.
  std::string hash = out.substr(12, out.find('\n') - 12);
  EXPECT_TRUE(checkPassword("correct horse", hash));
  // A trailing blank counts as part of a password, so only the line end from printf may have been
  // cut from the input.
  EXPECT_FALSE(checkPassword("correct horse ", hash));
  EXPECT_EQ(out.find("correct horse"), std::string::npos);  // the password itself is nowhere
}

}  // namespace
