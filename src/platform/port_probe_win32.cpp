#include "platform/port_probe.h"

#include <cstdint>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace brimol {

namespace {

bool listenOn(int family, int port) {
  const SOCKET s = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return false;
  const BOOL on = TRUE, off = FALSE;
  // As the agent's own listener does: exclusive use, so that the answer is
  // "taken" while any other program holds the port. (SO_REUSEADDR would let
  // this bind succeed over another program's listener; a port in TIME_WAIT
  // is free on Windows without it.)
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  bool ok;
  if (family == AF_INET6) {
    setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off), sizeof off);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    ok = bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ok = bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  }
  ok = ok && listen(s, 1) == 0;
  closesocket(s);
  return ok;
}

}  // namespace

// REQUIRES: startSocketLibrary() has run.
bool canListenTcp(int port) {
  if (port < 0 || port > 65535) return false;
  // Both IPv4 and IPv6 through one dual-stack socket where the system has
  // IPv6; IPv4 alone where it has not.
  const SOCKET probe = WSASocketW(AF_INET6, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (probe == INVALID_SOCKET) return listenOn(AF_INET, port);
  closesocket(probe);
  return listenOn(AF_INET6, port);
}

}  // namespace brimol
