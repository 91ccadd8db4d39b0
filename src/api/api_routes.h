// The route table of the running agent, in the order of registration.
#pragma once

#include "api/access_guards.h"
#include "api/control_endpoints.h"
#include "api/router.h"

namespace brimol {

class Agent;

// Every route with its guard and handler. The handlers hold `agent` and
// `actions` by reference: both must outlive the table.
Router apiRoutes(Agent& agent, const ControlActions& actions, ApiPorts ports);

}  // namespace brimol
