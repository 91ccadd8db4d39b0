// The handlers through which the phone and the dashboard read what the agent
// knows about itself and its network.
#pragma once

#include "api/http_reply.h"
#include "api/http_request.h"

namespace brimol {

class Agent;

// GET /api/hello: the agent's id, name, platform and version.
HttpReply handleHello(const Agent& agent, const HttpRequest& request);

}  // namespace brimol
