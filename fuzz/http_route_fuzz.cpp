// libFuzzer target over the way a request travels through the API server,
// short of the sockets: raw bytes read by Boost.Beast's request parser the
// way the server's sessions read them (the header first, then the body), the
// header turned into the HttpRequest the routes see, admitted by the route
// table and handled with the body. Each input goes three ways, each to a
// fresh FuzzAgent: from a LAN peer and from this computer to the API
// listener, and from this computer to the dashboard listener behind its Host
// guard. A body text "PAIRCODE" stands for the agent's current pairing code,
// so that pairing can succeed.
//
// Nothing may crash or leak, and three things must hold of every reply: its
// status is one the server can send, no header carries a line break (the
// reply could be split), and a LAN peer without the phone's token gets a
// success only from the two open routes and pairs no phone elsewhere.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>

#include "api/access_guards.h"
#include "common/http_status.h"
#include "http/http_session.h"
#include "fuzz_agent.h"

namespace {

namespace http = boost::beast::http;
using brimol::FuzzAgent;
using brimol::HttpReply;
using brimol::HttpRequest;

void require(bool holds) {
  if (!holds) std::abort();
}

bool hasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

void requireSendable(const HttpReply& reply) {
  require(reply.status >= 100 && reply.status <= 599 && !brimol::reasonPhrase(reply.status).empty());
  require(!hasLineBreak(reply.contentType));
  for (const auto& [name, value] : reply.headers) require(!hasLineBreak(name) && !hasLineBreak(value));
}

// Feeds `bytes` to `parser` until it stops (it has what it wanted, or
// needs more): the header alone unless the parser is eager.
void put(http::request_parser<http::string_body>& parser, std::string_view& bytes, boost::beast::error_code& ec) {
  while (!bytes.empty() && !ec) {
    const size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    bytes.remove_prefix(used);
    if (ec == http::error::need_more) ec = {};
    if (used == 0 || (parser.is_header_done() && !parser.eager()) || parser.is_done()) break;
  }
}

// The reply to `raw` from `peer` through `site`, as the session builds it;
// none when the session would send nothing (a header that never ends, a
// body cut short). `request` is what the routes saw of it.
std::optional<HttpReply> serve(FuzzAgent& world, const brimol::Site& site, const std::string& peer,
                               std::string_view raw, HttpRequest& request) {
  http::request_parser<http::string_body> parser;
  parser.header_limit(brimol::kMaxHeaderBytes);
  parser.body_limit(boost::none);
  boost::beast::error_code ec;
  put(parser, raw, ec);
  if (ec == http::error::header_limit) return brimol::errorReply(431, "Request Header Fields Too Large");
  if (ec) return brimol::errorReply(400, "Bad Request");
  if (!parser.is_header_done()) return std::nullopt;

  const auto& header = parser.get();
  request.method = std::string(header.method_string());
  const std::string_view target = header.target();
  const size_t question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
  request.host = std::string(header[http::field::host]);
  request.authorization = std::string(header[http::field::authorization]);
  request.origin = std::string(header[http::field::origin]);
  request.peerAddress = peer;

  brimol::Admission admission = site.admit(request);
  if (!admission.route) return std::move(admission.refusal);

  parser.eager(true);
  put(parser, raw, ec);
  if (ec) return brimol::errorReply(400, "Bad Request");
  if (!parser.is_done()) return std::nullopt;
  if (admission.route->body == brimol::BodyUse::keep) {
    request.body = parser.get().body();
    if (request.body.size() > brimol::kMaxKeptBody) return brimol::errorReply(413, "request body too large");
    if (request.body == "PAIRCODE")
      request.body = R"({"code":")" + world.pairing().currentCode() + R"(","device":"Fuzz"})";
  }
  const brimol::Route& route = *admission.route;
  if (!route.later) return route.handler(request);
  // A route that answers later (the speed test): the fuzz agent's answers
  // at once.
  std::optional<HttpReply> later;
  route.later(request, [&later](HttpReply reply) { later = std::move(reply); });
  return later;
}

bool carriesPhoneToken(const HttpRequest& request) {
  return brimol::bearer(request) == FuzzAgent::kPhoneToken ||
         brimol::queryValue(request.query, "t") == FuzzAgent::kPhoneToken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  {
    FuzzAgent world;
    const brimol::Site api{world.routes(), {}};
    HttpRequest request;
    const std::optional<HttpReply> reply = serve(world, api, "192.168.1.20", raw, request);
    if (reply) {
      requireSendable(*reply);
      if (!carriesPhoneToken(request)) {
        const bool success = reply->status >= 200 && reply->status < 300;
        const bool openRoute = request.path == "/api/hello" || request.path == "/api/pair";
        require(!success || openRoute);
        require(world.config().pairedCount() == 1 || openRoute);
      }
    }
  }
  {
    FuzzAgent world;
    const brimol::Site api{world.routes(), {}};
    HttpRequest request;
    if (auto reply = serve(world, api, "::1", raw, request)) requireSendable(*reply);
  }
  {
    FuzzAgent world;
    const brimol::Site dashboard{world.routes(), brimol::localHostOnly(world.ports().dashboard())};
    HttpRequest request;
    if (auto reply = serve(world, dashboard, "127.0.0.1", raw, request)) requireSendable(*reply);
  }
  return 0;
}
