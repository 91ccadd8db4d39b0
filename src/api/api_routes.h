// The route table of the running agent, in the order of registration.
#pragma once

#include "api/access_guards.h"
#include "api/control_endpoints.h"
#include "api/pairing_state.h"
#include "http/router.h"
#include "platform/clock.h"
#include "platform/interfaces.h"

namespace brimol {

class Agent;

// What the API needs besides the Agent record, handed over by the program's
// root; it must outlive the route table.
struct ApiServices {
  const Clock& clock;
  const Interfaces& interfaces;  // for the agent's own addresses
  PairingState& pairing;
  ControlActions actions;
};

// Every route with its guard and handler. The handlers hold `agent` and
// `services` by reference.
Router apiRoutes(Agent& agent, const ApiServices& services, ApiPorts ports);

}  // namespace brimol
