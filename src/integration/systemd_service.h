// The agent as a systemd service on Linux: the program copied to its own
// directory, a unit that starts it with the computer (after the network is
// up) with its data in the service's data directory, enabled and started.
#pragma once

#include <string>

#include "agent/config.h"
#include "integration/service_installer.h"

namespace brimol {

// Where the service's files go. Tests point these into a directory of their own.
struct SystemdLayout {
  std::string programDir = "/usr/local/lib/brimol-agent";
  std::string unitDir = "/etc/systemd/system";
  std::string dataDir = kLinuxServiceDataDir;
};

class SystemdService final : public ServiceInstaller {
 public:
  explicit SystemdService(SystemdLayout layout = {});

  Status install(InstallContext& context) override;
  Status uninstall(InstallContext& context) override;
  std::string installedProgram(const Result<std::string>& running) const override;

  // The unit file's text for the program at `program`.
  std::string unitText(const std::string& program) const;

 private:
  std::string program() const;
  std::string unitPath() const;

  SystemdLayout layout_;
};

}  // namespace brimol
