/*
 * Builds the agent's route table, in which each entry joins a method and path to a guard and a
 * handler lambda. The lambdas capture the Agent and ApiServices by reference, so both must outlive
 * the returned Router. Routes use one of three guards: none for the open pages and pairing, auth
 * for the /api and /speed routes, and loopbackPeer for the /local routes.
 */
#include "api/api_routes.h"

#include <memory>

#include "agent/agent.h"
#include "api/alert_endpoints.h"
#include "api/browser_sign_in.h"
#include "api/device_list_reply.h"
#include "api/monitoring_endpoints.h"
#include "api/pairing_endpoints.h"
#include "api/speed_endpoints.h"
#include "web/app_icon.h"

namespace brimol {

namespace {

// A file built into the program, the same for every caller: a browser
// may keep it a day.
Handler builtInFile(std::string_view bytes, std::string contentType) {
  // The bytes are copied once into a shared const string, and every reply then points at that one
  // body instead of copying it per request.
  auto body = std::make_shared<const std::string>(bytes);
  // contentType is moved into the closure, so the returned Handler owns all it uses.
  return [body, contentType = std::move(contentType)](const HttpRequest&) {
    HttpReply reply;
    reply.contentType = contentType;
    reply.headers.emplace_back("Cache-Control", "max-age=86400");
    reply.sharedBody = body;
    return reply;
  };
}

}  // namespace

Router apiRoutes(Agent& agent, const ApiServices& services, ApiPorts ports) {
  // Per the route test, auth lets loopback through without a token and admits a LAN peer with a
  // paired token. It also admits a session cookie, but refuses a cookie POST unless its Origin is
  // the agent's own page.
  const Guard auth = authGuard(agent.config(), ports);
  // Admits only requests from this computer: a LAN peer gets 403 even when it carries a valid
  // token.
  const Guard loopbackPeer = loopbackPeerGuard(ports);
  const ControlActions& actions = services.actions;
  Router routes;
  routes.add({"GET", "/api/hello", {}, [&agent](const HttpRequest& r) { return handleHello(agent, r); }});
  routes.add({"POST",
              "/api/pair",
              {},
              [&agent, &services](const HttpRequest& r) {
                return handlePair(agent.config(), services.pairing, services.clock, r);
              },
              BodyUse::keep,
              true});
  routes.add({"GET", "/api/status", auth,
              [&agent, &services](const HttpRequest& r) { return handleStatus(agent, services.clock, r); }});
  // One DeviceListReply is made per route table and held by the closure, so every /api/devices
  // request reuses that same object.
  routes.add({"GET", "/api/devices", auth, [&agent, list = std::make_shared<DeviceListReply>()](const HttpRequest& r) {
                return handleDevices(agent, *list, r);
              }});
  // The lists that can run to hundreds of KiB are built off the event
  // loops, so that a read of one holds no other connection up.
  routes.add({"GET", "/api/events", auth, [&agent](const HttpRequest& r) { return handleEvents(agent, r); },
              BodyUse::keep, true});
  routes.add({"GET", "/api/latency", auth,
              [&agent, &services](const HttpRequest& r) { return handleLatency(agent, services.clock, r); },
              BodyUse::keep, true});
  routes.add({"GET", "/api/speed", auth, [&agent](const HttpRequest& r) { return handleSpeed(agent, r); }});
  // Built apart because it answers through `later`, which is handed a Reply to send instead of
  // returning an HttpReply; the handler slot stays empty.
  Route speedRun{"POST", "/api/speed/run", auth, {}};
  speedRun.later = [&actions](const HttpRequest& r, Reply reply) { handleSpeedRun(actions, r, std::move(reply)); };
  routes.add(std::move(speedRun));
  routes.add({"GET", "/api/uptime", auth, [&agent](const HttpRequest& r) { return handleUptime(agent, r); },
              BodyUse::keep, true});
  routes.add({"POST", "/api/watch", auth, [&agent](const HttpRequest& r) { return handleWatch(agent, r); },
              BodyUse::keep, true});
  routes.add({"POST", "/api/rules", auth, [&agent](const HttpRequest& r) { return handleRules(agent, r); },
              BodyUse::keep, true});
  routes.add({"GET", "/api/outbox", auth, [&actions](const HttpRequest& r) { return handleOutbox(actions, r); }});
  routes.add({"GET", "/api/lldp", auth, [&agent](const HttpRequest& r) { return handleLldp(agent, r); }});
  routes.add({"POST", "/api/scan", auth, [&agent](const HttpRequest& r) { return handleScan(agent, r); }});
  routes.add({"POST", "/api/unpair", auth, [&agent](const HttpRequest& r) { return handleUnpair(agent.config(), r); },
              BodyUse::keep, true});
  routes.add({"POST", "/api/unpair/client", auth,
              [&agent](const HttpRequest& r) { return handleUnpairClient(agent.config(), r); }, BodyUse::keep, true});
  // The same handler as /local/pair, here behind the paired-client guard.
  routes.add({"GET", "/api/pairing", auth, [&agent, &services](const HttpRequest& r) {
                return handleLocalPair(agent, services.pairing, services.interfaces, r);
              }});
  routes.add({"POST", "/api/name", auth, [&agent](const HttpRequest& r) { return handleLocalName(agent.config(), r); },
              BodyUse::keep, true});
  routes.add({"GET", "/speed/__down", auth, handleSpeedDown});
  // The upload test's body is discarded rather than kept for the handler.
  routes.add({"POST", "/speed/__up", auth, handleSpeedUp, BodyUse::discard});
  routes.add({"GET", "/", {}, [&agent](const HttpRequest& r) { return handleFrontPage(agent, r); }});
  // Open like the front page; ports is captured by value because the parameter ends with this
  // call.
  routes.add({"POST",
              "/signin",
              {},
              [&agent, &services, ports](const HttpRequest& r) {
                return handleSignIn(agent, services.pairing, services.clock, r, ports);
              },
              BodyUse::keep,
              true});
  routes.add({"POST", "/signout", auth, [&agent](const HttpRequest& r) { return handleSignOut(agent.config(), r); },
              BodyUse::keep, true});
  // Browsers fetch the manifest without credentials: these two hold
  // nothing private and are open to all.
  routes.add({"GET", "/manifest.webmanifest", {}, builtInFile(embeddedManifest(), "application/manifest+json")});
  routes.add({"GET", "/icon.png", {}, builtInFile(embeddedIcon(), "image/png")});
  // loopbackPeer instead of auth, so a paired phone's token does not open these /local routes.
  routes.add({"GET", "/local/pair", loopbackPeer, [&agent, &services](const HttpRequest& r) {
                return handleLocalPair(agent, services.pairing, services.interfaces, r);
              }});
  routes.add({"POST", "/local/name", loopbackPeer,
              [&agent](const HttpRequest& r) { return handleLocalName(agent.config(), r); }, BodyUse::keep, true});
  // A test message may wait on a slow mail server for a minute: off the
  // event loops.
  routes.add({"POST", "/local/test-alert", loopbackPeer,
              [&actions](const HttpRequest& r) { return handleTestAlert(actions, r); }, BodyUse::keep, true});
  // A route added above needs its row in EveryRouteIsGuardedForALanPeer, whose last check compares
  // the whole table with its rows.
  return routes;
}

}  // namespace brimol
