// The watched-host check: whether each host on the user's watch list
// (typically cameras and NVRs) answers, every minute.
#pragma once

#include <chrono>

#include "agent/agent.h"
#include "monitor/probes.h"

namespace brimol {

constexpr std::chrono::seconds kWatchedCheckPeriod{60};

class WatchedHostsCheck {
 public:
  WatchedHostsCheck(Agent& agent, Probes& probes) : agent_(agent), probes_(probes) {}

  // One round over a copy of the watch list, the hosts probed side by side
  // (16 at a time): a host is up when its own port, 80 or 554 accepts a
  // connection (2 s each), else when it answers a ping (1.5 s). Then, in
  // list order: counts the check in the host's hourly uptime and, when the
  // host's condition changed and the rule deviceOffline is on, raises
  // "<name> is offline" (cameraOffline, nvrDisk or deviceOffline by kind)
  // or "<name> is back online".
  void run();

 private:
  bool answers(const WatchHost& host);

  Agent& agent_;
  Probes& probes_;
};

}  // namespace brimol
