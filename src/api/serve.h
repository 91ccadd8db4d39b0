// The agent's API server: the HTTPS listener for the phone on every local
// address and the plain dashboard listener on 127.0.0.1, one port above.
#pragma once

#include <stop_token>

#include "api/api_routes.h"
#include "common/result.h"
#include "platform/clock.h"

namespace brimol {

class Agent;

// Loads (or on the first start makes) the certificate, publishes its
// fingerprint in `agent`, starts the dashboard listener (when its port is
// taken it logs "dashboard: <error> (use https://localhost:<port>)" and the
// API serves alone), logs "listening on https://0.0.0.0:<port> (fingerprint
// <security code>…), dashboard http://localhost:<port + 1>" and serves the
// API until `stop`, then returns nothing. Returns at once with the error when
// the certificate can't be loaded (nothing listens or is logged) or the API
// port can't be bound.
Status serve(Agent& agent, const ApiServices& services, std::stop_token stop);

}  // namespace brimol
