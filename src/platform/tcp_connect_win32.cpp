#include "platform/tcp_connect.h"

#include <memory>
#include <string>

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/host_addresses.h"
#include "platform/wide_text.h"

namespace brimol {

namespace {

ConnectOutcome attempt(const ADDRINFOW& a, std::chrono::steady_clock::time_point deadline) {
  // WSA_FLAG_NO_HANDLE_INHERIT: a tool started meanwhile must not hold the
  // socket open.
  const SOCKET s = WSASocketW(a.ai_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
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
    // select, not WSAPoll: WSAPoll before Windows 10 2004 never reports a
    // refused connect, which would then wait out the time-out as a failure.
    // A failed connect shows in the exception set, with SO_ERROR saying why.
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() > 0) {
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, &writable);
      FD_SET(s, &failed);
      timeval wait{static_cast<long>(left.count() / 1'000'000), static_cast<long>(left.count() % 1'000'000)};
      if (select(0, nullptr, &writable, &failed, &wait) > 0) {
        int soError = 0;
        int length = sizeof soError;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length);
        if (FD_ISSET(s, &failed)) {
          if (soError == WSAECONNREFUSED) outcome = ConnectOutcome::refused;
        } else if (FD_ISSET(s, &writable) && soError == 0) {
          outcome = ConnectOutcome::connected;
        }
      }
    }
  }
  closesocket(s);
  return outcome;
}

struct FreeAddresses {
  void operator()(ADDRINFOW* a) const { FreeAddrInfoW(a); }
};
using Addresses = std::unique_ptr<ADDRINFOW, FreeAddresses>;

// `host`'s addresses for a TCP connection to `port`; null when it has none.
// With `numericOnly`, only an address is taken, at once.
Addresses lookUp(const std::wstring& host, int port, bool numericOnly) {
  ADDRINFOW hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
  ADDRINFOW* found = nullptr;
  if (GetAddrInfoW(host.c_str(), std::to_wstring(port).c_str(), &hints, &found) != 0) return nullptr;
  return Addresses(found);
}

}  // namespace

// REQUIRES: startSocketLibrary() has run.
ConnectOutcome tcpConnect(const std::string& host, int port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const Addresses found = hostAddressesBy<Addresses>(
      [host = wideFromUtf8(host), port](bool numericOnly) { return lookUp(host, port, numericOnly); }, deadline);
  return firstAnswer(found.get(), deadline, attempt);
}

// REQUIRES: startSocketLibrary() has run.
std::vector<ConnectOutcome> tcpConnectEach(const std::string& ip, const std::vector<int>& ports,
                                           std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<ConnectOutcome> outcomes(ports.size(), ConnectOutcome::failed);
  if (ports.size() > FD_SETSIZE) return outcomes;
  std::vector<SOCKET> waiting;  // the attempts still in progress
  std::vector<size_t> portOf;   // waiting[i]'s index in `ports`
  const std::wstring host = wideFromUtf8(ip);
  for (size_t i = 0; i < ports.size(); ++i) {
    const Addresses address = lookUp(host, ports[i], true);
    if (!address) break;
    const SOCKET s = WSASocketW(address->ai_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) continue;
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) == 0) {
      if (connect(s, address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0) {
        outcomes[i] = ConnectOutcome::connected;
      } else if (const int err = WSAGetLastError(); err == WSAECONNREFUSED) {
        outcomes[i] = ConnectOutcome::refused;
      } else if (err == WSAEWOULDBLOCK) {
        waiting.push_back(s);
        portOf.push_back(i);
        continue;
      }
    }
    closesocket(s);
  }
  // select, not WSAPoll, for the reason attempt() gives.
  while (!waiting.empty()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    for (SOCKET s : waiting) {
      FD_SET(s, &writable);
      FD_SET(s, &failed);
    }
    timeval wait{static_cast<long>(left.count() / 1'000'000), static_cast<long>(left.count() % 1'000'000)};
    if (select(0, nullptr, &writable, &failed, &wait) <= 0) break;
    for (size_t w = waiting.size(); w-- > 0;) {
      const SOCKET s = waiting[w];
      const bool refusedOrFailed = FD_ISSET(s, &failed);
      if (!refusedOrFailed && !FD_ISSET(s, &writable)) continue;
      int soError = 0;
      int length = sizeof soError;
      getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length);
      if (refusedOrFailed) {
        if (soError == WSAECONNREFUSED) outcomes[portOf[w]] = ConnectOutcome::refused;
      } else if (soError == 0) {
        outcomes[portOf[w]] = ConnectOutcome::connected;
      }
      closesocket(s);
      waiting.erase(waiting.begin() + static_cast<ptrdiff_t>(w));
      portOf.erase(portOf.begin() + static_cast<ptrdiff_t>(w));
    }
  }
  for (SOCKET s : waiting) closesocket(s);
  return outcomes;
}

}  // namespace brimol
