// The page in a real browser: Debian's chromium, headless, driven over the DevTools protocol
// on --remote-debugging-pipe (fds 3 and 4, NUL-separated JSON), against kestrun-web serving
// a folder made by a simulated run. The page shows the call's number and name, plays the
// message to its end with the right duration, deletes it, and adds a black-list entry; a
// Kestrun running meanwhile on linesim's pseudo-terminal in the same folder refuses the
// next call from that number, and the page shows the refused call.
// KESTRUN_SCREENSHOT_DIR=DIR also leaves PNG screenshots of the pages there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "lists/phonelist.h"
#include "support/hand_line.h"
#include "support/processes.h"
#include "web_process.h"

using namespace kestrun;

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// chromium on PATH, or the one KESTRUN_CHROMIUM names.
std::string findChromium() {
  if (const char* e = std::getenv("KESTRUN_CHROMIUM")) return e;
  for (const char* name : {"chromium", "chromium-browser", "google-chrome"}) {
    std::string path = procs::shellOutput(std::string("command -v ") + name + " 2>/dev/null");
    while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
    if (!path.empty()) return path;
  }
  return {};
}

class Browser {
 public:
  bool start(const std::string& exe, const std::string& dir) {
    int toBrowser[2], fromBrowser[2];
    if (pipe(toBrowser) != 0 || pipe(fromBrowser) != 0) return false;
    std::string profile = "--user-data-dir=" + dir + "/chromium-profile";
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);  // its helper processes go with it
      dup2(toBrowser[0], 3);
      dup2(fromBrowser[1], 4);
      for (int fd : {toBrowser[0], toBrowser[1], fromBrowser[0], fromBrowser[1]})
        if (fd > 4) close(fd);
      int log = open((dir + "/chromium.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(log, 1);
      dup2(log, 2);
      std::vector<const char*> args = {exe.c_str(), "--headless", "--disable-gpu", "--no-first-run",
                                       "--disable-background-networking", "--disable-component-update",
                                       "--disable-sync", "--mute-audio", "--autoplay-policy=no-user-gesture-required",
                                       "--remote-debugging-pipe", profile.c_str()};
      if (geteuid() == 0) args.push_back("--no-sandbox");  // chromium will not start as root without it
      args.push_back("about:blank");
      args.push_back(nullptr);
      execv(exe.c_str(), const_cast<char* const*>(args.data()));
      _exit(127);
    }
    close(toBrowser[0]);
    close(fromBrowser[1]);
    out_ = toBrowser[1];
    in_ = fromBrowser[0];
    return pid_ > 0;
  }

  ~Browser() {
    if (pid_ <= 0) return;
    send("Browser.close", json::object(), false);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) { pid_ = -1; break; }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(in_);
    close(out_);
  }

  // A command and its result; a null result after the time limit or an error (in lastError).
  json call(const std::string& method, json params = json::object(), int seconds = 30) {
    int id = send(method, std::move(params), true);
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
      json m = next(deadline);
      if (m.is_null()) break;
      if (m.contains("id") && m["id"] == id) {
        if (m.contains("error")) {
          lastError = m["error"].dump();
          return nullptr;
        }
        return m["result"];
      }
    }
    lastError = "no answer to " + method;
    return nullptr;
  }

  // The value of a JavaScript expression in the page (promises awaited).
  json eval(const std::string& expression, int seconds = 30) {
    json r = call("Runtime.evaluate", {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}},
                  seconds);
    if (r.is_null()) return nullptr;
    if (r.contains("exceptionDetails")) {
      lastError = r["exceptionDetails"].dump();
      return nullptr;
    }
    return r["result"].value("value", json());
  }

  // Waits until the expression is true in the page.
  bool waitFor(const std::string& expression, int seconds = 20) {
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
      json v = eval("!!(" + expression + ")", 5);
      if (v.is_boolean() && v.get<bool>()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  bool screenshot(const std::string& path) {
    json r = call("Page.captureScreenshot", {{"format", "png"}});
    if (r.is_null()) return false;
    std::string b64 = r["data"];
    std::string png(b64.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(png.data()),
                            reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    if (n < 0) return false;
    size_t pad = b64.size() >= 2 ? (b64[b64.size() - 1] == '=') + (b64[b64.size() - 2] == '=') : 0;
    png.resize(static_cast<size_t>(n) - pad);
    simrun::writeFile(path, png);
    return true;
  }

  std::string session;  // the page's session once attached
  std::string lastError;

 private:
  int send(const std::string& method, json params, bool inSession) {
    json m = {{"id", ++lastId_}, {"method", method}, {"params", std::move(params)}};
    if (inSession && !session.empty()) m["sessionId"] = session;
    std::string text = m.dump();
    text.push_back('\0');
    (void)!write(out_, text.data(), text.size());
    return lastId_;
  }

  json next(Clock::time_point deadline) {
    for (;;) {
      size_t nul = buffer_.find('\0');
      if (nul != std::string::npos) {
        std::string text = buffer_.substr(0, nul);
        buffer_.erase(0, nul + 1);
        return json::parse(text, nullptr, false);
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return nullptr;
      pollfd p{in_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) return nullptr;
      char buf[65536];
      ssize_t n = read(in_, buf, sizeof buf);
      if (n <= 0) return nullptr;
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  int lastId_ = 0;
  std::string buffer_;
};

struct BrowserTest : webtest::ServerTest {};

TEST_F(BrowserTest, CallsPlayedDeletedAndAnEntryAddedToTheBlackListRefusesTheNextCall) {
  std::string chromium = findChromium();
  if (chromium.empty()) GTEST_SKIP() << "no chromium here (scripts/setup-deps --test installs it)";
  // Kestrun waits on the simulated line from the start, on the page's configuration and lists.
  handline::HandLine line;
  ASSERT_TRUE(line.startLine(dir));
  ASSERT_TRUE(start(line.configLines())) << simrun::readFile(dir + "/web-err.txt");
  ASSERT_TRUE(line.startKestrun()) << simrun::readFile(dir + "/stdout.txt");
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  const char* shots = std::getenv("KESTRUN_SCREENSHOT_DIR");

  Browser b;
  ASSERT_TRUE(b.start(chromium, dir));
  json target = b.call("Target.createTarget", {{"url", "about:blank"}});
  ASSERT_FALSE(target.is_null()) << b.lastError << simrun::readFile(dir + "/chromium.log");
  json attached = b.call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}});
  ASSERT_FALSE(attached.is_null()) << b.lastError;
  b.session = attached["sessionId"];
  b.call("Emulation.setDeviceMetricsOverride", {{"width", 1100}, {"height", 640}, {"deviceScaleFactor", 1}, {"mobile", false}});
  ASSERT_FALSE(b.call("Page.navigate", {{"url", url}}).is_null()) << b.lastError;

  // The call with its number, name and message; the refused one with its mark.
  ASSERT_TRUE(b.waitFor("document.querySelectorAll('#calls tr.call').length == 2")) << b.lastError;
  json row = b.eval("(() => { const r = document.querySelector('#calls tr.call:nth-child(2)');"
                    " return {number: r.querySelector('.number').textContent, name: r.querySelector('.name').textContent,"
                    " audio: !!r.querySelector('audio')}; })()");
  EXPECT_EQ(row["number"], "123-45-67");
  EXPECT_EQ(row["name"], "Иванов Пётр Сергеевич");
  EXPECT_EQ(row["audio"], true);
  EXPECT_EQ(b.eval("document.querySelector('#calls tr.call .black').textContent"), "black list");
  if (shots) b.screenshot(std::string(shots) + "/web-calls.png");

  // Played to its end, at four times the speed; the duration is the file's.
  json played = b.eval(
      "new Promise((resolve) => {"
      "  const a = document.querySelector('#calls audio.message-audio');"
      "  const t = setTimeout(() => resolve({timeout: true, time: a.currentTime}), 25000);"
      "  a.addEventListener('ended', () => { clearTimeout(t); resolve({ended: true, duration: a.duration,"
      "    seconds: Number(a.dataset.seconds)}); });"
      "  a.addEventListener('error', () => { clearTimeout(t); resolve({error: a.error ? a.error.code : -1}); });"
      "  a.playbackRate = 4;"
      "  a.play().catch((e) => { clearTimeout(t); resolve({error: String(e)}); });"
      "})",
      40);
  ASSERT_TRUE(played.is_object()) << b.lastError;
  ASSERT_TRUE(played.value("ended", false)) << played.dump();
  const double fileSeconds = static_cast<double>(std::filesystem::file_size(dir + "/messages/" + message) / 33) * 0.02;
  EXPECT_NEAR(played["duration"].get<double>(), fileSeconds, fileSeconds * 0.02) << played.dump();
  EXPECT_NEAR(played["seconds"].get<double>(), fileSeconds, 0.01);

  if (shots) {
    b.eval("document.querySelector('#tab-messages').click()");
    b.waitFor("document.querySelector('#messages tr.message-row')");
    b.screenshot(std::string(shots) + "/web-messages.png");
    b.eval("document.querySelector('#tab-phone').click()");
    b.waitFor("document.querySelector('#list tr.entry')");
    b.screenshot(std::string(shots) + "/web-phone-list.png");
    b.eval("document.querySelector('#tab-calls').click()");
    ASSERT_TRUE(b.waitFor("document.querySelector('#calls audio.message-audio')"));
  }

  // Deleted: the button asks once more, then the file is gone and the call has no message.
  b.eval("document.querySelector('#calls .delete-message').click()");
  EXPECT_TRUE(std::filesystem::exists(dir + "/messages/" + message));
  b.eval("document.querySelector('#calls .delete-message').click()");
  ASSERT_TRUE(b.waitFor("document.querySelectorAll('#calls tr.call').length == 2 && !document.querySelector('#calls audio')"))
      << b.eval("document.querySelector('#status').textContent").dump();
  EXPECT_FALSE(std::filesystem::exists(dir + "/messages/" + message));

  // A call from the accounts office before the edit: named, not refused.
  ASSERT_TRUE(line.call("7654321", 3, 2)) << line.log();
  EXPECT_EQ(procs::countOf(line.log(), "# Звонит Бухгалтерия\r\n"), 1) << line.log();
  EXPECT_EQ(procs::countOf(line.log(), "черном"), 0) << line.log();

  // A black-list entry added in the form lands in the file as Kestrun reads it.
  b.eval("document.querySelector('#tab-black').click()");
  ASSERT_TRUE(b.waitFor("document.querySelector('#list-file').textContent.includes('black.lst')"));
  int entriesBefore = b.eval("document.querySelectorAll('#list tr.entry').length").get<int>();
  b.eval("document.querySelector('#list-number').value = '765-43-21/?';"
         "document.querySelector('#list-add').click()");
  ASSERT_TRUE(b.waitFor("document.querySelector('#status').textContent == 'Added.'"))
      << b.eval("document.querySelector('#status').textContent").dump();
  EXPECT_EQ(b.eval("document.querySelectorAll('#list tr.entry').length").get<int>(), entriesBefore + 1);
  if (shots) b.screenshot(std::string(shots) + "/web-black-list.png");
  std::string file = simrun::readFile(dir + "/black.lst");
  EXPECT_NE(file.find("765-43-21/?\r\n"), std::string::npos) << file;
  BlackList black{};
  ASSERT_EQ(loadBlackList((dir + "/black.lst").c_str(), &black), 0);
  CallerKey key{'7', '6', '5', '4', '3', '2', '1', '3'};
  EXPECT_EQ(isBlacklisted(black, key), 1);

  // A wrong entry is refused with its line, and the file stays.
  b.eval("document.querySelector('#list-number').value = '765-43';"
         "document.querySelector('#list-add').click()");
  ASSERT_TRUE(b.waitFor("document.querySelector('#status').textContent.startsWith('line ')"));
  EXPECT_EQ(simrun::readFile(dir + "/black.lst"), file);

  // The running Kestrun refuses the next call from that number, and the page shows it.
  ASSERT_TRUE(line.call("7654321", 3, 3)) << line.log();
  std::string log = line.log();
  EXPECT_EQ(procs::countOf(log, "* \"Черный\" список black.lst перечитан\r\n"), 1) << log;
  EXPECT_EQ(procs::countOf(log, "# Номер содержится в \"черном\" списке\r\n"), 1) << log;
  EXPECT_EQ(line.stop(), 0);
  b.eval("document.querySelector('#tab-calls').click()");
  ASSERT_TRUE(b.waitFor("document.querySelectorAll('#calls tr.call').length == 4")) << b.lastError;
  json calls = b.eval("[...document.querySelectorAll('#calls tr.call')].slice(0, 2).map((r) => ({"
                      " number: r.querySelector('.number').textContent, name: r.querySelector('.name').textContent,"
                      " black: r.querySelector('.black').textContent, ended: r.querySelector('.ended').textContent}))");
  ASSERT_TRUE(calls.is_array()) << b.lastError;
  EXPECT_EQ(calls[0]["number"], "765-43-21");
  EXPECT_EQ(calls[0]["name"], "Бухгалтерия");
  EXPECT_EQ(calls[0]["black"], "black list");
  EXPECT_EQ(calls[0]["ended"], "refused");
  EXPECT_EQ(calls[1]["number"], "765-43-21");
  EXPECT_EQ(calls[1]["black"], "");
}

}  // namespace
