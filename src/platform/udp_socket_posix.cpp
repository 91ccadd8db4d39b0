/*
 * Wraps a non-blocking IPv4 UDP socket on POSIX systems. open binds one to a local address on a
 * port the system picks, and connectedTo fixes a single peer so that send needs no address.
 * Addresses and ports pass in and out in host byte order and are converted only where a
 * sockaddr_in is filled or read. receive polls until a steady-clock deadline and tries recvfrom
 * again after each wake-up, and the destructor closes the descriptor the object holds.
 */
#include "platform/udp_socket.h"

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brimol {

namespace {

// Size of the receive buffer: recvfrom stores at most this many bytes of any one datagram.
constexpr size_t kMaxDatagramBytes = 9000;

sockaddr_in socketAddress(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  return a;
}

}  // namespace

std::optional<UdpSocket> UdpSocket::open(uint32_t localAddress) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // The object owns the descriptor before bind, so each early nullopt return below destroys it and
  // its destructor closes the descriptor.
  UdpSocket socket(fd);
  // Port 0 lets the system choose a free port, and address 0 binds to every local interface.
  const sockaddr_in local = socketAddress(localAddress, 0);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return std::nullopt;
  // With a specific local address, multicast leaves through that interface, with a time-to-live of
  // 2 hops.
  if (localAddress != 0) {
    const in_addr outgoing{htonl(localAddress)};
    const int hops = 2;
    if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) != 0 ||
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops) != 0) {
      return std::nullopt;
    }
  }
  return socket;
}

std::optional<UdpSocket> UdpSocket::connectedTo(uint32_t address, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  UdpSocket socket(fd);
  const sockaddr_in peer = socketAddress(address, port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) return std::nullopt;
  return socket;
}

UdpSocket::~UdpSocket() {
  if (handle_ != kClosed) ::close(static_cast<int>(handle_));
}

bool UdpSocket::sendTo(uint32_t address, uint16_t port, std::span<const uint8_t> datagram) {
  const sockaddr_in to = socketAddress(address, port);
  // MSG_NOSIGNAL keeps a send error from raising SIGPIPE in the process.
  const ssize_t sent = ::sendto(static_cast<int>(handle_), datagram.data(), datagram.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&to), sizeof to);
  // A failed send (-1) and a short one both give false, so true means the whole datagram went out.
  return sent == static_cast<ssize_t>(datagram.size());
}

bool UdpSocket::send(std::span<const uint8_t> datagram) {
  const ssize_t sent = ::send(static_cast<int>(handle_), datagram.data(), datagram.size(), MSG_NOSIGNAL);
  return sent == static_cast<ssize_t>(datagram.size());
}

std::optional<ReceivedDatagram> UdpSocket::receive(std::chrono::steady_clock::time_point deadline) {
  const int fd = static_cast<int>(handle_);
  std::vector<uint8_t> buffer(kMaxDatagramBytes);
  for (;;) {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t got = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (got >= 0) {
      // The buffer is shrunk to the datagram's length, so the caller sees only the bytes received.
      buffer.resize(static_cast<size_t>(got));
      return ReceivedDatagram{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), std::move(buffer)};
    }
    // An interrupted call or an empty queue falls through to the wait, and any other error ends
    // the receive.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return std::nullopt;
    // The cast truncates to whole milliseconds. With 0.7 ms left, left is 0 and the call returns
    // nullopt instead of polling for less than a millisecond.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    // A poll result of 0 means the time ran out, and a positive one sends the loop back to
    // recvfrom.
    if (::poll(&p, 1, static_cast<int>(left.count())) == 0) return std::nullopt;
  }
}

}  // namespace brimol
