#include "app/run.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "agent/agent.h"
#include "agent/config.h"
#include "agent/state.h"
#include "api/pair_payload.h"
#include "api/serve.h"
#include "app/host_integration.h"
#include "app/pair_banner.h"
#include "app/single_instance.h"
#include "app/task_group.h"
#include "integration/firewall_commands.h"
#include "mdns/mdns_responder.h"
#include "monitor/device_scan.h"
#include "monitor/internet_check.h"
#include "monitor/network_detection.h"
#include "monitor/power_cut.h"
#include "monitor/scan_scheduler.h"
#include "monitor/watched_hosts_check.h"
#include "notify/notify.h"
#include "platform/end_process.h"
#include "platform/free_memory.h"
#include "platform/icmp_socket.h"
#include "platform/log.h"
#include "platform/outside_addresses.h"
#include "platform/program_files.h"
#include "platform/run_every.h"
#include "platform/stop_on_signals.h"
#include "speed/speed_client.h"
#include "speed/speed_loop.h"

namespace brimol {

namespace {

// How long a stop waits for the tasks to end. Most end at once; one in the
// middle of a probe, a scan or a speed test is let go, and the process ends
// without it once the state is saved.
constexpr auto kStopBound = std::chrono::seconds(1);

// From the start of the tasks to the pairing banner.
constexpr auto kBannerPause = std::chrono::milliseconds(300);

void waitForStop(std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait(lock, stop, [] { return false; });
}

}  // namespace

// Start-up order matters: the single-instance check comes before the
// firewall or the state file is touched, and the state is loaded only once this
// process is known to be the one agent.
int runAgent(Console& console) {
  const std::string dir = dataDir(console.env);
  auto config = loadConfig(dir);
  if (!config) return must(config.error(), console.err);
  Config& cfg = **config;
  const int port = cfg.settings().apiPort();

  switch (apiPortOwner(port)) {
    case PortOwner::agent:
      console.out << alreadyRunningText(port);
      return 0;
    case PortOwner::otherProgram:
      console.out << portUsedText(port);
      return 1;
    case PortOwner::nobody:
      break;
  }

  {
    HostIntegration host = hostIntegration(
        console.tools, console.env, [port] { return port; }, [&cfg] { return cfg.settings().iface; });
    ensureFirewall(*host.firewall, runningProgramPath(), port, console.out);
  }

  std::unique_ptr<State> state = loadState(dir, console.clock);
  Agent agent(cfg, *state, dir, console.clock.now());
  RealInterfaces interfaces;
  const std::unique_ptr<NetworkTables> tables = hostNetworkTables(console.tools);
  // Without a network the agent still starts; a later scan detects again.
  if (auto detected = localNet(cfg.settings().iface, interfaces, *tables)) agent.setNet(std::move(*detected));
  PairingState pairing;
  pairing.newPairCode();

  std::stop_source stop;
  stopOnSignals(stop);

  const OutsideAddresses outside = OutsideAddresses::fromEnvironment(console.env);
  const Clock& clock = console.clock;
  const PingWayChoice ping = choosePingWay(console.env.get("BRIMOL_PING_WAY"), icmpSocketAllowed);
  logLine(ping.logMessage);
  RealProbes probes(console.tools, console.flavour, ping.way);
  SpeedSettings speed;
  speed.baseUrl = outside.speedTestUrl;
  InternetCheck internet(agent, clock, probes, outside.internetTargets);
  WatchedHostsCheck watched(agent, probes);
  DeviceScan scan(agent, {clock, probes, interfaces, *tables});
  SpeedTestRequests speedTests;

  // Before the first heartbeat overwrites the last one.
  detectPowerCut(agent, clock);
  TaskGroup tasks(stop);
  // Set by the API server's task when its listener fails, before it asks
  // for the stop.
  std::mutex serverFailureMu;
  std::optional<Error> serverFailure;
  const ApiServices api{
      clock,
      interfaces,
      pairing,
      {[&](SpeedTestRequests::Answer answer) { speedTests.request(std::move(answer)); }},
  };
  tasks.start("API server", [&](std::stop_token token) {
    Status served = serve(agent, api, token);
    if (served) return;
    {
      std::lock_guard hold(serverFailureMu);
      serverFailure = served.error();
    }
    stop.request_stop();
  });
  tasks.start("mDNS responder", [&](std::stop_token token) { runMdnsResponder(token, agent); });
  tasks.start("event delivery", [&](std::stop_token token) {
    agent.deliverEvents(token, [&](const Event& event, const std::string& name) {
      notify(cfg.rules(), cfg.smtp(), name, event, clock, outside);
    });
  });
  tasks.start("heartbeat", [&](std::stop_token token) {
    runEvery(clock, token, kHeartbeatPeriod, [&] {
      heartbeat(cfg, clock);
      // Once a minute, so that a burst of connections leaves no lasting
      // mark on the agent's resident memory.
      releaseFreeMemory();
    });
  });
  tasks.start("internet check", [&](std::stop_token token) {
    runEvery(clock, token, kInternetCheckPeriod, [&] { internet.run(); });
  });
  tasks.start("watched-host check", [&](std::stop_token token) {
    runEvery(clock, token, kWatchedCheckPeriod, [&] { watched.run(); }, &agent.checkRequests());
  });
  tasks.start("speed test", [&](std::stop_token token) {
    speedLoop(token, agent, clock, speedTests, [&] { return runSpeedTest(speed, clock); });
  });
  tasks.start("state save", [&](std::stop_token token) {
    runEvery(clock, token, kStateSavePeriod, [&] { agent.state().Save(); });
  });
  tasks.start("device scan", [&](std::stop_token token) {
    scanOnSchedule(token, agent.scanRequests(), agent.settings().scanEveryMinutes, clock, [&] { scan.run(); });
  });

  // The banner comes once the server has had a moment to load or make its
  // certificate, and only with the fingerprint that the phone will check.
  if (clock.sleepUntil(steadyAfter(clock.steadyNow(), kBannerPause), stop.get_token()) &&
      !agent.fingerprint().empty()) {
    printPair(pairingFacts(agent, pairing, interfaces), console.out);
    console.out.flush();
  }

  waitForStop(stop.get_token());
  {
    std::lock_guard hold(serverFailureMu);
    if (serverFailure) {
      // Without its API the agent is of no use to the phone: it ends at once.
      logf("server: {}", serverFailure->message());
      endProcess(1);
    }
  }
  logLine("stopping");
  const std::vector<std::string> running = tasks.stop(kStopBound);
  if (!running.empty()) {
    std::string names;
    for (const std::string& name : running) names += (names.empty() ? "" : ", ") + name;
    logf("stopping: did not wait for {}", names);
  }
  // The last save: no task that was let go saves after it.
  agent.state().SaveLast();
  endProcess(0);
}

}  // namespace brimol
