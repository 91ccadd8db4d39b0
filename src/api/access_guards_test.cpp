#include "api/access_guards.h"

#include <gtest/gtest.h>

#include "agent/config.h"

namespace brimol {
namespace {

constexpr char kToken[] = "0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr char kPhone[] = "192.168.77.50";
constexpr ApiPorts kPorts{7621};

HttpRequest request(std::string method, std::string path, std::string peer) {
  HttpRequest r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.peerAddress = std::move(peer);
  return r;
}

// "" when admitted, else the refusal's status and body, and the challenge
// it carries (WWW-Authenticate), if any.
std::string verdict(const Guard& guard, const HttpRequest& r) {
  const auto refusal = guard(r);
  if (!refusal) return "";
  std::string text = std::to_string(refusal->status) + " " + refusal->body;
  for (const auto& [name, value] : refusal->headers) {
    if (name == "WWW-Authenticate") text += " | " + name + ": " + value;
  }
  return text;
}

TEST(BearerTest, TakesOnlyTheExactScheme) {
  struct Case {
    const char* header;
    const char* token;
  };
  const Case cases[] = {
      {"Bearer abc", "abc"}, {"Bearer  abc", " abc"}, {"Bearer abc ", "abc "}, {"bearer abc", ""}, {"BEARER abc", ""},
      {"Bearer", ""},        {"Bearer ", ""},         {"Basic abc", ""},       {"", ""},
  };
  for (const Case& c : cases) {
    HttpRequest r;
    r.authorization = c.header;
    EXPECT_EQ(bearer(r), c.token) << c.header;
  }
}

TEST(QueryValueTest, FirstValueDecoded) {
  struct Case {
    const char* query;
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {"t=abc", "t", "abc"},
      {"bytes=5&t=abc&t=def", "t", "abc"},
      {"t", "t", ""},
      {"x=1", "t", ""},
      {"t=a%20b+c", "t", "a b c"},
      {"%74=abc", "t", "abc"},
      {"t=%zz&t=ok", "t", "ok"},
      {"t=%4", "t", ""},
      {"tt=1&t=2", "t", "2"},
      {"", "t", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(queryValue(c.query, c.name), c.value) << c.query;
}

TEST(CookieValueTest, FindsTheNamedCookie) {
  struct Case {
    const char* header;
    const char* value;
  };
  const Case cases[] = {
      {"__Host-brimol=abc", "abc"},
      {"theme=dark; __Host-brimol=abc", "abc"},
      {"theme=dark;__Host-brimol=abc;x=1", "abc"},
      {"__Host-brimol=\"abc\"", "abc"},
      {"__Host-brimol=abc; __Host-brimol=def", "abc"},
      {"__host-brimol=abc", ""},
      {"x__Host-brimol=abc", ""},
      {"__Host-brimolx=abc", ""},
      {"__Host-brimol", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    HttpRequest r;
    r.cookie = c.header;
    EXPECT_EQ(cookieValue(r, kSessionCookie), c.value) << c.header;
  }
}

TEST(CredentialTest, BearerTokenBeforeCookie) {
  HttpRequest r;
  r.cookie = "__Host-brimol=fromcookie";
  EXPECT_EQ(credential(r).token, "fromcookie");
  EXPECT_TRUE(credential(r).fromCookie);
  r.authorization = "Bearer frombearer";
  EXPECT_EQ(credential(r).token, "frombearer");
  EXPECT_FALSE(credential(r).fromCookie);
  EXPECT_EQ(credential(HttpRequest{}).token, "");
  EXPECT_FALSE(credential(HttpRequest{}).fromCookie);
}

TEST(FromOwnOriginTest, TheAddressTheBrowserOpened) {
  struct Case {
    const char* host;
    const char* origin;
    bool own;
  };
  const Case cases[] = {
      {"192.168.77.10:7621", "https://192.168.77.10:7621", true},
      {"NAS.local:7621", "https://nas.local:7621", true},
      {"[fe80::1]:7621", "https://[fe80::1]:7621", true},
      {"192.168.77.10:7621", "http://192.168.77.10:7621", false},
      {"192.168.77.10:7621", "https://192.168.77.11:7621", false},
      {"192.168.77.10:7621", "https://192.168.77.10", false},
      {"192.168.77.10:7621", "", false},
      {"", "https://", false},
      {"", "https://localhost:7621", true},
  };
  for (const Case& c : cases) {
    HttpRequest r = request("POST", "/api/scan", kPhone);
    r.host = c.host;
    r.origin = c.origin;
    EXPECT_EQ(fromOwnOrigin(r, kPorts), c.own) << c.host << " " << c.origin;
  }
}

TEST(LanHostOnlyTest, NamesOnlyTheLocalNetworkResolves) {
  const Guard guard = lanHostOnly(7621);
  struct Case {
    const char* host;
    bool admitted;
  };
  const Case cases[] = {
      {"192.168.77.10:7621", true},
      {"192.168.77.10", true},
      {"[fe80::1]:7621", true},
      {"[::1]:7621", true},
      {"localhost:7621", true},
      {"nas:7621", true},
      {"NAS.LOCAL:7621", true},
      {"nas.local.:7621", true},
      {"den-pc.lan:7621", true},
      {"box.home.arpa:7621", true},
      {"box.internal:7621", true},
      {"box.localdomain:7621", true},
      {"", true},
      {"evil.example:7621", false},
      {"evil.example", false},
      {"local:7621", true},
      {"evil.local.example:7621", false},
      {"192.168.77.10:7622", false},
      {"192.168.77.10:76210", false},
      {"[fe80::1:7621", false},
      {"[nonsense]:7621", false},
      {"1.2.3:7621", false},
      {"nas local:7621", false},
      {".local:7621", false},
  };
  for (const Case& c : cases) {
    HttpRequest r = request("GET", "/api/hello", kPhone);
    r.host = c.host;
    EXPECT_EQ(verdict(guard, r), c.admitted ? "" : "403 forbidden\n") << c.host;
  }
}

TEST(CrossSiteTest, OnlyForeignOriginsOnStateChangingRequests) {
  struct Case {
    const char* method;
    const char* origin;
    bool crossSite;
  };
  const Case cases[] = {
      {"POST", "", false},
      {"POST", "http://localhost:7622", false},
      {"POST", "http://127.0.0.1:7622", false},
      {"POST", "http://[::1]:7622", false},
      {"POST", "https://localhost:7621", false},
      {"POST", "https://127.0.0.1:7621", false},
      {"POST", "https://[::1]:7621", false},
      {"POST", "http://localhost:7621", true},
      {"POST", "https://localhost:7622", true},
      {"POST", "http://localhost", true},
      {"POST", "https://evil.example", true},
      {"POST", "null", true},
      {"PUT", "https://evil.example", true},
      {"GET", "https://evil.example", false},
      {"HEAD", "https://evil.example", false},
  };
  for (const Case& c : cases) {
    HttpRequest r = request(c.method, "/api/rules", "127.0.0.1");
    r.origin = c.origin;
    EXPECT_EQ(crossSite(r, kPorts), c.crossSite) << c.method << " " << c.origin;
  }
}

TEST(AuthGuardTest, LoopbackOrToken) {
  Config cfg;
  ASSERT_TRUE(cfg.addPairing({hashToken(kToken), "phone", {}}));
  const Guard auth = authGuard(cfg, kPorts);
  const std::string good = std::string("Bearer ") + kToken;
  struct Case {
    const char* what;
    const char* method;
    const char* path;
    std::string peer;
    std::string authorization;
    std::string query;
    std::string origin;
    const char* verdict;
  };
  const Case cases[] = {
      {"loopback without token", "GET", "/api/status", "127.0.0.1", "", "", "", ""},
      {"IPv6 loopback", "GET", "/api/status", "::1", "", "", "", ""},
      {"IPv4-mapped loopback", "GET", "/api/status", "::ffff:127.0.0.1", "", "", "", ""},
      {"phone without token", "GET", "/api/status", kPhone, "", "", "", "401 not paired\n | WWW-Authenticate: Bearer"},
      {"phone with token", "GET", "/api/status", kPhone, good, "", "", ""},
      {"phone, scheme in lower case", "GET", "/api/status", kPhone, std::string("bearer ") + kToken, "", "",
       "401 not paired\n | WWW-Authenticate: Bearer"},
      {"phone, wrong token", "GET", "/api/status", kPhone, "Bearer nope", "", "",
       "401 not paired\n | WWW-Authenticate: Bearer"},
      {"phone, empty token", "GET", "/api/status", kPhone, "Bearer ", "", "",
       "401 not paired\n | WWW-Authenticate: Bearer"},
      {"query token on /speed/", "GET", "/speed/__down", kPhone, "", std::string("bytes=5&t=") + kToken, "", ""},
      {"query token on upload", "POST", "/speed/__up", kPhone, "", std::string("t=") + kToken, "", ""},
      {"query token elsewhere", "GET", "/api/status", kPhone, "", std::string("t=") + kToken, "",
       "401 not paired\n | WWW-Authenticate: Bearer"},
      {"wrong query token", "GET", "/speed/__down", kPhone, "", "t=nope", "",
       "401 not paired\n | WWW-Authenticate: Bearer"},
      {"cross-site POST from this computer", "POST", "/api/rules", "127.0.0.1", "", "", "https://evil.example",
       "403 forbidden\n"},
      {"dashboard's own POST", "POST", "/api/rules", "127.0.0.1", "", "", "http://localhost:7622", ""},
      {"cross-site POST with a token", "POST", "/api/rules", "127.0.0.1", good, "", "https://evil.example", ""},
      {"phone POST with an Origin", "POST", "/api/rules", kPhone, good, "", "https://evil.example", ""},
  };
  for (const Case& c : cases) {
    HttpRequest r = request(c.method, c.path, c.peer);
    r.authorization = c.authorization;
    r.query = c.query;
    r.origin = c.origin;
    EXPECT_EQ(verdict(auth, r), c.verdict) << c.what;
  }
}

TEST(AuthGuardTest, NoPairedPhoneAdmitsNoToken) {
  Config cfg;  // Paired absent
  const Guard auth = authGuard(cfg, kPorts);
  HttpRequest r = request("GET", "/api/status", kPhone);
  r.authorization = "Bearer ";
  EXPECT_EQ(verdict(auth, r), "401 not paired\n | WWW-Authenticate: Bearer");
  r.authorization = std::string("Bearer ") + hashToken("");
  EXPECT_EQ(verdict(auth, r), "401 not paired\n | WWW-Authenticate: Bearer");
}

TEST(LoopbackPeerGuardTest, RefusesOtherPeersAndOtherSites) {
  const Guard local = loopbackPeerGuard(kPorts);
  EXPECT_EQ(verdict(local, request("GET", "/local/pair", "127.0.0.1")), "");
  EXPECT_EQ(verdict(local, request("GET", "/local/pair", "::ffff:127.0.0.2")), "");
  EXPECT_EQ(verdict(local, request("GET", "/local/pair", kPhone)), "403 forbidden\n");
  EXPECT_EQ(verdict(local, request("GET", "/local/pair", "not an address")), "403 forbidden\n");
  HttpRequest post = request("POST", "/local/name", "127.0.0.1");
  post.origin = "https://evil.example";
  EXPECT_EQ(verdict(local, post), "403 forbidden\n");
  post.origin = "http://127.0.0.1:7622";
  EXPECT_EQ(verdict(local, post), "");
}

TEST(LocalHostOnlyTest, HostHeaderAndPeer) {
  const Guard guard = localHostOnly(7622);
  struct Case {
    const char* host;
    const char* peer;
    bool admitted;
  };
  const Case cases[] = {
      {"localhost:7622", "127.0.0.1", true},
      {"127.0.0.1:7622", "127.0.0.1", true},
      {"[::1]:7622", "127.0.0.1", true},
      {"LOCALHOST:7622", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.1", false},
      {"localhost", "127.0.0.1", false},
      {"evil.example:7622", "127.0.0.1", false},
      {"localhost:7621", "127.0.0.1", false},
      {"", "127.0.0.1", false},
      {"localhost:7622", kPhone, false},
      {" localhost:7622", "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    HttpRequest r = request("GET", "/api/hello", c.peer);
    r.host = c.host;
    EXPECT_EQ(verdict(guard, r), c.admitted ? "" : "403 forbidden\n") << c.host << " from " << c.peer;
  }
}

}  // namespace
}  // namespace brimol
