// Password hashes, random tokens and sessions for kestrun-web, on OpenSSL's PBKDF2, random
// generator and constant-time comparison.
#include "web/auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <cstdio>
#include <vector>

namespace kestrun {

namespace {

// Parses listening addresses, makes and checks salted password hashes, and keeps login sessions
// and per-address login turns in a SessionTable. splitHash is the one reader of the stored hash
// text, so isPasswordHash and checkPassword accept the same format. The functions that touch the
// table take its lock themselves and do not call one another, since the mutex is not recursive. A
// login goes through takeLoginTurn, checkPassword and loginChecked in that order; checkPassword
// knows nothing of the table, so the slow derivation runs without its lock. The caller passes the
// time in microseconds.
constexpr std::string_view kHashTag = "pbkdf2-sha256";
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;

std::string base64(const unsigned char* bytes, int n) {
  // The extra byte is for the NUL that EVP_EncodeBlock writes after the text; the resize below
  // cuts it off again.
  std::string out(static_cast<size_t>(4 * ((n + 2) / 3)) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, n);
  out.resize(static_cast<size_t>(len));
  return out;
}

// Exactly n bytes from base64 text, or false.
bool unbase64(std::string_view text, int n, std::vector<unsigned char>* out) {
  // The length is fixed by n: a 16-byte salt is 24 characters, a 32-byte hash 44. Checking it
  // first also bounds what EVP_DecodeBlock writes into buf.
  if (text.size() != static_cast<size_t>(4 * ((n + 2) / 3))) return false;
  std::vector<unsigned char> buf(text.size());
  int len = EVP_DecodeBlock(buf.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
  // The decoder yields whole groups of three bytes: 24 characters give 18 for a 16-byte salt, so
  // two more than wanted, and 44 give 33 for the hash.
  if (len < n) return false;
  // EVP_DecodeBlock counts padding as zero bytes: what it adds must be zeros.
  for (int i = n; i < len; ++i)
    if (buf[static_cast<size_t>(i)] != 0) return false;
  buf.resize(static_cast<size_t>(n));
  *out = std::move(buf);
  return true;
}

struct HashParts {
  int iterations;
  std::vector<unsigned char> salt, hash;
};

// Fills *parts piece by piece, so after false it may be half written and must not be used.
bool splitHash(std::string_view text, HashParts* parts) {
  size_t a = text.find('$');
  if (a == std::string_view::npos || text.substr(0, a) != kHashTag) return false;
  size_t b = text.find('$', a + 1);
  // A missing second '$' is carried on as npos, so the one test below covers both separators.
  size_t c = b == std::string_view::npos ? b : text.find('$', b + 1);
  if (c == std::string_view::npos) return false;
  std::string_view iter = text.substr(a + 1, b - a - 1);
  auto [end, ec] = std::from_chars(iter.data(), iter.data() + iter.size(), parts->iterations);
  // The whole field must be digits, so "2000x" fails. The upper bound limits how long one
  // checkPassword can take, because its time grows with the count.
  if (ec != std::errc() || end != iter.data() + iter.size() || parts->iterations < 1000 ||
      parts->iterations > 10000000)
    return false;
  return unbase64(text.substr(b + 1, c - b - 1), kSaltBytes, &parts->salt) &&
         unbase64(text.substr(c + 1), kHashBytes, &parts->hash);
}

// out must have room for kHashBytes.
bool derive(std::string_view password, const std::vector<unsigned char>& salt, int iterations,
            unsigned char* out) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), iterations, EVP_sha256(), kHashBytes,
                           out) == 1;
}

std::string hostWithoutBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::string(host);
}

}  // namespace

// *out is written only when the whole text is accepted.
bool parseListenAddress(std::string_view text, ListenAddress* out) {
  // The last colon splits host from port, as an IPv6 host has colons of its own: "[::1]:8080"
  // gives "[::1]" and "8080", while "::1:80" leaves the host "::1", refused below for its missing
  // brackets.
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view host = text.substr(0, colon);
  std::string_view port = text.substr(colon + 1);
  if (host.front() == '[') {
    if (host.back() != ']' || host.size() < 3) return false;
  } else if (host.find(':') != std::string_view::npos) {
    return false;  // an IPv6 address needs its brackets
  }
  int p = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
  if (ec != std::errc() || end != port.data() + port.size() || p < 1 || p > 65535) return false;
  out->host = hostWithoutBrackets(host);
  out->port = p;
  return true;
}

bool isLoopbackAddress(std::string_view host) {
  std::string h = hostWithoutBrackets(host);
  if (h == "localhost" || h == "::1" || h == "0:0:0:0:0:0:0:1") return true;
  std::string_view v4 = h;
  if (v4.substr(0, 7) == "::ffff:") v4.remove_prefix(7);
  // Four decimal parts, the first 127.
  int parts = 0;
  size_t at = 0;
  int first = -1;
  // Each round reads one dotted part and leaves after the last. The short form "127.1" ends with
  // two parts and so is not loopback here; host names fail at the number parse, as nothing is
  // resolved.
  while (at <= v4.size()) {
    size_t dot = v4.find('.', at);
    std::string_view part = v4.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    int value = -1;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size() || value > 255) return false;
    if (parts == 0) first = value;
    ++parts;
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  return parts == 4 && first == 127;
}

// Each call draws a new salt, so the same password gives a different text every time. Returns an
// empty string when OpenSSL fails. iterations has to lie within splitHash's bounds, or the result
// will not be accepted back.
std::string hashPassword(std::string_view password, int iterations) {
  std::vector<unsigned char> salt(kSaltBytes);
  unsigned char hash[kHashBytes];
  if (RAND_bytes(salt.data(), kSaltBytes) != 1 || !derive(password, salt, iterations, hash)) return {};
  return std::string(kHashTag) + "$" + std::to_string(iterations) + "$" + base64(salt.data(), kSaltBytes) +
         "$" + base64(hash, kHashBytes);
}

bool isPasswordHash(std::string_view hash) {
  HashParts parts;
  return splitHash(hash, &parts);
}

// Salt and iteration count come from the stored text, so hashes made with another count keep
// working when kPasswordIterations changes.
bool checkPassword(std::string_view password, std::string_view hash) {
  HashParts parts;
  if (!splitHash(hash, &parts)) return false;
  unsigned char got[kHashBytes];
  if (!derive(password, parts.salt, parts.iterations, got)) return false;
  return CRYPTO_memcmp(got, parts.hash.data(), kHashBytes) == 0;
}

std::string randomToken(int bytes) {
  std::vector<unsigned char> raw(static_cast<size_t>(bytes));
  if (RAND_bytes(raw.data(), bytes) != 1) return {};  // no token: nothing will match it
  std::string out;
  char hex[3];
  for (unsigned char c : raw) {
    std::snprintf(hex, sizeof hex, "%02x", c);
    out += hex;
  }
  return out;
}

bool sameToken(std::string_view a, std::string_view b) {
  // Empty tokens are refused even when both are empty, so a token that randomToken failed to make
  // matches nothing. The sizes must agree before CRYPTO_memcmp, which reads the same length from
  // both.
  return !a.empty() && a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void openSession(SessionTable* t, int64_t nowUs, std::string* cookie, std::string* csrf) {
  std::lock_guard<std::mutex> guard(t->lock);
  for (auto it = t->sessions.begin(); it != t->sessions.end();) {
    if (nowUs - it->second.lastUsedUs > kSessionIdleUs) it = t->sessions.erase(it);
    else ++it;
  }
  // Makes room before inserting: with 64 live sessions the least recently used one goes, leaving
  // 63 plus the new one.
  while (static_cast<int>(t->sessions.size()) >= kSessionLimit) {
    auto oldest = t->sessions.begin();
    for (auto it = t->sessions.begin(); it != t->sessions.end(); ++it)
      if (it->second.lastUsedUs < oldest->second.lastUsedUs) oldest = it;
    t->sessions.erase(oldest);
  }
  *cookie = randomToken();
  *csrf = randomToken();
  t->sessions[*cookie] = Session{*csrf, nowUs};
}

bool findSession(SessionTable* t, std::string_view cookie, int64_t nowUs, std::string* csrf) {
  if (cookie.empty()) return false;
  std::lock_guard<std::mutex> guard(t->lock);
  auto it = t->sessions.find(std::string(cookie));
  if (it == t->sessions.end()) return false;
  // The 12 hours count from the last use, not from the login, since each successful lookup moves
  // lastUsedUs on. *csrf is left untouched when false is returned.
  if (nowUs - it->second.lastUsedUs > kSessionIdleUs) {
    t->sessions.erase(it);
    return false;
  }
  it->second.lastUsedUs = nowUs;
  *csrf = it->second.csrf;
  return true;
}

void closeSession(SessionTable* t, std::string_view cookie) {
  std::lock_guard<std::mutex> guard(t->lock);
  t->sessions.erase(std::string(cookie));
}

namespace {

// One address, however the socket spells it: an IPv4 peer of an IPv6 socket as IPv4.
std::string addressKey(std::string_view address) {
  // The dot test limits this to the dotted spelling; a mapped address written in hex groups keeps
  // its own key.
  if (address.substr(0, 7) == "::ffff:" && address.find('.') != std::string_view::npos) address.remove_prefix(7);
  return std::string(address);
}

}  // namespace

bool takeLoginTurn(SessionTable* t, std::string_view address, int64_t nowUs) {
  std::lock_guard<std::mutex> guard(t->lock);
  std::string key = addressKey(address);
  auto it = t->logins.find(key);
  if (it != t->logins.end()) {
    // The test and the taking of the turn happen under one lock, so of two simultaneous tries from
    // an address only one gets true.
    if (it->second.checking || nowUs < it->second.pausedUs) return false;
    it->second.checking = true;
    return true;
  }
  if (static_cast<int>(t->logins.size()) >= kLoginAddressLimit) {
    // Pauses that are over go first; if every address is still paused, the one whose pause
    // ends first: many addresses at once get no more than their own turns.
    for (auto i = t->logins.begin(); i != t->logins.end();) {
      // Entries being checked are kept, whatever their time, so that their loginChecked still
      // finds them.
      if (!i->second.checking && i->second.pausedUs <= nowUs) i = t->logins.erase(i);
      else ++i;
    }
    while (static_cast<int>(t->logins.size()) >= kLoginAddressLimit) {
      auto first = t->logins.end();
      for (auto i = t->logins.begin(); i != t->logins.end(); ++i)
        if (!i->second.checking && (first == t->logins.end() || i->second.pausedUs < first->second.pausedUs)) first = i;
      if (first == t->logins.end()) return false;  // all of them being checked right now
      t->logins.erase(first);
    }
  }
  t->logins[key] = LoginTurn{true, 0};
  return true;
}

// Must follow every takeLoginTurn that returned true, also when the check itself fails: nothing
// else clears checking, and the address would stay refused.
void loginChecked(SessionTable* t, std::string_view address, bool correct, int64_t nowUs) {
  std::lock_guard<std::mutex> guard(t->lock);
  auto it = t->logins.find(addressKey(address));
  if (it == t->logins.end()) return;
  if (correct) {
    // Without an entry the address may try again at once.
    t->logins.erase(it);
    return;
  }
  it->second.checking = false;
  it->second.pausedUs = nowUs + kLoginPauseUs;
}

}  // namespace kestrun
