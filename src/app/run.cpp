#include "app/run.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "agent/agent.h"
#include "agent/config.h"
#include "agent/state.h"
#include "api/pair_payload.h"
#include "api/pairing_report.h"
#include "api/serve.h"
#include "app/host_integration.h"
#include "app/pair_banner.h"
#include "app/single_instance.h"
#include "app/task_group.h"
#include "integration/firewall_commands.h"
#include "mdns/mdns_responder.h"
#include "monitor/device_scan.h"
#include "monitor/internet_check.h"
#include "monitor/link_sweep.h"
#include "monitor/network_detection.h"
#include "monitor/power_cut.h"
#include "monitor/scan_scheduler.h"
#include "monitor/watched_hosts_check.h"
#include "notify/alert_channels.h"
#include "notify/channel_worker.h"
#include "notify/outbox.h"
#include "platform/free_memory.h"
#include "platform/icmp_socket.h"
#include "platform/log.h"
#include "platform/outside_addresses.h"
#include "platform/program_files.h"
#include "platform/run_every.h"
#include "platform/stop_on_signals.h"
#include "speed/speed_client.h"
#include "speed/speed_loop.h"
#include "speed/speed_test_requests.h"

namespace brimol {

namespace {

// How long a stop waits for the tasks to end. Most end at once; one in the
// middle of a probe, a scan or a speed test is let go, and the process ends
// without it once the state is saved.
constexpr auto kStopBound = std::chrono::seconds(1);

// From the start of the API server to the pairing banner.
constexpr auto kBannerPause = std::chrono::milliseconds(300);

// What the preflight found: the configuration of the one agent on this
// computer, and the network it is on (none when detection failed; a later
// scan detects again).
struct Preflight {
  std::string dir;
  std::unique_ptr<Config> config;
  std::optional<LocalNet> net;
};

// The checks before anything is started, in this order: the configuration
// loads; no other agent or program holds the API port (this process is the
// one agent before the firewall or the state file is touched); the network
// is detected, once; the firewall lets phones in, or the user is told. The
// exit status when the agent must not start.
std::variant<Preflight, int> preflight(Console& console, const Interfaces& interfaces, const NetworkTables& tables) {
  const std::string dir = dataDir(console.env);
  auto config = loadConfig(dir);
  if (!config) return must(config.error(), console.err);
  const int port = (*config)->settings().apiPort();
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
  Preflight found{dir, std::move(*config), std::nullopt};
  if (auto detected = localNet(found.config->settings().iface, interfaces, tables)) found.net = std::move(*detected);
  const std::optional<std::string> subnet = found.net ? std::optional(found.net->subnet) : std::nullopt;
  HostIntegration host = hostIntegration(
      console.tools, console.env, [port] { return port; }, [subnet] { return subnet; });
  ensureFirewall(*host.firewall, runningProgramPath(), port, console.out);
  return found;
}

// Everything the running agent is made of, built once, before any task
// starts; the tasks hold references into it.
struct Services {
  Services(Console& console, Preflight found, const Interfaces& interfaces, std::unique_ptr<NetworkTables> tablesOfHost)
      : clock(console.clock),
        tables(std::move(tablesOfHost)),
        config(std::move(found.config)),
        state(loadState(found.dir, clock)),
        outbox(loadOutbox(found.dir)),
        agent(*config, *state, found.dir, clock.now()),
        outside(OutsideAddresses::fromEnvironment(console.env)),
        ping(choosePingWay(console.env.get("BRIMOL_PING_WAY"), icmpSocketAllowed)),
        probes(console.tools, console.flavour, ping.way),
        linkSweep(chooseLinkSweep(clock)),
        internet(agent, clock, probes, outside.internetTargets, [this] { outbox->retryNow(); }),
        watched(agent, probes),
        scan(agent, {clock, probes, asking, interfaces, *tables, linkSweep.sweep.get()}),
        speed{.baseUrl = outside.speedTestUrl},
        api{clock,
            interfaces,
            pairing,
            {[this](SpeedTestRequests::Answer answer) { speedTests.request(std::move(answer)); },
             [this] { return outboxReport(*outbox); },
             [this] { return testAlertReport(sendTestAlerts(*config, outside, clock)); }}} {
    if (found.net) agent.setNet(std::move(*found.net));
    pairing.newPairCode();
    for (Channel channel : kChannels) senders.push_back(channelSender(channel, *config, outside));
    agent.setDelivery([this](const Event& event, const std::string& name) {
      queueAlert(*outbox, config->rules(), config->smtp(), event, name, clock);
    });
  }

  const Clock& clock;
  const std::unique_ptr<NetworkTables> tables;
  std::unique_ptr<Config> config;
  std::unique_ptr<State> state;
  const std::unique_ptr<Outbox> outbox;
  Agent agent;
  const OutsideAddresses outside;
  const PingWayChoice ping;
  RealProbes probes;
  const LinkSweepChoice linkSweep;
  RealDeviceAsking asking;
  InternetCheck internet;
  WatchedHostsCheck watched;
  DeviceScan scan;
  SpeedSettings speed;
  SpeedTestRequests speedTests;
  std::vector<std::unique_ptr<ChannelSender>> senders;  // one per channel, in kChannels order
  PairingState pairing;
  const ApiServices api;

  // Set by the API server's task when its listener fails, before it asks
  // for the stop.
  std::mutex serverFailureMu;
  std::optional<Error> serverFailure;
};

void startApiServer(TaskGroup& tasks, Services& s, std::stop_source& stop) {
  tasks.start("API server", [&s, &stop](std::stop_token token) {
    Status served = serve(s.agent, s.api, token);
    if (served) return;
    {
      std::lock_guard hold(s.serverFailureMu);
      s.serverFailure = served.error();
    }
    stop.request_stop();
  });
}

// The mDNS responder and the monitor's tasks, once the banner is out: what
// they log at once (a power cut, an internet outage) comes after it.
void startMonitoring(TaskGroup& tasks, Services& s, std::ostream& console) {
  Agent& agent = s.agent;
  const Clock& clock = s.clock;
  tasks.start("mDNS responder", [&agent, &clock](std::stop_token token) { runMdnsResponder(token, agent, clock); });
  tasks.start("alert outbox save", [&s](std::stop_token token) { s.outbox->runSaver(token); });
  // A code used by a pairing or used up by wrong ones is shown again.
  tasks.start("pairing report", [&s, &console](std::stop_token token) {
    runPairingReport(token, s.pairing, s.clock, [&s, &console](const std::string&) {
      printPair(pairingFacts(s.agent, s.pairing, s.api.interfaces), console);
      console.flush();
    });
  });
  for (size_t i = 0; i < kChannels.size(); ++i) {
    const Channel channel = kChannels[i];
    tasks.start(std::string(channelName(channel)) + " alerts", [&s, channel, i](std::stop_token token) {
      deliverChannel(token, *s.outbox, channel, *s.senders[i], s.clock);
    });
  }
  // Before the first heartbeat overwrites the last one.
  detectPowerCut(agent, clock);
  tasks.start("heartbeat", [&s](std::stop_token token) {
    runEvery(s.clock, token, kHeartbeatPeriod, [&s] {
      heartbeat(*s.config, s.clock);
      // Once a minute, so that a burst of connections leaves no lasting
      // mark on the agent's resident memory.
      releaseFreeMemory();
    });
  });
  tasks.start("internet check", [&s](std::stop_token token) {
    runEvery(s.clock, token, kInternetCheckPeriod, [&s] { s.internet.run(); });
  });
  tasks.start("watched-host check", [&s](std::stop_token token) {
    runEvery(
        s.clock, token, kWatchedCheckPeriod, [&s] { s.watched.run(); }, &s.agent.checkRequests());
  });
  tasks.start("speed test", [&s](std::stop_token token) {
    speedLoop(token, s.agent, s.clock, s.speedTests, [&s] { return runSpeedTest(s.speed, s.clock); });
  });
  tasks.start("state save", [&s](std::stop_token token) {
    runEvery(
        s.clock, token, kStateSavePeriod, [&s] { s.state->Save(); }, &s.agent.saveRequests());
  });
  tasks.start("device scan", [&s](std::stop_token token) {
    scanOnSchedule(token, s.agent.scanRequests(), s.agent.settings().scanEveryMinutes, s.clock, [&s] { s.scan.run(); });
  });
}

void waitForStop(std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait(lock, stop, [] { return false; });
}

// Stops the tasks and saves the state for the last time; the exit status.
// A task that does not end within kStopBound is let go, still running.
int stopAgent(TaskGroup& tasks, Services& s) {
  {
    std::lock_guard hold(s.serverFailureMu);
    if (s.serverFailure) {
      // Without its API the agent is of no use to the phone: it ends at once.
      logf("server: {}", s.serverFailure->message());
      tasks.stop(std::chrono::nanoseconds(0));
      return 1;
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
  s.state->SaveLast();
  s.outbox->save();
  return 0;
}

}  // namespace

int runAgent(Console& console) {
  // Tasks let go at the stop may still use what they were given: nothing
  // they reach is destroyed, and main ends the process at once after this.
  static const RealInterfaces interfaces;
  std::unique_ptr<NetworkTables> tables = hostNetworkTables(console.tools);
  std::variant<Preflight, int> checked = preflight(console, interfaces, *tables);
  if (const int* status = std::get_if<int>(&checked)) return *status;

  std::stop_source stop;
  stopOnSignals(stop);
  Services& services = *new Services(console, std::move(std::get<Preflight>(checked)), interfaces, std::move(tables));
  logLine(services.ping.logMessage);
  logLine(services.linkSweep.logMessage);
  TaskGroup& tasks = *new TaskGroup(stop);

  startApiServer(tasks, services, stop);
  // The banner comes once the server has had a moment to load or make its
  // certificate, and only with the fingerprint that the phone will check.
  if (console.clock.sleepUntil(steadyAfter(console.clock.steadyNow(), kBannerPause), stop.get_token()) &&
      !services.agent.fingerprint().empty()) {
    printPair(pairingFacts(services.agent, services.pairing, interfaces), console.out);
    console.out.flush();
  }
  if (!stop.stop_requested()) startMonitoring(tasks, services, console.out);

  waitForStop(stop.get_token());
  return stopAgent(tasks, services);
}

}  // namespace brimol
