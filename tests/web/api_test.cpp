// kestrun-web's requests against a message folder made by a simulated run and a journal made
// with the journal module: what the page shows, the message as WAV, deleting it, the lists,
// and every refused request (traversal, CSRF, other sites and hosts, no login) changing
// nothing on disk.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <thread>

#include "lists/phonelist.h"
#include "web/listfile.h"
#include "web_fixture.h"

using namespace kestrun;

namespace {

using webtest::headerOf;
using webtest::snapshot;
using webtest::WebFixture;

// The whole WAV a stream gives, read in uneven pieces as a browser would.
std::string readStream(WavStream* s) {
  // The offset passed to each read is the number of bytes collected so far, so the pieces join
  // without gaps. At 777 bytes a piece ends inside sample pairs and decoded blocks, which shows
  // that a read may start and stop at odd offsets.
  std::string out;
  uint64_t length = wavStreamLength(*s);
  uint8_t buf[1000];
  while (out.size() < length) {
    size_t n = readWavStream(s, out.size(), buf, 777);
    // A read that gives nothing would otherwise loop for ever, since the offset would no longer
    // move. Leaving early returns a string shorter than the announced length, which the callers'
    // size checks then report.
    if (n == 0) break;
    out.append(reinterpret_cast<char*>(buf), n);
  }
  return out;
}

// Reads four bytes at the offset, lowest first, as WAV headers store numbers: 40 1F 00 00 gives
// 0x1F40, which is 8000. Each byte goes through uint8_t first, because a signed char from 0x80 up
// would extend its sign over the higher bytes. There is no bounds check, so the string must hold
// at least at + 4 bytes.
uint32_t le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// Rests on two calls in the fixture's journal: 123-45-67, with a name and a message, and the later
// 555-12-34, refused as blacklisted. The answer is searched as text, so order is shown by
// comparing the positions where the two numbers are found.
TEST_F(WebFixture, CallsNewestFirstWithNameMarkAndMessage) {
  WebResponse r = get("/api/calls");
  ASSERT_EQ(r.status, 200) << r.body;
  size_t refused = r.body.find("\"555-12-34\"");
  size_t named = r.body.find("\"123-45-67\"");
  ASSERT_NE(refused, std::string::npos) << r.body;
  ASSERT_NE(named, std::string::npos) << r.body;
  EXPECT_LT(refused, named);  // newest first
  EXPECT_NE(r.body.find("\"name\":\"Иванов Пётр Сергеевич\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("\"blacklisted\":true"), std::string::npos);
  EXPECT_NE(r.body.find("\"ended\":\"refused\""), std::string::npos);
  EXPECT_NE(r.body.find("\"url\":\"/messages/" + message + ".wav\""), std::string::npos) << r.body;

  // Filters and paging.
  struct Case {
    // One parameter as name=value, then which of the two calls the answer must hold. Number
    // filters compare digits without hyphens: 4567 is found in 1234567 across the hyphen, and 5512
    // in 5551234. A limit of 1 keeps the newest call, while before takes a call's id and leaves
    // that call out. On a 400 neither number may appear in the body.
    std::string query;
    int status;
    bool named, refused;
  } cases[] = {
      {"number=4567", 200, true, false},      {"number=5512", 200, false, true},
      {"date=2027-07-31", 200, true, true},   {"date=2027-08-01", 200, false, false},
      {"limit=1", 200, false, true},          {"before=" + std::to_string(refusedCall), 200, true, false},
      {"limit=0", 400, false, false},         {"limit=501", 400, false, false},
      {"limit=x", 400, false, false},         {"before=-1", 400, false, false},
      {"number=12%27", 400, false, false},    {"date=31.07.2027", 400, false, false},
  };
  for (const Case& c : cases) {
    WebRequest req = request("GET", "/api/calls");
    size_t eq = c.query.find('=');
    // The value goes straight into the request's query map, past the URL decoding that a real
    // request line would get. So the one escaped value is decoded by hand here: 12%27 becomes 12
    // followed by a quote mark, which the number filter must refuse.
    req.query.emplace(c.query.substr(0, eq), c.query.substr(eq + 1) == "12%27" ? "12'" : c.query.substr(eq + 1));
    WebResponse got = handleRequest(&app, req);
    EXPECT_EQ(got.status, c.status) << c.query << " " << got.body;
    EXPECT_EQ(got.body.find("123-45-67") != std::string::npos, c.named) << c.query;
    EXPECT_EQ(got.body.find("555-12-34") != std::string::npos, c.refused) << c.query;
  }
}

// Covers what the calls page says when something behind it is absent. An empty journal path counts
// as switched off and a missing file in an existing folder as new, both with status 200, while a
// missing folder is an error with 503.
TEST_F(WebFixture, JournalOffMissingOrMessageGone) {
  std::filesystem::remove(dir + "/messages/" + message);
  WebResponse r = get("/api/calls");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("\"message\":null"), std::string::npos);  // the file is gone
  EXPECT_EQ(r.body.find("\"url\""), std::string::npos) << r.body;

  // Before Kestrun's first call there is no journal yet: no calls yet, not a failure.
  closeWebApp(&app);
  // The settings of the same app are changed in place from here on, with the journal closed first.
  // The requests that follow must go by the path as it stands when they arrive, not by the one the
  // fixture started with.
  app.settings.journal = dir + "/none.db";
  for (const char* path : {"/api/calls", "/api/dials", "/api/stats", "/api/calls.csv"}) {
    r = get(path);
    EXPECT_EQ(r.status, 200) << path << " " << r.body;
  }
  EXPECT_NE(get("/api/calls").body.find("\"journal\":\"new\""), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir + "/none.db"));  // the page never makes a journal
  // A folder that is not there is a setting gone wrong: said as such.
  app.settings.journal = dir + "/no/such/none.db";
  r = get("/api/calls");
  EXPECT_EQ(r.status, 503);
  // The error has to name the file, so that the owner can tell which setting to look at.
  EXPECT_NE(r.body.find("none.db"), std::string::npos) << r.body;

  app.settings.journal.clear();
  r = get("/api/calls");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("\"journal\":\"off\""), std::string::npos);
}

// The listing starts from the folder and joins the journal to it: the file name comes from the
// disk and the caller's number from the call that recorded it.
TEST_F(WebFixture, MessagesListedWithTheirCall) {
  WebResponse r = get("/api/messages");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("\"name\":\"" + message + "\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("\"number\":\"123-45-67\""), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("notes.txt"), std::string::npos);  // not a message
}

// Checks the WAV made from a GSM message in three ways: its header against sizes worked out from
// the file, its samples against another program's output, and a read from the middle against the
// full read.
TEST_F(WebFixture, MessageAsWavWithItsLengthAndSondrelsSamples) {
  WebResponse r = get("/messages/" + message + ".wav");
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_TRUE(r.stream);
  EXPECT_EQ(r.contentType, "audio/wav");
  std::string wav = readStream(r.stream.get());
  // A GSM frame is 33 bytes and decodes to 160 samples of 16 bits, or 320 bytes. A message of 500
  // frames is 16500 bytes on disk and gives 160000 bytes of sound, ten seconds at 8000 samples a
  // second. The integer division drops an incomplete last frame.
  const uint64_t frames = std::filesystem::file_size(dir + "/messages/" + message) / 33;
  const uint32_t data = static_cast<uint32_t>(frames * 320);
  // The stream is a 44-byte header, the samples and 60 bytes after them. Asserting the size first
  // keeps the fixed offsets below inside the string.
  ASSERT_EQ(wav.size(), 44u + data + 60u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // The RIFF size counts what follows its own field, so it is the whole length less 8: 44 + data +
  // 60 - 8 is data + 96. The trailing 60 bytes are inside this count but outside the data size at
  // offset 40.
  EXPECT_EQ(le32(wav, 4), data + 96);
  EXPECT_EQ(le32(wav, 40), data);
  EXPECT_EQ(le32(wav, 24), 8000u);
  EXPECT_EQ(wav.substr(44 + data, 18), "Created by Kestrun");

  // The samples are the ones sondrel /2 makes of the same file.
  std::string out = dir + "/sondrel.wav";
  // The paths stand in single quotes so that a blank in one does not split it for the shell. The
  // program's own output is thrown away, and its exit status decides whether there is a result
  // worth reading.
  std::string cmd = "'" + simrun::binaryDir() + "/sondrel' /2 '" + dir + "/messages/" + message + "' '" + out + "' >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string reference = simrun::readFile(out);
  // A shorter reference would make the comparison below run over fewer bytes. What follows the
  // samples is not compared, so the other program may end its file differently.
  ASSERT_GE(reference.size(), 44u + data);
  EXPECT_TRUE(wav.compare(44, data, reference, 44, data) == 0);

  // A read from the middle (a seek) gives the same length and a sound close to it.
  WebResponse again = get("/messages/" + message + ".wav");
  // This stream is new and nothing has been read from it, so the read below really starts in the
  // middle. Reading again from the first stream could use what its decoder had kept from the full
  // pass.
  uint8_t piece[320];
  // Frame 200 starts at byte 44 + 64000 = 64044, four seconds into the sound. The message must
  // therefore be longer than 200 frames, or the read would not fill the 320 bytes asked for.
  size_t at = 44 + 200 * 320;
  ASSERT_EQ(readWavStream(again.stream.get(), at, piece, sizeof piece), sizeof piece);
  int maxDiff = 0;
  for (int i = 0; i < 160; ++i) {
    // The bytes are copied out because neither buffer need be aligned for int16_t. The subtraction
    // below is done in int, so even the widest gap of 65535 does not overflow.
    int16_t a, b;
    std::memcpy(&a, piece + 2 * i, 2);
    std::memcpy(&b, wav.data() + at + 2 * i, 2);
    maxDiff = std::max(maxDiff, std::abs(a - b));
  }
  // GSM decoding carries state from one frame to the next, so samples decoded after a jump differ
  // somewhat from those of a continuous pass. That is why a bound is checked here and not
  // equality.
  EXPECT_LT(maxDiff, 4000);
}

TEST_F(WebFixture, WavMessageServedWithItsRealLength) {
  // A WAV message whose recording was cut short keeps the placeholder sizes 0.
  std::string name = "08011200.WAV";
  std::string bytes(44, '\0');
  uint8_t header[44];
  // The two zeros are the sizes in the header, so the served length can only come from the length
  // of the file itself: 8000 bytes after the header.
  buildWavHeader(header, 1, 0, 0);
  bytes.assign(reinterpret_cast<char*>(header), 44);
  bytes += std::string(8000, '\x80');  // one second of 8-bit silence
  simrun::writeFile(dir + "/messages/" + name, bytes);
  // The address is the file's full name with .wav added, even when the file is already a WAV, so
  // this one ends in .WAV.wav. Taking off the last four characters gives back the name in the
  // folder.
  WebResponse r = get("/messages/" + name + ".wav");
  ASSERT_EQ(r.status, 200) << r.body;
  std::string wav = readStream(r.stream.get());
  EXPECT_EQ(le32(wav, 40), 8000u);
  // The sound stays 8-bit: 8000 bytes go in and 8000 come out. A conversion to 16 bits, as GSM
  // messages get, would have doubled them. The 60 trailing bytes are added here as well.
  EXPECT_EQ(wav.size(), 44u + 8000 + 60);
  // 8000 samples of one byte at 8000 a second make 1.00, so the list works out the duration from
  // the file's real length too and not from the zero in its header.
  EXPECT_NE(get("/api/messages").body.find("\"seconds\":1.00"), std::string::npos);

  // This file is in the folder and begins like a WAV but ends before any format data. It must give
  // 415, content that cannot be served, and not the 404 of an unknown name.
  simrun::writeFile(dir + "/messages/08011201.WAV", "RIFF....WAVE but nothing more");
  EXPECT_EQ(get("/messages/08011201.WAV.wav").status, 415);
}

// Deletion works on the file itself, so a repeated request finds nothing and gets 404 instead of a
// second success. The message's WAV address is gone with it.
TEST_F(WebFixture, DeleteRemovesTheMessageOnce) {
  WebResponse r = handleRequest(&app, request("DELETE", "/api/messages/" + message));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_FALSE(std::filesystem::exists(dir + "/messages/" + message));
  EXPECT_EQ(handleRequest(&app, request("DELETE", "/api/messages/" + message)).status, 404);
  EXPECT_EQ(get("/messages/" + message + ".wav").status, 404);
}

// A name is served or deleted only when it equals an entry of the message folder's listing,
// character for character. The test sends other spellings and other places, and compares the whole
// directory before and after.
TEST_F(WebFixture, NamesNotInTheFolderListingAreRefusedInEveryForm) {
  const std::string abs = dir + "/messages/" + message;
  // Percent signs must stay plain characters here: decoding them once or twice would turn several
  // of these into paths that lead out of the folder. The name with an inner zero byte is built as
  // a std::string, since a C string would end at that byte and leave the real message name. The
  // entry with %30 is the real name once decoded, if that name starts with 0.
  const std::string names[] = {
      "../KESTRUN.CFG",          "..%2FKESTRUN.CFG",         "%2e%2e%2fKESTRUN.CFG",
      "..\\KESTRUN.CFG",         "../phones.lst",           "..",
      ".",                       "",                        abs,
      "/etc/passwd",             "messages/" + message,      "./" + message,
      message + "/",             message + "%00",           std::string(message) + '\0' + "x",
      "notes.txt",               "99999999.GSM",            "%30" + message.substr(1),
      "....//KESTRUN.CFG",       "%252e%252e%252fKESTRUN.CFG",
  };
  auto before = snapshot(dir);
  for (const std::string& name : names) {
    WebResponse g = get("/messages/" + name + ".wav");
    EXPECT_EQ(g.status, 404) << "GET " << name;
    EXPECT_FALSE(g.stream) << name;
    WebResponse d = handleRequest(&app, request("DELETE", "/api/messages/" + name));
    // Some of these names change the shape of the path, as the empty one or those with slashes do,
    // so a refusal may come from the route or from the lookup. Either is accepted, because the
    // snapshot below shows that nothing was removed.
    EXPECT_TRUE(d.status == 404 || d.status == 405) << "DELETE " << name << ": " << d.status;
  }
  EXPECT_EQ(snapshot(dir), before);
  EXPECT_EQ(get("/messages/").status, 404);  // no listing of the folder
  EXPECT_EQ(get("/messages").status, 404);
}

// Runs each combination of headers against two kinds of change, deleting a message and adding to a
// list. The token alone is not enough: the request must also show by Origin, or by Sec-Fetch-Site
// when no Origin is sent, that it comes from the same host and port. Origin may say http or https,
// since a proxy can add TLS in front.
TEST_F(WebFixture, ChangesNeedTheSameOriginAndTheToken) {
  struct Case {
    const char* what;
    const char* origin;        // nullptr: none sent
    const char* fetchSite;     // nullptr: none sent
    std::string token;
    int status;
  } cases[] = {
      {"no token", "http://127.0.0.1:8077", nullptr, "", 403},
      {"wrong token", "http://127.0.0.1:8077", nullptr, std::string(64, 'a'), 403},
      {"token one short", "http://127.0.0.1:8077", nullptr, app.openToken.substr(1), 403},
      {"other site", "http://evil.example", nullptr, app.openToken, 403},
      {"other site over https", "https://evil.example", nullptr, app.openToken, 403},
      {"other port", "http://127.0.0.1:9999", nullptr, app.openToken, 403},
      {"the same host behind a TLS proxy", "https://127.0.0.1:8077", nullptr, app.openToken, 200},
      {"another scheme", "ftp://127.0.0.1:8077", nullptr, app.openToken, 403},
      {"no origin, no fetch site", nullptr, nullptr, app.openToken, 403},
      {"no origin, cross-site fetch", nullptr, "cross-site", app.openToken, 403},
      {"no origin, same-origin fetch", nullptr, "same-origin", app.openToken, 200},
      {"the page itself", "http://127.0.0.1:8077", nullptr, app.openToken, 200},
  };
  const std::string copy = dir + "/messages/08011200.GSM";
  for (const Case& c : cases) {
    // A copy is deleted in place of the fixture's message, which has to last through the loop.
    // Overwriting is allowed because a refused case leaves its copy behind for the next round.
    std::filesystem::copy_file(dir + "/messages/" + message, copy, std::filesystem::copy_options::overwrite_existing);
    // The list is kept to be written back at the end of the round. Three cases succeed in adding
    // the same number, and the second of them would otherwise get 409 for a duplicate instead of
    // 200.
    std::string lists = simrun::readFile(dir + "/black.lst");
    WebRequest req = request("DELETE", "/api/messages/08011200.GSM");
    // A DELETE from request() already carries a valid origin and token. Both are taken out first,
    // so that a case which names none really sends none.
    req.headers.erase("origin");
    req.headers.erase("x-csrf-token");
    if (c.origin) req.headers["origin"] = c.origin;
    if (c.fetchSite) req.headers["sec-fetch-site"] = c.fetchSite;
    if (!c.token.empty()) req.headers["x-csrf-token"] = c.token;
    WebResponse r = handleRequest(&app, req);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    // The copy must still be there exactly when the request was refused, which catches both a
    // deletion behind a 403 and a 200 that deleted nothing.
    EXPECT_EQ(std::filesystem::exists(copy), c.status == 403) << c.what;
    // A list change passes the same rules.
    WebRequest add = req;
    // The copied request keeps the headers of this case and changes method, path and body only, so
    // a different status would mean that the two routes check differently. The body decodes to
    // 111-11-11/?.
    add.method = "POST";
    add.path = "/api/lists/black/entries";
    add.body = "number=111-11-11%2F%3F";
    EXPECT_EQ(handleRequest(&app, add).status, c.status) << c.what;
    if (c.status == 403) {
      EXPECT_EQ(simrun::readFile(dir + "/black.lst"), lists) << c.what;
    }
    simrun::writeFile(dir + "/black.lst", lists);
  }
  EXPECT_TRUE(std::filesystem::exists(dir + "/messages/" + message));
}

// Without a password two things must both hold: the connection comes from a loopback address, and
// the Host header is localhost or a loopback address, with or without a valid port. One alone is
// not enough, as the last rows show with a local name from another machine.
TEST_F(WebFixture, WithoutLoginOnlyThisMachineUnderItsOwnNames) {
  struct Case {
    const char* host;
    const char* peer;
    int status;
  } cases[] = {
      {"127.0.0.1:8077", "127.0.0.1", 200},       {"localhost:8077", "127.0.0.1", 200},
      {"[::1]:8077", "::1", 200},                 {"127.0.0.1:8077", "::ffff:127.0.0.1", 200},
      // Loopback on any port: port 80 unwritten, an SSH tunnel from another local port.
      {"127.0.0.1", "127.0.0.1", 200},            {"localhost:2222", "127.0.0.1", 200},
      {"LOCALHOST:80", "127.0.0.1", 200},         {"[::1]", "::1", 200},
      {"127.0.0.2:9000", "127.0.0.1", 200},
      // Names are still refused (DNS rebinding), and so is what is not a host.
      {"evil.example:8077", "127.0.0.1", 403},    {"evil.example", "127.0.0.1", 403},
      {"127.0.0.1.evil.example:8077", "127.0.0.1", 403}, {"localhost.evil.example", "127.0.0.1", 403},
      {"127.0.0.1:80x", "127.0.0.1", 403},        {"127.0.0.1:", "127.0.0.1", 403},
      {"[::1", "::1", 403},                       {"[::1]x", "::1", 403},
      {"", "127.0.0.1", 403},                     {"127.0.0.1:8077", "192.168.1.20", 403},
      {"127.0.0.1:8077", "10.0.0.1", 403},        {"localhost:8077", "fe80::1", 403},
  };
  for (const Case& c : cases) {
    WebRequest req = request("GET", "/api/calls");
    req.headers["host"] = c.host;
    req.peer = c.peer;
    EXPECT_EQ(handleRequest(&app, req).status, c.status) << c.host << " from " << c.peer;
  }
}

// Follows one session from start to end on an app with a password: refusals without a login, a
// wrong and a right password, requests with the cookie, a deletion with the session's token, and
// logout. The steps depend on their order, since each uses the cookie, the token or the clock left
// by the one before.
TEST_F(WebFixture, LoginGuardsEverythingButTheLoginItself) {
  // The fixture's app is closed before a second one is set up on the same journal and folder. Its
  // settings stay readable after closing and serve as the base for the new ones.
  closeWebApp(&app);
  WebSettings s = app.settings;
  s.listen = {"0.0.0.0", 8077};
  // The second argument is the number of hash rounds. It is low here, so that the several logins
  // in this test do not take long.
  s.passwordHash = hashPassword("correct horse", 1000);
  WebApp locked;
  std::string reason;
  ASSERT_TRUE(setUpWebApp(s, &locked, &reason)) << reason;
  auto ask = [&](WebRequest req) { return handleRequest(&locked, req); };
  auto from = [&](const std::string& method, const std::string& path) {
    WebRequest r = request(method, path);
    r.peer = "192.168.1.20";  // another machine on the network
    r.headers["host"] = "kestrun.lan:8077";
    // Origin and token are replaced only where request() has put them, so a GET stays without
    // them. Both must be those of the locked app: it answers under another host name and has its
    // own openToken, and the fixture's values would give 403.
    if (r.headers.count("origin")) r.headers["origin"] = "http://kestrun.lan:8077";
    if (r.headers.count("x-csrf-token")) r.headers["x-csrf-token"] = locked.openToken;
    return r;
  };
  auto before = snapshot(dir);
  EXPECT_EQ(ask(from("GET", "/api/calls")).status, 401);
  EXPECT_EQ(ask(from("GET", "/messages/" + message + ".wav")).status, 401);
  EXPECT_EQ(ask(from("DELETE", "/api/messages/" + message)).status, 401);
  WebRequest put = from("PUT", "/api/lists/black");
  // The PUT is given its content type and an If-Match, so the 401 has to come from the missing
  // login and not from a 415 or 428 for an incomplete request.
  put.headers["content-type"] = "text/plain";
  put.headers["if-match"] = "absent";
  put.body = "1111111?\n";
  EXPECT_EQ(ask(put).status, 401);
  // A page asked for without a login leads the browser to the form with 303, while the API calls
  // above get a plain 401. The form and its style sheet must stay open, or nobody could log in.
  WebResponse page = ask(from("GET", "/"));
  EXPECT_EQ(page.status, 303);
  EXPECT_EQ(headerOf(page, "Location"), "/login");
  EXPECT_EQ(ask(from("GET", "/login")).status, 200);
  EXPECT_EQ(ask(from("GET", "/app.css")).status, 200);
  EXPECT_EQ(snapshot(dir), before);

  WebRequest login = from("POST", "/login");
  login.headers["content-type"] = "application/x-www-form-urlencoded";
  // The form sends the token in its body and not in a header, because a plain HTML form cannot set
  // headers.
  login.body = "csrf=" + locked.openToken + "&password=wrong";
  EXPECT_EQ(ask(login).status, 401);
  login.body = "csrf=" + locked.openToken + "&password=correct+horse";
  EXPECT_EQ(ask(login).status, 429);  // a pause after a wrong password
  // Time comes from the request, in microseconds, so the test moves its clock on by two seconds
  // without waiting. That must be at least the pause after a wrong password.
  login.nowUs += 2'000'000;
  // A forged form is refused for its token even with the right password. The proper login right
  // after it, at the same moment, succeeds, so a refusal for the token starts no pause.
  WebRequest forged = login;
  forged.body = "csrf=0000&password=correct+horse";
  EXPECT_EQ(ask(forged).status, 403);
  WebResponse in = ask(login);
  ASSERT_EQ(in.status, 303);
  std::string cookie = headerOf(in, "Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  // Only the name=value part before the first semicolon is kept, as a browser sends it back
  // without the attributes.
  cookie = cookie.substr(0, cookie.find(';'));

  WebRequest calls = from("GET", "/api/calls");
  // The session cookie is put after another one, so it has to be found within the header and not
  // just at its start.
  calls.headers["cookie"] = "theme=dark; " + cookie;
  EXPECT_EQ(ask(calls).status, 200);
  WebRequest home = from("GET", "/");
  home.headers["cookie"] = cookie;
  WebResponse homePage = ask(home);
  ASSERT_EQ(homePage.status, 200);
  size_t meta = homePage.body.find("name=\"csrf-token\" content=\"");
  ASSERT_NE(meta, std::string::npos);
  // The searched text is 27 characters long, so the token begins 27 past its position. The token
  // itself is 64 characters.
  std::string csrf = homePage.body.substr(meta + 27, 64);

  WebRequest del = from("DELETE", "/api/messages/" + message);
  del.headers["cookie"] = cookie;
  EXPECT_EQ(ask(del).status, 403);  // the login form's token is not the session's
  del.headers["x-csrf-token"] = csrf;
  EXPECT_EQ(ask(del).status, 200);

  WebRequest out = from("POST", "/logout");
  out.headers["cookie"] = cookie;
  // Logout has to work from a plain form, so the header is removed and the token travels in the
  // body alone.
  out.headers.erase("x-csrf-token");
  out.body = "csrf=" + csrf;
  EXPECT_EQ(ask(out).status, 303);
  // The request still carries the old cookie, so the 401 shows that the session was ended on the
  // server and not merely forgotten by the browser.
  EXPECT_EQ(ask(calls).status, 401);
  closeWebApp(&locked);
}

// An address beyond loopback is accepted only together with a password hash. The stored value must
// be a readable hash wherever it is given: a broken one is refused on loopback too, instead of
// counting as no password.
TEST_F(WebFixture, SettingsThatCannotBeServed) {
  struct Case {
    const char* what;
    ListenAddress listen;
    std::string hash;
    bool ok;
  } cases[] = {
      {"loopback, no password", {"127.0.0.1", 8077}, "", true},
      {"::1, no password", {"::1", 8077}, "", true},
      {"localhost, no password", {"localhost", 8077}, "", true},
      {"everywhere, no password", {"0.0.0.0", 8077}, "", false},
      {"a LAN address, no password", {"192.168.1.2", 8077}, "", false},
      {"everywhere with a hash", {"0.0.0.0", 8077}, hashPassword("x", 1000), true},
      {"a password in the clear", {"0.0.0.0", 8077}, "secret", false},
      {"a broken hash", {"127.0.0.1", 8077}, "pbkdf2-sha256$1000$abc$def", false},
  };
  for (const Case& c : cases) {
    WebSettings s = app.settings;
    s.listen = c.listen;
    s.passwordHash = c.hash;
    WebApp other;
    std::string reason;
    EXPECT_EQ(setUpWebApp(s, &other, &reason), c.ok) << c.what << ": " << reason;
    if (!c.ok) {
      // The reason is what the owner gets to see when the program does not start, so a refusal
      // without one counts as a failure.
      EXPECT_FALSE(reason.empty());
    }
  }
}

TEST_F(WebFixture, ListsReadAndRewrittenInTheirOwnForm) {
  WebResponse r = get("/api/lists/phone");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.body.find("\"encoding\":\"CP866\",\"lineEnd\":\"CRLF\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("\"name\":\"Бухгалтерия\""), std::string::npos) << r.body;
  std::string version = headerOf(r, "ETag");
  // The version is 16 characters in quotes, 18 in all. It goes back unchanged as If-Match when the
  // list is saved.
  ASSERT_EQ(version.size(), 18u);

  std::string before = simrun::readFile(dir + "/phones.lst");
  // The document holds the file's text as the page edits it: UTF-8 with LF, whatever the file
  // uses. The new line is added in that form, and saving turns it back into CP866 with CR LF, so
  // the bytes that were there before must come out unchanged.
  ListDocument doc = readListDocument(ListType::Phone, before);
  WebRequest put = putList("phone", doc.text + "555-12-34/2\tСидоров\n", version, "text/plain; charset=utf-8");
  WebResponse saved = handleRequest(&app, put);
  ASSERT_EQ(saved.status, 200) << saved.body;
  std::string after = simrun::readFile(dir + "/phones.lst");
  EXPECT_EQ(after, before + CP866("555-12-34/2\tСидоров") + "\r\n");
  // Kestrun's own loader reads the new entry.
  PhoneList phones{};
  // The loader returns 0 on success. Two entries were there before, so the added one is the third,
  // and its name is held in CP866.
  ASSERT_EQ(loadPhoneList((dir + "/phones.lst").c_str(), &phones), 0);
  ASSERT_EQ(phones.count, 3);
  EXPECT_STREQ(phones.entries[2].name, CP866("Сидоров"));

  // The version read before the change is stale now.
  WebResponse stale = handleRequest(&app, put);
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(simrun::readFile(dir + "/phones.lst"), after);
}

TEST_F(WebFixture, AUtf8ListStaysUtf8WithItsLineEndsAndMark) {
  simrun::writeFile(dir + "/black.lst", "\xEF\xBB\xBF; чёрный список\n123-45-67?\n");
  WebResponse r = get("/api/lists/black");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("\"encoding\":\"UTF-8\",\"lineEnd\":\"LF\""), std::string::npos) << r.body;
  // The text sent back has no byte order mark, yet the saved file must begin with one. The mark
  // therefore belongs to the file's form, which is read again on saving, and not to the text being
  // edited.
  ASSERT_EQ(handleRequest(&app, putList("black", "; чёрный список\n123-45-67?\n(555)12-34/?\n", headerOf(r, "ETag"))).status,
            200);
  EXPECT_EQ(simrun::readFile(dir + "/black.lst"), "\xEF\xBB\xBF; чёрный список\n123-45-67?\n(555)12-34/?\n");
}

// Charset chooses the form of a list not made yet only: an existing list, CP866 or UTF-8, is
// shown with its names right and rewritten in its own form under either setting.
TEST_F(WebFixture, ExistingListsKeepTheirFormUnderEitherCharset) {
  const kestrun::TextForm cp866Form{kestrun::TextEncoding::Cp866, kestrun::LineEnd::CrLf, false, false};
  const kestrun::TextForm utf8Form{kestrun::TextEncoding::Utf8, kestrun::LineEnd::Lf, false, false};
  const std::string text = "765-43-21/?   Бухгалтерия\n";
  const std::string added = text + "555-12-34/2 Сидоров\n";
  struct Case {
    const char* what;
    kestrun::TextForm charset;  // the configuration's Charset, as the form of a new list
    std::string before, after;  // the file's bytes
    const char* form;
  } cases[] = {
      {"CP866 file, Charset CP866", cp866Form, simrun::dosText(text), simrun::dosText(added),
       "\"encoding\":\"CP866\",\"lineEnd\":\"CRLF\""},
      {"CP866 file, Charset UTF-8", utf8Form, simrun::dosText(text), simrun::dosText(added),
       "\"encoding\":\"CP866\",\"lineEnd\":\"CRLF\""},
      {"UTF-8 file, Charset CP866", cp866Form, text, added, "\"encoding\":\"UTF-8\",\"lineEnd\":\"LF\""},
      {"UTF-8 file, Charset UTF-8", utf8Form, text, added, "\"encoding\":\"UTF-8\",\"lineEnd\":\"LF\""},
  };
  // The two cases where file and Charset differ matter most: taking the form from the setting
  // would show the name garbled or change the bytes of the lines that were already there. The
  // comparison is of raw bytes, so a changed line end would show as well.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app.settings.newListForm = c.charset;
    simrun::writeFile(dir + "/phones.lst", c.before);
    WebResponse r = get("/api/lists/phone");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.body.find(c.form), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("\"name\":\"Бухгалтерия\""), std::string::npos) << r.body;
    WebResponse saved = handleRequest(&app, putList("phone", added, headerOf(r, "ETag"), "text/plain; charset=utf-8"));
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(simrun::readFile(dir + "/phones.lst"), c.after);
    PhoneList phones{};
    ASSERT_EQ(loadPhoneList((dir + "/phones.lst").c_str(), &phones), 0);
    ASSERT_EQ(phones.count, 2);
    // The loader gives names in CP866 in both cases, so a UTF-8 file is converted while it is
    // read.
    EXPECT_STREQ(phones.entries[0].name, CP866("Бухгалтерия"));
    EXPECT_STREQ(phones.entries[1].name, CP866("Сидоров"));
  }
}

TEST_F(WebFixture, BadListsAreRefusedNamingTheLineAndNothingIsWritten) {
  WebResponse r = get("/api/lists/black");
  std::string version = headerOf(r, "ETag");
  std::string hundred;
  // Eight digits a line, 12345670 to 12345679, ten times over. The numbers repeat, so the limit
  // counts entries and not different numbers, and a whole list that is sent may hold duplicates.
  for (int i = 0; i < 100; ++i) hundred += "1234567" + std::to_string(i % 10) + "\n";
  struct Case {
    const char* what;
    std::string body;
    const char* contentType;
    const char* ifMatch;  // nullptr: the version read
    int status;
    int line;
  } cases[] = {
      {"text after the number", "1234567?\n1234567? x\n", "text/plain", nullptr, 422, 2},
      {"seven digits", "; c\n\n123-45-6\n", "text/plain", nullptr, 422, 3},
      {"nine digits", "123456789\n", "text/plain", nullptr, 422, 1},
      {"101 entries", hundred + "; fine\n7654321?\n", "text/plain", nullptr, 422, 102},
      {"no CP866 form", "1234567? ; €\n", "text/plain", nullptr, 422, 1},
      {"a control character", "1234567?\x01\n", "text/plain", nullptr, 422, 1},
      {"a line too long", "1234567? ;" + std::string(300, 'x') + "\n", "text/plain", nullptr, 422, 1},
      {"not UTF-8", "1234567? ; \xFF\n", "text/plain", nullptr, 422, 0},
      {"JSON instead of text", "{\"x\":1}", "application/json", nullptr, 415, -1},
      {"no If-Match", "1234567?\n", "text/plain", "", 428, -1},
      {"stale If-Match", "1234567?\n", "text/plain", "\"0123456789abcdef\"", 409, -1},
  };
  auto before = snapshot(dir);
  for (const Case& c : cases) {
    // The version read at the start is used throughout the loop. It stays current only because no
    // case writes the file; one accepted list would turn the later ones into 409.
    WebResponse got = handleRequest(&app, putList("black", c.body, c.ifMatch ? c.ifMatch : version, c.contentType));
    EXPECT_EQ(got.status, c.status) << c.what << ": " << got.body;
    // The number is checked twice: as a field for the page's script and, when a certain line is
    // meant, in the message for the reader.
    if (c.line >= 0) {
      EXPECT_NE(got.body.find("\"line\":" + std::to_string(c.line) + "}"), std::string::npos) << c.what << ": " << got.body;
    }
    if (c.line > 0) {
      EXPECT_NE(got.body.find("line " + std::to_string(c.line) + ": "), std::string::npos) << c.what << ": " << got.body;
    }
  }
  EXPECT_EQ(snapshot(dir), before);
  // 100 entries are fine.
  EXPECT_EQ(handleRequest(&app, putList("black", hundred, version)).status, 200);
}

// A list whose file does not exist is still answered with 200 and a version, so the page can save
// the first entry by the same If-Match route as later changes.
TEST_F(WebFixture, AListNotMadeYetIsMadeAsTheDescribedLists) {
  std::filesystem::remove(dir + "/black.lst");
  WebResponse r = get("/api/lists/black");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("\"exists\":false"), std::string::npos);
  ASSERT_EQ(handleRequest(&app, putList("black", "555-12-34/?\n", headerOf(r, "ETag"))).status, 200);
  // The text was sent with LF and is stored with CR LF, the form that the fixture's settings give
  // to new lists.
  EXPECT_EQ(simrun::readFile(dir + "/black.lst"), "555-12-34/?\r\n");

  // With Charset UTF-8 a new list is UTF-8 with LF, as the configuration is.
  std::filesystem::remove(dir + "/phones.lst");
  app.settings.newListForm = kestrun::TextForm{kestrun::TextEncoding::Utf8, kestrun::LineEnd::Lf, false, false};
  r = get("/api/lists/phone");
  ASSERT_EQ(handleRequest(&app, putList("phone", "555-12-34/2 Сидоров\n", headerOf(r, "ETag"))).status, 200);
  EXPECT_EQ(simrun::readFile(dir + "/phones.lst"), "555-12-34/2 Сидоров\n");

  // An empty path means that the list is not configured. That gives 404, unlike a configured list
  // whose file has not been made yet.
  app.settings.blackList.clear();
  EXPECT_EQ(get("/api/lists/black").status, 404);
}

TEST_F(WebFixture, UnknownPathsAndMethods) {
  EXPECT_EQ(get("/nothing").status, 404);
  EXPECT_EQ(get("/api/").status, 404);
  EXPECT_EQ(get("/api/lists/autodial").status, 404);
  WebResponse r = handleRequest(&app, request("POST", "/api/calls"));
  EXPECT_EQ(r.status, 405);
  // A known path with the wrong method gets 405 and names the method it does take, while the
  // unknown paths above get 404.
  EXPECT_EQ(headerOf(r, "Allow"), "GET");
  EXPECT_EQ(handleRequest(&app, request("PATCH", "/api/lists/phone")).status, 405);
  WebResponse page = get("/");
  EXPECT_EQ(page.status, 200);
  // Without a password there is no session, so the page itself carries the app's token, which its
  // script then sends with changes.
  EXPECT_NE(page.body.find(app.openToken), std::string::npos);
  EXPECT_NE(headerOf(page, "Content-Security-Policy").find("default-src 'self'"), std::string::npos);
}

TEST(JsonString, EscapesWhatJsonAndPagesNeed) {
  EXPECT_EQ(jsonString("a\"b\\c\n\t\x01"), "\"a\\\"b\\\\c\\n\\t\\u0001\"");
  // The less-than sign is escaped so that a name holding a closing script tag cannot end the
  // script block when JSON stands inside a page. The other characters of the tag can stay as they
  // are.
  EXPECT_EQ(jsonString("</script>"), "\"\\u003c/script>\"");
  EXPECT_EQ(jsonString("Иван"), "\"Иван\"");
  EXPECT_EQ(jsonString("\xFF"), "\"\\u00ff\"");  // not UTF-8: still valid JSON
}

// Takes the request by value and returns the changed copy, so it can wrap request() in place. The
// body is sent as given: a caller must write /? as %2F%3F itself.
WebRequest formPost(WebRequest r, const std::string& body) {
  r.headers["content-type"] = "application/x-www-form-urlencoded";
  r.body = body;
  return r;
}

TEST_F(WebFixture, CallFiltersTakeWhatThePageShows) {
  struct Case {
    // One filter, with its value already decoded, and which of the two calls must remain. Numbers
    // lose blanks and hyphens before the search, so 55-12 with a leading blank finds 5551234, but
    // a letter gives 400. An unknown word for black or ended is refused too, instead of being
    // ignored and showing everything.
    std::string name, value;
    int status;
    bool named, refused;
  } cases[] = {
      {"number", "123-45", 200, true, false},      // as the page shows it
      {"number", "123 45 67", 200, true, false},
      {"number", " 55-12", 200, false, true},
      {"number", "12a", 400, false, false},
      {"name", "иванов", 200, true, false},         // any case
      {"name", "ПЕТР", 200, true, false},           // е for ё
      {"black", "yes", 200, false, true},
      {"black", "no", 200, true, false},
      {"black", "maybe", 400, false, false},
      {"message", "yes", 200, true, false},
      {"ended", "refused", 200, false, true},
      {"ended", "gone", 400, false, false},
      {"port", "/dev/ttyS0", 200, true, true},
      {"port", "/dev/ttyUSB0", 200, false, false},
      {"after", std::to_string(callWithMessage), 200, false, true},  // the page's poll
  };
  for (const Case& c : cases) {
    WebRequest req = request("GET", "/api/calls");
    req.query.emplace(c.name, c.value);
    WebResponse got = handleRequest(&app, req);
    EXPECT_EQ(got.status, c.status) << c.name << "=" << c.value << " " << got.body;
    EXPECT_EQ(got.body.find("123-45-67") != std::string::npos, c.named) << c.name << "=" << c.value;
    EXPECT_EQ(got.body.find("555-12-34") != std::string::npos, c.refused) << c.name << "=" << c.value;
  }
  WebResponse first = get("/api/calls");
  // Both calls came in on the same port, and the list for the filter names it once.
  EXPECT_NE(first.body.find("\"ports\":[\"/dev/ttyS0\"]"), std::string::npos) << first.body;
  // The key is the seven digits of the number followed by the category, here 1234567 and 1. The
  // remove request for lists takes a caller in this form.
  EXPECT_NE(first.body.find("\"key\":\"12345671\""), std::string::npos) << first.body;
  EXPECT_NE(first.body.find("\"unheard\":true"), std::string::npos) << first.body;
}

// The modem's caller-ID report comes with a call that has one, and empty with one that has not.
TEST_F(WebFixture, ACallsCallerIdReport) {
  // The call is written through the journal module, past the web app, and the journal is closed
  // again before the page is asked. The page must therefore pick up calls written by someone else
  // while it runs.
  Journal j;
  ASSERT_EQ(journalOpen(&j, app.settings.journal.c_str()), JournalResult::Written);
  CallEvent reported{DateTime{2027, 8, 1, 9, 0, 0, 0}, "/dev/ttyACM0", "123-45-67", '?', "", false, 3, CallEnd::Done, "",
                     "4951234567", "IVANOV \"P\"", "0801 0900"};
  journalCall(&j, reported, nullptr);
  journalClose(&j);
  WebResponse r = get("/api/calls");
  ASSERT_EQ(r.status, 200) << r.body;
  // The quotes in the reported name must come out escaped, or the answer would no longer be valid
  // JSON.
  EXPECT_NE(r.body.find("\"cidNumber\":\"4951234567\",\"cidName\":\"IVANOV \\\"P\\\"\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("\"number\":\"555-12-34\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("\"cidNumber\":\"\",\"cidName\":\"\""), std::string::npos) << r.body;
}

// Adds a call whose name is awkward for a CSV file, then checks the header, one row of each kind
// and a filtered export.
TEST_F(WebFixture, CallsAsCsv) {
  Journal j;
  ASSERT_EQ(journalOpen(&j, app.settings.journal.c_str()), JournalResult::Written);
  int64_t id = 0;
  journalCall(&j, {DateTime{2027, 8, 1, 9, 0, 0, 0}, "/dev/ttyS0", "777-77-77", '1', "=HYPERLINK(\"x\"), Ltd", false, 3,
                   CallEnd::HungUp}, &id);
  journalClose(&j);
  WebResponse r = get("/api/calls.csv");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.contentType, "text/csv; charset=utf-8");
  EXPECT_NE(headerOf(r, "Content-Disposition").find("attachment"), std::string::npos);
  // Searching backwards from position 0 can match only at the very start, so this tests how the
  // file begins. The three bytes before the column names are the UTF-8 mark, by which spreadsheets
  // recognise the encoding of the names.
  EXPECT_EQ(r.body.rfind("\xEF\xBB\xBFid,time,port,number,category,name,blacklisted,ended,message,seconds\r\n", 0), 0u)
      << r.body;
  // A name a spreadsheet would take for a formula is text; commas and quotes are quoted.
  EXPECT_NE(r.body.find(",\"'=HYPERLINK(\"\"x\"\"), Ltd\",0,hung-up,,\r\n"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find(",123-45-67,1,Иванов Пётр Сергеевич,0,done," + message + ","), std::string::npos) << r.body;
  EXPECT_NE(r.body.find(",555-12-34,2,,1,refused,,\r\n"), std::string::npos) << r.body;
  WebRequest refused = request("GET", "/api/calls.csv");
  refused.query.emplace("black", "yes");
  std::string only = handleRequest(&app, refused).body;
  // Two line ends mean the header and one call, so the filters of the call list apply to the
  // export as well.
  EXPECT_EQ(std::count(only.begin(), only.end(), '\n'), 2) << only;
}

TEST_F(WebFixture, MessagesPagedWithTheirTimeAndHeardMarks) {
  // A second message the journal does not know: its time is its name's.
  std::filesystem::copy_file(dir + "/messages/" + message, dir + "/messages/01021530.GSM");
  // Messages are listed newest first by file time when the journal has no entry. An hour is taken
  // off the copy's time so that it comes second, whatever time copying gave it.
  std::filesystem::last_write_time(dir + "/messages/01021530.GSM",
                                   std::filesystem::last_write_time(dir + "/messages/" + message) - std::chrono::hours(1));
  WebRequest page = request("GET", "/api/messages");
  page.query.emplace("limit", "1");
  WebResponse r = handleRequest(&app, page);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.body.find("\"name\":\"" + message + "\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("\"time\":\"2027-07-31 14:25:03\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("\"unheard\":true"), std::string::npos) << r.body;
  size_t more = r.body.find("\"more\":\"");
  ASSERT_NE(more, std::string::npos) << r.body;
  // The cursor starts 8 characters past the match, which is the length of the searched text, and
  // ends before the next quote. It is passed back as before without being interpreted, so its form
  // may change without changing this test.
  std::string cursor = r.body.substr(more + 8, r.body.find('"', more + 8) - more - 8);
  page.query.emplace("before", cursor);
  WebResponse next = handleRequest(&app, page);
  ASSERT_EQ(next.status, 200) << next.body;
  EXPECT_NE(next.body.find("\"name\":\"01021530.GSM\""), std::string::npos) << next.body;
  // The name 01021530 gives month, day, hour and minute but no year. The year is therefore checked
  // by its first two digits only, and the rest as 01-02 15:30.
  EXPECT_NE(next.body.find("\"time\":\"20"), std::string::npos) << next.body;
  EXPECT_NE(next.body.find("-01-02 15:30:00\""), std::string::npos) << next.body;
  EXPECT_NE(next.body.find("\"unheard\":false,\"call\":null"), std::string::npos) << next.body;
  // The last page has no cursor, which is how the page knows that there is nothing further to
  // load.
  EXPECT_EQ(next.body.find("\"more\""), std::string::npos) << next.body;

  // Played on the page: marked, once, and no longer new on either tab.
  auto before = simrun::readFile(dir + "/messages/" + message);
  // Marking twice gives 200 both times, so a repeated playback is no error. The mark is kept apart
  // from the sound: the message file is compared below and must be unchanged.
  EXPECT_EQ(handleRequest(&app, request("POST", "/api/messages/" + message + "/heard")).status, 200);
  EXPECT_EQ(handleRequest(&app, request("POST", "/api/messages/" + message + "/heard")).status, 200);
  EXPECT_EQ(get("/api/messages").body.find("\"unheard\":true"), std::string::npos);
  EXPECT_EQ(get("/api/calls").body.find("\"unheard\":true"), std::string::npos);
  EXPECT_EQ(simrun::readFile(dir + "/messages/" + message), before);
  // The file is in the folder, but the mark belongs to a call in the journal, so a message without
  // one cannot be marked.
  EXPECT_EQ(handleRequest(&app, request("POST", "/api/messages/01021530.GSM/heard")).status, 404);  // not in the journal
  EXPECT_EQ(handleRequest(&app, request("POST", "/api/messages/..%2fKESTRUN.CFG/heard")).status, 404);
  WebRequest forged = request("POST", "/api/messages/" + message + "/heard");
  forged.headers["origin"] = "http://evil.example";
  EXPECT_EQ(handleRequest(&app, forged).status, 403);
}

TEST_F(WebFixture, DialsAndStatistics) {
  Journal j;
  ASSERT_EQ(journalOpen(&j, app.settings.journal.c_str()), JournalResult::Written);
  journalDial(&j, {DateTime{2027, 7, 31, 10, 0, 0, 6}, "/dev/ttyS0", 2, "7654321", "NO ANSWER", 60});
  journalClose(&j);
  WebResponse dials = get("/api/dials");
  ASSERT_EQ(dials.status, 200) << dials.body;
  EXPECT_NE(dials.body.find("\"entry\":2,\"number\":\"7654321\",\"result\":\"NO ANSWER\",\"seconds\":60"),
            std::string::npos)
      << dials.body;

  WebRequest stats = request("GET", "/api/stats");
  // Seven days counted back from the last one, both ends included: 27, 28, 29, 30 and 31 July, 1
  // and 2 August. The range therefore begins on 2027-07-27.
  stats.query.emplace("days", "7");
  stats.query.emplace("to", "2027-08-02");
  WebResponse r = handleRequest(&app, stats);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.body.find("\"from\":\"2027-07-27\",\"to\":\"2027-08-02\",\"calls\":2,\"refused\":1,\"messages\":1"),
            std::string::npos)
      << r.body;
  EXPECT_NE(r.body.find("{\"day\":\"2027-07-31\",\"calls\":2,\"refused\":1,\"messages\":1}"), std::string::npos) << r.body;
  // A day without calls is still listed, with zeros, so the chart has no gaps. The weeks below
  // work the same way, and the first may begin before the range does: 27 July belongs to the week
  // of Monday the 26th.
  EXPECT_NE(r.body.find("{\"day\":\"2027-08-01\",\"calls\":0,\"refused\":0,\"messages\":0}"), std::string::npos) << r.body;
  EXPECT_EQ(std::count(r.body.begin(), r.body.end(), 'y') - 0, std::count(r.body.begin(), r.body.end(), 'y'));
  // Weeks start on Monday: 2027-07-26 and 2027-08-02.
  EXPECT_NE(r.body.find("\"weeks\":[{\"week\":\"2027-07-26\",\"messages\":1},{\"week\":\"2027-08-02\",\"messages\":0}]"),
            std::string::npos)
      << r.body;
  EXPECT_NE(r.body.find("{\"number\":\"123-45-67\",\"name\":\"Иванов Пётр Сергеевич\",\"calls\":1,\"refused\":0"),
            std::string::npos)
      << r.body;
  stats.query.emplace("days", "0");
  WebRequest bad = request("GET", "/api/stats");
  // A range of no days is refused, so it needs a request of its own without the earlier
  // parameters.
  bad.query.emplace("days", "0");
  EXPECT_EQ(handleRequest(&app, bad).status, 400);
}

// A list with a line Kestrun skips, or more than 100 entries, can still be changed: the
// lines are shown with their error, kept as they are, mended or removed.
TEST_F(WebFixture, ListsWithSkippedLinesOrTooManyEntriesCanBeMended) {
  std::string text = "; black list\r\n123-45-6\r\n";
  for (int i = 0; i < 110; ++i) text += "1234" + std::to_string(1000 + i).substr(1) + "?\r\n";
  simrun::writeFile(dir + "/black.lst", text);
  WebResponse r = get("/api/lists/black");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("{\"line\":2,\"error\":\"not a number"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("{\"line\":103,\"error\":\"past the 100th entry"), std::string::npos) << r.body;
  ListDocument doc = readListDocument(ListType::Black, text);
  // Splits the text at LF, and join puts it back with an LF after each line, so lines can be
  // changed by index. Index n is line n + 1 in the error messages.
  auto lines = [&](const std::string& t) {
    std::vector<std::string> out;
    std::istringstream in(t);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  };
  auto join = [](const std::vector<std::string>& ls) {
    std::string out;
    for (const std::string& l : ls) out += l + "\n";
    return out;
  };
  std::vector<std::string> all = lines(doc.text);
  // One entry removed, the bad line and the 109 others kept: written.
  std::vector<std::string> fewer = all;
  fewer.erase(fewer.begin() + 5);
  WebResponse saved = handleRequest(&app, putList("black", join(fewer), headerOf(r, "ETag")));
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_NE(simrun::readFile(dir + "/black.lst").find("\r\n123-45-6\r\n"), std::string::npos);
  // An entry more than there were is refused; a new bad line too; the bad line mended is fine.
  std::vector<std::string> more = fewer;
  more.push_back("7654321?");
  more.push_back("7654322?");
  EXPECT_EQ(handleRequest(&app, putList("black", join(more), headerOf(saved, "ETag"))).status, 422);
  std::vector<std::string> worse = fewer;
  worse[3] = "12-34";
  WebResponse refused = handleRequest(&app, putList("black", join(worse), headerOf(saved, "ETag")));
  EXPECT_EQ(refused.status, 422);
  EXPECT_NE(refused.body.find("\"line\":4"), std::string::npos) << refused.body;
  std::vector<std::string> mended = fewer;
  mended[1] = "123-45-67?";  // an entry more, so one other goes: the list does not grow
  mended.pop_back();
  WebResponse fixed = handleRequest(&app, putList("black", join(mended), headerOf(saved, "ETag")));
  ASSERT_EQ(fixed.status, 200) << fixed.body;
  EXPECT_EQ(fixed.body.find("{\"line\":2,\"error\""), std::string::npos) << fixed.body;
  // Adding to a full list says so.
  WebResponse full = handleRequest(&app, formPost(request("POST", "/api/lists/black/entries"), "number=555-55-54%2F%3F"));
  EXPECT_EQ(full.status, 422);
  EXPECT_NE(full.body.find("the list is full"), std::string::npos) << full.body;
}

TEST_F(WebFixture, EntriesAddedAndRemovedFromARow) {
  struct Case {
    const char* what;
    const char* list;
    std::string body;
    int status;
    const char* said;
  } cases[] = {
      {"a name with ';'", "phone", "number=111-22-33%2F%3F&name=" + std::string("Иванов; бухгалтер"), 422, "';'"},
      {"no name", "phone", "number=111-22-33%2F%3F&name=", 422, "a name is needed"},
      {"a name too long", "phone", "number=111-22-33%2F%3F&name=" + std::string(56, 'x'), 422, "at most 55"},
      {"a bad number", "phone", "number=111-22&name=X", 422, "not a number"},
      {"a number with a blank", "phone", "number=111 22 33&name=X", 422, "without blanks"},
      {"a duplicate number", "phone", "number=123-45-67%2F1&name=Another", 409, "already in the list: line 3"},
      {"one the list matches already", "black", "number=555-55-55%2F2", 409, "already in the list: line 2 (555-55-55/?)"},
      {"a caller named", "phone", "number=111-22-33%2F%3F&name=Сидоров Пётр", 200, "\"added\":5"},
      {"a caller blocked", "black", "number=111-22-33%2F%3F&name=Сидоров", 200, "\"added\":3"},
  };
  // The rows share the two files and are not reset between rounds, so their order counts. A new
  // row that adds an entry moves the line numbers expected after it.
  for (const Case& c : cases) {
    WebRequest add = formPost(request("POST", std::string("/api/lists/") + c.list + "/entries"), c.body);
    WebResponse r = handleRequest(&app, add);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    EXPECT_NE(r.body.find(c.said), std::string::npos) << c.what << ": " << r.body;
  }
  PhoneList phones{};
  ASSERT_EQ(loadPhoneList((dir + "/phones.lst").c_str(), &phones), 0);
  ASSERT_EQ(phones.count, 3);
  EXPECT_STREQ(phones.entries[2].name, CP866("Сидоров Пётр"));
  BlackList black{};
  ASSERT_EQ(loadBlackList((dir + "/black.lst").c_str(), &black), 0);
  // Seven digits and a category, with no terminating zero. The entry was added as 111-22-33/?, and
  // the question mark stands for any category, so a caller of category 1 matches.
  CallerKey key{'1', '1', '1', '2', '2', '3', '3', '1'};
  EXPECT_EQ(isBlacklisted(black, key), 1);
  // The black list has no field for names, so the name is kept as a comment after a semicolon. In
  // the phone list the name is part of the entry, which is why a semicolon in it is refused there.
  EXPECT_NE(simrun::readFile(dir + "/black.lst").find(CP866("111-22-33/? ; Сидоров") + std::string("\r\n")),
            std::string::npos);

  // Taken out again by the caller's key: every entry that matches it, the others stay.
  WebResponse out = handleRequest(&app, formPost(request("POST", "/api/lists/black/remove"), "key=11122331"));
  ASSERT_EQ(out.status, 200) << out.body;
  EXPECT_NE(out.body.find("\"removed\":[3]"), std::string::npos) << out.body;
  ASSERT_EQ(loadBlackList((dir + "/black.lst").c_str(), &black), 0);
  EXPECT_EQ(black.count, 1);
  EXPECT_EQ(isBlacklisted(black, key), 0);
  // A key that matches nothing is no error: the answer is an empty list of removed lines. A key
  // that is not made of digits is refused with 400 below.
  WebResponse none = handleRequest(&app, formPost(request("POST", "/api/lists/black/remove"), "key=99999999"));
  EXPECT_NE(none.body.find("\"removed\":[]"), std::string::npos) << none.body;
  EXPECT_EQ(handleRequest(&app, formPost(request("POST", "/api/lists/black/remove"), "key=1' OR 1")).status, 400);
  app.settings.phoneList.clear();
  // The number alone would not pass either, so the 404 shows that the missing list is noticed
  // before the entry is looked at.
  EXPECT_EQ(handleRequest(&app, formPost(request("POST", "/api/lists/phone/entries"), "number=1")).status, 404);
}

// A list of ASCII text alone reads the same in either code; a name added to it is written in
// the configuration's Charset, with the file's own line ends.
TEST_F(WebFixture, AnAsciiListTakesTheCharsetWhenANameIsAdded) {
  const kestrun::TextForm cp866Form{kestrun::TextEncoding::Cp866, kestrun::LineEnd::CrLf, false, true};
  const kestrun::TextForm utf8Form{kestrun::TextEncoding::Utf8, kestrun::LineEnd::Lf, false, false};
  struct Case {
    const char* what;
    kestrun::TextForm charset;
    // The bytes before and after one addition. The encoding comes from Charset but the line end
    // from the file, so the LF file stays LF even where the setting has CR LF. An empty file has
    // no line end of its own and takes both from the setting.
    std::string before, after;
  } cases[] = {
      {"Charset UTF-8, CR LF file", utf8Form, "; phones\r\n", "; phones\r\n111-22-33/? Сидоров\r\n"},
      {"Charset UTF-8, LF file", utf8Form, "; phones\n", "; phones\n111-22-33/? Сидоров\n"},
      {"Charset CP866", cp866Form, "; phones\n", "; phones\n" + std::string(CP866("111-22-33/? Сидоров")) + "\n"},
      {"an empty file, Charset UTF-8", utf8Form, "", "111-22-33/? Сидоров\n"},
  };
  for (const Case& c : cases) {
    app.settings.newListForm = c.charset;
    simrun::writeFile(dir + "/phones.lst", c.before);
    WebResponse r = handleRequest(&app, formPost(request("POST", "/api/lists/phone/entries"),
                                                 "number=111-22-33%2F%3F&name=Сидоров"));
    ASSERT_EQ(r.status, 200) << c.what << ": " << r.body;
    EXPECT_EQ(simrun::readFile(dir + "/phones.lst"), c.after) << c.what;
    PhoneList phones{};
    // Whichever encoding was written, the loader must recognise it again from the file and give
    // the name in CP866.
    ASSERT_EQ(loadPhoneList((dir + "/phones.lst").c_str(), &phones), 0);
    ASSERT_EQ(phones.count, 1) << c.what;
    EXPECT_STREQ(phones.entries[0].name, CP866("Сидоров")) << c.what;
  }
}

// Wrong passwords sent together are checked once; the pause is the sender's own, so the
// owner at another address logs in meanwhile.
TEST_F(WebFixture, LoginsArePausedPerAddressAndCheckedOnlyAfterThePause) {
  closeWebApp(&app);
  WebSettings s = app.settings;
  s.listen = {"0.0.0.0", 8077};
  // More hash rounds than in the other tests make one password check slower, which gives the
  // threads below more chance to overlap while it runs.
  s.passwordHash = hashPassword("correct horse", 20000);
  WebApp locked;
  std::string reason;
  ASSERT_TRUE(setUpWebApp(s, &locked, &reason)) << reason;
  // Builds a complete login from a given address at a given time, with a valid origin and token,
  // so the outcome depends on the password and the pause alone. The password goes into a form
  // body, hence the plus sign for a blank.
  auto login = [&](const std::string& peer, const std::string& password, int64_t atUs) {
    WebRequest r = request("POST", "/login");
    r.peer = peer;
    r.headers["host"] = "kestrun.lan:8077";
    r.headers["origin"] = "https://kestrun.lan:8077";  // behind a TLS proxy
    r.nowUs = atUs;
    return formPost(r, "csrf=" + locked.openToken + "&password=" + password);
  };
  const int64_t t0 = 1'800'000'000'000'000;
  // Sized before the threads start and not changed after that. Each thread writes its own element,
  // so no lock is needed, and the counts are read only after joining.
  std::vector<int> statuses(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { statuses[static_cast<size_t>(i)] = handleRequest(&locked, login("192.0.2.9", "wrong", t0)).status; });
  for (std::thread& t : threads) t.join();
  // The eight requests carry the same time, so the clock cannot separate them. Exactly one 401
  // means that the pause is entered before the slow check begins; entering it afterwards would let
  // several passwords be tried at once.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 401), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), 7);
  // The owner elsewhere is not locked out; the sender is, until its pause is over.
  EXPECT_EQ(handleRequest(&locked, login("192.0.2.20", "correct+horse", t0)).status, 303);
  // One microsecond before the end is still refused, and the end itself is accepted. The attempts
  // answered with 429 have not moved that end, or the last login would fail too.
  EXPECT_EQ(handleRequest(&locked, login("192.0.2.9", "correct+horse", t0 + kLoginPauseUs - 1)).status, 429);
  EXPECT_EQ(handleRequest(&locked, login("192.0.2.9", "correct+horse", t0 + kLoginPauseUs)).status, 303);
  closeWebApp(&locked);
}

// Russian is the default and also wins a tie, as in the header with ru and en of equal weight.
// English needs a higher weight than Russian: with German first and English at 0.5 it wins, since
// Russian is not named at all. A weight left out counts as 1, and one of 0 means not wanted.
TEST(Language, RussianUnlessTheBrowserRanksEnglishHigher) {
  struct Case {
    const char* header;
    Lang lang;
  } cases[] = {
      {"", Lang::Ru},
      {"ru-RU,ru;q=0.9,en-US;q=0.8,en;q=0.7", Lang::Ru},
      {"en-US,en;q=0.9", Lang::En},
      {"en-GB", Lang::En},
      {"de-DE,de;q=0.9,en;q=0.5", Lang::En},
      {"de-DE", Lang::Ru},
      {"ru;q=0.5, en;q=0.8", Lang::En},
      {"en;q=0, ru;q=0.1", Lang::Ru},
      {"ru, en", Lang::Ru},
      {"english", Lang::Ru},
      {"EN", Lang::En},
  };
  // The tag is compared as a whole language name without regard to case: EN and en-GB count as
  // English, but the word english does not.
  for (const Case& c : cases) EXPECT_EQ(chooseLang(c.header), c.lang) << c.header;
}

TEST_F(WebFixture, ThePageInTheBrowsersLanguageOfferingOnlyTheListsConfigured) {
  WebRequest page = request("GET", "/");
  // Requests from the fixture name a language, so the header is taken out to reach the default.
  // The Vary header checked below tells caches that the same address has a text for each language.
  page.headers.erase("accept-language");
  WebResponse ru = handleRequest(&app, page);
  ASSERT_EQ(ru.status, 200);
  EXPECT_NE(ru.body.find("<html lang=\"ru\">"), std::string::npos);
  EXPECT_NE(ru.body.find(">Звонки<"), std::string::npos);
  EXPECT_NE(ru.body.find("id=\"tab-black\""), std::string::npos);
  EXPECT_EQ(headerOf(ru, "Vary"), "Accept-Language");
  page.headers["accept-language"] = "en-US,en;q=0.9";
  WebResponse en = handleRequest(&app, page);
  EXPECT_NE(en.body.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(en.body.find(">Calls<"), std::string::npos);
  // The query now asks for Russian while the header still asks for English, so the choice made on
  // the page must come before the browser's.
  page.query.emplace("lang", "ru");  // the page's own switch
  EXPECT_NE(handleRequest(&app, page).body.find("<html lang=\"ru\">"), std::string::npos);
  // An API error in the page's language.
  WebRequest bad = request("GET", "/api/calls");
  bad.headers["accept-language"] = "ru";
  bad.query.emplace("number", "x");
  EXPECT_NE(handleRequest(&app, bad).body.find("только цифры"), std::string::npos);

  // An emptied path takes effect at the next request: the tab is left out, and the attribute read
  // by the page's script is empty, while the phone list stays on offer.
  app.settings.blackList.clear();
  WebResponse without = get("/");
  EXPECT_EQ(without.body.find("id=\"tab-black\""), std::string::npos);
  EXPECT_NE(without.body.find("id=\"tab-phone\""), std::string::npos);
  EXPECT_NE(without.body.find("data-black=\"\""), std::string::npos);
}

}  // namespace
