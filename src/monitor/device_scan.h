// The device scan: finds every device on the watched network and keeps the
// device table of the state up to date.
#pragma once

#include <string>
#include <vector>

#include "agent/agent.h"
#include "monitor/network_tables.h"
#include "monitor/probes.h"
#include "platform/clock.h"
#include "platform/interfaces.h"

namespace brimol {

// Everything through which a scan reaches the world.
struct DeviceScanSeams {
  const Clock& clock;
  Probes& probes;
  const Interfaces& interfaces;
  const NetworkTables& tables;
};

class DeviceScan {
 public:
  DeviceScan(Agent& agent, DeviceScanSeams seams) : agent_(agent), seams_(seams) {}

  // One scan; returns at once when another one is running (agent.scanning).
  // Detects the network afresh (a failure logs "scan: <why>" and ends the
  // scan), sweeps it (ping, then a few TCP ports; 64 probes in flight),
  // reads the ARP table once, merges the sightings into the state, enriches
  // each device seen (vendor, host name, open ports, type; 16 at a time),
  // marks the others offline, raises newDevice and the router's openPort
  // events as the rules say, saves the state and logs
  // "scan: <n> devices online on <subnet>".
  void run();

 private:
  std::vector<Sighting> sweep(const LocalNet& net);
  void enrich(const std::string& key, const LocalNet& net, bool newOpenPortRule);

  Agent& agent_;
  DeviceScanSeams seams_;
};

}  // namespace brimol
