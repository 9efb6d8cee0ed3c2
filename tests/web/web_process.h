// kestrun-web started as a program on a free port of loopback in a WebFixture's folder,
// for the tests that speak to it over sockets or through a browser.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "support/processes.h"
#include "web_fixture.h"

using namespace kestrun;

namespace webtest {

// kestrun-web started in dir with -c KESTRUN.CFG; output in dir/web-out.txt, dir/web-err.txt.
inline pid_t startWeb(const std::string& dir) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    freopen("web-out.txt", "w", stdout);
    freopen("web-err.txt", "w", stderr);
    freopen("/dev/null", "r", stdin);
    std::string exe = simrun::binaryDir() + "/kestrun-web";
    execl(exe.c_str(), exe.c_str(), "-c", "KESTRUN.CFG", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Waits for the program to end; its exit code, or -1 after the time limit (then killed).
inline int waitExit(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 50; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

struct ServerTest : webtest::WebFixture {
  int port = 0;
  pid_t pid = -1;

  void writeConfig(const std::string& extra) {
    simrun::writeFile(dir + "/KESTRUN.CFG",
                      simrun::dosText("Journal journal.db\nVoiceInbound messages\nPhoneListFile phones.lst\n"
                                      "BlackListFile black.lst\n" + extra));
  }
  // Starts the program on a free port, with extra lines in its configuration; false when it
  // did not come up.
  bool start(const std::string& extra = "") {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port = procs::freeLoopbackPort();
      std::remove((dir + "/web-out.txt").c_str());
      writeConfig(extra + "WebListen 127.0.0.1:" + std::to_string(port) + "\n");
      pid = startWeb(dir);
      for (int i = 0; i < 500; ++i) {
        if (simrun::readFile(dir + "/web-out.txt").find("the page is at") != std::string::npos) return true;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) break;  // the port was taken after all: again
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      pid = -1;
    }
    return false;
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    webtest::WebFixture::TearDown();
  }
  // The status line and headers of the answer to raw request bytes (a refused request may
  // leave the connection open until the server's time limit).
  std::string raw(const std::string& bytes) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "<no connection>";
    timeval tv{10, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    (void)!write(s, bytes.data(), bytes.size());
    std::string out;
    char buf[4096];
    ssize_t n;
    while (out.find("\r\n\r\n") == std::string::npos && (n = read(s, buf, sizeof buf)) > 0)
      out.append(buf, static_cast<size_t>(n));
    close(s);
    return out;
  }
};

}  // namespace webtest
