// The firewall and the service manager of the kind of computer this program
// was built for, as the console commands and run use them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "integration/firewall.h"
#include "integration/service_installer.h"
#include "platform/environment.h"
#include "platform/tools.h"

namespace brimol {

struct HostIntegration {
  std::unique_ptr<Firewall> firewall;
  std::unique_ptr<ServiceInstaller> service;
};

// `port` gives the configured API port and `localSubnet` the watched
// network ("192.168.1.0/24", none when there is none); each is asked only
// when the firewall needs it.
HostIntegration hostIntegration(Tools& tools, const Environment& env, std::function<int()> port,
                                std::function<std::optional<std::string>()> localSubnet);

// The subnet of the network on `iface` (any when empty), detected now.
std::optional<std::string> detectSubnet(Tools& tools, const std::string& iface);

}  // namespace brimol
