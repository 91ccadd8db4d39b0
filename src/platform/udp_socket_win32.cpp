/*
 * Wraps a non-blocking IPv4 UDP socket on Winsock and offers the same calls as the POSIX build.
 * open binds to a local address on a system-chosen port, connectedTo fixes one peer, send and
 * sendTo report whether the whole datagram went out, and receive waits until a steady-clock
 * deadline. The SOCKET is stored as an intptr_t handle and turned back by asSocket in every call.
 * Non-blocking mode is set with ioctlsocket after creation, and receive waits with select between
 * attempts to call recvfrom.
 */
#include "platform/udp_socket.h"

#include <winsock2.h>
#include <mswsock.h>
#include <ws2tcpip.h>

namespace brimol {

namespace {

// Size of the receive buffer: a longer datagram is reported with WSAEMSGSIZE in receive.
constexpr size_t kMaxDatagramBytes = 9000;

sockaddr_in socketAddress(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  return a;
}

// SOCKET is an unsigned integer the width of a pointer, so it goes through intptr_t and back
// unchanged.
SOCKET asSocket(intptr_t handle) { return static_cast<SOCKET>(handle); }

}  // namespace

// REQUIRES: startSocketLibrary() has run.
std::optional<UdpSocket> UdpSocket::open(uint32_t localAddress) {
  // WSA_FLAG_NO_HANDLE_INHERIT: a tool started meanwhile must not hold the
  // socket open.
  const SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return std::nullopt;
  // The object owns the socket from here on, so every early nullopt return below closes it through
  // the destructor.
  UdpSocket socket(static_cast<intptr_t>(s));
  u_long nonBlocking = 1;
  // Without non-blocking mode recvfrom would block instead of returning WSAEWOULDBLOCK, and
  // receive could not keep its deadline.
  if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) return std::nullopt;
  // Without this, an ICMP "port unreachable" from any one host makes every
  // later receive fail with WSAECONNRESET, as if the socket were broken.
  BOOL reportResets = FALSE;
  DWORD returned = 0;
  WSAIoctl(s, SIO_UDP_CONNRESET, &reportResets, sizeof reportResets, nullptr, 0, &returned, nullptr, nullptr);
  // Port 0 lets the system choose a free port, and address 0 binds to every local interface.
  const sockaddr_in local = socketAddress(localAddress, 0);
  if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return std::nullopt;
  // With a specific local address, multicast leaves through that interface, with a time-to-live of
  // 2 hops.
  if (localAddress != 0) {
    in_addr outgoing{};
    outgoing.s_addr = htonl(localAddress);
    // Winsock's setsockopt takes the option value as char data, hence the casts of the address and
    // this DWORD.
    const DWORD hops = 2;
    if (setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&outgoing), sizeof outgoing) != 0 ||
        setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char*>(&hops), sizeof hops) != 0) {
      return std::nullopt;
    }
  }
  return socket;
}

// REQUIRES: startSocketLibrary() has run.
std::optional<UdpSocket> UdpSocket::connectedTo(uint32_t address, uint16_t port) {
  const SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return std::nullopt;
  UdpSocket socket(static_cast<intptr_t>(s));
  u_long nonBlocking = 1;
  // connectedTo needs the same non-blocking mode, because receive on it relies on WSAEWOULDBLOCK
  // as well.
  if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) return std::nullopt;
  const sockaddr_in peer = socketAddress(address, port);
  if (connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) return std::nullopt;
  return socket;
}

UdpSocket::~UdpSocket() {
  if (handle_ != kClosed) closesocket(asSocket(handle_));
}

bool UdpSocket::sendTo(uint32_t address, uint16_t port, std::span<const uint8_t> datagram) {
  const sockaddr_in to = socketAddress(address, port);
  const int sent = sendto(asSocket(handle_), reinterpret_cast<const char*>(datagram.data()),
                          static_cast<int>(datagram.size()), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  // A SOCKET_ERROR result (-1) never equals a size, so a failed send and a short send both give
  // false.
  return sent == static_cast<int>(datagram.size());
}

bool UdpSocket::send(std::span<const uint8_t> datagram) {
  const int sent =
      ::send(asSocket(handle_), reinterpret_cast<const char*>(datagram.data()), static_cast<int>(datagram.size()), 0);
  return sent == static_cast<int>(datagram.size());
}

std::optional<ReceivedDatagram> UdpSocket::receive(std::chrono::steady_clock::time_point deadline) {
  const SOCKET s = asSocket(handle_);
  std::vector<uint8_t> buffer(kMaxDatagramBytes);
  for (;;) {
    sockaddr_in from{};
    // Winsock takes the address length as an int, where POSIX uses socklen_t.
    int length = sizeof from;
    const int got = recvfrom(s, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0,
                             reinterpret_cast<sockaddr*>(&from), &length);
    if (got >= 0) {
      buffer.resize(static_cast<size_t>(got));
      return ReceivedDatagram{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), std::move(buffer)};
    }
    // The code is read once, right after the failed call, before any other Winsock call can
    // replace it.
    const int err = WSAGetLastError();
    // A datagram longer than the buffer arrives cut, flagged WSAEMSGSIZE.
    if (err == WSAEMSGSIZE) return ReceivedDatagram{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), buffer};
    // Only would-block and an interrupted call lead to a wait; every other error gives nullopt.
    if (err != WSAEWOULDBLOCK && err != WSAEINTR) return std::nullopt;
    // The cast gives microseconds to match timeval's resolution; a remaining time that truncates
    // to 0 or below ends the wait.
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    // The microseconds split into seconds and the rest: 2,500,000 µs left becomes {2, 500000}.
    timeval wait{static_cast<long>(left.count() / 1'000'000), static_cast<long>(left.count() % 1'000'000)};
    // Winsock ignores select's first argument. A result of 0 means the wait timed out, and any
    // other result retries recvfrom.
    if (select(0, &readable, nullptr, nullptr, &wait) == 0) return std::nullopt;
  }
}

}  // namespace brimol
