// Installing the agent as a service that starts with the computer, and
// removing it again. One implementation per service manager; each reaches
// the system through Tools and the file operations of program_files.h.
#pragma once

#include <ostream>
#include <string>

#include "common/result.h"
#include "integration/firewall.h"
#include "platform/environment.h"
#include "platform/tools.h"

namespace brimol {

// What the install and uninstall commands work with.
struct InstallContext {
  Tools& tools;
  Firewall& firewall;
  const Environment& env;  // the configured API port and the data directory
  std::ostream& out;
  Result<std::string> program;  // the running program's absolute path
};

class ServiceInstaller {
 public:
  virtual ~ServiceInstaller() = default;

  // The install command: puts the program in its installed place, opens
  // the firewall for it, registers the service and starts it.
  virtual Status install(InstallContext& context) = 0;

  // The uninstall command: stops and removes the service and the firewall
  // rules; keeps the installed program and the data. Fails only where the
  // service manager can tell that this process lacks the rights.
  virtual Status uninstall(InstallContext& context) = 0;

  // The installed program when it exists, else `running` (empty when that
  // is unknown): the program the firewall check is about.
  virtual std::string installedProgram(const Result<std::string>& running) const = 0;
};

}  // namespace brimol
