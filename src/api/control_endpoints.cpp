#include "api/control_endpoints.h"

#include <fmt/core.h>

#include "agent/agent.h"
#include "api/json_body.h"
#include "common/host_address.h"
#include "common/json_writer.h"

namespace brimol {

namespace {

struct WatchBody {
  std::vector<WatchHost> hosts;
};

void decodeFields(JsonFields& in, WatchBody& body) { in.read("hosts", body.hosts); }

// A text for an error message: quoted, control characters escaped.
std::string quoted(const std::string& text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

}  // namespace

HttpReply handleSpeedRun(Agent& agent, const ControlActions& actions, const HttpRequest&) {
  Result<SpeedResult> result = actions.runSpeedTest();
  if (!result) return errorReply(502, result.error().message());
  agent.st.addSpeedResult(*result);
  JsonWriter out;
  encodeJson(out, *result);
  return jsonReply(std::move(out));
}

HttpReply handleWatch(Agent& agent, const ControlActions& actions, const HttpRequest& request) {
  auto body = decodeJsonBody<WatchBody>(request.body);
  if (!body) return errorReply(400, body.error().message());
  for (const WatchHost& host : body->hosts) {
    if (!isHostAddress(host.IP)) {
      return errorReply(400, fmt::format("ip {} is not an IP address or host name", quoted(host.IP)));
    }
  }
  // A failed save leaves the change in memory; the next save writes it.
  const size_t watching = agent.cfg.mergeWatch(body->hosts).first;
  actions.startWatchedCheck();
  JsonWriter out;
  out.beginObject();
  out.key("ok"), out.boolean(true);
  out.key("watching"), out.integer(static_cast<int64_t>(watching));
  out.endObject();
  return jsonReply(std::move(out));
}

HttpReply handleRules(Agent& agent, const HttpRequest& request) {
  auto rules = decodeJsonBody<Rules>(request.body);
  if (!rules) return errorReply(400, rules.error().message());
  (void)agent.cfg.setRules(std::move(*rules));  // a failed save keeps the change in memory
  return okReply();
}

HttpReply handleScan(Agent& agent, const HttpRequest&) {
  agent.scanNow.request();
  return okReply();
}

}  // namespace brimol
