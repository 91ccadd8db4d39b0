#include "platform/arp_link.h"

#include <algorithm>
#include <cerrno>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/errno_error.h"

namespace brimol {

namespace {

// An Ethernet frame as the link delivers it; ARP's are 42 to 64 bytes.
constexpr size_t kLargestFrame = 1518;

class PacketArpLink final : public ArpLink {
 public:
  PacketArpLink(int fd, int ifindex) : fd_(fd), ifindex_(ifindex) {}
  ~PacketArpLink() override { ::close(fd_); }
  PacketArpLink(const PacketArpLink&) = delete;
  PacketArpLink& operator=(const PacketArpLink&) = delete;

  Status send(std::string_view frame) override {
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = ifindex_;
    to.sll_protocol = htons(ETH_P_ARP);
    to.sll_halen = ETH_ALEN;
    std::fill(std::begin(to.sll_addr), std::begin(to.sll_addr) + ETH_ALEN, 0xFF);
    const ssize_t sent =
        ::sendto(fd_, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent < 0) return errorFromErrno(errno, "ARP request");
    return {};
  }

  std::optional<std::string> receive(SteadyTime deadline) override {
    for (;;) {
      // To the microsecond: the sweep waits for a reply between requests
      // a millisecond apart, and a wait rounded up to whole milliseconds
      // would stretch every gap.
      const auto left = std::max<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now(), {});
      const timespec wait{static_cast<time_t>(left.count() / 1'000'000'000),
                          static_cast<long>(left.count() % 1'000'000'000)};
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::ppoll(&p, 1, &wait, nullptr);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      std::string frame(kLargestFrame, '\0');
      sockaddr_ll from{};
      socklen_t fromLength = sizeof from;
      const ssize_t got =
          ::recvfrom(fd_, frame.data(), frame.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got < 0) return std::nullopt;
      // The socket is bound to one interface; its own requests come back
      // as outgoing frames, which are no answer.
      if (from.sll_ifindex != ifindex_ || from.sll_pkttype == PACKET_OUTGOING) continue;
      frame.resize(static_cast<size_t>(got));
      return frame;
    }
  }

 private:
  const int fd_;
  const int ifindex_;
};

}  // namespace

bool arpLinkAllowed() {
  const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ARP));
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

Result<std::unique_ptr<ArpLink>> openArpLink(const std::string& iface) {
  const unsigned ifindex = ::if_nametoindex(iface.c_str());
  if (ifindex == 0) return errorFromErrno(errno, "interface " + iface);
  // Bound before any frame is let in: from the start, only this
  // interface's ARP frames reach the socket.
  const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  if (fd < 0) return errorFromErrno(errno, "packet socket");
  auto link = std::make_unique<PacketArpLink>(fd, static_cast<int>(ifindex));
  // The socket's own requests need not come back to it (kernels before
  // 4.20 send them anyway; receive() skips them).
  const int one = 1;
  ::setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
  sockaddr_ll at{};
  at.sll_family = AF_PACKET;
  at.sll_protocol = htons(ETH_P_ARP);
  at.sll_ifindex = static_cast<int>(ifindex);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0)
    return errorFromErrno(errno, "packet socket on " + iface);
  return std::unique_ptr<ArpLink>(std::move(link));
}

}  // namespace brimol
