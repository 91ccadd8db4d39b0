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

Router apiRoutes(Agent& agent, const ControlActions& actions, ApiPorts ports) {
  const Guard auth = authGuard(agent.cfg, ports);
  Router routes;
  routes.add({"GET", "/api/hello", {}, [&agent](const HttpRequest& r) { return handleHello(agent, r); }});
  routes.add({"POST", "/api/speed/run", auth,
              [&agent, &actions](const HttpRequest& r) { return handleSpeedRun(agent, actions, r); },
              BodyUse::keep, true});
  routes.add({"POST", "/api/watch", auth,
              [&agent, &actions](const HttpRequest& r) { return handleWatch(agent, actions, r); }, BodyUse::keep,
              true});
  routes.add({"POST", "/api/rules", auth, [&agent](const HttpRequest& r) { return handleRules(agent, r); },
              BodyUse::keep, true});
  routes.add({"POST", "/api/scan", auth, [&agent](const HttpRequest& r) { return handleScan(agent, r); }});
  routes.add({"GET", "/speed/__down", auth, handleSpeedDown});
  routes.add({"POST", "/speed/__up", auth, handleSpeedUp, BodyUse::discard});
  routes.add({"GET", "/",
              loopbackPeerGuard(ports, fmt::format("Open the dashboard on the agent computer itself: http://localhost:{}",
                                                   ports.dashboard())),
              dashboardPage});
  return routes;
}

}  // namespace brimol
