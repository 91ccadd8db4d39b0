/*
 * Offers the sendArp-based sweep when sendArpWorks, else none, so scans use ping and TCP. Each
 * sweep plans from the net and lets arpSweepByAsking query each target with sendArp, given the
 * target and source addresses. No clock is kept.
 */
#include "monitor/link_sweep.h"

#include "platform/send_arp.h"

namespace brimol {

namespace {

class SendArpLinkSweep final : public LinkSweep {
 public:
  Result<ArpSweepResult> sweep(const LocalNet& net, const ArpFoundHandler& onFound) override {
    Result<ArpSweepPlan> plan = arpSweepPlan(net);
    if (!plan) return plan.error();
    return arpSweepByAsking(
        *plan,
        [](uint32_t target, uint32_t source) -> std::optional<ArpAnswer> {
          const std::optional<SendArpAnswer> answer = sendArp(target, source);
          if (!answer) return std::nullopt;
          // A missing answer means no reply; otherwise the MAC is kept and took's count is divided
          // by 1000.
          return ArpAnswer{answer->mac, static_cast<double>(answer->took.count()) / 1000.0};
        },
        onFound);
  }
};

}  // namespace

LinkSweepChoice chooseLinkSweep(const Clock&) {
  if (!sendArpWorks()) return {nullptr, "scan: ping and TCP sweep"};
  return {std::make_unique<SendArpLinkSweep>(), "scan: ARP sweep"};
}

}  // namespace brimol
