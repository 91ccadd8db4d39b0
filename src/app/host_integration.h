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

// `port` gives the configured API port and `iface` the configured interface
// name; each is read only when the firewall needs it.
HostIntegration hostIntegration(Tools& tools, const Environment& env, std::function<int()> port,
                                std::function<std::string()> iface);

}  // namespace brimol
