#include "app/run.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent/agent.h"
#include "agent/config.h"
#include "app/single_instance.h"
#include "agent/state.h"
#include "integration/firewall_commands.h"
#include "app/host_integration.h"
#include "monitor/monitor.h"
#include "monitor/network_detection.h"
#include "notify/notify.h"
#include "platform/end_process.h"
#include "platform/log.h"
#include "platform/outside_addresses.h"
#include "platform/program_files.h"
#include "platform/stop_on_signals.h"
#include "speed/speed_client.h"
#include "speed/speed_loop.h"

namespace brimol {

namespace {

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

  switch (apiPortOwner(cfg.Port)) {
    case PortOwner::agent:
      console.out << alreadyRunningText(cfg.Port);
      return 0;
    case PortOwner::otherProgram:
      console.out << portUsedText(cfg.Port);
      return 1;
    case PortOwner::nobody:
      break;
  }

  {
    HostIntegration host = hostIntegration(
        console.tools, console.env, [&cfg] { return cfg.Port; }, [&cfg] { return cfg.Iface; });
    ensureFirewall(*host.firewall, runningProgramPath(), cfg.Port, console.out);
  }

  std::unique_ptr<State> state = loadState(dir, console.clock);
  Agent agent(cfg, *state, dir, console.clock.now());
  RealInterfaces interfaces;
  const std::unique_ptr<NetworkTables> tables = hostNetworkTables(console.tools);
  // Without a network the agent still starts; a later scan detects again.
  if (auto detected = localNet(cfg.Iface, interfaces, *tables)) agent.setNet(std::move(*detected));

  const OutsideAddresses outside = OutsideAddresses::fromEnvironment(console.env);
  const Clock& clock = console.clock;
  agent.setDelivery([&cfg, &clock, outside](const Event& event, const std::string& name) {
    notify(cfg, name, event, clock, outside);
  });

  std::stop_source stop;
  stopOnSignals(stop);

  RealProbes probes(console.tools, console.flavour);
  SpeedSettings speed;
  speed.baseUrl = outside.speedTestUrl;
  Monitor monitor(agent, {clock, probes, interfaces, *tables, outside.internetTargets,
                          [&agent, &clock, speed](std::stop_token token) {
                            speedLoop(token, agent, clock, [&] { return runSpeedTest(speed, clock); });
                          }});
  std::thread([&monitor, token = stop.get_token()] { monitor.run(token); }).detach();

  waitForStop(stop.get_token());
  logLine("stopping");
  agent.st.Save();
  // The other tasks are not waited for; they end with the process.
  endProcess(0);
}

}  // namespace brimol
