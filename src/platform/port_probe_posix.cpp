#include "platform/port_probe.h"

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brimol {

namespace {

bool listenOn(int family, int port) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int on = 1, off = 0;
  // As a real server would: a port left in TIME_WAIT by an agent that just
  // ended is free.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  bool ok;
  if (family == AF_INET6) {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ok = ok && ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool canListenTcp(int port) {
  if (port < 0 || port > 65535) return false;
  // Both IPv4 and IPv6 through one dual-stack socket where the system has
  // IPv6; IPv4 alone where it has not.
  const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return listenOn(AF_INET, port);
  ::close(probe);
  return listenOn(AF_INET6, port);
}

}  // namespace brimol
