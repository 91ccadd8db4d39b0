#include "platform/icmp_socket.h"

#include <atomic>
#include <cerrno>
#include <memory>

#include <linux/icmp.h>
#include <netdb.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/random.h"
#include "platform/icmp_echo.h"

namespace brimol {

namespace {

int openIcmpSocket(PingWay way, int family) {
  const int type = way == PingWay::datagram ? SOCK_DGRAM : SOCK_RAW;
  const int protocol = family == AF_INET6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP);
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

std::string numericAddress(const sockaddr* address, socklen_t length) {
  char text[NI_MAXHOST] = {};
  if (::getnameinfo(address, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) return {};
  return text;
}

// A raw socket sees the echo replies to every program on the machine; this
// process's identifier, drawn once, and its own sequence numbers keep its
// requests apart. A datagram socket's identifier is the kernel's.
uint16_t rawIdentifier() {
  static const uint16_t identifier = random16();
  return identifier;
}

uint16_t nextSequence() {
  static std::atomic<uint16_t> sequence{0};
  return sequence.fetch_add(1, std::memory_order_relaxed);
}

// The identifier that the kernel gave a connected datagram socket: its
// local "port".
std::optional<uint16_t> datagramIdentifier(int fd) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return std::nullopt;
  if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
}

// A raw socket queues every ICMP packet from its host; passing only echo
// replies keeps the queue for them.
bool passEchoRepliesOnly(int fd, int family) {
  if (family == AF_INET6) {
    icmp6_filter filter;
    ICMP6_FILTER_SETBLOCKALL(&filter);
    ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
    return ::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) == 0;
  }
  icmp_filter filter{~(1U << ICMP_ECHOREPLY)};  // a set bit blocks its type
  return ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) == 0;
}

// Empties the queue of a raw socket of what it took in before it was
// connected and filtered: every ICMP packet to the machine, which could
// fill the queue so that the reply finds no room.
void dropQueuedPackets(int fd) {
  uint8_t buffer[1];
  while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC) >= 0) {
  }
}

class IcmpSocket final : public EchoSocket {
 public:
  IcmpSocket(int fd, bool withIpv4Header) : fd_(fd), withIpv4Header_(withIpv4Header) {}
  IcmpSocket(const IcmpSocket&) = delete;
  IcmpSocket& operator=(const IcmpSocket&) = delete;
  ~IcmpSocket() override { ::close(fd_); }

  bool send(std::span<const uint8_t> packet) override {
    return ::send(fd_, packet.data(), packet.size(), 0) == static_cast<ssize_t>(packet.size());
  }

  std::optional<ReceivedPacket> receive(SteadyTime deadline) override {
    for (;;) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds::zero()) return std::nullopt;
      pollfd ready{fd_, POLLIN, 0};
      const int waitMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
      const int polled = ::poll(&ready, 1, waitMs);
      if (polled < 0 && errno != EINTR) return std::nullopt;
      if (polled <= 0) continue;
      // Echo replies are as long as their requests; a larger packet is
      // someone else's and may be cut.
      uint8_t buffer[576];
      sockaddr_storage from{};
      socklen_t length = sizeof from;
      const ssize_t size =
          ::recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
      if (size < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return std::nullopt;  // an ICMP error for the host, reported by the kernel
      }
      std::span<const uint8_t> bytes(buffer, static_cast<size_t>(size));
      if (withIpv4Header_) bytes = withoutIpv4Header(bytes);
      return ReceivedPacket{{bytes.begin(), bytes.end()}, numericAddress(reinterpret_cast<sockaddr*>(&from), length)};
    }
  }

 private:
  const int fd_;
  const bool withIpv4Header_;  // raw IPv4 sockets deliver the IP header too
};

}  // namespace

bool icmpSocketAllowed(PingWay way) {
  if (way == PingWay::tool) return false;
  const int fd = openIcmpSocket(way, AF_INET);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::optional<double> icmpPing(PingWay way, const std::string& host, std::chrono::milliseconds timeout) {
  if (way == PingWay::tool) return std::nullopt;
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;  // one entry per address
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return -1;
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> hold(found, &::freeaddrinfo);
  // The first address, as the ping tool takes it.
  const int family = found->ai_family;
  const int fd = openIcmpSocket(way, family);
  if (fd < 0) return std::nullopt;
  IcmpSocket socket(fd, way == PingWay::raw && family == AF_INET);
  if (way == PingWay::raw && !passEchoRepliesOnly(fd, family)) return -1;
  // Connected, the socket takes packets from this host only.
  if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0) return -1;
  if (way == PingWay::raw) dropQueuedPackets(fd);
  EchoProbe probe{family == AF_INET6, rawIdentifier(), nextSequence()};
  if (way == PingWay::datagram) {
    const std::optional<uint16_t> identifier = datagramIdentifier(fd);
    if (!identifier) return -1;
    probe.identifier = *identifier;
  }
  const SystemClock clock;
  return echoRoundTrip(socket, clock, probe, numericAddress(found->ai_addr, found->ai_addrlen), timeout);
}

}  // namespace brimol
