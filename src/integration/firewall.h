// The firewall between the phone and the agent: whether the agent's rule is
// in place, adding it, removing it. One implementation per kind of firewall;
// each reaches the system only through Tools, so that its tool lines are
// tested anywhere.
#pragma once

#include <string>
#include <vector>

namespace brimol {

// What opening the firewall did, for the user: `done` holds what changed,
// `problems` what could not be done and what the user can do instead. Both
// empty when the rule was in place already.
struct FirewallReport {
  std::vector<std::string> done;
  std::vector<std::string> problems;
};

struct FirewallCheck {
  bool inPlace = false;
  std::string message;  // when not in place: how the user adds the rule
};

class Firewall {
 public:
  virtual ~Firewall() = default;

  // Whether this process has the rights to change the firewall (and to
  // install the service).
  virtual bool isAdmin() = 0;

  // The error of the allow command when isAdmin() is false.
  virtual std::string allowNeedsAdminText() const = 0;

  // Whether phones on the local network can reach the agent started from
  // `program` (an absolute path).
  virtual FirewallCheck check(const std::string& program) = 0;

  // Adds the agent's rules for `program` and the API `port` unless they are
  // in place. REQUIRES: isAdmin()
  virtual FirewallReport open(const std::string& program, int port) = 0;

  // Removes every rule of the agent, however it was made; failures (no
  // rule, no rights) are ignored.
  virtual void close() = 0;
};

}  // namespace brimol
