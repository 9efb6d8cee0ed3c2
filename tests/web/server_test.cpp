// kestrun-web as a user runs it: the program on a port of loopback with a configuration,
// spoken to over real sockets (malformed requests, oversized bodies, ranges), stopped by
// SIGTERM, and refusing to start on settings it cannot serve safely.
#include <gtest/gtest.h>
#include <httplib.h>

#include "support/processes.h"
#include "web_process.h"

using namespace kestrun;

namespace {

using webtest::snapshot;

using webtest::freePort;
using webtest::ServerTest;
using webtest::startWeb;
using webtest::waitExit;

TEST_F(ServerTest, ServesThePageAndStopsOnSigterm) {
  ASSERT_TRUE(start()) << simrun::readFile(dir + "/web-err.txt");
  httplib::Client client("127.0.0.1", port);
  auto calls = client.Get("/api/calls");
  ASSERT_TRUE(calls);
  EXPECT_EQ(calls->status, 200);
  EXPECT_NE(calls->body.find("Иванов"), std::string::npos);
  auto page = client.Head("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);

  // A range of the message, as a browser asks for it when it seeks.
  auto part = client.Get(("/messages/" + message + ".wav").c_str(), {{"Range", "bytes=44-1043"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body.size(), 1000u);
  auto whole = client.Get(("/messages/" + message + ".wav").c_str());
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body.substr(44, 1000), part->body);

  kill(pid, SIGTERM);
  EXPECT_EQ(waitExit(pid, 10), 0);
  pid = -1;
}

TEST_F(ServerTest, MalformedAndOversizedRequestsChangeNothing) {
  ASSERT_TRUE(start()) << simrun::readFile(dir + "/web-err.txt");
  auto before = snapshot(dir + "/messages");
  std::string lists = simrun::readFile(dir + "/black.lst") + simrun::readFile(dir + "/phones.lst");
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n";
  struct Case {
    const char* what;
    std::string request;
    const char* status;  // the status line starts with it
  } cases[] = {
      {"not HTTP", "HELLO THERE\r\n\r\n", "HTTP/1.1 400"},
      {"no version", "GET /api/calls\r\n\r\n", "HTTP/1.1 400"},
      {"a header line of 10 kB", "GET /api/calls HTTP/1.1\r\n" + host + "X-Long: " + std::string(10000, 'a') + "\r\n\r\n",
       "HTTP/1.1 400"},
      {"a body over 64 kB", "PUT /api/lists/black HTTP/1.1\r\n" + host + "Content-Type: text/plain\r\nContent-Length: 100000\r\n\r\n" +
                                std::string(100000, '1'),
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
  EXPECT_EQ(snapshot(dir + "/messages"), before);
  EXPECT_EQ(simrun::readFile(dir + "/black.lst") + simrun::readFile(dir + "/phones.lst"), lists);
  // Still serving after all of it, and after many connections opened and dropped.
  for (int i = 0; i < 200; ++i) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(s);
  }
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30, 0);
  auto ok = client.Get("/api/messages");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

TEST_F(ServerTest, RefusesToStartOnWhatItCannotServeSafely) {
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

  // The address already taken.
  ASSERT_TRUE(start());
  pid_t second = startWeb(dir);
  EXPECT_EQ(waitExit(second, 20), 6);
  EXPECT_NE(simrun::readFile(dir + "/web-err.txt").find("cannot listen"), std::string::npos);
}

// The configuration's Charset decides how a list that does not exist yet is written.
TEST_F(ServerTest, ANewListTakesTheConfigurationsCharset) {
  for (auto [charset, written] : {std::pair<std::string, std::string>{"", CP866("555-12-34/2 Сидоров") + std::string("\r\n")},
                                  {"Charset UTF-8\n", "555-12-34/2 Сидоров\n"}}) {
    SCOPED_TRACE(charset);
    std::filesystem::remove(dir + "/phones.lst");
    ASSERT_TRUE(start(charset)) << simrun::readFile(dir + "/web-err.txt");
    httplib::Client client("127.0.0.1", port);
    auto page = client.Get("/");
    ASSERT_TRUE(page) << simrun::readFile(dir + "/web-err.txt");
    const std::string marker = "<meta name=\"csrf-token\" content=\"";
    size_t at = page->body.find(marker) + marker.size();
    std::string token = page->body.substr(at, page->body.find('"', at) - at);
    std::string origin = "http://127.0.0.1:" + std::to_string(port);
    auto put = client.Put("/api/lists/phone", {{"If-Match", "\"absent\""}, {"X-CSRF-Token", token}, {"Origin", origin}},
                          "555-12-34/2 Сидоров\n", "text/plain; charset=utf-8");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 200) << put->body;
    EXPECT_EQ(simrun::readFile(dir + "/phones.lst"), written);
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid, 10), 0);
    pid = -1;
  }
}

TEST(HashPassword, MakesAValueTheProgramAccepts) {
  std::string out = procs::shellOutput("printf 'correct horse\\n' | '" + simrun::binaryDir() + "/kestrun-web' --hash-password");
  ASSERT_EQ(out.rfind("WebPassword pbkdf2-sha256$", 0), 0u) << out;
  std::string hash = out.substr(12, out.find('\n') - 12);
  EXPECT_TRUE(checkPassword("correct horse", hash));
  EXPECT_FALSE(checkPassword("correct horse ", hash));
  EXPECT_EQ(out.find("correct horse"), std::string::npos);  // the password itself is nowhere
}

}  // namespace
