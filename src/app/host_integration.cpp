/*
 * Chooses at build time which firewall and service installer the host gets: the Windows firewall
 * and Windows service on Windows, ufw and systemd elsewhere. Only the ufw firewall keeps the port
 * and subnet callbacks. detectSubnet runs network detection once against the host's tables and
 * keeps only the subnet text.
 */
#include "app/host_integration.h"

#include "integration/systemd_service.h"
#include "integration/ufw_firewall.h"
#include "integration/windows_firewall.h"
#include "integration/windows_service.h"
#include "monitor/network_detection.h"
#include "monitor/network_tables.h"
#include "platform/interfaces.h"

namespace brimol {

#ifdef _WIN32

// The Windows firewall's rule names the program, so it needs neither the
// port nor the network for its check.
HostIntegration hostIntegration(Tools& tools, const Environment& env, std::function<int()>,
                                std::function<std::optional<std::string>()>) {
  return {std::make_unique<WindowsFirewall>(tools), std::make_unique<WindowsService>(env)};
}

#else

HostIntegration hostIntegration(Tools& tools, const Environment&, std::function<int()> port,
                                std::function<std::optional<std::string>()> localSubnet) {
  return {std::make_unique<UfwFirewall>(tools, std::move(port), std::move(localSubnet)),
          std::make_unique<SystemdService>()};
}

#endif

std::optional<std::string> detectSubnet(Tools& tools, const std::string& iface) {
  const RealInterfaces interfaces;
  // Empty when no network is detected on iface, so the caller has no subnet to give the firewall.
  auto detected = localNet(iface, interfaces, *hostNetworkTables(tools));
  if (!detected) return std::nullopt;
  return detected->subnet;
}

}  // namespace brimol
