/*
 * Turns a FirewallReport into console lines and drives the two console paths that touch the
 * firewall. With administrator rights, both the start-of-run check and the allow command go
 * through open(). Without them, the check falls back to check() and only warns, while the allow
 * command fails with the firewall's own text.
 */
#include "integration/firewall_commands.h"

namespace brimol {

namespace {

void printReport(const FirewallReport& report, std::string_view indent, std::ostream& out) {
  for (const std::string& message : report.done) out << indent << "✓ " << message << '\n';
  for (const std::string& message : report.problems) out << indent << "! " << message << '\n';
}

}  // namespace

void reportFirewall(const FirewallReport& report, std::ostream& out) { printReport(report, "", out); }

void ensureFirewall(Firewall& firewall, const Result<std::string>& program, int port, std::ostream& out) {
  if (!program) return;
  if (firewall.isAdmin()) {
    printReport(firewall.open(*program, port), "  ", out);
    return;
  }
  const FirewallCheck check = firewall.check(*program);
  if (check.inPlace) return;
  out << "\n  ! The phone may not be able to connect:\n    " << check.message << "\n\n";
}

Status allowCommand(Firewall& firewall, const Result<std::string>& program, const std::function<int()>& port,
                    std::ostream& out) {
  if (!program) return program.error();
  if (!firewall.isAdmin()) return Error(firewall.allowNeedsAdminText());
  const FirewallReport report = firewall.open(*program, port());
  reportFirewall(report, out);
  // Both lists empty means open() found the rule in place or no active firewall, so this line is
  // the only output.
  if (report.done.empty() && report.problems.empty()) {
    out << "✓ The firewall already lets the phone reach the agent (or no firewall is active).\n";
  }
  return {};
}

}  // namespace brimol
