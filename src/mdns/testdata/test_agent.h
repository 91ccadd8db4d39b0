// Test support: an Agent record of the tests' own, with its config and
// state in a temporary directory, for the mDNS tests that read one.
#pragma once

#include <memory>
#include <optional>

#include "agent/agent.h"
#include "agent/config.h"
#include "agent/state.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"

namespace brimol::test {

// A fresh agent of `config` (by default a fresh one named "test-host") with
// no network and no fingerprint; the tests set what they need.
struct TestAgent {
  explicit TestAgent(std::optional<ConfigData> configured = std::nullopt)
      : config(configured ? std::make_unique<Config>(*configured) : loadConfig(dir.path(), "test-host").value()) {}

  TempDir dir;
  ManualClock clock{*Instant::parse("2026-12-15T14:00:00+01:00")};
  std::unique_ptr<Config> config;
  std::unique_ptr<State> state = loadState(dir.path(), clock);
  Agent agent{*config, *state, dir.path(), clock.now()};
};

}  // namespace brimol::test
