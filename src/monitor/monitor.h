// The agent's clock: the monitor loop with its periodic tasks (heartbeat,
// internet check, watched-host check, state saving), the device scan it runs
// on its own schedule and on request, and power-cut detection at start.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "monitor/network_tables.h"
#include "monitor/probes.h"
#include "platform/clock.h"
#include "platform/interfaces.h"

namespace brimol {

// Everything through which the monitor reaches the world.
struct MonitorSeams {
  const Clock& clock;
  Probes& probes;
  const Interfaces& interfaces;
  const NetworkTables& tables;
  std::vector<std::string> internetTargets;  // "host:port", tried in order
  // The speed-test schedule, started beside the periodic tasks and keeping
  // its own rhythm until the stop; none when the agent runs without one.
  std::function<void(std::stop_token)> speedLoop;
};

class Monitor {
 public:
  static constexpr auto kFirstScanDelay = std::chrono::seconds(3);
  static constexpr auto kHeartbeatPeriod = std::chrono::seconds(60);
  static constexpr auto kInternetCheckPeriod = std::chrono::seconds(30);
  static constexpr auto kWatchedCheckPeriod = std::chrono::seconds(60);
  static constexpr auto kStateSavePeriod = std::chrono::seconds(60);

  Monitor(Agent& agent, MonitorSeams seams) : agent_(agent), seams_(std::move(seams)) {}

  // The monitor loop: power-cut detection, then the periodic tasks, then a
  // scan 3 s after start, `scanEveryMinutes` after the end of each scan and
  // at once on a request in agent.scanNow. On `stop` it saves the state and
  // returns once the periodic tasks have ended.
  void run(std::stop_token stop);

  // Runs `task` at once and then once per period, counted from the end of
  // the first run, until `stop`. Runs never overlap; periods that pass while
  // a run lasts are folded into one run right after it.
  void every(std::stop_token stop, std::chrono::nanoseconds period, const std::function<void()>& task);

  // Writes the current local time to `lastBeat` in config.json.
  void heartbeat();
  // Raises a power-cut event when the last heartbeat is over 3 minutes old.
  void detectPowerCut();

  // One device scan; returns at once when another one is running.
  void scan();
  // One round of the internet check and of the watched-host check.
  void checkInternet();
  void checkWatched();

 private:
  struct Hit {
    std::string ip;
    double ms;
  };
  std::vector<Hit> sweep(const LocalNet& net);
  void enrich(const std::string& key, const LocalNet& net, bool newOpenPortRule);

  Agent& agent_;
  MonitorSeams seams_;
};

}  // namespace brimol
