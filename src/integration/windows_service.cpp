#include "integration/windows_service.h"

#include <filesystem>

#include "agent/config.h"
#include "integration/firewall_commands.h"
#include "integration/run_all.h"
#include "platform/owner_only_files.h"
#include "platform/program_files.h"

namespace brimol {

namespace {

constexpr char kTaskName[] = "Brimol Agent";

// Most failures here come from missing rights; the tools' own texts don't
// say so.
constexpr char kNeedsAdmin[] = " (run this from an Administrator command prompt)";

}  // namespace

// The platform's separator joins the parts: a backslash in the Windows build,
// and a path that tests can create on the build machine.
WindowsService::WindowsService(const Environment& env)
    : directory_(joinPath(env.get("ProgramFiles"), "Brimol Agent")),
      program_(joinPath(directory_, "brimol-agent.exe")) {}

Status WindowsService::install(InstallContext& c) {
  if (!c.program) return c.program.error();

  std::error_code ignored;  // a directory that can't be made fails the copy
  std::filesystem::create_directories(directory_, ignored);
  if (*c.program != program_) {
    if (Status copied = copyProgramFile(*c.program, program_); !copied) {
      return Error(copied.error().message() + kNeedsAdmin);
    }
  }
  // Checked after the copy: without the rights the copy fails already, with
  // the error that names the file.
  if (!c.firewall.isAdmin()) {
    return Error("run this from an Administrator command prompt (right-click Command Prompt › Run as administrator)");
  }

  reportFirewall(c.firewall.open(program_, agentPort(c.env)), c.out);

  // The path is quoted in /TR because it holds spaces ("Program Files").
  if (Status scheduled = runAll(c.tools, {{"schtasks", "/Create", "/F", "/TN", kTaskName, "/SC", "ONSTART", "/RU",
                                           "SYSTEM", "/RL", "HIGHEST", "/TR", "\"" + program_ + "\" run"},
                                          {"schtasks", "/Run", "/TN", kTaskName}});
      !scheduled) {
    return Error(scheduled.error().message() + kNeedsAdmin);
  }
  c.out << "Installed. It starts with Windows. Show the pairing code with: brimol-agent pair\n";
  return {};
}

Status WindowsService::uninstall(InstallContext& c) {
  if (c.program) c.firewall.close();
  // Without a task or without the rights these fail; the line below is
  // printed all the same.
  c.tools.run({"schtasks", "/End", "/TN", kTaskName});
  c.tools.run({"schtasks", "/Delete", "/F", "/TN", kTaskName});
  c.out << "Removed. Your data stays in " << dataDir(c.env) << '\n';
  return {};
}

std::string WindowsService::installedProgram(const Result<std::string>& running) const {
  if (pathExists(program_)) return program_;
  return running ? *running : std::string();
}

}  // namespace brimol
