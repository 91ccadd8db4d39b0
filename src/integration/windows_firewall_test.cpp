/*
 * Tests the Windows tool helpers (psQuote, cmdOut, ps and isAdmin) and WindowsFirewall against
 * FakeTools. FakeTools records each command as a Line: its argv plus a flag that is true for runs
 * through cmdOut, whose window is hidden. Expected PowerShell scripts are written out in full
 * around a program path with an apostrophe, so the quoting is checked where it ends up. Scripted
 * runs for each tool are played back in order, and unscripted runs fail to start.
 */
#include "integration/windows_firewall.h"

#include <optional>
#include <ostream>
#include <sstream>

#include <gtest/gtest.h>

#include "integration/firewall_commands.h"
#include "integration/windows_tools.h"
#include "testing/fake_tools.h"

namespace brimol {
namespace {

using Argv = std::vector<std::string>;

using Line = FakeTools::Line;

// The switches ps puts before the script; the whole script follows as one final argument.
Line powershell(const std::string& script) {
  return {{"powershell", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", script}, true};
}

// A folder name with an apostrophe: PowerShell must see it doubled.
constexpr char kProgram[] = R"(C:\Users\O'Brien\Brimol Agent\brimol-agent.exe)";

// The apostrophe in the path appears doubled (O''Brien), as psQuote writes it.
const Line kCheckRule = powershell(
    R"ps($r = Get-NetFirewallRule -DisplayName 'Brimol Agent' -ErrorAction SilentlyContinue | Where-Object { $_.Enabled -eq 'True' -and $_.Action -eq 'Allow' }; if ($r) { $f = $r | Get-NetFirewallApplicationFilter | Where-Object { $_.Program -eq 'C:\Users\O''Brien\Brimol Agent\brimol-agent.exe' }; if ($f) { 'ok' } })ps");

// Expected script when open replaces the rule: remove first, then create the rule limited to
// LocalSubnet.
const Line kAddProgramRule = powershell(
    R"ps(Remove-NetFirewallRule -DisplayName 'Brimol Agent' -ErrorAction SilentlyContinue; New-NetFirewallRule -DisplayName 'Brimol Agent' -Description 'Lets the Brimol phone app reach this agent (local network only).' -Direction Inbound -Action Allow -Program 'C:\Users\O''Brien\Brimol Agent\brimol-agent.exe' -Profile Any -RemoteAddress LocalSubnet | Out-Null)ps");

const Line kRemoveProgramRule =
    powershell("Remove-NetFirewallRule -DisplayName 'Brimol Agent' -ErrorAction SilentlyContinue");

// netsh deletes by name, so this one line removes every port rule named "Brimol Agent".
const Line kNetshDeletePortRule = {{"netsh", "advfirewall", "firewall", "delete", "rule", "name=Brimol Agent"}, true};
const Line kNetshDeleteMdnsRule = {{"netsh", "advfirewall", "firewall", "delete", "rule", "name=Brimol Agent (mDNS)"},
                                   true};

// The port is a string so expectations compare exactly the text passed in the `localport=`
// argument.
Line netshAddPortRule(const std::string& port) {
  return {{"netsh", "advfirewall", "firewall", "add", "rule", "name=Brimol Agent", "dir=in", "action=allow",
           "protocol=TCP", "localport=" + port, "remoteip=localsubnet", "profile=any"},
          true};
}

const Line kNetshAddMdnsRule = {
    {"netsh", "advfirewall", "firewall", "add", "rule", "name=Brimol Agent (mDNS)", "dir=in", "action=allow",
     "protocol=UDP", "localport=5353", "remoteip=localsubnet", "profile=any"},
    true};

// The false flag shows that `net session` runs without a hidden window, unlike cmdOut.
const Line kNetSession = {{"net", "session"}, false};

// The advice puts the program path in double quotes; the single apostrophe stays as it is here.
const char kNoRuleMessage[] =
    "Windows Firewall has no rule for the agent yet. Run as Administrator:  "
    "\"C:\\Users\\O'Brien\\Brimol Agent\\brimol-agent.exe\" allow   — or click “Allow access” if Windows asks.";

const char kAllowed[] = "Windows Firewall: allowed Brimol Agent from the local network";

// Builds the expected problem around `why`, the trimmed outputs of the failing commands.
std::string couldNotAdd(const std::string& why) {
  return "Windows Firewall: could not add the rule (" + why +
         "). Allow brimol-agent.exe in Windows Security › Firewall › Allow an app.";
}

struct WindowsFirewallFixture {
  FakeTools tools;
  WindowsFirewall firewall{tools};
};

// Only ASCII and typographic single quotes are doubled; `$`, double quotes and backticks pass
// unchanged, because nothing is expanded inside single quotes.
TEST(WindowsToolsTest, PsQuoteMakesAPowerShellLiteralString) {
  const struct {
    const char* text;
    const char* quoted;
  } cases[] = {
      {"", "''"},
      {R"(C:\Program Files\Brimol Agent\brimol-agent.exe)", R"('C:\Program Files\Brimol Agent\brimol-agent.exe')"},
      {"O'Brien", "'O''Brien'"},
      {"'", "''''"},
      {"a''b'", "'a''''b'''"},
      // Variables and double quotes mean nothing inside single quotes.
      {"$env:TEMP \"x\" `n", "'$env:TEMP \"x\" `n'"},
      // PowerShell ends a literal at typographic single quotes as well.
      {"Bob’s", "'Bob’’s'"},
      {"‘a’ ‚b‛", "'‘‘a’’ ‚‚b‛‛'"},
      // Other characters that share their first UTF-8 bytes stay single.
      {"a—b…c“d”", "'a—b…c“d”'"},
      {"\xE2\x80", "'\xE2\x80'"},
  };
  for (const auto& c : cases) EXPECT_EQ(psQuote(c.text), c.quoted) << c.text;
}

// cmdOut keeps the text of a failed run. A non-zero exit becomes "exit status N", and a program
// that cannot start gives empty text and a start error. Each run is recorded with the
// hidden-window flag.
TEST(WindowsToolsTest, CmdOutHidesTheWindowAndKeepsTheOutputOfAFailure) {
  const struct {
    const char* name;
    std::optional<ToolRun> run;  // nullopt: the program can't be started
    std::string text;
    std::optional<std::string> error;
  } cases[] = {
      {"success", toolRun("out\r\nerr\r\n"), "out\r\nerr\r\n", std::nullopt},
      {"non-zero exit", toolRun("Access is denied.\r\n", 5), "Access is denied.\r\n", "exit status 5"},
      {"not started", std::nullopt, "", "start tool: No such file or directory"},
  };
  for (const auto& c : cases) {
    FakeTools tools;
    if (c.run) tools.script("tool", *c.run);
    const CommandOutput output = cmdOut(tools, "tool", {"a b", "c"});
    EXPECT_EQ(output.text, c.text) << c.name;
    if (c.error) {
      ASSERT_FALSE(output.status) << c.name;
      EXPECT_EQ(output.status.error().message(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(output.status) << c.name;
    }
    EXPECT_EQ(tools.lines(), (std::vector<Line>{{{"tool", "a b", "c"}, true}})) << c.name;
  }
}

// ps returns the output and the failure of an exit status of 1, and records the script as a single
// argument.
TEST(WindowsToolsTest, PsPassesTheScriptAsOneArgumentAfterItsSwitches) {
  FakeTools tools;
  tools.script("powershell", toolRun("x\r\n", 1));
  const CommandOutput output = ps(tools, "Get-Thing -Name 'a b'; 'done'");
  EXPECT_EQ(output.text, "x\r\n");
  EXPECT_FALSE(output.status);
  EXPECT_EQ(tools.lines(), (std::vector<Line>{powershell("Get-Thing -Name 'a b'; 'done'")}));
}

// Any non-zero exit or failure to start means not an administrator.
TEST(WindowsToolsTest, AdministratorWhenNetSessionSucceeds) {
  const struct {
    const char* name;
    std::optional<ToolRun> net;  // nullopt: net can't be started
    bool admin;
  } cases[] = {
      {"exit status 0", toolRun("There are no entries in the list.\r\n"), true},
      {"access denied", toolRun("System error 5 has occurred.\r\n\r\nAccess is denied.\r\n", 2), false},
      {"no net", std::nullopt, false},
  };
  for (const auto& c : cases) {
    WindowsFirewallFixture f;
    if (c.net) f.tools.script("net", *c.net);
    EXPECT_EQ(f.firewall.isAdmin(), c.admin) << c.name;
    EXPECT_EQ(f.tools.lines(), (std::vector<Line>{kNetSession})) << c.name << ": its window is not hidden";
  }
}

// Only "rule found" and "ok among other output" count: the check needs exit 0 and "ok" anywhere in
// the text.
TEST(WindowsFirewallTest, CheckAsksPowerShellForTheProgramRule) {
  const struct {
    const char* name;
    std::optional<ToolRun> powershell;  // nullopt: PowerShell can't be started
    bool inPlace;
  } cases[] = {
      {"rule found", toolRun("ok\r\n"), true},
      {"ok among other output", toolRun("WARNING: slow\r\nok\r\n"), true},
      {"no rule", toolRun(""), false},
      {"ok but failing", toolRun("ok\r\n", 1), false},
      {"cmdlets missing", toolRun("Get-NetFirewallRule : The term is not recognized\r\n", 1), false},
      {"no PowerShell", std::nullopt, false},
  };
  for (const auto& c : cases) {
    WindowsFirewallFixture f;
    if (c.powershell) f.tools.script("powershell", *c.powershell);
    const FirewallCheck check = f.firewall.check(kProgram);
    EXPECT_EQ(check.inPlace, c.inPlace) << c.name;
    EXPECT_EQ(check.message, c.inPlace ? "" : kNoRuleMessage) << c.name;
    EXPECT_EQ(f.tools.lines(), (std::vector<Line>{kCheckRule})) << c.name;
  }
}

// The rule already exists, so open runs only the check and reports nothing.
TEST(WindowsFirewallTest, OpenChangesNothingWhenTheRuleIsInPlace) {
  WindowsFirewallFixture f;
  f.tools.script("powershell", toolRun("ok\r\n"));
  const FirewallReport report = f.firewall.open(kProgram, 7621);
  EXPECT_TRUE(report.done.empty());
  EXPECT_TRUE(report.problems.empty());
  EXPECT_EQ(f.tools.lines(), (std::vector<Line>{kCheckRule}));
}

// Both PowerShell runs succeed, so no netsh command runs.
TEST(WindowsFirewallTest, OpenReplacesTheProgramRuleWithPowerShell) {
  WindowsFirewallFixture f;
  f.tools.script("powershell", toolRun(""));
  f.tools.script("powershell", toolRun(""));
  const FirewallReport report = f.firewall.open(kProgram, 7621);
  EXPECT_EQ(report.done, (std::vector<std::string>{kAllowed}));
  EXPECT_TRUE(report.problems.empty());
  EXPECT_EQ(f.tools.lines(), (std::vector<Line>{kCheckRule, kAddProgramRule}));
}

// Both when PowerShell fails and when it cannot start, open falls back to netsh, deleting, then
// adding TCP, then adding mDNS.
TEST(WindowsFirewallTest, OpenFallsBackToNetshPortRulesWhenPowerShellFails) {
  const struct {
    const char* name;
    std::optional<ToolRun> addRule;  // nullopt: PowerShell can't be started
  } cases[] = {
      {"PowerShell failing", toolRun("New-NetFirewallRule : Access is denied.\r\n", 1)},
      {"no PowerShell", std::nullopt},
  };
  for (const auto& c : cases) {
    WindowsFirewallFixture f;
    f.tools.script("powershell", toolRun(""));
    if (c.addRule) f.tools.script("powershell", *c.addRule);
    // No old port rule to delete and a failing mDNS rule: both are ignored.
    f.tools.script("netsh", toolRun("No rules match the specified criteria.\r\n", 1));
    f.tools.script("netsh", toolRun("Ok.\r\n"));
    f.tools.script("netsh", toolRun("An error occurred.\r\n", 1));
    const FirewallReport report = f.firewall.open(kProgram, 8123);
    // Only the TCP port rule decides success; the failed delete and mDNS add leave the report
    // clean.
    EXPECT_EQ(report.done, (std::vector<std::string>{kAllowed})) << c.name;
    EXPECT_TRUE(report.problems.empty()) << c.name;
    EXPECT_EQ(f.tools.lines(), (std::vector<Line>{kCheckRule, kAddProgramRule, kNetshDeletePortRule,
                                                  netshAddPortRule("8123"), kNetshAddMdnsRule}))
        << c.name;
  }
}

// In each case netsh's TCP add fails after PowerShell. The mDNS rule is never tried, and the
// outputs are joined as in couldNotAdd.
TEST(WindowsFirewallTest, OpenReportsBothOutputsWhenNetshFailsToo) {
  const struct {
    const char* name;
    std::optional<ToolRun> addRule;  // nullopt: PowerShell can't be started
    ToolRun netshAdd;
    std::string why;  // inside the problem's parentheses
  } cases[] = {
      {"both outputs, trimmed at both ends only", toolRun("\r\nNew-NetFirewallRule : Access is denied.\r\n", 1),
       toolRun("The requested operation requires elevation (Run as administrator).\r\n\r\n", 1),
       "New-NetFirewallRule : Access is denied.\r\n The requested operation requires elevation (Run as "
       "administrator)."},
      {"no PowerShell output", std::nullopt, toolRun("  netsh failed  ", 1), "netsh failed"},
      {"no netsh output", toolRun("\tps failed\n", 1), toolRun("", 1), "ps failed"},
      {"no netsh", toolRun("ps failed", 1), ToolRun{"", -1, Error("start netsh: not found")}, "ps failed"},
      {"no output at all", toolRun("", 1), toolRun("", 1), ""},
  };
  for (const auto& c : cases) {
    WindowsFirewallFixture f;
    f.tools.script("powershell", toolRun(""));
    if (c.addRule) f.tools.script("powershell", *c.addRule);
    f.tools.script("netsh", toolRun("Deleted 1 rule(s).\r\nOk.\r\n"));
    f.tools.script("netsh", c.netshAdd);
    const FirewallReport report = f.firewall.open(kProgram, 7621);
    EXPECT_TRUE(report.done.empty()) << c.name;
    EXPECT_EQ(report.problems, (std::vector<std::string>{couldNotAdd(c.why)})) << c.name;
    EXPECT_EQ(f.tools.lines(),
              (std::vector<Line>{kCheckRule, kAddProgramRule, kNetshDeletePortRule, netshAddPortRule("7621")}))
        << c.name << ": no mDNS rule without the port rule";
  }
}

// Whether nothing starts or every removal fails, the same three removals run in order.
TEST(WindowsFirewallTest, CloseRunsEveryRemovalWhateverHappens) {
  const std::vector<Line> removals = {kRemoveProgramRule, kNetshDeletePortRule, kNetshDeleteMdnsRule};

  WindowsFirewallFixture nothingStarts;
  nothingStarts.firewall.close();
  EXPECT_EQ(nothingStarts.tools.lines(), removals);

  WindowsFirewallFixture failing;
  failing.tools.script("powershell", toolRun("Access is denied.\r\n", 1));
  failing.tools.script("netsh", toolRun("No rules match the specified criteria.\r\n", 1));
  failing.tools.script("netsh", toolRun("No rules match the specified criteria.\r\n", 1));
  failing.firewall.close();
  EXPECT_EQ(failing.tools.lines(), removals);
}

// The shared allow command over this firewall.
TEST(WindowsFirewallTest, AllowCommand) {
  // allowCommand takes the port as a function; a fixed 7621 keeps the expectations simple.
  const auto port = [] { return 7621; };

  // A non-administrator gets the Administrator prompt text as an error after only `net session`
  // runs.
  WindowsFirewallFixture user;
  user.tools.script("net", toolRun("Access is denied.\r\n", 2));
  std::ostringstream out;
  Status status = allowCommand(user.firewall, std::string(kProgram), port, out);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "run this from an Administrator command prompt");
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(user.tools.lines(), (std::vector<Line>{kNetSession}));

  // An administrator whose rule exists gets the "already" line and no change.
  WindowsFirewallFixture inPlace;
  inPlace.tools.script("net", toolRun(""));
  inPlace.tools.script("powershell", toolRun("ok\r\n"));
  EXPECT_TRUE(allowCommand(inPlace.firewall, std::string(kProgram), port, out));
  EXPECT_EQ(out.str(), "✓ The firewall already lets the phone reach the agent (or no firewall is active).\n");

  WindowsFirewallFixture fallback;
  fallback.tools.script("net", toolRun(""));
  // The check fails with exit status 1, so the rule counts as missing even without output.
  fallback.tools.script("powershell", toolRun("", 1));
  fallback.tools.script("powershell", toolRun("New-NetFirewallRule : not supported\r\n", 1));
  // Delete, TCP add and mDNS add all succeed, so the fallback reports the rule as allowed.
  for (int i = 0; i < 3; ++i) fallback.tools.script("netsh", toolRun("Ok.\r\n"));
  out.str("");
  EXPECT_TRUE(allowCommand(fallback.firewall, std::string(kProgram), port, out));
  EXPECT_EQ(out.str(), "✓ Windows Firewall: allowed Brimol Agent from the local network\n");
  EXPECT_EQ(fallback.tools.lines(), (std::vector<Line>{kNetSession, kCheckRule, kAddProgramRule, kNetshDeletePortRule,
                                                       netshAddPortRule("7621"), kNetshAddMdnsRule}));
  // The port rules let the phone in but are not the program rule: the next
  // check still misses it, so the next start with the rights tries again.
  fallback.tools.script("powershell", toolRun("", 1));
  // The next check runs after the fallback's port rules and still needs the program rule.
  const FirewallCheck next = fallback.firewall.check(kProgram);
  EXPECT_FALSE(next.inPlace);
  EXPECT_EQ(next.message, kNoRuleMessage);
  EXPECT_EQ(fallback.tools.lines().back(), kCheckRule);

  WindowsFirewallFixture blocked;
  blocked.tools.script("net", toolRun(""));
  blocked.tools.script("powershell", toolRun("", 1));
  blocked.tools.script("powershell", toolRun("ps: denied\r\n", 1));
  blocked.tools.script("netsh", toolRun("", 1));
  blocked.tools.script("netsh", toolRun("netsh: denied\r\n", 1));
  out.str("");
  EXPECT_TRUE(allowCommand(blocked.firewall, std::string(kProgram), port, out)) << "problems are printed, not returned";
  // Both failing outputs appear in the problem, joined by a space and trimmed only at the ends; it
  // is printed after "! " rather than returned.
  EXPECT_EQ(out.str(), "! " + couldNotAdd("ps: denied\r\n netsh: denied") + "\n");
}

// The shared check at every start of run over this firewall.
TEST(WindowsFirewallTest, EnsureFirewallAtStart) {
  // An administrator without the rule: check, then the PowerShell rule, printed as an indented
  // done line.
  WindowsFirewallFixture admin;
  admin.tools.script("net", toolRun(""));
  admin.tools.script("powershell", toolRun(""));
  admin.tools.script("powershell", toolRun(""));
  std::ostringstream out;
  ensureFirewall(admin.firewall, std::string(kProgram), 7621, out);
  EXPECT_EQ(out.str(), "  ✓ Windows Firewall: allowed Brimol Agent from the local network\n");

  // PowerShell fails and so does netsh's TCP add: the outputs "denied" and "denied too" are joined
  // in the printed problem.
  WindowsFirewallFixture adminBlocked;
  adminBlocked.tools.script("net", toolRun(""));
  adminBlocked.tools.script("powershell", toolRun(""));
  adminBlocked.tools.script("powershell", toolRun("denied", 1));
  adminBlocked.tools.script("netsh", toolRun(""));
  adminBlocked.tools.script("netsh", toolRun("denied too", 1));
  out.str("");
  ensureFirewall(adminBlocked.firewall, std::string(kProgram), 7621, out);
  EXPECT_EQ(out.str(), "  ! " + couldNotAdd("denied denied too") + "\n");

  // A non-administrator whose rule exists: only the check runs and nothing is printed.
  WindowsFirewallFixture userWithRule;
  userWithRule.tools.script("net", toolRun("", 2));
  userWithRule.tools.script("powershell", toolRun("ok\r\n"));
  out.str("");
  ensureFirewall(userWithRule.firewall, std::string(kProgram), 7621, out);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(userWithRule.tools.lines(), (std::vector<Line>{kNetSession, kCheckRule})) << "nothing is changed";

  // A non-administrator without the rule: the check message is printed in the warning block, with
  // blank lines around it.
  WindowsFirewallFixture userWithoutRule;
  userWithoutRule.tools.script("net", toolRun("", 2));
  userWithoutRule.tools.script("powershell", toolRun(""));
  out.str("");
  ensureFirewall(userWithoutRule.firewall, std::string(kProgram), 7621, out);
  EXPECT_EQ(out.str(), std::string("\n  ! The phone may not be able to connect:\n    ") + kNoRuleMessage + "\n\n");

  // An unknown program path prints nothing and runs no command, not even `net session`.
  WindowsFirewallFixture unknownProgram;
  out.str("");
  ensureFirewall(unknownProgram.firewall, Error("no path"), 7621, out);
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(unknownProgram.tools.lines().empty());
}

}  // namespace
}  // namespace brimol
