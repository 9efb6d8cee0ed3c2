// kestrun-web's HTTP server: cpp-httplib on the configured address, with bounded bodies,
// time limits and a bounded number of connections, every request handed to handleRequest.
#pragma once
#include <string>

#include "web/api.h"

namespace kestrun {

constexpr int kServerThreads = 8;   // requests served at once
constexpr int kServerQueued = 16;   // connections accepted and waiting; more wait in the kernel
constexpr int kServerTimeoutS = 5;  // for reading a request, writing an answer, and keep-alive

// Serves until stop is asked; ready is called with the page's address once it listens.
// False with the reason when the address cannot be taken.
bool runWebServer(WebApp* app, void (*ready)(const std::string& url), bool (*stop)(), std::string* reason);

}  // namespace kestrun
