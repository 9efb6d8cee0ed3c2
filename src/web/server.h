// kestrun-web's HTTP server: libmicrohttpd's event loops on the configured address, with
// every request and every connection bounded in size and time, each request handed to
// handleRequest; and the reading of a Range header, which the server answers itself.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "web/api.h"

namespace kestrun {

constexpr int kServerThreads = 4;                 // event loops; each serves its share of the connections
constexpr int kServerConnections = 512;           // open at once; more are closed as they come
constexpr int kServerConnectionsPerAddress = 256; // from one client address
constexpr int kServerTimeoutS = 5;                // see below
constexpr size_t kMaxHeaderBytes = 8 * 1024;      // request line and header fields together (431 beyond)
constexpr size_t kConnectionMemoryBytes = 32 * 1024;  // the library's buffers for one connection
constexpr size_t kStreamBlockBytes = 32 * 1024;   // audio made per write
// Messages made into WAV are kept, the most recently asked first, so that playing, seeking
// and playing again decode a message once; one longer than kKeptAudioBytes / 4 (about four
// minutes) is made anew for each request.
constexpr size_t kKeptAudioBytes = 16 * 1024 * 1024;

// The time limits, each kServerTimeoutS: a connection sends the first line of a request within
// it of opening (or of the last answer, when kept alive), and the rest of the request within
// it of that line; an answer or a kept-alive connection that makes no progress for that long
// is dropped.

// Serves until the platform's stop comes (SIGTERM, SIGINT, SIGHUP) and stop() says so; ready is
// called with the page's address once it listens. False with the reason when the address
// cannot be taken.
bool runWebServer(WebApp* app, void (*ready)(const std::string& url), bool (*stop)(), std::string* reason);

// What a GET's Range header asks of a representation of length bytes, as RFC 9110 (14.2)
// says: a single range of bytes that is satisfiable is clamped to the end and served (206);
// one that starts at or past the end, or a suffix of 0 bytes, cannot be (416, with
// Content-Range: bytes */length); anything else (another unit, bad syntax, several ranges)
// is ignored and the whole is served.
enum class RangeAnswer { Whole, Part, Unsatisfiable };
struct ByteRange {
  RangeAnswer answer = RangeAnswer::Whole;
  uint64_t first = 0;  // part: the first byte served
  uint64_t last = 0;   // part: the last byte served, at most length - 1
};
ByteRange byteRangeOf(std::string_view header, uint64_t length);

// A request line or path as it may be written to the log: control characters, DEL, bytes
// that are not UTF-8 and the backslash come out as \xNN, so that a client cannot write
// escape sequences to the terminal or forge a line.
std::string logSafe(std::string_view text);

}  // namespace kestrun
