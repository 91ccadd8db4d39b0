#include "notify/http_client.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <fstream>

#include "notify/testdata/test_peers.h"
#include "testing/temp_dir.h"

namespace brimol {
namespace {

using nlohmann::json;
using test::Peers;

TEST(HttpClientTest, PostsTheBodyWithItsContentTypeAndAnyStatusCountsAsAnswered) {
  Peers peers(json{{"http", json::array({{{"name", "ok"}, {"status", 200}},
                                         {{"name", "broken"}, {"status", 500}},
                                         {{"name", "missing"}, {"status", 404}}})}});
  ASSERT_TRUE(peers.started());
  const HttpClient http;
  for (const std::string name : {"ok", "broken", "missing"}) {
    const std::string url = fmt::format("http://127.0.0.1:{}/in/{}?a=1", peers.port(name), name);
    const Status sent = http.post(url, "application/json", R"({"k":"v"})");
    EXPECT_TRUE(sent.ok()) << name << ": " << sent.error().message();
    const auto request = peers.next();
    ASSERT_TRUE(request.has_value()) << name;
    EXPECT_EQ((*request)["server"], name);
    EXPECT_EQ((*request)["method"], "POST");
    EXPECT_EQ((*request)["path"], "/in/" + name + "?a=1");
    EXPECT_EQ((*request)["headers"]["content-type"], "application/json");
    EXPECT_EQ((*request)["body"], R"({"k":"v"})");
  }
}

// Large enough that libcurl would otherwise ask for "100 Continue" first,
// which this server never sends.
TEST(HttpClientTest, LargeBodyGoesAtOnce) {
  Peers peers(json{{"http", json::array({{{"name", "hook"}}})}});
  ASSERT_TRUE(peers.started());
  const std::string body(2 * 1024 * 1024, 'x');
  ASSERT_TRUE(HttpClient().post(fmt::format("http://127.0.0.1:{}/", peers.port("hook")), "text/plain", body).ok());
  const auto request = peers.next();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ((*request)["headers"].count("expect"), 0u);
  EXPECT_EQ((*request)["bodyLength"], body.size());
}

TEST(HttpClientTest, NoAnswerIsAFailure) {
  test::ClosedPort closed;
  ASSERT_NE(closed.port(), 0);
  const Status sent = HttpClient().post(fmt::format("http://127.0.0.1:{}/", closed.port()), "text/plain", "x");
  ASSERT_FALSE(sent.ok());
  EXPECT_FALSE(sent.error().message().empty());
}

// A peer that accepts the connection and never answers is cut off at the
// client's limit.
TEST(HttpClientTest, SilentPeerEndsAtTheTimeLimit) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 4), 0);  // the kernel completes the handshake; nobody reads
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length), 0);
  const Status sent = HttpClient(std::chrono::milliseconds(300))
                          .post(fmt::format("http://127.0.0.1:{}/", ntohs(a.sin_port)), "text/plain", "x");
  close(fd);
  ASSERT_FALSE(sent.ok());
  EXPECT_NE(sent.error().message().find("timed out"), std::string::npos) << sent.error().message();
}

// libcurl speaks many protocols; these addresses must not reach any of them.
TEST(HttpClientTest, OnlyHttpAndHttps) {
  TempDir dir;
  const std::string existing = dir.path() + "/existing";
  std::ofstream(existing) << "secret";
  for (const std::string& url :
       {"file://" + existing, "file://" + dir.path() + "/new", std::string("gopher://127.0.0.1:1/"),
        std::string("dict://127.0.0.1:1/"), std::string("ftp://127.0.0.1:1/"), std::string("smtp://127.0.0.1:1/"),
        std::string("ldap://127.0.0.1:1/")}) {
    const Status sent = HttpClient().post(url, "text/plain", "x");
    ASSERT_FALSE(sent.ok()) << url;
    EXPECT_NE(sent.error().message().find("not supported"), std::string::npos) << url << ": " << sent.error().message();
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/new"));
}

}  // namespace
}  // namespace brimol
