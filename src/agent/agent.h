// The record that every task of the running agent shares. It is built once
// by `run` before any task starts and lives as long as the process.
#pragma once

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "agent/config.h"
#include "agent/local_net.h"
#include "agent/state.h"
#include "common/instant.h"

namespace brimol {

class Agent {
 public:
  Agent(Config& config, State& state, std::string dataDir, Instant started)
      : cfg(config), st(state), dir(std::move(dataDir)), startedAt(started) {}

  Config& cfg;            // its fields are guarded by cfg.mu
  State& st;              // its fields are guarded by st.mu
  const std::string dir;  // the data directory
  const Instant startedAt;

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
};

}  // namespace brimol
