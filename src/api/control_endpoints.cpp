#include "api/control_endpoints.h"

#include <fmt/core.h>

#include "agent/agent.h"
#include "api/json_body.h"
#include "common/host_address.h"
#include "common/json_writer.h"

namespace brimol {

namespace {

constexpr int kMaxPort = 65535;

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

void handleSpeedRun(const ControlActions& actions, const HttpRequest&, Reply reply) {
  actions.requestSpeedTest([reply = std::move(reply)](const Result<SpeedResult>& result) {
    if (!result) return reply(errorReply(502, result.error().message()));
    JsonWriter out;
    encodeJson(out, *result);
    reply(jsonReply(std::move(out)));
  });
}

HttpReply handleWatch(Agent& agent, const HttpRequest& request) {
  auto body = decodeJsonBody<WatchBody>(request.body);
  if (!body) return errorReply(400, body.error().message());
  for (const WatchHost& host : body->hosts) {
    if (!isHostAddress(host.ip)) {
      return errorReply(400, fmt::format("ip {} is not an IP address or host name", quoted(host.ip)));
    }
    // 0 is a host watched without a port, as the file stores it.
    if (host.port < 0 || host.port > kMaxPort) {
      return errorReply(400, fmt::format("port {} of {} is not 1 to {}", host.port, quoted(host.ip), kMaxPort));
    }
  }
  // Nothing is kept unless it is saved: the phone must not believe in a
  // watched camera that the next start would not know.
  const Result<size_t> watching = agent.config().mergeWatch(body->hosts);
  if (!watching) {
    return errorReply(watching.error().code() == ErrorCode::badInput ? 400 : 500, watching.error().message());
  }
  agent.checkRequests().request();
  JsonWriter out;
  out.beginObject();
  out.key("ok"), out.boolean(true);
  out.key("watching"), out.integer(static_cast<int64_t>(*watching));
  out.endObject();
  return jsonReply(std::move(out));
}

HttpReply handleRules(Agent& agent, const HttpRequest& request) {
  auto rules = decodeJsonBody<Rules>(request.body);
  if (!rules) return errorReply(400, rules.error().message());
  if (Status saved = agent.config().setRules(std::move(*rules)); !saved)
    return errorReply(500, saved.error().message());
  return okReply();
}

HttpReply handleScan(Agent& agent, const HttpRequest&) {
  agent.scanRequests().request();
  return okReply();
}

}  // namespace brimol
