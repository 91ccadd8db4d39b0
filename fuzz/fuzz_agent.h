// A whole agent for the fuzz targets of the API, built afresh for each input
// so that nothing one input changes (pairings, the watch list, rules, events)
// reaches the next or grows from input to input. Its configuration and state
// are never written: saves are dropped, and the data directory, shared by
// every FuzzAgent of the process, stays empty. It knows one paired phone
// (kPhoneToken), two devices, one event, one latency sample and one speed
// result; the speed test and the watched-host check return at once.
#pragma once

#include <memory>
#include <string_view>

#include "agent/agent.h"
#include "api/api_routes.h"
#include "api/pairing_state.h"
#include "platform/interfaces.h"
#include "testing/fake_interfaces.h"
#include "testing/manual_clock.h"

namespace brimol {

class FuzzAgent {
 public:
  // The bearer token of the paired phone.
  static constexpr std::string_view kPhoneToken = "5f2b8c0e41d97a36e0c4b1a9d8f7e6c5";
  // The API port; the dashboard listener's is one above.
  static constexpr int kApiPort = 7621;

  FuzzAgent();
  FuzzAgent(const FuzzAgent&) = delete;
  FuzzAgent& operator=(const FuzzAgent&) = delete;

  Agent& agent() { return agent_; }
  Config& config() { return *config_; }
  PairingState& pairing() { return pairing_; }
  const Clock& clock() const { return clock_; }
  const Router& routes() const { return routes_; }
  ApiPorts ports() const { return {kApiPort}; }

 private:
  ManualClock clock_;
  std::unique_ptr<Config> config_;
  std::unique_ptr<State> state_;
  Agent agent_;
  PairingState pairing_;
  FakeInterfaces interfaces_;
  ApiServices services_;
  Router routes_;
};

}  // namespace brimol
