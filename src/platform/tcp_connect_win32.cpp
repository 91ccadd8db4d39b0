#include "platform/tcp_connect.h"

#include <string>

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/wide_text.h"

namespace brimol {

namespace {

ConnectOutcome attempt(const ADDRINFOW& a, std::chrono::steady_clock::time_point deadline) {
  // WSA_FLAG_NO_HANDLE_INHERIT: a tool started meanwhile must not hold the
  // socket open.
  const SOCKET s = WSASocketW(a.ai_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return ConnectOutcome::failed;
  ConnectOutcome outcome = ConnectOutcome::failed;
  u_long nonBlocking = 1;
  if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    closesocket(s);
    return outcome;
  }
  if (connect(s, a.ai_addr, static_cast<int>(a.ai_addrlen)) == 0) {
    outcome = ConnectOutcome::connected;
  } else if (const int err = WSAGetLastError(); err == WSAECONNREFUSED) {
    outcome = ConnectOutcome::refused;
  } else if (err == WSAEWOULDBLOCK) {
    // WSAPoll reports a refused connect as POLLERR (or POLLHUP) on the
    // writable side; SO_ERROR then tells which failure it was.
    WSAPOLLFD p{};
    p.fd = s;
    p.events = POLLWRNORM;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() > 0 && WSAPoll(&p, 1, static_cast<INT>(left.count())) == 1) {
      int soError = 0;
      int length = sizeof soError;
      getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length);
      if (soError == 0 && (p.revents & POLLWRNORM) != 0) {
        outcome = ConnectOutcome::connected;
      } else if (soError == WSAECONNREFUSED) {
        outcome = ConnectOutcome::refused;
      }
    }
  }
  closesocket(s);
  return outcome;
}

}  // namespace

// REQUIRES: startSocketLibrary() has run.
ConnectOutcome tcpConnect(const std::string& host, int port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  ADDRINFOW hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  ADDRINFOW* found = nullptr;
  if (GetAddrInfoW(wideFromUtf8(host).c_str(), std::to_wstring(port).c_str(), &hints, &found) != 0) {
    return ConnectOutcome::failed;
  }
  ConnectOutcome outcome = ConnectOutcome::failed;
  // Each address in turn, within the one deadline; a refusal from any of
  // them shows the host is there.
  for (const ADDRINFOW* a = found; a != nullptr && outcome != ConnectOutcome::connected; a = a->ai_next) {
    if (std::chrono::steady_clock::now() >= deadline) break;
    const ConnectOutcome o = attempt(*a, deadline);
    if (o != ConnectOutcome::failed) outcome = o;
  }
  FreeAddrInfoW(found);
  return outcome;
}

}  // namespace brimol
