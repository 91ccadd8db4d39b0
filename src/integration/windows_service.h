// The agent as a Windows scheduled task: the program copied to
// %ProgramFiles%\Brimol Agent\brimol-agent.exe, the firewall opened for that
// copy, and a task "Brimol Agent" that runs it with `run` at every system
// start under the SYSTEM account, replaced when it exists and started at once.
#pragma once

#include <string>

#include "integration/service_installer.h"
#include "platform/environment.h"

namespace brimol {

class WindowsService final : public ServiceInstaller {
 public:
  // The install location is read from `env` (ProgramFiles) here, once.
  explicit WindowsService(const Environment& env);

  // Copies the program into place unless it runs from there already, then
  // needs administrator rights for the firewall and the task. Problems
  // opening the firewall are printed and installation goes on.
  Status install(InstallContext& context) override;
  // Removes the firewall rules (when the running program is known) and the
  // task; the installed program and the data stay.
  Status uninstall(InstallContext& context) override;
  std::string installedProgram(const Result<std::string>& running) const override;

 private:
  std::string directory_;  // the install location
  std::string program_;    // the installed program in it
};

}  // namespace brimol
