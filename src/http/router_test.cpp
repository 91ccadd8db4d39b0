/*
 * Tests the router on a small table. It covers exact, case-sensitive matching of method and path,
 * HEAD served by GET routes, and 405 replies whose Allow header lists the path's methods. It also
 * covers a site guard that refuses before any route is consulted. Each check admits a bare
 * request, runs the handler or takes the refusal, and compares "status body".
 */
#include "http/router.h"

#include <gtest/gtest.h>

namespace brimol {
namespace {

HttpReply answer(std::string text) {
  HttpReply reply;
  reply.body = std::move(text);
  return reply;
}

std::string header(const HttpReply& reply, const std::string& name) {
  for (const auto& [n, v] : reply.headers) {
    if (n == name) return v;
  }
  return "<none>";
}

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    routes_.add({"GET", "/api/hello", {}, [](const HttpRequest&) { return answer("hello"); }});
    routes_.add({"POST", "/api/pair", {}, [](const HttpRequest&) { return answer("pair"); }});
    routes_.add({"POST", "/both", {}, [](const HttpRequest&) { return answer("post"); }});
    routes_.add({"GET", "/both", {}, [](const HttpRequest&) { return answer("get"); }});
    // This guard always refuses with a default reply, so /guarded shows "refused", never the
    // handler's body.
    routes_.add({"GET", "/guarded", [](const HttpRequest&) { return std::optional(answer("refused")); },
                 [](const HttpRequest&) { return answer("reached"); }});
  }

  // The body of the route's reply, or of the router's.
  std::string outcome(const Site& site, const char* method, const char* path) {
    HttpRequest r;
    r.method = method;
    r.path = path;
    Admission a = site.admit(r);
    // The reply is kept in last_ so a test can check headers of the reply it just compared.
    last_ = a.route ? a.route->handler(r) : a.refusal;
    return std::to_string(last_.status) + " " + last_.body;
  }
  // A site with no front guard leaves the decision to the router alone.
  std::string outcome(const char* method, const char* path) { return outcome(Site{routes_, {}}, method, path); }

  Router routes_;
  HttpReply last_;
};

TEST_F(RouterTest, MatchesMethodAndPathExactly) {
  struct Case {
    const char* method;
    const char* path;
    const char* outcome;
  };
  // A trailing slash, other letter case and an empty path all give 404. Lower-case "get" matches
  // no method on an existing path, so it gives 405.
  const Case cases[] = {
      {"GET", "/api/hello", "200 hello"},
      {"HEAD", "/api/hello", "200 hello"},
      {"POST", "/api/pair", "200 pair"},
      {"GET", "/both", "200 get"},
      {"POST", "/both", "200 post"},
      {"GET", "/api/hello/", "404 404 page not found\n"},
      {"GET", "/API/hello", "404 404 page not found\n"},
      {"GET", "/index.html", "404 404 page not found\n"},
      {"GET", "", "404 404 page not found\n"},
      {"get", "/api/hello", "405 Method Not Allowed\n"},
      {"GET", "/guarded", "200 refused"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.method, c.path), c.outcome) << c.method << " " << c.path;
}

TEST_F(RouterTest, MethodNotAllowedListsThePathsMethods) {
  EXPECT_EQ(outcome("POST", "/api/hello"), "405 Method Not Allowed\n");
  EXPECT_EQ(header(last_, "Allow"), "GET, HEAD");
  EXPECT_EQ(last_.contentType, "text/plain; charset=utf-8");
  EXPECT_EQ(header(last_, "X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(outcome("GET", "/api/pair"), "405 Method Not Allowed\n");
  EXPECT_EQ(header(last_, "Allow"), "POST");
  // A POST-only route refuses HEAD. DELETE on /both lists both routes' methods plus HEAD.
  EXPECT_EQ(outcome("HEAD", "/api/pair"), "405 Method Not Allowed\n");
  EXPECT_EQ(outcome("DELETE", "/both"), "405 Method Not Allowed\n");
  EXPECT_EQ(header(last_, "Allow"), "GET, HEAD, POST");
}

TEST_F(RouterTest, SiteGuardSeesEveryRequestFirst) {
  const Site site{routes_, [](const HttpRequest& r) -> std::optional<HttpReply> {
                    if (r.host == "ok") return std::nullopt;
                    return answer("front");
                  }};
  // The request's host is empty here, so the front guard refuses even a path with no route.
  EXPECT_EQ(outcome(site, "GET", "/api/hello"), "200 front");
  EXPECT_EQ(outcome(site, "GET", "/nowhere"), "200 front");
}

}  // namespace
}  // namespace brimol
