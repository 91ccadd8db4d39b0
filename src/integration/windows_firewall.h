// The Windows firewall. The agent's rule is a program rule named
// "Brimol Agent" that allows inbound connections to the agent's executable
// from the local subnet, made with PowerShell. Where the PowerShell firewall
// commands fail, netsh adds port rules instead (TCP to the API port, UDP to
// 5353); those let the phone in but do not count as the rule, so every start
// with administrator rights tries PowerShell again.
#pragma once

#include <string>

#include "integration/firewall.h"
#include "platform/tools.h"

namespace brimol {

class WindowsFirewall final : public Firewall {
 public:
  explicit WindowsFirewall(Tools& tools);

  // `net session` succeeds.
  bool isAdmin() override;
  std::string allowNeedsAdminText() const override;
  // In place only when an enabled allow rule "Brimol Agent" names `program`.
  FirewallCheck check(const std::string& program) override;
  // Replaces the program rule for `program`; when PowerShell fails, adds the
  // netsh port rules for `port` and 5353. A problem when netsh fails too.
  FirewallReport open(const std::string& program, int port) override;
  // Runs all three removals (PowerShell and both netsh rules) whatever each
  // of them does.
  void close() override;

 private:
  // Whether PowerShell finds the program rule: an enabled allow rule
  // "Brimol Agent" whose program filter is `program`. False when PowerShell
  // fails.
  bool winRuleOK(const std::string& program);

  Tools& tools_;
};

}  // namespace brimol
