// The record that every task of the running agent shares. It is built once
// by `run` before any task starts and lives as long as the process.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>

#include "agent/config.h"
#include "agent/local_net.h"
#include "agent/state.h"
#include "common/instant.h"
#include "common/run_requests.h"

namespace brimol {

// Hands one recorded event to notification delivery; `agentName` is the
// display name at the time of emit.
using Delivery = std::function<void(const Event& event, const std::string& agentName)>;

class Agent {
 public:
  Agent(Config& config, State& state, std::string dataDir, Instant started)
      : config_(config), state_(state), dir_(std::move(dataDir)), startedAt_(started) {}

  Config& config() const { return config_; }
  State& state() const { return state_; }
  // The settings that never change while the agent runs.
  const AgentSettings& settings() const { return config_.settings(); }
  const std::string& dir() const { return dir_; }  // the data directory
  Instant startedAt() const { return startedAt_; }

  // A pending request for an immediate device scan, and for an immediate
  // check of the watched hosts; each taken by its task.
  RunRequests& scanRequests() { return scanRequests_; }
  RunRequests& checkRequests() { return checkRequests_; }
  // A pending request for saving state.json now, taken by the task that
  // saves it; emit makes one.
  RunRequests& saveRequests() { return saveRequests_; }

  // The one road by which an observation becomes an event: records it in
  // the state, logs "event: <title> — <detail>", hands it to the delivery
  // with the agent's display name of this moment and asks for the state to
  // be saved. The event is then kept with the change that raised it as soon
  // as its alert is (the outbox saves at once too): after a kill, the next
  // start neither raises it again nor gives its id, which the channels have
  // seen, to another event.
  void emit(const std::string& kind, const std::string& title, const std::string& detail, const std::string& severity);

  // Where emit hands events: a function that queues them and returns at
  // once (none: they are only recorded). REQUIRES: set before any task that
  // emits starts.
  void setDelivery(Delivery deliver) { deliver_ = std::move(deliver); }

  // The network being watched, or none until a detection succeeds.
  std::optional<LocalNet> net() const {
    std::shared_lock reading(lnetMu_);
    return lnet_;
  }
  // Makes `net` the network being watched.
  void setNet(LocalNet net) {
    std::unique_lock writing(lnetMu_);
    lnet_ = std::move(net);
  }

  // The SHA-256 of the agent's certificate, 64 lowercase hex digits; empty
  // until the API server has loaded the certificate, which it publishes here
  // before it listens.
  std::string fingerprint() const {
    std::lock_guard hold(fingerprintMu_);
    return fingerprint_;
  }
  void setFingerprint(std::string fingerprint) {
    std::lock_guard hold(fingerprintMu_);
    fingerprint_ = std::move(fingerprint);
  }

 private:
  Config& config_;
  State& state_;
  const std::string dir_;
  const Instant startedAt_;
  RunRequests scanRequests_;
  RunRequests checkRequests_;
  RunRequests saveRequests_;
  mutable std::shared_mutex lnetMu_;
  std::optional<LocalNet> lnet_;
  mutable std::mutex fingerprintMu_;
  std::string fingerprint_;
  Delivery deliver_;
};

}  // namespace brimol
