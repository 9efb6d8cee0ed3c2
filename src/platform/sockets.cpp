// The network for kestrun-web: the address it listens on, a client's address as text, and
// the end of a connection that took too long. Everything else on its sockets is done by its
// HTTP library.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/platform.h"

namespace kestrun {

bool listenSocketAddress(const std::string& host, int port, std::vector<uint8_t>* address, bool* ipv6) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(found->ai_addr);
  address->assign(bytes, bytes + found->ai_addrlen);
  *ipv6 = found->ai_family == AF_INET6;
  freeaddrinfo(found);
  return true;
}

std::string socketAddressText(const void* address) {
  char text[INET6_ADDRSTRLEN] = "";
  const sa_family_t family = static_cast<const sockaddr*>(address)->sa_family;
  if (family == AF_INET)
    inet_ntop(AF_INET, &static_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  else if (family == AF_INET6)
    inet_ntop(AF_INET6, &static_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  return text;
}

void shutdownSocket(int fd) { shutdown(fd, SHUT_RDWR); }

}  // namespace kestrun
