#include "api/api_routes.h"

#include <fmt/core.h>

#include "agent/agent.h"
#include "api/monitoring_endpoints.h"
#include "api/speed_endpoints.h"
#include "web/dashboard.h"

namespace brimol {

namespace {

HttpReply dashboardPage(const HttpRequest&) {
  HttpReply reply;
  reply.contentType = "text/html; charset=utf-8";
  reply.body = std::string(embeddedDashboardPage());
  return reply;
}

}  // namespace

Router apiRoutes(Agent& agent, ApiPorts ports) {
  const Guard auth = authGuard(agent.cfg, ports);
  Router routes;
  routes.add({"GET", "/api/hello", {}, [&agent](const HttpRequest& r) { return handleHello(agent, r); }});
  routes.add({"GET", "/speed/__down", auth, handleSpeedDown});
  routes.add({"POST", "/speed/__up", auth, handleSpeedUp, BodyUse::discard});
  routes.add({"GET", "/",
              loopbackPeerGuard(ports, fmt::format("Open the dashboard on the agent computer itself: http://localhost:{}",
                                                   ports.dashboard())),
              dashboardPage});
  return routes;
}

}  // namespace brimol
