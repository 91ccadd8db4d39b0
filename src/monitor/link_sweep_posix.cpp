/*
 * Offers the packet-socket ARP sweep only when arpLinkAllowed says this process may. Otherwise it
 * offers none, and scans fall back to ping and TCP. Planning and opening the link each return
 * their error unchanged.
 */
#include "monitor/link_sweep.h"

#include "agent/local_net.h"
#include "platform/arp_link.h"

namespace brimol {

namespace {

class PacketLinkSweep final : public LinkSweep {
 public:
  explicit PacketLinkSweep(const Clock& clock) : clock_(clock) {}

  Result<ArpSweepResult> sweep(const LocalNet& net, const ArpFoundHandler& onFound) override {
    Result<ArpSweepPlan> plan = arpSweepPlan(net);
    if (!plan) return plan.error();
    Result<std::unique_ptr<ArpLink>> link = openArpLink(net.iface);
    if (!link) return link.error();
    // The link exists only within this call, so it is closed when the sweep returns.
    return arpSweep(**link, clock_, *plan, onFound);
  }

 private:
  const Clock& clock_;
};

}  // namespace

LinkSweepChoice chooseLinkSweep(const Clock& clock) {
  if (!arpLinkAllowed()) return {nullptr, "scan: ping and TCP sweep"};
  return {std::make_unique<PacketLinkSweep>(clock), "scan: ARP sweep"};
}

}  // namespace brimol
