// The status command: what the agent on this computer knows and whether it
// runs, from the stored files and two live checks.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "common/instant.h"
#include "integration/firewall.h"

namespace brimol {

// Alerts that wait for one channel, with times in the local zone.
struct WaitingAlerts {
  std::string channel;
  size_t count = 0;
  Instant oldest;           // when the oldest was raised
  std::string lastFailure;  // "" when none failed yet
  Instant lastFailureAt;
};

struct StatusFacts {
  std::string name;
  std::string dataDir;
  size_t pairedPhones = 0;
  size_t watchedHosts = 0;
  size_t devicesKnown = 0;
  Instant lastScan;      // in the local zone; zero when no scan was recorded
  bool running = false;  // whether an agent answers on the configured port
  FirewallCheck firewall;
  std::vector<WaitingAlerts> waiting;  // the channels with alerts waiting
};

// The four lines of the report, and one more for each channel with alerts
// waiting.
void printStatus(const StatusFacts& facts, std::ostream& out);

// Reads the configuration (a failure ends the command with its error) and
// the state (a missing or damaged file reads as a fresh one), writing,
// making and moving nothing; asks the agent on the configured port, checks
// `firewall` for `installedProgram`, and prints the report.
int statusCommand(Console& console, Firewall& firewall, const std::string& installedProgram);

}  // namespace brimol
