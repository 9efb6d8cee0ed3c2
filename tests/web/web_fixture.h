// A folder as Kestrun leaves it for the web page: a message recorded by a simulated run
// (kestrun --sim, the message scenario), the demo's lists, a journal made with the journal
// module whose calls point at the message, and a WebApp over it.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/text.h"
#include "journal/journal.h"
#include "support/run_sim.h"
#include "platform/platform.h"
#include "web/api.h"

using namespace kestrun;

namespace webtest {

// The simulated run is made once per test program and copied for each test.
inline const std::string& recordedRun() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/kestrun-webrun-XXXXXX";
    std::string d = mkdtemp(tmpl);
    std::string source = KESTRUN_SOURCE_DIR;
    for (const char* f : {"KESTRUN.CFG", "phones.lst", "black.lst", "greeting.wav"})
      std::filesystem::copy_file(source + "/demo/" + f, d + "/" + f);
    std::filesystem::create_directories(d + "/messages");  // the run records into it
    std::string cmd = "cd '" + d + "' && '" + simrun::binaryDir() + "/kestrun' --sim '" + source +
                      "/scenarios/message.scn' /c:KESTRUN.CFG > stdout.txt 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return d;
  }();
  return dir;
}

// Every file under dir with its contents: to show that a refused request changed nothing.
inline std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[e.path().string()] = simrun::readFile(e.path().string());
  return files;
}

struct WebFixture : ::testing::Test {
  std::string dir;
  std::string message;  // the recorded message's file name
  WebApp app;
  int64_t callWithMessage = 0, refusedCall = 0;

  void SetUp() override {
    platform = quietBackend();  // the system's files; the clock stands at 2027-01-05 09:03:07
    char tmpl[] = "/tmp/kestrun-web-XXXXXX";
    dir = mkdtemp(tmpl);
    std::filesystem::copy(recordedRun() + "/messages", dir + "/messages");
    for (auto& e : std::filesystem::directory_iterator(dir + "/messages")) message = e.path().filename();
    ASSERT_FALSE(message.empty()) << "the simulated run recorded no message";
    // The demo's lists in the described form, CP866 with CR LF (the demo ships them in UTF-8).
    std::string demo = std::string(KESTRUN_SOURCE_DIR) + "/demo/";
    simrun::writeFile(dir + "/phones.lst", simrun::dosText(simrun::readFile(demo + "phones.lst")));
    simrun::writeFile(dir + "/black.lst", simrun::dosText(simrun::readFile(demo + "black.lst")));
    simrun::writeFile(dir + "/messages/notes.txt", "not a message\n");
    simrun::writeFile(dir + "/KESTRUN.CFG", "secret configuration\r\n");

    Journal j;
    std::string db = dir + "/journal.db";
    EXPECT_EQ(journalOpen(&j, db.c_str()), JournalResult::Written);
    DateTime t{2027, 7, 31, 14, 25, 3, 6};
    journalCall(&j, {t, "/dev/ttyS0", "123-45-67", '1', CP866("Иванов Пётр Сергеевич"), false, 3, CallEnd::Done},
                &callWithMessage);
    // The message's length as the recording left it (33 bytes a frame, 50 frames a second).
    double seconds = static_cast<double>(std::filesystem::file_size(dir + "/messages/" + message) / 33) * 0.02;
    journalMessage(&j, {t, callWithMessage, message, seconds});
    DateTime u{2027, 7, 31, 15, 0, 0, 6};
    journalCall(&j, {u, "/dev/ttyS0", "555-12-34", '2', "", true, 3, CallEnd::Refused}, &refusedCall);
    journalClose(&j);

    WebSettings s;
    s.journal = db;
    s.messageFolder = dir + "/messages";
    s.phoneList = dir + "/phones.lst";
    s.blackList = dir + "/black.lst";
    s.listen = {"127.0.0.1", 8077};
    std::string reason;
    ASSERT_TRUE(setUpWebApp(s, &app, &reason)) << reason;
  }
  void TearDown() override {
    closeWebApp(&app);
    std::filesystem::remove_all(dir);
  }

  WebRequest request(const std::string& method, const std::string& path) {
    WebRequest r;
    r.method = method;
    r.path = path;
    r.headers["host"] = "127.0.0.1:8077";
    r.headers["accept-language"] = "en";  // the answers' texts in English; the page's own is Russian
    r.peer = "127.0.0.1";
    r.nowUs = 1'800'000'000'000'000;
    if (method != "GET" && method != "HEAD") {
      r.headers["origin"] = "http://127.0.0.1:8077";
      r.headers["x-csrf-token"] = app.openToken;
    }
    return r;
  }
  WebResponse get(const std::string& path) { return handleRequest(&app, request("GET", path)); }
  // A PUT of a list; an empty ifMatch sends none.
  WebRequest putList(const std::string& list, const std::string& body, const std::string& ifMatch,
                     const std::string& type = "text/plain") {
    WebRequest put = request("PUT", "/api/lists/" + list);
    put.headers["content-type"] = type;
    if (!ifMatch.empty()) put.headers["if-match"] = ifMatch;
    put.body = body;
    return put;
  }
};

// Two screened calls in the journal at db: a stranger who failed the challenge (refused),
// a caller with no number put through in quiet hours.
inline void journalScreenedCalls(const std::string& db) {
  Journal j;
  ASSERT_EQ(journalOpen(&j, db.c_str()), JournalResult::Written);
  int64_t id = 0;
  journalCall(&j, {DateTime{2027, 7, 31, 16, 0, 0, 6}, "/dev/ttyS0", "765-43-21", '1', "", false, 3, CallEnd::Refused,
                   "unknown:challenge:failed"},
              &id);
  journalCall(&j, {DateTime{2027, 7, 31, 16, 5, 0, 6}, "/dev/ttyS0", "", 0, "", false, 3, CallEnd::Done,
                   "nonumber:ring:quiet"},
              &id);
  journalClose(&j);
}

inline std::string headerOf(const WebResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return {};
}

}  // namespace webtest
