/*
 * Builds the Linux host integration: a ufw firewall and a systemd service with its default layout.
 * The firewall detects the local subnet again on each call, from the interface that `iface` names.
 */
#include "integration/host_integration.h"

#include "integration/systemd_service.h"
#include "integration/ufw_firewall.h"
#include "monitor/network_detection.h"
#include "monitor/network_tables.h"
#include "platform/interfaces.h"

namespace brimol {

HostIntegration hostIntegration(Tools& tools, const Environment&, std::function<int()> port,
                                std::function<std::string()> iface) {
  // `tools` is captured by reference, so the returned firewall must not outlive it; a missing
  // network gives nullopt, which open() reports as a problem.
  auto localSubnet = [&tools, iface = std::move(iface)]() -> std::optional<std::string> {
    RealInterfaces interfaces;
    auto detected = localNet(iface(), interfaces, *hostNetworkTables(tools));
    if (!detected) return std::nullopt;
    return detected->Subnet;
  };
  return {std::make_unique<UfwFirewall>(tools, std::move(port), std::move(localSubnet)),
          std::make_unique<SystemdService>()};
}

}  // namespace brimol
