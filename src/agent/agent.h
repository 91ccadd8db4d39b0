// The record that every task of the running agent shares. It is built once
// by `run` before any task starts and lives as long as the process.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "agent/config.h"
#include "agent/local_net.h"
#include "agent/scan_requests.h"
#include "agent/state.h"
#include "common/instant.h"

namespace brimol {

// Hands one recorded event to notification delivery. Runs on a task of its
// own for each event; `agentName` is the display name at the time of emit.
using Delivery = std::function<void(const Event& event, const std::string& agentName)>;

class Agent {
 public:
  Agent(Config& config, State& state, std::string dataDir, Instant started)
      : cfg(config), st(state), dir(std::move(dataDir)), startedAt(started) {}

  Config& cfg;            // its fields are guarded by cfg.mu
  State& st;              // its fields are guarded by st.mu
  const std::string dir;  // the data directory
  const Instant startedAt;

  ScanRequests scanNow;  // a pending request for an immediate scan
  std::mutex scanning;   // held for the whole of a scan; only ever tried

  // Where emit hands events. REQUIRES: set before any task that may emit
  // starts; without one, events are recorded and logged only.
  void setDelivery(Delivery deliver) { deliver_ = std::move(deliver); }

  // The one road by which an observation becomes an event: records it in
  // the state, logs "event: <title> — <detail>" and starts its delivery
  // without waiting for it. REQUIRES: the caller holds neither st.mu nor
  // cfg.mu.
  void emit(const std::string& kind, const std::string& title, const std::string& detail,
            const std::string& severity);

  // The network being watched, or none until a detection succeeds. Takes
  // `lnetMu` for the read alone.
  std::optional<LocalNet> net() const {
    std::shared_lock reading(lnetMu_);
    return lnet_;
  }
  // Makes `net` the network being watched. Takes `lnetMu` alone.
  void setNet(LocalNet net) {
    std::unique_lock writing(lnetMu_);
    lnet_ = std::move(net);
  }

 private:
  mutable std::shared_mutex lnetMu_;
  std::optional<LocalNet> lnet_;
  Delivery deliver_;
};

}  // namespace brimol
