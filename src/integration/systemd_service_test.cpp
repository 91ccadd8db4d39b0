/*
 * Tests SystemdService against a Machine built in a temporary directory, with FakeTools scripting
 * the answers of id, ufw and systemctl and recording every command line. They cover the files
 * install leaves, the order of its commands, and each failure with what it leaves behind. They
 * also cover the firewall port read from the service's own configuration and uninstall with and
 * without root. One test checks the unit text with the real systemd-analyze when it can be
 * started.
 */
#include "integration/systemd_service.h"

#include <filesystem>
#include <sstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "integration/ufw_firewall.h"
#include "platform/owner_only_files.h"
#include "platform/program_files.h"
#include "testing/fake_environment.h"
#include "testing/fake_tools.h"
#include "testing/temp_dir.h"

namespace brimol {
namespace {

using Argv = std::vector<std::string>;

// Returns the file's text, or "<missing>" when it can't be read, so a missing file fails a
// comparison with a readable value.
std::string contentsOf(const std::string& path) {
  auto read = readWholeFile(path);
  return read ? *read : "<missing>";
}

// Permission bits plus setuid, setgid and sticky, or 0 when stat fails; install expects 0755 for
// the program and 0644 for the unit.
unsigned modeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// A computer in a temporary directory: the program as built, the service's
// directories, the console's data directory, and ufw and systemctl answered
// by FakeTools (ufw not installed until its configuration is written).
struct Machine {
  TempDir root;
  std::string built = root.path() + "/build/brimol-agent";
  // Program, unit and service data directories all lie under the temporary root, so install never
  // touches real system paths.
  SystemdLayout layout{root.path() + "/lib/brimol-agent", root.path() + "/systemd", root.path() + "/var"};
  std::string installed = layout.programDir + "/brimol-agent";
  std::string unit = layout.unitDir + "/brimol-agent.service";
  std::string data = root.path() + "/data";
  FakeTools tools;
  // The console's BRIMOL_DATA differs from layout.dataDir, so tests can tell which configuration
  // install reads.
  FakeEnvironment env{{"BRIMOL_DATA", data}};
  std::string ufwConfig = root.path() + "/ufw.conf";
  UfwFirewall firewall{tools, [] { return 7621; }, [] { return std::optional<std::string>("10.1.2.0/24"); }, ufwConfig};
  SystemdService service{layout};
  std::ostringstream out;

  // Only the build and unit directories are made; the program directory is left for install to
  // create.
  Machine() {
    std::filesystem::create_directories(root.path() + "/build");
    std::filesystem::create_directories(layout.unitDir);
    EXPECT_TRUE(writeFileAtomically(built,
                                    "\x7f"
                                    "ELF the agent"));
  }

  InstallContext context(Result<std::string> program) {
    return InstallContext{tools, firewall, env, out, std::move(program)};
  }
  Status install(Result<std::string> program) {
    InstallContext c = context(std::move(program));
    return service.install(c);
  }
  Status install() { return install(built); }
  // id -u answering 0 is what UfwFirewall::isAdmin takes as root; install and uninstall both ask
  // it first.
  void asRoot() { tools.script("id", toolRun("0\n")); }
  // Answers are queued per program and used in call order: the first for daemon-reload, the second
  // for enable.
  void systemctlAnswers(std::initializer_list<ToolRun> answers) {
    for (const ToolRun& a : answers) tools.script("systemctl", a);
  }
  std::vector<Argv> argvs() const { return tools.argvs(); }
};

TEST(SystemdServiceTest, InstallCopiesTheProgramWritesTheUnitAndStartsIt) {
  Machine m;
  m.asRoot();
  m.systemctlAnswers({toolRun(""), toolRun("Created symlink ...\n")});
  ASSERT_TRUE(m.install());

  EXPECT_EQ(contentsOf(m.installed),
            "\x7f"
            "ELF the agent");
  // The copy is executable and goes through a temporary ".new" file that must be gone afterwards.
  EXPECT_EQ(modeOf(m.installed), 0755u);
  EXPECT_FALSE(std::filesystem::exists(m.installed + ".new"));
  EXPECT_EQ(contentsOf(m.unit),
            "[Unit]\n"
            "Description=Brimol Agent: watches this network and reports to the paired phones\n"
            "Wants=network-online.target\n"
            "After=network-online.target\n"
            "\n"
            "[Service]\n"
            "ExecStart=\"" +
                m.installed +
                "\" run\n"
                "Environment=BRIMOL_DATA=" +
                m.layout.dataDir +
                "\n"
                "Restart=on-failure\n"
                "RestartSec=10\n"
                "\n"
                "[Install]\n"
                "WantedBy=multi-user.target\n");
  EXPECT_EQ(modeOf(m.unit), 0644u);
  // With ufw unconfigured the firewall adds no command, so only id and the two systemctl steps are
  // recorded.
  EXPECT_EQ(m.argvs(), (std::vector<Argv>{{"id", "-u"},
                                          {"systemctl", "daemon-reload"},
                                          {"systemctl", "enable", "--now", "brimol-agent.service"}}));
  EXPECT_EQ(m.out.str(), "Installed. It starts with Linux. Show the pairing code with: brimol-agent pair\n");
}

// Installing from the installed path must leave that file alone, and the unit must still point at
// it.
TEST(SystemdServiceTest, InstallFromTheInstalledFileMakesNoCopy) {
  Machine m;
  std::filesystem::create_directories(m.layout.programDir);
  ASSERT_TRUE(writeFileAtomically(m.installed, "installed before"));
  struct stat before {};
  ASSERT_EQ(::stat(m.installed.c_str(), &before), 0);
  m.asRoot();
  m.systemctlAnswers({toolRun(""), toolRun("")});
  ASSERT_TRUE(m.install(m.installed));
  struct stat after {};
  ASSERT_EQ(::stat(m.installed.c_str(), &after), 0);
  // An unchanged inode shows the file was neither copied over nor replaced by a rename.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(contentsOf(m.installed), "installed before");
  EXPECT_NE(contentsOf(m.unit).find("ExecStart=\"" + m.installed + "\" run\n"), std::string::npos);
}

// Each case states what install leaves: whether the program was copied, whether the unit was
// written, how many systemctl calls were made, and that nothing was printed.
TEST(SystemdServiceTest, InstallFailuresAndWhatTheyLeave) {
  struct Case {
    const char* name;
    bool root;
    bool sourceExists;
    std::vector<ToolRun> systemctl;
    std::string error;
    bool copied;
    bool unitWritten;
    size_t systemctlCalls;
  };
  // Failures in install's order: no root stops before any file work; a missing source fails the
  // copy before the unit; a failed daemon-reload skips enable because runAll stops; a failed
  // enable leaves the unit; a systemctl that can't start counts one attempted call.
  const std::vector<Case> cases = {
      {"not root: nothing is touched",
       false,
       true,
       {},
       "run this as root (sudo brimol-agent install)",
       false,
       false,
       0},
      {"the copy fails", true, false, {}, "open {built}: No such file or directory", false, false, 0},
      {"daemon-reload fails: enable is not tried",
       true,
       true,
       {toolRun("Access denied\n", 1)},
       "systemctl: exit status 1: Access denied\n",
       true,
       true,
       1},
      {"enable fails: the unit stays",
       true,
       true,
       {toolRun(""), toolRun("Failed to enable unit\n", 1)},
       "systemctl: exit status 1: Failed to enable unit\n",
       true,
       true,
       2},
      {"no systemctl", true, true, {}, "systemctl: start systemctl: No such file or directory: ", true, true, 1},
  };
  for (const Case& c : cases) {
    Machine m;
    // Removing the built file makes copyProgramFile fail with an error naming the source,
    // substituted for {built} below.
    if (!c.sourceExists) std::filesystem::remove(m.built);
    m.tools.script("id", toolRun(c.root ? "0\n" : "1000\n"));
    for (const ToolRun& a : c.systemctl) m.tools.script("systemctl", a);
    const Status status = m.install();
    ASSERT_FALSE(status) << c.name;
    std::string want = c.error;
    // 7 is the length of "{built}".
    if (auto at = want.find("{built}"); at != std::string::npos) want.replace(at, 7, m.built);
    EXPECT_EQ(status.error().message(), want) << c.name;
    EXPECT_EQ(std::filesystem::exists(m.installed), c.copied) << c.name;
    EXPECT_EQ(std::filesystem::exists(m.unit), c.unitWritten) << c.name;
    size_t systemctlCalls = 0;
    // Counts systemctl runs among the recorded command lines; the comparison adds 0 or 1.
    for (const Argv& argv : m.argvs()) systemctlCalls += argv[0] == "systemctl";
    EXPECT_EQ(systemctlCalls, c.systemctlCalls) << c.name;
    // Nothing is printed on failure; as in the successful install, the unconfigured ufw reports
    // nothing.
    EXPECT_EQ(m.out.str(), "") << c.name;
  }
}

// An unknown program path returns its own error before root is even asked, so no command runs.
TEST(SystemdServiceTest, InstallWithoutTheProgramPathFailsWithItsError) {
  Machine m;
  const Status status = m.install(Error("find the running program: gone"));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "find the running program: gone");
  EXPECT_TRUE(m.argvs().empty());
}

// The firewall is opened for the API port of the service's configuration,
// 7621 when there is none; the console's own configuration doesn't count.
TEST(SystemdServiceTest, InstallOpensTheFirewallForTheServicesPort) {
  // The console's config.json at m.data asks for 8111 in every case, so an 8111 in the rule would
  // show the wrong directory was read.
  struct Case {
    const char* config;  // nullptr: no config.json
    const char* port;
  };
  const Case cases[] = {
      {R"({"port": 9000})", "9000"}, {R"({"port": 0})", "7621"}, {R"({"port": -5})", "7621"}, {nullptr, "7621"}};
  for (const Case& c : cases) {
    Machine m;
    std::filesystem::create_directories(m.data);
    ASSERT_TRUE(writeFileAtomically(m.data + "/config.json", R"({"port": 8111})"));
    if (c.config) {
      std::filesystem::create_directories(m.layout.dataDir);
      ASSERT_TRUE(writeFileAtomically(m.layout.dataDir + "/config.json", c.config));
    }
    m.asRoot();
    // Enabling ufw in its configuration makes status() run `ufw status`; the three ufw answers go
    // to status, the TCP rule and the mDNS rule, in that order.
    ASSERT_TRUE(writeFileAtomically(m.ufwConfig, "ENABLED=yes\n"));
    m.tools.script("ufw", toolRun("Status: active\n"));
    m.tools.script("ufw", toolRun("Rule added\n"));
    m.tools.script("ufw", toolRun("Rule added\n"));
    m.systemctlAnswers({toolRun(""), toolRun("")});
    ASSERT_TRUE(m.install()) << c.port;
    const std::vector<Argv> argvs = m.argvs();
    // argvs[0] is id -u and argvs[1] is ufw status, so the TCP allow rule is the third command.
    ASSERT_GE(argvs.size(), 3u);
    EXPECT_EQ(argvs[2], (Argv{"ufw", "allow", "from", "10.1.2.0/24", "to", "any", "port", c.port, "proto", "tcp",
                              "comment", "Brimol Agent"}))
        << c.port;
    // The ✓ line comes from reportFirewall, printed before the unit is written; the mDNS rule adds
    // no line.
    EXPECT_EQ(m.out.str(),
              "✓ ufw: allowed Brimol Agent from the local network (10.1.2.0/24)\n"
              "Installed. It starts with Linux. Show the pairing code with: brimol-agent pair\n");
  }
}

// With program, unit and console data in place, the unit file goes, program and data stay, and
// success is returned though every ufw and systemctl call fails.
TEST(SystemdServiceTest, UninstallStopsAndRemovesTheServiceAndKeepsProgramAndData) {
  Machine m;
  std::filesystem::create_directories(m.layout.programDir);
  ASSERT_TRUE(writeFileAtomically(m.installed, "the agent"));
  ASSERT_TRUE(writeFileAtomically(m.unit, "[Unit]\n"));
  std::filesystem::create_directories(m.data);
  ASSERT_TRUE(writeFileAtomically(m.data + "/config.json", "{}"));
  // Every tool but id fails; uninstall goes on and says the same.
  m.asRoot();
  InstallContext c = m.context(m.installed);
  EXPECT_TRUE(m.service.uninstall(c));
  EXPECT_FALSE(std::filesystem::exists(m.unit));
  EXPECT_EQ(contentsOf(m.installed), "the agent");
  EXPECT_EQ(contentsOf(m.data + "/config.json"), "{}");
  // ufw show added is the only firewall call because close() stops when it fails; the systemctl
  // steps still run.
  EXPECT_EQ(m.argvs(), (std::vector<Argv>{{"id", "-u"},
                                          {"ufw", "show", "added"},
                                          {"systemctl", "disable", "--now", "brimol-agent.service"},
                                          {"systemctl", "daemon-reload"}}));
  // The data directory reported is the console's BRIMOL_DATA, not the service's layout.dataDir.
  EXPECT_EQ(m.out.str(), "Removed. Your data stays in " + m.data + "\n");

  Machine never;  // nothing installed, program path unknown: no firewall work
  never.asRoot();
  InstallContext unknown = never.context(Error("gone"));
  EXPECT_TRUE(never.service.uninstall(unknown));
  EXPECT_EQ(never.argvs(), (std::vector<Argv>{{"id", "-u"},
                                              {"systemctl", "disable", "--now", "brimol-agent.service"},
                                              {"systemctl", "daemon-reload"}}));
  EXPECT_EQ(never.out.str(), "Removed. Your data stays in " + never.data + "\n");
}

// Without root nothing could be removed, so nothing is claimed.
TEST(SystemdServiceTest, UninstallWithoutRootFailsAndTouchesNothing) {
  Machine m;
  ASSERT_TRUE(writeFileAtomically(m.unit, "[Unit]\n"));
  // id answering 1000 is not root, so uninstall returns before the firewall, systemctl or the unit
  // file are touched.
  m.tools.script("id", toolRun("1000\n"));
  InstallContext c = m.context(m.installed);
  const Status status = m.service.uninstall(c);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "run this as root (sudo brimol-agent uninstall)");
  EXPECT_EQ(m.argvs(), (std::vector<Argv>{{"id", "-u"}}));
  EXPECT_TRUE(std::filesystem::exists(m.unit));
  EXPECT_EQ(m.out.str(), "");
}

// systemd itself reads the unit: the quoted program path (with a space in
// it), the environment line and the dependencies are all accepted.
TEST(SystemdServiceTest, SystemdAcceptsTheUnit) {
  RealTools real;
  // Uses the real tools, so the test is skipped where systemd-analyze can't be started.
  if (real.run({"systemd-analyze", "--version"}).startError) GTEST_SKIP() << "systemd-analyze is not installed";
  TempDir dir;
  const std::string program = dir.path() + "/Brimol Agent/brimol-agent";
  std::filesystem::create_directories(dir.path() + "/Brimol Agent");
  // Any existing executable will do; /bin/true gives verify a real program at the quoted path.
  ASSERT_TRUE(copyProgramFile("/bin/true", program));
  const std::string unit = dir.path() + "/brimol-agent.service";
  ASSERT_TRUE(writeFileAtomically(unit, SystemdService().unitText(program)));
  const ToolRun verified = real.run({"systemd-analyze", "verify", unit});
  EXPECT_EQ(verified.exitStatus, 0) << verified.output;
  // Success means exit status 0 and no output at all, so warnings also fail the test.
  EXPECT_EQ(verified.output, "");

  // And it does read the path: a program that is not there is reported.
  std::filesystem::remove(program);
  const ToolRun missing = real.run({"systemd-analyze", "verify", unit});
  EXPECT_NE(missing.exitStatus, 0);
  EXPECT_NE(missing.output.find(program), std::string::npos) << missing.output;
}

// Before the installed file exists the running path comes back, or an empty string for an error;
// writing the installed file switches the answer to it.
TEST(SystemdServiceTest, InstalledProgramIsTheInstalledFileWhenItExists) {
  Machine m;
  EXPECT_EQ(m.service.installedProgram(m.built), m.built);
  EXPECT_EQ(m.service.installedProgram(Error("gone")), "");
  std::filesystem::create_directories(m.layout.programDir);
  ASSERT_TRUE(writeFileAtomically(m.installed, "x"));
  EXPECT_EQ(m.service.installedProgram(m.built), m.installed);
}

}  // namespace
}  // namespace brimol
