// The listening address and loopback rule, the password hash, and sessions with their limits.
#include <gtest/gtest.h>

#include "web/auth.h"

using namespace kestrun;

namespace {

// Each row gives an input and the parse expected from it. An accepted port is a whole number from
// 1 to 65535, so 0, 65536 and "80x" are all refused.
TEST(Listen, AddressesAndLoopback) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
    bool loopback;
  } cases[] = {
      {"127.0.0.1:8077", true, "127.0.0.1", 8077, true},
      {"127.1.2.3:80", true, "127.1.2.3", 80, true},
      {"localhost:8077", true, "localhost", 8077, true},
      {"[::1]:8077", true, "::1", 8077, true},
      {"0.0.0.0:8077", true, "0.0.0.0", 8077, false},
      {"192.168.1.2:8077", true, "192.168.1.2", 8077, false},
      {"[::]:8077", true, "::", 8077, false},
      {"128.0.0.1:1", true, "128.0.0.1", 1, false},
      {"127.0.0.1.evil.example:80", true, "127.0.0.1.evil.example", 80, false},
      {"127.0.0.1", false, "", 0, false},
      {"127.0.0.1:", false, "", 0, false},
      {"127.0.0.1:0", false, "", 0, false},
      {"127.0.0.1:65536", false, "", 0, false},
      {"127.0.0.1:80x", false, "", 0, false},
      {":8077", false, "", 0, false},
      {"::1:8077", false, "", 0, false},  // IPv6 needs brackets
      {"[::1:8077", false, "", 0, false},
  };
  for (const Case& c : cases) {
    ListenAddress a{};
    EXPECT_EQ(parseListenAddress(c.text, &a), c.ok) << c.text;
    // A refused row ends here, so its empty host and zero port are only fillers, and nothing is
    // claimed about what the parser leaves in the address.
    if (!c.ok) continue;
    EXPECT_EQ(a.host, c.host) << c.text;
    EXPECT_EQ(a.port, c.port) << c.text;
    EXPECT_EQ(isLoopbackAddress(a.host), c.loopback) << c.text;
  }
  for (const char* peer : {"127.0.0.1", "::1", "::ffff:127.0.0.1", "[::1]"}) EXPECT_TRUE(isLoopbackAddress(peer)) << peer;
  // Near misses: a mapped address counts only if the IPv4 part is loopback, and three parts, a
  // part above 255 or a trailing space spoil the match.
  for (const char* peer : {"", "10.0.0.1", "::ffff:10.0.0.1", "127.0.0", "127.0.0.256", "fe80::1", "127.0.0.1 "})
    EXPECT_FALSE(isLoopbackAddress(peer)) << peer;
}

TEST(Password, SaltedHashChecksOnlyItsPassword) {
  std::string a = hashPassword("correct horse", 1000);
  std::string b = hashPassword("correct horse", 1000);
  ASSERT_EQ(a.rfind("pbkdf2-sha256$1000$", 0), 0u) << a;
  EXPECT_NE(a, b);  // a salt of its own
  EXPECT_TRUE(isPasswordHash(a));
  EXPECT_TRUE(checkPassword("correct horse", a));
  EXPECT_TRUE(checkPassword("correct horse", b));
  // Case, a trailing space and a missing tail all matter: the password is neither trimmed nor cut
  // before it is hashed.
  for (const char* wrong : {"", "correct horsE", "correct horse ", "correct"}) EXPECT_FALSE(checkPassword(wrong, a)) << wrong;
  EXPECT_EQ(hashPassword("x").rfind("pbkdf2-sha256$200000$", 0), 0u);

  // The prefix "pbkdf2-sha256$1000$" takes 19 characters, the salt the next 24 (19 to 42), and a
  // "$" stands at 43, so the hash starts at 44. A change of the format or of the rounds' digits
  // moves these offsets.
  std::string salt = a.substr(19, 24), hash = a.substr(44);
  const std::string broken[] = {
      "", "secret", "pbkdf2-sha256", "pbkdf2-sha1$1000$" + salt + "$" + hash,
      "pbkdf2-sha256$999$" + salt + "$" + hash,              // too few rounds to count as a hash
      "pbkdf2-sha256$10x$" + salt + "$" + hash,
      "pbkdf2-sha256$1000$" + salt + "$" + hash.substr(1),   // a byte short
      "pbkdf2-sha256$1000$" + salt + "$" + hash + "A",
      "pbkdf2-sha256$1000$" + salt.substr(0, 23) + "!$" + hash,
      "pbkdf2-sha256$1000$" + salt,
  };
  for (const std::string& h : broken) {
    EXPECT_FALSE(isPasswordHash(h)) << h;
    // The password is the right one, so a damaged hash must fail even for it.
    EXPECT_FALSE(checkPassword("correct horse", h)) << h;
  }
}

TEST(Sessions, ExpireWhenIdleAndStayBounded) {
  SessionTable t;
  std::string cookie, csrf, found;
  openSession(&t, 0, &cookie, &csrf);
  EXPECT_EQ(cookie.size(), 64u);
  EXPECT_NE(cookie, csrf);
  // A successful lookup also renews the session. This one moves the last use to kSessionIdleUs -
  // 1, so the next, at twice that, is again just inside the limit, though too late counted from
  // the opening at 0.
  EXPECT_TRUE(findSession(&t, cookie, kSessionIdleUs - 1, &found));
  EXPECT_EQ(found, csrf);
  EXPECT_TRUE(findSession(&t, cookie, 2 * kSessionIdleUs - 2, &found));  // use keeps it alive
  EXPECT_FALSE(findSession(&t, cookie, 4 * kSessionIdleUs, &found));
  EXPECT_FALSE(findSession(&t, "", 0, &found));
  EXPECT_FALSE(findSession(&t, cookie.substr(1), 0, &found));

  std::string first, c;
  openSession(&t, 10, &first, &c);
  // With the first session this makes kSessionLimit + 1 openings, so at least one must be dropped.
  // The rising times make the first the oldest, and cookie ends up holding the newest.
  for (int i = 0; i < kSessionLimit; ++i) openSession(&t, 20 + i, &cookie, &c);
  EXPECT_LE(static_cast<int>(t.sessions.size()), kSessionLimit);
  EXPECT_FALSE(findSession(&t, first, 100, &found));  // the oldest went
  EXPECT_TRUE(findSession(&t, cookie, 100, &found));
  closeSession(&t, cookie);
  EXPECT_FALSE(findSession(&t, cookie, 100, &found));

}

TEST(Logins, OneCheckAtATimePerAddressAndAPauseAfterAWrongOne) {
  SessionTable t;
  EXPECT_TRUE(takeLoginTurn(&t, "10.0.0.5", 0));
  EXPECT_FALSE(takeLoginTurn(&t, "10.0.0.5", 0));          // sent together: not checked
  EXPECT_FALSE(takeLoginTurn(&t, "::ffff:10.0.0.5", 0));   // the same address on an IPv6 socket
  EXPECT_TRUE(takeLoginTurn(&t, "10.0.0.6", 0));           // another address is not held up
  // The wrong answer ends the turn taken at 0, and the pause runs from the time given here: at
  // 1000 + kLoginPauseUs - 1 the address still waits, one step later it may try.
  loginChecked(&t, "10.0.0.5", false, 1000);
  EXPECT_FALSE(takeLoginTurn(&t, "10.0.0.5", 1000 + kLoginPauseUs - 1));
  EXPECT_TRUE(takeLoginTurn(&t, "10.0.0.5", 1000 + kLoginPauseUs));
  // The turn just granted has to be closed before the next can be taken, even at the same moment.
  loginChecked(&t, "10.0.0.5", true, 1000 + kLoginPauseUs);
  EXPECT_TRUE(takeLoginTurn(&t, "10.0.0.5", 1000 + kLoginPauseUs));  // a right one leaves no pause
  loginChecked(&t, "10.0.0.6", false, 10);

  // Many addresses keep the table bounded, and a new one still gets its turn.
  for (int i = 0; i < 2 * kLoginAddressLimit; ++i) {
    std::string a = "192.0.2." + std::to_string(i);
    // Only a granted turn is reported back, and each report is a failure at the same time, so the
    // table fills with addresses that have just begun their pause.
    if (takeLoginTurn(&t, a, 100)) loginChecked(&t, a, false, 100);
  }
  EXPECT_LE(static_cast<int>(t.logins.size()), kLoginAddressLimit);
  EXPECT_TRUE(takeLoginTurn(&t, "198.51.100.7", 200));
}

TEST(Tokens, ComparedWhole) {
  EXPECT_TRUE(sameToken("abc", "abc"));
  EXPECT_FALSE(sameToken("abc", "abd"));
  // A matching beginning is not enough; the lengths must agree too.
  EXPECT_FALSE(sameToken("abc", "ab"));
  EXPECT_FALSE(sameToken("", ""));  // no token is never a match
  EXPECT_NE(randomToken(), randomToken());
}

}  // namespace
