/*
 * Installs and removes the agent as a systemd unit, with all paths taken from the SystemdLayout
 * given at construction. install checks the program path and root (through the firewall's
 * isAdmin). It then copies the program into the layout's program directory, opens the firewall for
 * the service's configured port, writes the unit atomically and asks systemctl to reload and
 * enable it. uninstall closes the firewall, disables the unit and deletes its file, leaving
 * program and data.
 */
#include "integration/systemd_service.h"

#include <filesystem>

#include "integration/firewall_commands.h"
#include "integration/run_all.h"
#include "platform/owner_only_files.h"
#include "platform/program_files.h"

namespace brimol {

namespace {

constexpr char kUnitName[] = "brimol-agent.service";

}  // namespace

SystemdService::SystemdService(SystemdLayout layout) : layout_(std::move(layout)) {}

std::string SystemdService::program() const { return joinPath(layout_.programDir, "brimol-agent"); }

std::string SystemdService::unitPath() const { return joinPath(layout_.unitDir, kUnitName); }

// ExecStart quotes the path so a program directory with spaces stays one argument; BRIMOL_DATA
// points the running service at the layout's data directory rather than the console's.
std::string SystemdService::unitText(const std::string& program) const {
  return "[Unit]\n"
         "Description=Brimol Agent: watches this network and reports to the paired phones\n"
         "Wants=network-online.target\n"
         "After=network-online.target\n"
         "\n"
         "[Service]\n"
         "ExecStart=\"" +
         program +
         "\" run\n"
         "Environment=BRIMOL_DATA=" +
         layout_.dataDir +
         "\n"
         "Restart=on-failure\n"
         "RestartSec=10\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

Status SystemdService::install(InstallContext& c) {
  if (!c.program) return c.program.error();
  if (!c.firewall.isAdmin()) return Error("run this as root (sudo brimol-agent install)");

  const std::string installed = program();
  std::error_code ignored;  // a directory that can't be made fails the copy
  std::filesystem::create_directories(layout_.programDir, ignored);
  // Run from the installed file itself, no copy is made, so that file keeps its inode and
  // contents.
  if (*c.program != installed) {
    if (Status copied = copyProgramFile(*c.program, installed); !copied) return copied;
  }

  // The port of the service's own configuration, which the console's data
  // directory need not be (sudo drops BRIMOL_DATA).
  reportFirewall(c.firewall.open(installed, configuredPort(layout_.dataDir)), c.out);

  if (Status written = writeFileAtomically(unitPath(), unitText(installed)); !written) return written;
  // Unit files are readable by everybody, as systemctl's readers expect.
  std::filesystem::permissions(unitPath(), std::filesystem::perms(0644), ignored);
  // daemon-reload comes first so systemd knows the new unit before enable; runAll stops at the
  // first failure and leaves the unit file in place.
  if (Status started = runAll(c.tools, {{"systemctl", "daemon-reload"}, {"systemctl", "enable", "--now", kUnitName}});
      !started) {
    return started;
  }
  c.out << "Installed. It starts with Linux. Show the pairing code with: brimol-agent pair\n";
  return {};
}

Status SystemdService::uninstall(InstallContext& c) {
  // Without root every step below fails; saying "Removed" would be untrue.
  if (!c.firewall.isAdmin()) return Error("run this as root (sudo brimol-agent uninstall)");
  // The firewall is closed only when the running program's path is known; the systemctl results
  // below are ignored, so uninstall still succeeds when they fail.
  if (c.program) c.firewall.close();
  c.tools.run({"systemctl", "disable", "--now", kUnitName});
  std::error_code ignored;  // no unit: nothing to remove
  std::filesystem::remove(unitPath(), ignored);
  c.tools.run({"systemctl", "daemon-reload"});
  c.out << "Removed. Your data stays in " << dataDir(c.env) << '\n';
  return {};
}

std::string SystemdService::installedProgram(const Result<std::string>& running) const {
  if (pathExists(program())) return program();
  return running ? *running : std::string();
}

}  // namespace brimol
