/*
 * Tests WindowsService on a simulated Windows computer inside a temporary directory, with
 * FakeTools standing in for net, PowerShell, netsh and schtasks. FakeTools hands out answers
 * scripted per tool name, in the order they were scripted, and records each run. A test scripts
 * the answers the service will use, runs install or uninstall, then checks the recorded command
 * lines, the printed text and the files left on disk. WindowsFirewall is the real one on the same
 * fake tools, so its runs appear among the service's, between the rights check and the task
 * commands.
 */
#include "integration/windows_service.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>

#include <gtest/gtest.h>

#include "integration/windows_firewall.h"
#include "platform/owner_only_files.h"
#include "platform/program_files.h"
#include "testing/fake_environment.h"
#include "testing/fake_tools.h"
#include "testing/file_text.h"
#include "testing/temp_dir.h"

namespace brimol {
namespace {

using Argv = std::vector<std::string>;

using Line = FakeTools::Line;

// Creates missing parent directories first, so a file can be placed under a path that does not
// exist yet; binary mode writes the contents byte for byte.
void writeFile(const std::string& path, const std::string& contents) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

// Expected runs of the rights check and the task start, the same in every install, unlike /Create,
// whose command line holds the install path.
const Line kNetSessionLine = {{"net", "session"}, false};
const Line kRunTask = {{"schtasks", "/Run", "/TN", "Brimol Agent"}, false};

// The firewall prints its line before the service prints its own, and tests compare the whole
// output, so any extra or missing line fails them.
const char kAllowedLine[] = "✓ Windows Firewall: allowed Brimol Agent from the local network\n";
const char kInstalledLine[] = "Installed. It starts with Windows. Show the pairing code with: brimol-agent pair\n";
// Must match the suffix the service appends to copy and task failures.
const char kNeedsAdmin[] = " (run this from an Administrator command prompt)";

// A failed open of `path`, with the hint to run as administrator. The
// cause between them is the operating system's own text, which differs
// between platforms ("No such file or directory", "File not found").
void expectOpenFailure(const Status& status, const std::string& path, const std::string& label) {
  ASSERT_FALSE(status) << label;
  const std::string& message = status.error().message();
  const std::string start = "open " + path + ": ";
  EXPECT_EQ(message.substr(0, start.size()), start) << label << ": " << message;
  // Needs at least one character of cause: a message exactly as long as the prefix "open <path>: "
  // plus the suffix fails.
  EXPECT_TRUE(message.size() > start.size() + std::strlen(kNeedsAdmin) && message.ends_with(kNeedsAdmin))
      << label << ": " << message;
}

// A Windows computer in a temporary directory: the program files directory
// (with a space in its name, as on Windows), the data directory, and the
// running program in a downloads folder. The install location is joined
// with the platform's separator, as the service joins it.
struct Computer {
  // Members are initialized in declaration order: tmp exists before the paths built from it, and
  // env before service, whose constructor reads ProgramFiles from it.
  TempDir tmp;
  std::string programFiles = tmp.path() + "/Program Files";
  // Built with joinPath twice, as the service's constructor builds it, so the string equals the
  // service's install path byte for byte; tests that pass c.installed rely on that to skip the
  // copy.
  std::string installed = joinPath(joinPath(programFiles, "Brimol Agent"), "brimol-agent.exe");
  std::string data = tmp.path() + "/data";
  std::string running = tmp.path() + "/Downloads/brimol-agent.exe";
  // BRIMOL_DATA puts the data directory inside tmp, so tests can check whether it was created, and
  // the uninstall message names it.
  FakeEnvironment env{{"ProgramFiles", programFiles}, {"BRIMOL_DATA", data}};
  FakeTools tools;
  WindowsFirewall firewall{tools};
  WindowsService service{env};
  std::ostringstream out;

  // The running program exists from the start; tests that need it missing remove it.
  Computer() { writeFile(running, "MZ the new agent"); }

  // `program` is the running program's path or the error from finding it; each call builds a fresh
  // context around the shared tools, firewall, env and output.
  Status install(Result<std::string> program) {
    InstallContext context{tools, firewall, env, out, std::move(program)};
    return service.install(context);
  }
  Status install() { return install(running); }

  // Expects success every time: uninstall reports success even when every tool fails.
  void uninstall(Result<std::string> program) {
    InstallContext context{tools, firewall, env, out, std::move(program)};
    EXPECT_TRUE(service.uninstall(context));
  }

  // Answers for an administrator whose firewall takes the program rule.
  void scriptAdminAndFirewall() {
    // One net answer for the rights check and two successful PowerShell answers for the firewall;
    // with both PowerShell runs succeeding, no netsh answer is used.
    tools.script("net", toolRun(""));
    tools.script("powershell", toolRun(""));
    tools.script("powershell", toolRun(""));
  }

  // The /TR value names the installed copy in double quotes, since "Program Files" holds a space.
  Line createTask() const {
    return {{"schtasks", "/Create", "/F", "/TN", "Brimol Agent", "/SC", "ONSTART", "/RU", "SYSTEM", "/RL", "HIGHEST",
             "/TR", "\"" + installed + "\" run"},
            false};
  }

  std::vector<Line> lines() const { return tools.lines(); }

  // Picks the recorded calls of one tool, in call order, so a test can index the netsh runs
  // without counting the others.
  std::vector<Argv> argvsOf(const std::string& program) const {
    std::vector<Argv> all;
    for (const FakeTools::Call& call : tools.calls()) {
      if (call.argv[0] == program) all.push_back(call.argv);
    }
    return all;
  }
};

TEST(WindowsServiceTest, InstallCopiesOpensTheFirewallForTheCopyAndStartsTheTask) {
  Computer c;
  c.scriptAdminAndFirewall();
  c.tools.script("schtasks",
                 toolRun("SUCCESS: The scheduled task \"Brimol Agent\" has successfully been created.\r\n"));
  c.tools.script("schtasks", toolRun("SUCCESS: Attempted to run the scheduled task \"Brimol Agent\".\r\n"));

  ASSERT_TRUE(c.install());

  EXPECT_EQ(fileText(c.installed), "MZ the new agent");
  // Its owner may run it (the copy's exact mode is the copy's own test).
  EXPECT_NE(std::filesystem::status(c.installed).permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::none);
  // The copy's target is first a neighbouring ".new" file (it appears in the open failure tested
  // below); none may be left after a successful install.
  EXPECT_FALSE(pathExists(c.installed + ".new"));

  const std::vector<Line> lines = c.lines();
  // Five runs in order: rights check, two firewall PowerShell runs, task creation, task start.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], kNetSessionLine);
  // The firewall is opened for the installed copy, not for the running program.
  const std::string quotedInstalled = "'" + c.installed + "'";
  // The path holds no quote, so its PowerShell literal is just the path between single quotes;
  // finding it proves the rules name the copy.
  EXPECT_NE(lines[1].argv.back().find("$_.Program -eq " + quotedInstalled), std::string::npos) << lines[1].argv.back();
  EXPECT_NE(lines[2].argv.back().find("-Program " + quotedInstalled), std::string::npos) << lines[2].argv.back();
  EXPECT_EQ(lines[3], c.createTask());
  EXPECT_EQ(lines[4], kRunTask);

  EXPECT_EQ(c.out.str(), std::string(kAllowedLine) + kInstalledLine);
}

TEST(WindowsServiceTest, InstallReplacesAnOlderCopy) {
  Computer c;
  // The older contents are longer, so a copy that kept the old file's length would leave trailing
  // bytes and fail the equality below.
  writeFile(c.installed, "MZ an older agent, longer than the new one");
  c.scriptAdminAndFirewall();
  c.tools.script("schtasks", toolRun(""));
  c.tools.script("schtasks", toolRun(""));
  ASSERT_TRUE(c.install());
  EXPECT_EQ(fileText(c.installed), "MZ the new agent");
}

TEST(WindowsServiceTest, InstallFromTheInstalledFileMakesNoCopy) {
  // The installed file is absent: a copy of it would fail, so the results
  // below show that none was tried.
  const struct {
    const char* name;
    bool admin;
  } cases[] = {{"without the rights", false}, {"with the rights", true}};
  for (const auto& row : cases) {
    Computer c;
    if (row.admin) {
      c.scriptAdminAndFirewall();
      c.tools.script("schtasks", toolRun(""));
      c.tools.script("schtasks", toolRun(""));
    } else {
      // Exit status 2 from net session makes the rights check fail, and install stops with its
      // fixed message before any other run.
      c.tools.script("net", toolRun("Access is denied.\r\n", 2));
    }
    // The exact install path makes the service skip the copy; the file stays absent, so a copy
    // that was tried would have failed the install.
    const Status status = c.install(c.installed);
    if (row.admin) {
      EXPECT_TRUE(status) << row.name << ": " << status.error().message();
      EXPECT_EQ(c.out.str(), std::string(kAllowedLine) + kInstalledLine) << row.name;
    } else {
      ASSERT_FALSE(status) << row.name;
      EXPECT_EQ(status.error().message(),
                "run this from an Administrator command prompt (right-click Command Prompt › Run as administrator)")
          << row.name;
      EXPECT_EQ(c.lines(), (std::vector<Line>{kNetSessionLine})) << row.name;
    }
    EXPECT_FALSE(pathExists(c.installed)) << row.name;
  }
}

TEST(WindowsServiceTest, InstallComparesThePathByteForByte) {
  // Another spelling of the install location is copied from: here the file
  // is absent, so the copy fails.
  Computer c;
  // The "." segment names the same file on disk but not the same string, so the service treats it
  // as another source and tries to copy from it.
  const std::string otherSpelling = c.programFiles + "/Brimol Agent/./brimol-agent.exe";
  const Status status = c.install(otherSpelling);
  ASSERT_FALSE(status);
  expectOpenFailure(status, otherSpelling, "another spelling");
}

TEST(WindowsServiceTest, InstallStopsWhenTheCopyFailsAndLeavesTheTaskAlone) {
  const struct {
    const char* name;
    bool programFilesIsAFile;  // so that the install directory can't be made
    bool runningProgramMissing;
  } cases[] = {
      {"install directory can't be made", true, false},
      {"running program unreadable", false, true},
  };
  for (const auto& row : cases) {
    Computer c;
    if (row.programFilesIsAFile) writeFile(c.programFiles, "not a directory");
    if (row.runningProgramMissing) std::filesystem::remove(c.running);
    c.scriptAdminAndFirewall();
    const Status status = c.install();
    ASSERT_FALSE(status) << row.name;
    // When Program Files is a file, the ignored create_directories failure shows up as the failed
    // open of the ".new" target; otherwise opening the missing source fails first.
    expectOpenFailure(status, row.programFilesIsAFile ? c.installed + ".new" : c.running, row.name);
    EXPECT_TRUE(c.lines().empty()) << row.name << ": no rights check, no firewall, no task";
    EXPECT_EQ(c.out.str(), "") << row.name;
    EXPECT_FALSE(pathExists(c.data)) << row.name << ": the configuration is read only to open the firewall";
  }
}

TEST(WindowsServiceTest, InstallWithoutAdministratorRightsAfterTheCopy) {
  Computer c;
  c.tools.script("net", toolRun("System error 5 has occurred.\r\n", 2));
  const Status status = c.install();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "run this from an Administrator command prompt (right-click Command Prompt › Run as administrator)");
  EXPECT_EQ(fileText(c.installed), "MZ the new agent") << "the copy comes first";
  EXPECT_EQ(c.lines(), (std::vector<Line>{kNetSessionLine}));
  EXPECT_EQ(c.out.str(), "");
  EXPECT_FALSE(pathExists(c.data));
}

TEST(WindowsServiceTest, InstallWithoutTheRunningProgramsPath) {
  Computer c;
  // The error finding the running program comes back unchanged, before any directory is made or
  // any tool is run.
  const Status status = c.install(Error("find the running program: access denied"));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "find the running program: access denied");
  EXPECT_TRUE(c.lines().empty());
  EXPECT_FALSE(pathExists(c.programFiles + "/Brimol Agent"));
}

TEST(WindowsServiceTest, InstallOpensTheFirewallForTheConfiguredPort) {
  // A zero, negative, unparsable or absent port falls back to 7621: {"port":-5} gives
  // localport=7621, {"port":9000} gives localport=9000.
  const struct {
    std::optional<std::string> config;  // nullopt: no config.json yet
    std::string port;
  } cases[] = {
      {R"({"port":9000})", "9000"}, {R"({"port":0})", "7621"}, {R"({"port":-5})", "7621"},
      {"{not json", "7621"},        {std::nullopt, "7621"},
  };
  for (const auto& row : cases) {
    const std::string name = row.config.value_or("no configuration");
    Computer c;
    if (row.config) writeFile(c.data + "/config.json", *row.config);
    c.tools.script("net", toolRun(""));
    c.tools.script("powershell", toolRun(""));
    c.tools.script("powershell", toolRun("New-NetFirewallRule : not supported\r\n", 1));  // the port is in netsh's rule
    // Three successful netsh answers; only the second run, the rule that adds the port, is
    // compared.
    for (int i = 0; i < 3; ++i) c.tools.script("netsh", toolRun("Ok.\r\n"));
    c.tools.script("schtasks", toolRun(""));
    c.tools.script("schtasks", toolRun(""));
    ASSERT_TRUE(c.install()) << name;
    const std::vector<Argv> netsh = c.argvsOf("netsh");
    ASSERT_EQ(netsh.size(), 3u) << name;
    EXPECT_EQ(netsh[1],
              (Argv{"netsh", "advfirewall", "firewall", "add", "rule", "name=Brimol Agent", "dir=in", "action=allow",
                    "protocol=TCP", "localport=" + row.port, "remoteip=localsubnet", "profile=any"}))
        << name;
    EXPECT_EQ(c.out.str(), std::string(kAllowedLine) + kInstalledLine) << name;
  }
}

TEST(WindowsServiceTest, InstallGoesOnWhenTheFirewallRuleCantBeAdded) {
  Computer c;
  c.tools.script("net", toolRun(""));
  c.tools.script("powershell", toolRun(""));
  // Both ways of adding the rule fail: the second PowerShell run and both netsh runs exit 1. The
  // warning quotes the failure texts, and the task is still created and started.
  c.tools.script("powershell", toolRun("ps denied\r\n", 1));
  c.tools.script("netsh", toolRun("", 1));
  c.tools.script("netsh", toolRun("netsh denied\r\n", 1));
  c.tools.script("schtasks", toolRun(""));
  c.tools.script("schtasks", toolRun(""));
  ASSERT_TRUE(c.install());
  EXPECT_EQ(c.out.str(),
            "! Windows Firewall: could not add the rule (ps denied\r\n netsh denied). Allow brimol-agent.exe in "
            "Windows Security › Firewall › Allow an app.\n" +
                std::string(kInstalledLine));
  EXPECT_EQ(c.argvsOf("schtasks").size(), 2u);
}

TEST(WindowsServiceTest, InstallReportsTheFirstFailingTaskCommand) {
  const struct {
    const char* name;
    std::optional<ToolRun> create;  // nullopt: schtasks can't be started
    std::optional<ToolRun> run;
    std::string error;
    bool runTried;
  } cases[] = {
      {"create fails", toolRun("ERROR: Access is denied.\r\n", 1), std::nullopt,
       "schtasks: exit status 1: ERROR: Access is denied.\r\n", false},
      {"run fails", toolRun("SUCCESS: created\r\n"), toolRun("ERROR: The task is disabled.\r\n", 1),
       "schtasks: exit status 1: ERROR: The task is disabled.\r\n", true},
      {"no schtasks", std::nullopt, std::nullopt, "schtasks: start schtasks: No such file or directory: ", false},
  };
  for (const auto& row : cases) {
    Computer c;
    c.scriptAdminAndFirewall();
    // A missing answer leaves schtasks without a script, which the fake reports as a failure to
    // start it: the "no schtasks" case.
    if (row.create) c.tools.script("schtasks", *row.create);
    if (row.run) c.tools.script("schtasks", *row.run);
    const Status status = c.install();
    ASSERT_FALSE(status) << row.name;
    EXPECT_EQ(status.error().message(), row.error + kNeedsAdmin) << row.name;
    std::vector<Line> tasks = {c.createTask()};
    if (row.runTried) tasks.push_back(kRunTask);
    const std::vector<Line> lines = c.lines();
    // The first three runs are the rights check and the two firewall runs; after them come only
    // the task commands, with /Run present only when /Create succeeded.
    EXPECT_EQ(std::vector<Line>(lines.begin() + 3, lines.end()), tasks) << row.name;
    EXPECT_EQ(c.out.str(), kAllowedLine) << row.name << ": the firewall's line, not the installed one";
  }
}

TEST(WindowsServiceTest, UninstallRemovesTheFirewallRulesAndTheTaskAndKeepsTheFiles) {
  const Line removeProgramRule = {
      {"powershell", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
       "Remove-NetFirewallRule -DisplayName 'Brimol Agent' -ErrorAction SilentlyContinue"},
      true};
  const Line deletePortRule = {{"netsh", "advfirewall", "firewall", "delete", "rule", "name=Brimol Agent"}, true};
  const Line deleteMdnsRule = {{"netsh", "advfirewall", "firewall", "delete", "rule", "name=Brimol Agent (mDNS)"},
                               true};
  const Line endTask = {{"schtasks", "/End", "/TN", "Brimol Agent"}, false};
  const Line deleteTask = {{"schtasks", "/Delete", "/F", "/TN", "Brimol Agent"}, false};

  const struct {
    const char* name;
    bool programKnown;
    bool toolsWork;
    std::vector<Line> lines;
  } cases[] = {
      {"everything removed", true, true, {removeProgramRule, deletePortRule, deleteMdnsRule, endTask, deleteTask}},
      {"every tool failing", true, false, {removeProgramRule, deletePortRule, deleteMdnsRule, endTask, deleteTask}},
      {"running program unknown", false, true, {endTask, deleteTask}},
  };
  // The firewall rules are removed only when the running program's path is known; the task
  // commands run and the message is printed whatever the tools answer.
  for (const auto& row : cases) {
    Computer c;
    writeFile(c.installed, "MZ installed");
    writeFile(c.data + "/config.json", "{}");
    if (row.toolsWork) {
      c.tools.script("powershell", toolRun(""));
      c.tools.script("netsh", toolRun("Deleted 1 rule(s).\r\nOk.\r\n"));
      c.tools.script("netsh", toolRun("Deleted 1 rule(s).\r\nOk.\r\n"));
      c.tools.script("schtasks", toolRun("SUCCESS: ended\r\n"));
      c.tools.script("schtasks", toolRun("SUCCESS: deleted\r\n"));
    } else {
      c.tools.script("powershell", toolRun("Access is denied.\r\n", 1));
      c.tools.script("netsh", toolRun("No rules match the specified criteria.\r\n", 1));
      c.tools.script("netsh", toolRun("No rules match the specified criteria.\r\n", 1));
      c.tools.script("schtasks", toolRun("ERROR: The system cannot find the file specified.\r\n", 1));
      c.tools.script("schtasks", toolRun("ERROR: The system cannot find the file specified.\r\n", 1));
    }
    c.uninstall(row.programKnown ? Result<std::string>(c.running) : Result<std::string>(Error("unknown")));
    EXPECT_EQ(c.lines(), row.lines) << row.name;
    EXPECT_EQ(c.out.str(), "Removed. Your data stays in " + c.data + "\n") << row.name;
    // Uninstall leaves the installed program and the configuration in place.
    EXPECT_EQ(fileText(c.installed), "MZ installed") << row.name;
    EXPECT_EQ(fileText(c.data + "/config.json"), "{}") << row.name;
  }
}

TEST(WindowsServiceTest, InstalledProgramIsTheInstalledFileWhenItExists) {
  const struct {
    const char* name;
    bool installed;
    bool runningKnown;
    bool expectInstalled;  // else the running program, or empty when unknown
  } cases[] = {
      {"installed, running elsewhere", true, true, true},
      {"installed, running unknown", true, false, true},
      {"not installed", false, true, false},
      {"not installed, running unknown", false, false, false},
  };
  for (const auto& row : cases) {
    Computer c;
    if (row.installed) writeFile(c.installed, "MZ installed");
    const Result<std::string> running =
        row.runningKnown ? Result<std::string>(c.running) : Result<std::string>(Error("unknown"));
    // The installed file wins whenever it exists; otherwise the running program's path, or an
    // empty string when that path is an error.
    const std::string expected = row.expectInstalled ? c.installed : row.runningKnown ? c.running : "";
    EXPECT_EQ(c.service.installedProgram(running), expected) << row.name;
  }
}

}  // namespace
}  // namespace brimol
