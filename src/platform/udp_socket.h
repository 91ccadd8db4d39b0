// A UDP socket for asking devices on the local network and reading what
// they answer, one datagram at a time, each wait bounded by a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brimol {

// One datagram as it arrived: its sender and its bytes.
struct ReceivedDatagram {
  uint32_t from = 0;  // IPv4 address, host byte order
  uint16_t port = 0;
  std::vector<uint8_t> bytes;
};

class UdpSocket {
 public:
  // A socket on an ephemeral port of `localAddress` (IPv4, host byte order;
  // 0 for any). Multicast datagrams leave through that address's interface
  // with a hop limit of 2, as SSDP asks. None when the system refuses one.
  static std::optional<UdpSocket> open(uint32_t localAddress = 0);
  // A socket on an ephemeral port that exchanges datagrams with
  // `address`:`port` alone: the system drops datagrams from anyone else,
  // and reports a "port unreachable" from the peer, which ends receive().
  static std::optional<UdpSocket> connectedTo(uint32_t address, uint16_t port);

  UdpSocket(UdpSocket&& other) noexcept : handle_(other.handle_) { other.handle_ = kClosed; }
  UdpSocket& operator=(UdpSocket&&) = delete;
  UdpSocket(const UdpSocket&) = delete;
  ~UdpSocket();

  // Sends `datagram` to `address`:`port`; false when it could not be sent.
  bool sendTo(uint32_t address, uint16_t port, std::span<const uint8_t> datagram);
  // Sends `datagram` to the peer of a connected socket.
  bool send(std::span<const uint8_t> datagram);

  // The next datagram (up to 9,000 bytes; a longer one is cut), or none
  // when `deadline` passes first or, on a connected socket, the peer said
  // its port is unreachable (nothing there will ever answer).
  std::optional<ReceivedDatagram> receive(std::chrono::steady_clock::time_point deadline);

 private:
  static constexpr intptr_t kClosed = -1;
  explicit UdpSocket(intptr_t handle) : handle_(handle) {}
  intptr_t handle_;
};

}  // namespace brimol
