#include "api/api_routes.h"

#include <set>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/agent.h"
#include "testing/fake_interfaces.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"

namespace brimol {
namespace {

constexpr ApiPorts kApiPorts{7621};
constexpr char kLanPeer[] = "192.168.1.50";  // a peer on the LAN, never this computer

// The agent's whole route table, each route asked through the router as the
// server asks it, before any body is read.
class ApiRoutesTest : public ::testing::Test {
 protected:
  HttpRequest request(const std::string& method, const std::string& path, const std::string& peer,
                      const std::string& token = "") const {
    HttpRequest r;
    r.method = method;
    r.path = path;
    r.peerAddress = peer;
    r.host = "192.168.1.20:7621";
    if (!token.empty()) r.authorization = "Bearer " + token;
    return r;
  }

  // A signed-in browser's request: the token in its session cookie, and the
  // Origin its page sends ("" for none).
  HttpRequest fromBrowser(const std::string& method, const std::string& path, const std::string& token,
                          const std::string& origin) const {
    HttpRequest r = request(method, path, kLanPeer);
    r.cookie = "theme=dark; __Host-brimol=" + token;
    r.origin = origin;
    return r;
  }

  // "" when the router admits the request, else the refusal's status and body.
  std::string verdict(const HttpRequest& r) const {
    const Admission admission = routes_.admit(r);
    if (admission.route) return "";
    return std::to_string(admission.refusal.status) + " " + admission.refusal.body;
  }

  // A phone paired through the table's own pairing route; its token.
  std::string pairPhone() {
    HttpRequest r = request("POST", "/api/pair", kLanPeer);
    r.body = R"({"code":")" + pairing_.newPairCode() + R"(","device":"Phone"})";
    const Admission admission = routes_.admit(r);
    if (!admission.route) return "";
    const HttpReply reply = admission.route->handler(r);
    if (reply.status != 200) return "";
    return nlohmann::json::parse(reply.body).value("token", "");
  }

  TempDir dir_;
  ManualClock clock_{*Instant::parse("2026-12-16T10:00:00Z")};
  std::unique_ptr<Config> config_ = loadConfig(dir_.path(), "den-pc").value();
  std::unique_ptr<State> state_ = loadState(dir_.path(), clock_);
  Agent agent_{*config_, *state_, dir_.path(), clock_.now()};
  FakeInterfaces interfaces_{std::vector<NetInterface>{}};
  PairingState pairing_;
  ApiServices services_{clock_, interfaces_, pairing_, {}};
  Router routes_ = apiRoutes(agent_, services_, kApiPorts);
};

// Every route the agent has, with what its guard answers a LAN peer. A route
// added to apiRoutes needs a row here: the last check fails without one.
TEST_F(ApiRoutesTest, EveryRouteIsGuardedForALanPeer) {
  const std::string notPaired = "401 not paired\n";
  const std::string forbidden = "403 forbidden\n";
  struct Row {
    const char* method;
    const char* path;
    std::string withoutToken;  // "" when admitted
    std::string withToken;
  };
  const Row rows[] = {
      {"GET", "/api/hello", "", ""},
      {"POST", "/api/pair", "", ""},
      {"GET", "/api/status", notPaired, ""},
      {"GET", "/api/devices", notPaired, ""},
      {"GET", "/api/events", notPaired, ""},
      {"GET", "/api/latency", notPaired, ""},
      {"GET", "/api/speed", notPaired, ""},
      {"POST", "/api/speed/run", notPaired, ""},
      {"GET", "/api/uptime", notPaired, ""},
      {"POST", "/api/watch", notPaired, ""},
      {"POST", "/api/rules", notPaired, ""},
      {"GET", "/api/outbox", notPaired, ""},
      {"GET", "/api/lldp", notPaired, ""},
      {"POST", "/api/scan", notPaired, ""},
      {"POST", "/api/unpair", notPaired, ""},
      {"POST", "/api/unpair/client", notPaired, ""},
      {"GET", "/api/pairing", notPaired, ""},
      {"POST", "/api/name", notPaired, ""},
      {"POST", "/signout", notPaired, ""},
      {"GET", "/speed/__down", notPaired, ""},
      {"POST", "/speed/__up", notPaired, ""},
      // Open to all: the dashboard, or the sign-in page and its form.
      {"GET", "/", "", ""},
      {"POST", "/signin", "", ""},
      {"GET", "/manifest.webmanifest", "", ""},
      {"GET", "/icon.png", "", ""},
      // For this computer only: a token from the LAN does not open them.
      {"GET", "/local/pair", forbidden, forbidden},
      {"POST", "/local/name", forbidden, forbidden},
      {"POST", "/local/test-alert", forbidden, forbidden},
  };
  const std::string token = pairPhone();
  ASSERT_FALSE(token.empty());
  std::string wrongToken = token;
  wrongToken[0] = wrongToken[0] == '0' ? '1' : '0';

  std::set<std::pair<std::string, std::string>> listed;
  for (const Row& row : rows) {
    const std::string route = std::string(row.method) + " " + row.path;
    listed.emplace(row.method, row.path);
    EXPECT_EQ(verdict(request(row.method, row.path, kLanPeer)), row.withoutToken) << route << " without a token";
    EXPECT_EQ(verdict(request(row.method, row.path, kLanPeer, token)), row.withToken) << route << " with a token";
    EXPECT_EQ(verdict(request(row.method, row.path, kLanPeer, wrongToken)), row.withoutToken)
        << route << " with a token one digit off";
    // This computer needs no token for any of them.
    EXPECT_EQ(verdict(request(row.method, row.path, "127.0.0.1")), "") << route << " from loopback";

    // The cookie opens what the token opens, but a change made on its
    // strength must come from a page of the agent's own.
    const bool guarded = row.withoutToken == notPaired;
    const std::string ownPage = "https://192.168.1.20:7621";
    const std::string byCookie = guarded && std::string(row.method) == "POST" ? forbidden : row.withToken;
    EXPECT_EQ(verdict(fromBrowser(row.method, row.path, token, "")), byCookie) << route << " with the cookie";
    EXPECT_EQ(verdict(fromBrowser(row.method, row.path, token, "https://evil.example")), byCookie)
        << route << " with the cookie from another site";
    EXPECT_EQ(verdict(fromBrowser(row.method, row.path, token, ownPage)), row.withToken)
        << route << " with the cookie from the agent's page";
    EXPECT_EQ(verdict(fromBrowser(row.method, row.path, wrongToken, ownPage)), row.withoutToken)
        << route << " with a cookie one digit off";
  }

  std::set<std::pair<std::string, std::string>> known;
  for (const Route& route : routes_.routes()) known.emplace(route.method, route.path);
  EXPECT_EQ(known, listed) << "every route of apiRoutes needs its row in this table, and only those";
}

}  // namespace
}  // namespace brimol
