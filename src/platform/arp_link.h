// ARP frames on one network interface, whole with their Ethernet header.
// Linux opens them as a packet socket, which needs root or CAP_NET_RAW;
// Windows has no such socket for a program and asks with SendARP
// (send_arp.h) instead, so these are built on Linux only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/clock.h"

namespace brimol {

class ArpLink {
 public:
  virtual ~ArpLink() = default;
  // Sends one frame as it stands.
  virtual Status send(std::string_view frame) = 0;
  // The next ARP frame that arrived on the interface, waiting for one until
  // `deadline` on the steady clock; one already waiting is handed back even
  // when the deadline has passed. None when none came.
  virtual std::optional<std::string> receive(SteadyTime deadline) = 0;
};

// Whether this process may open a packet socket at all.
bool arpLinkAllowed();

// A packet socket bound to `iface` that sees only ARP frames of that
// interface; the error says why not (no such interface, no right to).
// Closed when the link is destroyed.
Result<std::unique_ptr<ArpLink>> openArpLink(const std::string& iface);

}  // namespace brimol
