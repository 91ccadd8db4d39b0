// The firewall of a Linux computer, when it is ufw: the agent's rule is in
// place when ufw allows the API port over TCP from the local network (or from
// anywhere). With ufw not installed or not enabled nothing blocks the phone,
// so the rule counts as in place and nothing is added.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "integration/firewall.h"
#include "platform/tools.h"

namespace brimol {

class UfwFirewall final : public Firewall {
 public:
  // `port` gives the configured API port and `localSubnet` the local network
  // ("192.168.1.0/24", nullopt when none is found); each is asked only when
  // ufw is enabled. `configPath` is ufw's own configuration, which says
  // whether it is enabled.
  UfwFirewall(Tools& tools, std::function<int()> port, std::function<std::optional<std::string>()> localSubnet,
              std::string configPath = "/etc/ufw/ufw.conf");

  bool isAdmin() override;
  std::string allowNeedsAdminText() const override;
  FirewallCheck check(const std::string& program) override;
  FirewallReport open(const std::string& program, int port) override;
  void close() override;

 private:
  enum class Activity { none, active, unknown };
  struct Reading {
    Activity activity = Activity::none;
    std::string rules;  // the output of `ufw status`, when active
  };
  Reading status();

  Tools& tools_;
  std::function<int()> port_;
  std::function<std::optional<std::string>()> localSubnet_;
  std::string configPath_;
};

}  // namespace brimol
