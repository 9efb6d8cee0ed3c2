// Who may use kestrun-web: the listening address and the loopback rule, the WebPassword
// hash (PBKDF2-SHA256 with a salt, never the password itself), login sessions with their
// cookie and CSRF token, and the checks that every request passes before it is served.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace kestrun {

struct ListenAddress {
  std::string host;  // as written, without brackets: "127.0.0.1", "::1", "0.0.0.0", "localhost"
  int port;
};
// "HOST:PORT" or "[V6]:PORT"; false when it is not one.
bool parseListenAddress(std::string_view text, ListenAddress* out);
// 127.0.0.0/8, ::1, ::ffff:127.x.x.x and "localhost".
bool isLoopbackAddress(std::string_view host);

// "pbkdf2-sha256$ITERATIONS$SALT$HASH", salt and hash in base64.
constexpr int kPasswordIterations = 200000;
std::string hashPassword(std::string_view password, int iterations = kPasswordIterations);
bool isPasswordHash(std::string_view hash);
bool checkPassword(std::string_view password, std::string_view hash);

// Hex text of n random bytes from the system's generator.
std::string randomToken(int bytes = 32);

constexpr int64_t kSessionIdleUs = 12LL * 3600 * 1000000;  // a login lasts 12 h of no use
constexpr int kSessionLimit = 64;                          // the oldest goes first
constexpr int64_t kLoginPauseUs = 1000000;                 // after a wrong password, per address
constexpr int kLoginAddressLimit = 1024;                   // addresses kept paused at once

struct Session {
  std::string csrf;   // the token every changing request of this session carries
  int64_t lastUsedUs;
};

// A client address's turn at the password: one check at a time, then a pause after a wrong one.
struct LoginTurn {
  bool checking;      // a password from this address is being checked now
  int64_t pausedUs;   // no password from it is checked before this time
};

struct SessionTable {
  std::mutex lock;
  std::map<std::string, Session> sessions;  // by cookie value
  std::map<std::string, LoginTurn> logins;  // by client address
};
// A new session; its cookie value in *cookie and its CSRF token in *csrf.
void openSession(SessionTable* t, int64_t nowUs, std::string* cookie, std::string* csrf);
// The session of a cookie value, still alive (its time of use refreshed); false when none.
bool findSession(SessionTable* t, std::string_view cookie, int64_t nowUs, std::string* csrf);
void closeSession(SessionTable* t, std::string_view cookie);
// Whether a password from this address may be checked now: false while one from it is being
// checked or during the pause after a wrong one (the request is refused unchecked). true
// takes the address's turn at once, so that tries sent together are not all checked; give it
// back with loginChecked. Other addresses are not held up: nobody locks the owner out.
bool takeLoginTurn(SessionTable* t, std::string_view address, int64_t nowUs);
// The verdict of the check the turn was taken for: a wrong password pauses the address.
void loginChecked(SessionTable* t, std::string_view address, bool correct, int64_t nowUs);

// Constant-time comparison of two tokens.
bool sameToken(std::string_view a, std::string_view b);

}  // namespace kestrun
