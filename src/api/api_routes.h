// The route table of the running agent, in the order of registration.
#pragma once

#include "api/access_guards.h"
#include "api/router.h"

namespace brimol {

class Agent;

// Every route with its guard and handler. The handlers hold `agent` by
// reference: it must outlive the table.
Router apiRoutes(Agent& agent, ApiPorts ports);

}  // namespace brimol
