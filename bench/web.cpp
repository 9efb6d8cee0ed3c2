// How fast kestrun-web answers its page's requests over a large journal, measured from
// outside as a browser meets it: a journal of 100,000 calls (one in ten with a message, the
// newest of them with their files in the folder), kestrun-web started on a free port of
// loopback, and 8 clients asking at once, each request on a connection of its own.
// Printed per request: typical (median) and 99% answer times and the requests per second of
// all clients together.
// Usage: bench_web [CALLS [CLIENTS [REQUESTS]]]   (default 100000 calls, 8 clients, 400
// requests per client and kind)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "journal/journal.h"
#include "../tests/support/processes.h"

using namespace kestrun;

namespace {

using Clock = std::chrono::steady_clock;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The journal as a long-used line leaves it: calls over many days, a message for every
// tenth, the files of the newest messages in the folder.
bool makeJournal(const std::string& dir, int calls, int files) {
  Journal j;
  std::string path = dir + "/journal.db";
  if (journalOpen(&j, path.c_str()) != JournalResult::Written) return false;
  const std::string name = CP866("Иванов Иван Иванович");
  std::string frames(33 * 250, '\0');  // 5 s of GSM frames
  for (size_t i = 0; i < frames.size(); i += 33) frames[i] = static_cast<char>(0xD0);
  for (int i = 0; i < calls; ++i) {
    int minute = i * 7;  // a call every 7 minutes
    DateTime t{2026, 1 + (minute / 40320) % 12, 1 + (minute / 1440) % 28, (minute / 60) % 24, minute % 60, 0, 0};
    char number[16];
    std::snprintf(number, sizeof number, "%03d-%02d-%02d", i % 997, i % 100, (i * 7) % 100);
    CallEvent e{t, i % 3 ? "/dev/ttyS0" : "/dev/ttyUSB0", number, '1', i % 4 ? std::string_view() : name,
                i % 10 == 3, 3, i % 10 == 3 ? CallEnd::Refused : CallEnd::Done};
    int64_t id = 0;
    if (journalCall(&j, e, &id) != JournalResult::Written) return false;
    if (i % 10 == 0) {
      char file[24];
      std::snprintf(file, sizeof file, "%02d%02d%02d%02d.GSM", t.month, t.day, t.hour, t.minute);
      journalMessage(&j, {t, id, file, 5.0});
      if (i >= calls - files * 10) writeText(dir + "/messages/" + file, frames);
    }
    if (i % 5 == 0) journalDial(&j, {t, "/dev/ttyS0", 1, "1234567", "BUSY", 4});
  }
  journalClose(&j);
  return true;
}

// One GET on a connection of its own; the status, or -1 when there was no answer.
int fetch(int port, const std::string& target) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval tv{10, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\n\r\n";
  if (write(s, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    close(s);
    return -1;
  }
  std::string answer;
  char buf[65536];
  ssize_t n;
  while ((n = read(s, buf, sizeof buf)) > 0) answer.append(buf, static_cast<size_t>(n));
  close(s);
  if (answer.compare(0, 9, "HTTP/1.1 ") != 0) return -1;
  return std::atoi(answer.c_str() + 9);
}

struct Figures {
  double p50Ms, p99Ms, perSecond;
  int failed;
};

Figures measure(int port, const std::string& target, int clients, int requests) {
  std::vector<std::vector<double>> times(static_cast<size_t>(clients));
  std::atomic<int> failed{0};
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      for (int i = 0; i < requests; ++i) {
        auto t0 = Clock::now();
        int status = fetch(port, target);
        times[static_cast<size_t>(c)].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (status != 200) failed.fetch_add(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& v : times) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  auto pick = [&](double q) { return all[static_cast<size_t>(q * static_cast<double>(all.size() - 1))]; };
  return {pick(0.5), pick(0.99), static_cast<double>(all.size()) / seconds, failed.load()};
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::atoi(argv[1]) : 100000;
  int clients = argc > 2 ? std::atoi(argv[2]) : 8;
  int requests = argc > 3 ? std::atoi(argv[3]) : 400;
  const int files = 300;
  std::string dir = "/tmp/kestrun-bench-web-" + std::to_string(getpid());
  std::filesystem::create_directories(dir + "/messages");
  std::printf("bench_web: making a journal of %d calls in %s ...\n", calls, dir.c_str());
  std::fflush(stdout);
  if (!makeJournal(dir, calls, files)) {
    std::fprintf(stderr, "bench_web: the journal cannot be made in %s\n", dir.c_str());
    return 1;
  }
  int port = procs::freeLoopbackPort();
  writeText(dir + "/KESTRUN.CFG", "Journal journal.db\r\nVoiceInbound messages\r\nWebListen 127.0.0.1:" +
                                      std::to_string(port) + "\r\n");
  const char* env = std::getenv("KESTRUN_BINARY_DIR");
  std::string exe = std::string(env ? env : KESTRUN_BINARY_DIR) + "/kestrun-web";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (!freopen("web-out.txt", "w", stdout) || !freopen("web-err.txt", "w", stderr)) _exit(127);
    execl(exe.c_str(), exe.c_str(), "-c", "KESTRUN.CFG", static_cast<char*>(nullptr));
    _exit(127);
  }
  bool up = false;
  for (int i = 0; i < 500 && !up; ++i) {
    up = readText(dir + "/web-out.txt").find("the page is at") != std::string::npos;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!up) {
    std::fprintf(stderr, "bench_web: %s did not start: %s\n", exe.c_str(), readText(dir + "/web-err.txt").c_str());
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return 1;
  }
  const std::string newest = std::to_string(calls - 50);
  const struct {
    const char* what;
    std::string target;
  } kinds[] = {
      {"first page", "/api/calls"},
      {"deep page", "/api/calls?before=100"},
      {"a middle page", "/api/calls?before=" + std::to_string(calls / 2)},
      {"new calls (poll)", "/api/calls?after=" + newest},
      {"number filter", "/api/calls?number=123"},
      {"messages", "/api/messages"},
  };
  std::printf("kestrun-web, %d calls in the journal, %d message files, %d clients on loopback, %d requests"
              " each, a connection per request:\n",
              calls, files, clients, requests);
  for (const auto& k : kinds) {
    fetch(port, k.target);  // warmed up once
    Figures f = measure(port, k.target, clients, requests);
    std::printf("  %-18s %-32s typical %7.2f ms, 99%% %7.2f ms, %6.0f requests/s%s\n", k.what, k.target.c_str(),
                f.p50Ms, f.p99Ms, f.perSecond, f.failed ? " (some failed)" : "");
    if (f.failed) std::printf("    %d answers were not 200\n", f.failed);
    std::fflush(stdout);
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(dir);
  return 0;
}
