/*
 * Builds the status report in two steps. statusCommand gathers StatusFacts from the config, state
 * and outbox files, a fetch from the agent's pairing endpoint, and a firewall check. printStatus
 * then formats those facts. An outbox that can't be read adds no waiting lines, and only channels
 * with queued alerts get a line.
 */
#include "app/status_command.h"

#include <fmt/core.h>

#include "agent/config.h"
#include "agent/state.h"
#include "app/local_pair.h"
#include "common/day_month_time.h"
#include "common/version.h"
#include "notify/outbox.h"

namespace brimol {

void printStatus(const StatusFacts& facts, std::ostream& out) {
  out << fmt::format("{} {} \u00b7 {} \u00b7 data in {}\n", kProductName, kVersion, facts.name, facts.dataDir)
      << fmt::format("Paired phones: {} \u00b7 watched hosts: {} \u00b7 devices known: {} \u00b7 last scan: {}\n",
                     facts.pairedPhones, facts.watchedHosts, facts.devicesKnown, dayMonthTime(facts.lastScan))
      << (facts.running ? "Service: running\n" : "Service: not running\n");
  if (facts.firewall.inPlace) {
    out << "Firewall: phones on the local network can connect\n";
  } else {
    out << "Firewall: BLOCKED \u2014 " << facts.firewall.message << '\n';
  }
  for (const WaitingAlerts& w : facts.waiting) {
    out << fmt::format("Alerts waiting for {}: {}, the oldest raised {}", w.channel, w.count, dayMonthTime(w.oldest));
    // The failure clause is added only when a failure text is stored, so an empty text means
    // nothing has failed.
    if (!w.lastFailure.empty())
      out << fmt::format("; last failure {}: {}", dayMonthTime(w.lastFailureAt), w.lastFailure);
    out << '\n';
  }
}

int statusCommand(Console& console, Firewall& firewall, const std::string& installedProgram) {
  // A look only: neither file is written, made or moved, whatever it holds
  // (a damaged state.json is the running agent's to keep aside).
  const std::string dir = dataDir(console.env);
  auto config = readConfig(dir);
  if (!config) return must(config.error(), console.err);
  const Config& cfg = **config;
  Result<StateData> read = readStateFile(dir);
  // A state file that can't be read gives zero devices and a zero last-scan time instead of
  // failing the command.
  const StateData state = read ? std::move(*read) : StateData{};

  StatusFacts facts;
  facts.name = cfg.name();
  facts.dataDir = dir;
  facts.pairedPhones = cfg.pairedCount();
  facts.watchedHosts = cfg.watchList().size();
  facts.devicesKnown = state.devices.size();
  facts.lastScan = console.clock.toLocal(state.lastScan);
  // Running means the pairing endpoint gave a reply that decodes; the reply itself is dropped.
  facts.running = static_cast<bool>(fetchLocalPair(cfg.settings().apiPort()));
  facts.firewall = firewall.check(installedProgram);
  if (Result<OutboxData> outbox = readOutboxFile(dir)) {
    for (Channel channel : kChannels) {
      const ChannelQueue& queue = outbox->of(channel);
      if (queue.waiting.empty()) continue;
      // The front of the queue is taken as the oldest alert. It exists because empty queues were
      // skipped above.
      facts.waiting.push_back({std::string(channelName(channel)), queue.waiting.size(),
                               console.clock.toLocal(queue.waiting.front().event.time), queue.lastFailure,
                               console.clock.toLocal(queue.lastFailureAt)});
    }
  }
  printStatus(facts, console.out);
  return 0;
}

}  // namespace brimol
