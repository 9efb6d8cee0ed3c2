// The screening's verdict on the web page's API: each call's word, the filter by one of its
// words, and a filter word that is none.
#include <gtest/gtest.h>

#include <string>

#include "journal/journal.h"
#include "web_fixture.h"

using namespace kestrun;

namespace {

struct ScreeningApi : webtest::WebFixture {
  // The base SetUp goes first because the journal's path is built on the fixture's dir. A fatal
  // failure inside the helper returns only from the helper, so the macro is what ends the set-up
  // and keeps the test body from running.
  void SetUp() override {
    WebFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(webtest::journalScreenedCalls(dir + "/journal.db"));
  }
};

TEST_F(ScreeningApi, EachCallHasItsVerdictAndTheFilterTakesAWordOfIt) {
  WebResponse all = get("/api/calls");
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_NE(all.body.find("\"number\":\"765-43-21\",\"category\":\"1\""), std::string::npos) << all.body;
  EXPECT_NE(all.body.find("\"screen\":\"unknown:challenge:failed\""), std::string::npos) << all.body;
  EXPECT_NE(all.body.find("\"screen\":\"nonumber:ring:quiet\""), std::string::npos) << all.body;
  EXPECT_NE(all.body.find("\"screen\":\"\""), std::string::npos) << all.body;  // the fixture's calls have none

  struct Case {
    const char* query;
    int status;
    // Whether the answer must hold the failed challenge and the quiet ring; neither is looked at
    // when a 400 is expected.
    bool failed, quiet;
  };
  // A filter is one whole word of a verdict: "known" is accepted yet must not match inside
  // "unknown", while two words joined by a colon are refused.
  const Case cases[] = {
      {"screen=failed", 200, true, false},   {"screen=unknown", 200, true, false},
      {"screen=quiet", 200, false, true},    {"screen=challenge", 200, true, false},
      {"screen=known", 200, false, false},   {"screen=failed&number=4321", 200, true, false},
      {"screen=robot", 400, false, false},   {"screen=unknown:challenge", 400, false, false},
  };
  for (const Case& c : cases) {
    WebRequest req = request("GET", "/api/calls");
    const std::string query = c.query;
    for (size_t from = 0; from < query.size();) {
      size_t amp = query.find('&', from);
      // The last pair has no '&' after it. Left at npos, amp + 1 would wrap to 0 and the loop
      // would start over; with "screen=failed&number=4321" from goes 0, 14, 26 and stops.
      if (amp == std::string::npos) amp = query.size();
      const std::string pair = query.substr(from, amp - from);
      req.query.emplace(pair.substr(0, pair.find('=')), pair.substr(pair.find('=') + 1));
      from = amp + 1;
    }
    WebResponse r = handleRequest(&app, req);
    ASSERT_EQ(r.status, c.status) << c.query << "\n" << r.body;
    if (c.status != 200) {
      EXPECT_NE(r.body.find("screen: a word of the screening"), std::string::npos) << r.body;
      continue;
    }
    // Comparing with the flag checks both ways: a call missing and a call that should have been
    // filtered out each fail.
    EXPECT_EQ(r.body.find("unknown:challenge:failed") != std::string::npos, c.failed) << c.query << "\n" << r.body;
    EXPECT_EQ(r.body.find("nonumber:ring:quiet") != std::string::npos, c.quiet) << c.query << "\n" << r.body;
    EXPECT_EQ(r.body.find("123-45-67"), std::string::npos) << c.query;  // a call without a verdict holds no word
  }
}

}  // namespace
