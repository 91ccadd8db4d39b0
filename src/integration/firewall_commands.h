// The console's firewall work, the same for every kind of firewall: the check
// at every start of run, and the allow command.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "common/result.h"
#include "integration/firewall.h"

namespace brimol {

// Prints each done message as "✓ " and each problem as "! ", one per line,
// without indentation (the allow and install commands).
void reportFirewall(const FirewallReport& report, std::ostream& out);

// The check at the start of run: with administrator rights opens the
// firewall and prints what it did, indented; without them warns when the
// rule is missing. Says nothing when `program` (the running program's path)
// is unknown. The agent starts in every case.
void ensureFirewall(Firewall& firewall, const Result<std::string>& program, int port, std::ostream& out);

// The allow command, for the API port that `port` reads from the
// configuration once the rights are known. Fails when the program's path is
// unknown or without administrator rights; problems opening the firewall are
// printed, not returned.
Status allowCommand(Firewall& firewall, const Result<std::string>& program, const std::function<int()>& port,
                    std::ostream& out);

}  // namespace brimol
