/*
 * Implements Firewall for Windows by running PowerShell and netsh through Tools; the only state is
 * the Tools reference, and each call runs its commands afresh. winRuleOK asks PowerShell for the
 * enabled program rule. check and open both start from it: open replaces the rule through
 * PowerShell and falls back to netsh port rules when that fails. close runs every removal without
 * looking at results.
 */
#include "integration/windows_firewall.h"

#include <string_view>

#include "common/white_space.h"
#include "integration/windows_tools.h"

namespace brimol {

namespace {

// Display name of the PowerShell rule. The netsh calls spell the same name out in their `name=`
// arguments.
constexpr char kRuleName[] = "Brimol Agent";

// Prefixes the netsh firewall context, so {"delete", "rule", "name=Brimol Agent"} runs `netsh
// advfirewall firewall delete rule name=Brimol Agent`.
CommandOutput netsh(Tools& tools, std::vector<std::string> args) {
  args.insert(args.begin(), {"advfirewall", "firewall"});
  return cmdOut(tools, "netsh", std::move(args));
}

}  // namespace

WindowsFirewall::WindowsFirewall(Tools& tools) : tools_(tools) {}

bool WindowsFirewall::isAdmin() { return brimol::isAdmin(tools_); }

std::string WindowsFirewall::allowNeedsAdminText() const { return "run this from an Administrator command prompt"; }

// The script prints 'ok' only when an enabled allow rule with this name has a program filter equal
// to `program`. psQuote keeps apostrophes in the path from ending the literal.
bool WindowsFirewall::winRuleOK(const std::string& program) {
  const CommandOutput found =
      ps(tools_, "$r = Get-NetFirewallRule -DisplayName " + psQuote(kRuleName) +
                     " -ErrorAction SilentlyContinue | Where-Object { $_.Enabled -eq 'True' -and $_.Action -eq "
                     "'Allow' }; if ($r) { $f = $r | Get-NetFirewallApplicationFilter | Where-Object { "
                     "$_.Program -eq " +
                     psQuote(program) + " }; if ($f) { 'ok' } }");
  // Both conditions are needed: output containing "ok" with a non-zero exit still counts as no
  // rule.
  return found.status.ok() && found.text.find("ok") != std::string::npos;
}

FirewallCheck WindowsFirewall::check(const std::string& program) {
  if (winRuleOK(program)) return {true, {}};
  return {false, "Windows Firewall has no rule for the agent yet. Run as Administrator:  \"" + program +
                     "\" allow   — or click “Allow access” if Windows asks."};
}

FirewallReport WindowsFirewall::open(const std::string& program, int port) {
  if (winRuleOK(program)) return {};
  const std::string rule = psQuote(kRuleName);
  // The old rule of that name is removed first, so repeated opens leave only one.
  const CommandOutput powershell =
      ps(tools_, "Remove-NetFirewallRule -DisplayName " + rule +
                     " -ErrorAction SilentlyContinue; New-NetFirewallRule -DisplayName " + rule +
                     " -Description 'Lets the Brimol phone app reach this agent (local network only).' "
                     "-Direction Inbound -Action Allow -Program " +
                     psQuote(program) + " -Profile Any -RemoteAddress LocalSubnet | Out-Null");
  if (!powershell.status) {
    // Where the PowerShell firewall commands fail, port rules still let the
    // phone in; the old port rule goes first so that they don't pile up.
    netsh(tools_, {"delete", "rule", "name=Brimol Agent"});
    const CommandOutput tcp =
        netsh(tools_, {"add", "rule", "name=Brimol Agent", "dir=in", "action=allow", "protocol=TCP",
                       "localport=" + std::to_string(port), "remoteip=localsubnet", "profile=any"});
    // The trimmed message joins both outputs with a space and trims only the ends. For example,
    // "ps: denied\r\n" and "netsh: denied\r\n" become "ps: denied\r\n netsh: denied".
    if (!tcp.status) {
      const std::string outputs = powershell.text + " " + tcp.text;
      return {{},
              {"Windows Firewall: could not add the rule (" + std::string(trimmedWhiteSpace(outputs)) +
               "). Allow brimol-agent.exe in Windows Security › Firewall › Allow an app."}};
    }
    // mDNS helps the phone find the agent; pairing by address works without it.
    netsh(tools_, {"add", "rule", "name=Brimol Agent (mDNS)", "dir=in", "action=allow", "protocol=UDP",
                   "localport=5353", "remoteip=localsubnet", "profile=any"});
  }
  // This line is reported after the PowerShell rule or after the netsh TCP rule; a failed mDNS
  // rule does not change it.
  return {{"Windows Firewall: allowed Brimol Agent from the local network"}, {}};
}

// Each removal runs whether or not the one before it succeeded; none of the results is checked.
void WindowsFirewall::close() {
  ps(tools_, "Remove-NetFirewallRule -DisplayName " + psQuote(kRuleName) + " -ErrorAction SilentlyContinue");
  netsh(tools_, {"delete", "rule", "name=Brimol Agent"});
  netsh(tools_, {"delete", "rule", "name=Brimol Agent (mDNS)"});
}

}  // namespace brimol
