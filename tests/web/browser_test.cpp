// The page in a real browser: Debian's chromium, headless, driven over the DevTools protocol
// on --remote-debugging-pipe (fds 3 and 4, NUL-separated JSON), against kestrun-web serving
// a folder made by a simulated run. The page shows the call's number and name, plays the
// message to its end with the right duration (and marks it heard), deletes it without losing
// its place, shows new calls as they come, fits a phone's width, and puts a caller into the
// black list from its row; a Kestrun running meanwhile on linesim's pseudo-terminal in the
// same folder refuses the next call from that number, and the page shows the refused call.
// KESTRUN_SCREENSHOT_DIR=DIR also leaves PNG screenshots of the pages there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>

#include <cstdlib>
#include <ctime>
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
  // The variable is taken as it stands, with no check that the program exists. A wrong path shows
  // up only when the first DevTools command gets no answer.
  if (const char* e = std::getenv("KESTRUN_CHROMIUM")) return e;
  for (const char* name : {"chromium", "chromium-browser", "google-chrome"}) {
    // command -v prints the path followed by a line end, or nothing for an unknown name. The
    // result later goes to execv as a file name, so the trailing blanks have to be cut.
    std::string path = procs::shellOutput(std::string("command -v ") + name + " 2>/dev/null");
    while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
    if (!path.empty()) return path;
  }
  return {};
}

// Owns one chromium process and the test's ends of its two pipes. Commands are synchronous: send()
// writes one with a fresh id, and call() reads messages through next() until that id comes back.
// Until session is set, commands go to the browser itself; afterwards call(), and eval(),
// waitFor() and screenshot() built on it, address the attached page.
class Browser {
 public:
  // True means only that the pipes and the fork worked. A failed execv ends the child with 127,
  // which the caller notices as an unanswered first command.
  bool start(const std::string& exe, const std::string& dir) {
    int toBrowser[2], fromBrowser[2];
    if (pipe(toBrowser) != 0 || pipe(fromBrowser) != 0) return false;
    std::string profile = "--user-data-dir=" + dir + "/chromium-profile";
    pid_ = fork();
    if (pid_ == 0) {
      // The child leads its own process group, so the destructor's kill(-pid_) reaches the helpers
      // as well.
      setpgid(0, 0);  // its helper processes go with it
      dup2(toBrowser[0], 3);
      dup2(fromBrowser[1], 4);
      // The originals are closed once they are duplicated, but a pipe end may already have been
      // number 3 or 4. Those two numbers are now the protocol's pipes and must stay open across
      // execv.
      for (int fd : {toBrowser[0], toBrowser[1], fromBrowser[0], fromBrowser[1]})
        if (fd > 4) close(fd);
      int log = open((dir + "/chromium.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(log, 1);
      dup2(log, 2);
      // The array only borrows its strings, so exe and profile must live until execv. The autoplay
      // switch matters to the test, which calls play() from a script with no user click behind it.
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
    // The parent drops the child's ends. If it kept the write end of fromBrowser, read() in next()
    // would never see end of file after the browser died.
    close(toBrowser[0]);
    close(fromBrowser[1]);
    out_ = toBrowser[1];
    in_ = fromBrowser[0];
    return pid_ > 0;
  }

  ~Browser() {
    if (pid_ <= 0) return;
    // Sent outside the page's session because it is addressed to the whole browser. No answer is
    // read; the exit itself is polled for, up to 100 times 50 ms, or about 5 s, before the group
    // is killed.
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
      // Events carry no id, and a late answer to a command that timed out carries an older one.
      // Both are dropped here, so an event cannot be picked up later.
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
    // returnByValue brings objects back as plain JSON instead of a remote handle, so the tests can
    // index into the result.
    json r = call("Runtime.evaluate", {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}},
                  seconds);
    if (r.is_null()) return nullptr;
    if (r.contains("exceptionDetails")) {
      lastError = r["exceptionDetails"].dump();
      return nullptr;
    }
    // An undefined result has no "value" member and becomes null, which looks the same as a
    // failure; lastError is not cleared by a success, so it can be stale.
    return r["result"].value("value", json());
  }

  // Waits until the expression is true in the page.
  bool waitFor(const std::string& expression, int seconds = 20) {
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
      // The !! turns an element or a number into a boolean. An expression that throws, say on an
      // element not drawn yet, gives null and is simply tried again. The last try may run up to 5
      // s past the deadline.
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
    // EVP_DecodeBlock counts the padding as decoded zero bytes. For 8 characters ending in "==" it
    // returns 6, pad is 2, and the real data is 4 bytes.
    size_t pad = b64.size() >= 2 ? (b64[b64.size() - 1] == '=') + (b64[b64.size() - 2] == '=') : 0;
    png.resize(static_cast<size_t>(n) - pad);
    simrun::writeFile(path, png);
    return true;
  }

  std::string session;  // the page's session once attached
  std::string lastError;

 private:
  int send(const std::string& method, json params, bool inSession) {
    // Ids start at 1 and grow by one per command, in or out of a session, so call() can match on
    // the id alone.
    json m = {{"id", ++lastId_}, {"method", method}, {"params", std::move(params)}};
    if (inSession && !session.empty()) m["sessionId"] = session;
    std::string text = m.dump();
    text.push_back('\0');
    (void)!write(out_, text.data(), text.size());
    return lastId_;
  }

  json next(Clock::time_point deadline) {
    for (;;) {
      // One read may bring several messages or only part of one. What follows the first NUL stays
      // in buffer_ for the next call, and complete messages are handed out before the deadline is
      // looked at.
      size_t nul = buffer_.find('\0');
      if (nul != std::string::npos) {
        std::string text = buffer_.substr(0, nul);
        buffer_.erase(0, nul + 1);
        // Malformed text gives a discarded value instead of an exception. It is not null, so
        // call() skips it and reads on.
        return json::parse(text, nullptr, false);
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return nullptr;
      pollfd p{in_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) return nullptr;
      char buf[65536];
      ssize_t n = read(in_, buf, sizeof buf);
      // End of file or a read error gives null like a timeout does, so call() stops at once when
      // the browser is gone.
      if (n <= 0) return nullptr;
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  int lastId_ = 0;
  std::string buffer_;
};

struct BrowserTest : webtest::ServerTest {
  // The page at a size: a desktop's window or a phone's (mobile, 390 px wide).
  static void size(Browser& b, int width, int height, bool mobile) {
    b.call("Emulation.setDeviceMetricsOverride",
           {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", mobile}});
  }
  // The browser started with one page to drive.
  bool open(Browser& b, const std::string& chromium) {
    if (!b.start(chromium, dir)) return false;
    json target = b.call("Target.createTarget", {{"url", "about:blank"}});
    if (target.is_null()) return false;
    json attached = b.call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}});
    if (attached.is_null()) return false;
    b.session = attached["sessionId"];
    return true;
  }
  static std::string text(Browser& b, const std::string& selector) {
    json v = b.eval("(document.querySelector(" + json(selector).dump() + ") || {}).textContent || ''");
    return v.is_string() ? v.get<std::string>() : std::string();
  }
};

TEST_F(BrowserTest, CallsPlayedDeletedAndACallerBlockedFromItsRowIsRefusedOnItsNextCall) {
  std::string chromium = findChromium();
  if (chromium.empty()) GTEST_SKIP() << "no chromium here (scripts/setup-deps --test installs it)";
  // Kestrun waits on the simulated line from the start, on the page's configuration and lists.
  handline::HandLine line;
  ASSERT_TRUE(line.startLine(dir));
  ASSERT_TRUE(start(line.configLines())) << simrun::readFile(dir + "/web-err.txt");
  ASSERT_TRUE(line.startKestrun()) << simrun::readFile(dir + "/stdout.txt");
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";

  Browser b;
  ASSERT_TRUE(open(b, chromium)) << b.lastError << simrun::readFile(dir + "/chromium.log");
  size(b, 1280, 720, false);
  ASSERT_FALSE(b.call("Page.navigate", {{"url", url + "?lang=ru"}}).is_null()) << b.lastError;

  // The call with its number, name and message; the refused one with its mark; in Russian.
  ASSERT_TRUE(b.waitFor("document.querySelectorAll('#calls tr.call').length == 2")) << b.lastError;
  EXPECT_EQ(b.eval("document.documentElement.lang"), "ru");
  json row = b.eval("(() => { const r = document.querySelector('#calls tr.call:nth-child(2)');"
                    " return {number: r.querySelector('td.number > span').firstChild.textContent,"
                    " name: r.querySelector('td.name').textContent, audio: !!r.querySelector('audio'),"
                    " unheard: r.classList.contains('unheard'), ended: r.querySelector('td.ended').textContent}; })()");
  EXPECT_EQ(row["number"], "123-45-67");
  EXPECT_EQ(row["name"], "Иванов Пётр Сергеевич");
  EXPECT_EQ(row["audio"], true);
  EXPECT_EQ(row["unheard"], true);
  EXPECT_EQ(row["ended"], "принят");
  EXPECT_EQ(text(b, "#calls tr.call .black-mark"), "чёрный список");
  EXPECT_EQ(text(b, "#calls th.ended"), "Чем кончился");
  EXPECT_NE(text(b, "#view-calls .zone").find("UTC"), std::string::npos);
  ASSERT_TRUE(b.waitFor("document.querySelector('#calls .block')"));  // the lists are read: actions offered

  // Played to its end, at four times the speed; the duration is the file's; no longer new.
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
  EXPECT_TRUE(b.waitFor("!document.querySelector('#calls tr.unheard') && !document.querySelector('#calls .new-mark')"));

  // On a phone: nothing that matters is off to the side, the player included.
  size(b, 390, 844, true);
  ASSERT_TRUE(b.waitFor("document.documentElement.clientWidth <= 390"));
  json phone = b.eval("(() => { const a = document.querySelector('#calls audio').getBoundingClientRect();"
                      " const n = document.querySelector('#calls td.number').getBoundingClientRect();"
                      " return {scroll: document.documentElement.scrollWidth, width: document.documentElement.clientWidth,"
                      " audioRight: a.right, audioWidth: a.width, numberRight: n.right}; })()");
  ASSERT_TRUE(phone.is_object()) << b.lastError;
  EXPECT_LE(phone["scroll"].get<double>(), phone["width"].get<double>()) << phone.dump();
  EXPECT_LE(phone["audioRight"].get<double>(), phone["width"].get<double>()) << phone.dump();
  EXPECT_GT(phone["audioWidth"].get<double>(), 200) << phone.dump();
  EXPECT_LE(phone["numberRight"].get<double>(), phone["width"].get<double>()) << phone.dump();
  size(b, 1280, 720, false);

  // Deleted after a second click that is not part of a double click; the table stays as it
  // was (a mark on its first row survives), only the player goes.
  b.eval("document.querySelector('#calls tr.call').dataset.marker = 'kept'");
  b.eval("{ const d = document.querySelector('#calls .delete-message'); d.click(); d.click(); }");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(std::filesystem::exists(dir + "/messages/" + message)) << "a double click deleted the message";
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  b.eval("document.querySelector('#calls .delete-message').click()");
  ASSERT_TRUE(b.waitFor("!document.querySelector('#calls audio')")) << text(b, "#status");
  EXPECT_FALSE(std::filesystem::exists(dir + "/messages/" + message));
  EXPECT_EQ(b.eval("document.querySelector('#calls tr.call').dataset.marker"), "kept");
  EXPECT_EQ(b.eval("document.querySelectorAll('#calls tr.call').length"), 2);

  // A call from the accounts office: named, not refused; it appears on the page by itself.
  ASSERT_TRUE(line.call("7654321", 3, 2)) << line.log();
  EXPECT_EQ(procs::countOf(line.log(), "# Звонит Бухгалтерия\r\n"), 1) << line.log();
  EXPECT_EQ(procs::countOf(line.log(), "черном"), 0) << line.log();
  ASSERT_TRUE(b.waitFor("document.querySelectorAll('#calls tr.call').length == 3", 30)) << b.lastError;
  EXPECT_EQ(b.eval("document.querySelector('#calls tr.call:nth-child(2)').dataset.marker"), "kept");  // no reload
  EXPECT_EQ(text(b, "#calls tr.call td.name"), "Бухгалтерия");

  // Blocked from its row: the black list gets the number with any category.
  b.eval("document.querySelector('#calls tr.call .block').click()");
  ASSERT_TRUE(b.waitFor("document.querySelector('#calls tr.call .unblock')")) << text(b, "#status");
  EXPECT_NE(text(b, "#status-text").find("765-43-21"), std::string::npos) << text(b, "#status-text");
  std::string file = simrun::readFile(dir + "/black.lst");
  EXPECT_NE(file.find("765-43-21/? ; " + std::string(CP866("Бухгалтерия")) + "\r\n"), std::string::npos) << file;
  BlackList black{};
  ASSERT_EQ(loadBlackList((dir + "/black.lst").c_str(), &black), 0);
  CallerKey key{'7', '6', '5', '4', '3', '2', '1', '3'};
  EXPECT_EQ(isBlacklisted(black, key), 1);

  // The running Kestrun refuses the next call from that number, and the page shows it.
  ASSERT_TRUE(line.call("7654321", 3, 3)) << line.log();
  std::string log = line.log();
  EXPECT_EQ(procs::countOf(log, "* \"Черный\" список black.lst перечитан\r\n"), 1) << log;
  EXPECT_EQ(procs::countOf(log, "# Номер содержится в \"черном\" списке\r\n"), 1) << log;
  ASSERT_TRUE(b.waitFor("document.querySelectorAll('#calls tr.call').length == 4", 30)) << b.lastError;
  json calls = b.eval("[...document.querySelectorAll('#calls tr.call')].slice(0, 2).map((r) => ({"
                      " number: r.querySelector('td.number > span').firstChild.textContent,"
                      " name: r.querySelector('td.name').textContent,"
                      " black: (r.querySelector('.black-mark') || {}).textContent || '',"
                      " ended: r.querySelector('td.ended span').dataset.word}))");
  ASSERT_TRUE(calls.is_array()) << b.lastError;
  EXPECT_EQ(calls[0]["number"], "765-43-21");
  EXPECT_EQ(calls[0]["name"], "Бухгалтерия");
  EXPECT_EQ(calls[0]["black"], "чёрный список");
  EXPECT_EQ(calls[0]["ended"], "refused");
  EXPECT_EQ(calls[1]["number"], "765-43-21");
  EXPECT_EQ(calls[1]["black"], "");

  // Unblocked from a row, then undone: the entry is back as it was.
  b.eval("document.querySelector('#calls tr.call .unblock').click()");
  ASSERT_TRUE(b.waitFor("!document.querySelector('#calls .unblock') && !document.querySelector('#status-undo').hidden &&"
                        " document.querySelector('#status-text').textContent.includes('убран')"));
  EXPECT_EQ(simrun::readFile(dir + "/black.lst").find("765-43-21"), std::string::npos);
  b.eval("document.querySelector('#status-undo').click()");
  ASSERT_TRUE(b.waitFor("document.querySelector('#calls tr.call .unblock')")) << text(b, "#status");
  EXPECT_EQ(simrun::readFile(dir + "/black.lst"), file);

  // Named from its row: the refused caller of the journal goes into the phone list.
  b.eval("[...document.querySelectorAll('#calls tr.call')].find((r) => r.textContent.includes('555-12-34'))"
         ".querySelector('.add-phone').click()");
  ASSERT_TRUE(b.waitFor("document.querySelector('#name-dialog').open"));
  b.eval("document.querySelector('#name-input').value = 'Сидоров; бухгалтер'; document.querySelector('#name-save').click()");
  ASSERT_TRUE(b.waitFor("document.querySelector('#name-error').textContent.includes(';')")) << text(b, "#name-error");
  b.eval("document.querySelector('#name-input').value = 'Сидоров'; document.querySelector('#name-save').click()");
  ASSERT_TRUE(b.waitFor("!document.querySelector('#name-dialog').open")) << text(b, "#name-error");
  EXPECT_NE(simrun::readFile(dir + "/phones.lst").find("555-12-34/? " + std::string(CP866("Сидоров")) + "\r\n"),
            std::string::npos);

  // In the list's tab a wrong entry is refused with its reason, and the file stays.
  b.eval("document.querySelector('#tab-black').click()");
  ASSERT_TRUE(b.waitFor("document.querySelector('#list-file').textContent.includes('black.lst')"));
  b.eval("document.querySelector('#list-number').value = '765-43';"
         "document.querySelector('#list-add').click()");
  ASSERT_TRUE(b.waitFor("document.querySelector('#status').className == 'error'"));
  EXPECT_NE(text(b, "#status-text").find("не номер"), std::string::npos) << text(b, "#status-text");
  EXPECT_EQ(simrun::readFile(dir + "/black.lst"), file);
  EXPECT_EQ(line.stop(), 0);
}

// The pictures of docs/ (KESTRUN_SCREENSHOT_DIR=DIR makes them there): three weeks of a line
// up to today, at 1280 px and on a phone, in Russian and English.
TEST_F(BrowserTest, Screenshots) {
  const char* shots = std::getenv("KESTRUN_SCREENSHOT_DIR");
  if (!shots) GTEST_SKIP() << "KESTRUN_SCREENSHOT_DIR names the folder for the pictures";
  std::string chromium = findChromium();
  if (chromium.empty()) GTEST_SKIP() << "no chromium here";
  std::filesystem::remove(dir + "/journal.db");
  Journal j;
  ASSERT_EQ(journalOpen(&j, (dir + "/journal.db").c_str()), JournalResult::Written);
  std::time_t now = std::time(nullptr);
  const char* numbers[] = {"123-45-67", "765-43-21", "555-55-55", "234-56-78", "345-67-89", "812-33-04"};
  const char* names[] = {"Иванов Пётр Сергеевич", "Бухгалтерия", "", "", "Сидорова Анна", ""};
  const CallEnd ends[] = {CallEnd::Done, CallEnd::Done, CallEnd::Refused, CallEnd::HungUp, CallEnd::Mailbox, CallEnd::Done};
  std::string recorded = dir + "/messages/" + message;
  int count = 0;
  for (int day = 20; day >= 0; --day) {
    for (int k = 0; k < 1 + (day * 7 + 3) % 4; ++k) {
      std::time_t t = now - day * 86400 - (6 - k) * 3600 - 1000 * (day % 3);
      std::tm local{};
      localtime_r(&t, &local);
      DateTime when{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                    local.tm_wday};
      int who = (day + k * 5) % 6;
      int64_t id = 0;
      const std::string name = kestrun::utf8ToCp866(names[who]);
      journalCall(&j, {when, "/dev/ttyS0", numbers[who], '1', name, who == 2, 3, ends[who]}, &id);
      if (ends[who] == CallEnd::Done && (count++ % 2 == 0 || day < 2)) {
        char file[64];
        std::snprintf(file, sizeof file, "%02d%02d%02d%02d.GSM", when.month, when.day, when.hour, when.minute);
        std::filesystem::copy_file(recorded, dir + "/messages/" + file, std::filesystem::copy_options::overwrite_existing);
        journalMessage(&j, {when, id, file, 9.4});
      }
      if (k == 0) journalDial(&j, {when, "/dev/ttyS0", 1 + day % 3, "2345678", day % 2 ? "BUSY" : "VCON", 6 + day % 5});
    }
  }
  journalClose(&j);
  std::filesystem::remove(recorded);
  simrun::writeFile(dir + "/black.lst", simrun::readFile(dir + "/black.lst") + "123-45-6\r\n");
  ASSERT_TRUE(start()) << simrun::readFile(dir + "/web-err.txt");
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  Browser b;
  ASSERT_TRUE(open(b, chromium)) << b.lastError;
  for (const char* lang : {"ru", "en"}) {
    const std::string suffix = std::string(lang) == "ru" ? "" : "-en";
    auto shot = [&](const std::string& name) { EXPECT_TRUE(b.screenshot(std::string(shots) + "/" + name + suffix + ".png")); };
    size(b, 1280, 800, false);
    b.call("Page.navigate", {{"url", url + "?lang=" + lang}});
    ASSERT_TRUE(b.waitFor("document.querySelectorAll('#calls tr.call').length > 10 && document.querySelector('#calls .block')"));
    shot("web-calls");
    size(b, 390, 844, true);
    b.waitFor("document.documentElement.clientWidth <= 390");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    shot("web-phone");
    size(b, 1280, 800, false);
    b.eval("document.querySelector('#tab-stats').click()");
    b.waitFor("document.querySelector('#chart-calls svg') && document.querySelector('#top tr.caller')");
    shot("web-stats");
    b.eval("document.querySelector('#tab-messages').click()");
    b.waitFor("document.querySelector('#messages tr.message-row')");
    shot("web-messages");
    b.eval("document.querySelector('#tab-black').click()");
    b.waitFor("document.querySelector('#list tr.problem-line')");
    shot("web-black-list");
  }
}

TEST_F(BrowserTest, TheScreeningsVerdictIsAColumnAndAFilter) {
  std::string chromium = findChromium();
  if (chromium.empty()) GTEST_SKIP() << "no chromium here (scripts/setup-deps --test installs it)";
  ASSERT_NO_FATAL_FAILURE(webtest::journalScreenedCalls(dir + "/journal.db"));
  ASSERT_TRUE(start()) << simrun::readFile(dir + "/web-err.txt");
  Browser b;
  ASSERT_TRUE(open(b, chromium)) << b.lastError << simrun::readFile(dir + "/chromium.log");
  size(b, 1280, 720, false);
  b.call("Page.navigate", {{"url", "http://127.0.0.1:" + std::to_string(port) + "/?lang=ru"}});
  ASSERT_TRUE(b.waitFor("document.querySelectorAll('#calls tr.call').length == 4")) << b.lastError;
  EXPECT_EQ(text(b, "#calls th.screen"), "Проверка");
  EXPECT_EQ(text(b, "#calls tr.call:nth-child(1) td.screen"), "без номера, вызов оператора, тихие часы");
  EXPECT_EQ(text(b, "#calls tr.call:nth-child(2) td.screen"), "неизвестный, проверка, не пройдена");
  EXPECT_EQ(text(b, "#calls tr.call:nth-child(3) td.screen"), "—");  // a call the journal has no verdict of
  b.eval("(() => { const s = document.querySelector('#filter-screen'); s.value = 'failed';"
         " s.dispatchEvent(new Event('change')); })()");
  ASSERT_TRUE(b.waitFor("document.querySelectorAll('#calls tr.call').length == 1")) << b.lastError;
  EXPECT_EQ(text(b, "#calls tr.call td.number"), "765-43-21кат. 1");
}

}  // namespace
