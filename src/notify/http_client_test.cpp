/*
 * Tests HttpClient::post against loopback peers: Peers servers described by JSON, a silent
 * listener, a closed port, and OneAnswerPeer, which writes exact raw bytes. Each test posts, then
 * checks the returned HttpResponse or the error's code and message. Several also read back the
 * request a Peers server recorded with peers.next(), to see what went over the wire. The cases
 * cover status and body pass-through, Retry-After parsing, the kHttpBodyKept cut, header checks,
 * the dropped Expect header, time-outs, partial responses and refused schemes.
 */
#include "notify/http_client.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <thread>

#include "notify/testdata/test_peers.h"
#include "testing/loopback_listener.h"
#include "testing/temp_dir.h"

namespace brimol {
namespace {

using nlohmann::json;
using test::Peers;

// Whatever the status, the request went as given and the answer comes back:
// its status, its body and a Retry-After of seconds.
TEST(HttpClientTest, PostsTheBodyWithItsContentTypeAndReturnsTheAnswer) {
  // One server per case: the case's name is the server's name, its path segment and the key for
  // its port, so each answer and recorded request can be matched to its case.
  struct Case {
    std::string name;
    json answer;  // the peer's answer (see peers.py)
    int status;
    std::string body;
    std::optional<std::chrono::seconds> retryAfter;
  };
  // The same text is both what the server sends and the wanted body, so the body must come back
  // byte for byte.
  const std::string telegram429 =
      R"({"ok":false,"error_code":429,"description":"Too Many Requests: retry after 5","parameters":{"retry_after":5}})";
  // " 120 " must be trimmed to 120, and a lowercase "retry-after" must still be found because
  // readHeader compares the name ignoring ASCII case; "0" is a real delay, not none.
  const Case cases[] = {
      {"ok", {{"status", 200}}, 200, "ok\n", std::nullopt},
      {"empty", {{"status", 204}, {"body", ""}}, 204, "", std::nullopt},
      {"missing", {{"status", 404}, {"body", "no such hook"}}, 404, "no such hook", std::nullopt},
      {"busy",
       {{"status", 429},
        {"body", telegram429},
        {"headers", {{"Content-Type", "application/json"}, {"Retry-After", "30"}}}},
       429,
       telegram429,
       std::chrono::seconds(30)},
      {"broken",
       {{"status", 503}, {"body", "later"}, {"headers", {{"Retry-After", " 120 "}}}},
       503,
       "later",
       std::chrono::seconds(120)},
      {"ok-with-retry-after",
       {{"status", 200}, {"headers", {{"retry-after", "0"}}}},
       200,
       "ok\n",
       std::chrono::seconds(0)},
  };
  // All cases share one Peers instance with one named server each, so a single start-up serves the
  // whole table.
  json servers = json::array();
  for (const Case& c : cases) {
    json server = c.answer;
    server["name"] = c.name;
    servers.push_back(server);
  }
  Peers peers(json{{"http", servers}});
  ASSERT_TRUE(peers.started());
  const HttpClient http;
  // Each post is followed by peers.next(), so recorded requests are read in the order they were
  // sent; a failing ASSERT stops the loop before a later case could read the wrong request.
  for (const Case& c : cases) {
    // The query "?a=1" must reach the peer as part of the path, which is checked below.
    const std::string url = fmt::format("http://127.0.0.1:{}/in/{}?a=1", peers.port(c.name), c.name);
    const Result<HttpResponse> answered = http.post(url, "application/json", R"({"k":"v"})");
    ASSERT_TRUE(answered.ok()) << c.name << ": " << answered.error().message();
    EXPECT_EQ(answered->status, c.status) << c.name;
    EXPECT_EQ(answered->body, c.body) << c.name;
    EXPECT_EQ(answered->retryAfter, c.retryAfter) << c.name;
    const auto request = peers.next();
    ASSERT_TRUE(request.has_value()) << c.name;
    EXPECT_EQ((*request)["server"], c.name);
    EXPECT_EQ((*request)["method"], "POST");
    EXPECT_EQ((*request)["path"], "/in/" + c.name + "?a=1");
    // The peer's record is looked up by the lowercase header name, while post sent "Content-Type:
    // ".
    EXPECT_EQ((*request)["headers"]["content-type"], "application/json");
    EXPECT_EQ((*request)["body"], R"({"k":"v"})");
  }
}

// Only a number of seconds is a delay: the HTTP-date form and anything
// malformed give none.
TEST(HttpClientTest, RetryAfterOnlyAsSeconds) {
  // Traced through delaySeconds: "-3" is refused by its leading '-', "+3" because from_chars takes
  // no '+', "1.5" and "5s" because parsing stops before the end, "" because it is empty after
  // trimming, and the 20 digits because they overflow int64_t.
  const std::pair<std::string, std::optional<std::chrono::seconds>> cases[] = {
      {"5", std::chrono::seconds(5)},
      {"86400", std::chrono::seconds(86400)},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"-3", std::nullopt},
      {"+3", std::nullopt},
      {"1.5", std::nullopt},
      {"5s", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  json answers = json::array();
  // The one server "busy" is given every answer in the table's order, and the loop below posts the
  // cases in that same order.
  for (const auto& [value, _] : cases) answers.push_back({{"status", 503}, {"headers", {{"Retry-After", value}}}});
  Peers peers(json{{"http", json::array({{{"name", "busy"}, {"answers", answers}}})}});
  ASSERT_TRUE(peers.started());
  const std::string url = fmt::format("http://127.0.0.1:{}/", peers.port("busy"));
  for (const auto& [value, want] : cases) {
    const Result<HttpResponse> answered = HttpClient().post(url, "text/plain", "x");
    ASSERT_TRUE(answered.ok()) << value << ": " << answered.error().message();
    EXPECT_EQ(answered->status, 503) << value;
    EXPECT_EQ(answered->retryAfter, want) << "Retry-After: " << value;
  }
}

// A large answer costs no more than its first 16 KiB: they are kept, the
// rest is not read.
TEST(HttpClientTest, KeepsTheFirst16KiBOfTheBody) {
  std::string large;
  // Each entry is seven digits and a space, 8 bytes, so the body reaches 3 × 16384 = 49152 bytes
  // after 6144 entries, and the first 16384 bytes end right after entry 2047.
  for (int i = 0; large.size() < 3 * kHttpBodyKept; ++i) large += fmt::format("{:07} ", i);
  // A body of exactly kHttpBodyKept bytes must come back whole: readBody's room reaches 0 only
  // with the last byte, so no write is refused.
  const std::string exact(kHttpBodyKept, 'e');
  Peers peers(json{{"http", json::array({{{"name", "large"}, {"status", 500}, {"body", large}},
                                         {{"name", "exact"}, {"status", 500}, {"body", exact}}})}});
  ASSERT_TRUE(peers.started());
  for (const auto& [name, want] : {std::pair{"large", large.substr(0, kHttpBodyKept)}, std::pair{"exact", exact}}) {
    const Result<HttpResponse> answered =
        HttpClient().post(fmt::format("http://127.0.0.1:{}/", peers.port(name)), "text/plain", "x");
    // For "large", readBody refusing the rest makes the transfer fail, yet the post still succeeds
    // because the final headers were already in.
    ASSERT_TRUE(answered.ok()) << name << ": " << answered.error().message();
    EXPECT_EQ(answered->status, 500) << name;
    EXPECT_EQ(answered->body, want) << name;
  }
}

// The extra headers are appended after Content-Type and must not replace it; a value with a space
// goes as it is.
TEST(HttpClientTest, SendsTheExtraHeaders) {
  Peers peers(json{{"http", json::array({{{"name", "hook"}}})}});
  ASSERT_TRUE(peers.started());
  const Result<HttpResponse> answered =
      HttpClient().post(fmt::format("http://127.0.0.1:{}/", peers.port("hook")), "application/json", "{}",
                        {"X-Brimol-Event: agent-1/42", "X-Other: two words"});
  ASSERT_TRUE(answered.ok()) << answered.error().message();
  const auto request = peers.next();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ((*request)["headers"]["x-brimol-event"], "agent-1/42");
  EXPECT_EQ((*request)["headers"]["x-other"], "two words");
  EXPECT_EQ((*request)["headers"]["content-type"], "application/json");
}

// A line break in a header would add a header, or a body, of its own.
TEST(HttpClientTest, HeaderWithAControlCharacterIsNotSent) {
  Peers peers(json{{"http", json::array({{{"name", "hook"}}})}});
  ASSERT_TRUE(peers.started());
  // The headers hold CR and LF, a lone LF, or DEL (0x7f); each is refused by hasControlCharacter
  // before any connection, so peers.rest() must then be empty.
  for (const std::string header : {"X-Brimol-Event: a\r\nX-Injected: 1", "X-Brimol-Event: a\nb", "X-A: \x7f"}) {
    const Result<HttpResponse> answered =
        HttpClient().post(fmt::format("http://127.0.0.1:{}/", peers.port("hook")), "text/plain", "x", {header});
    ASSERT_FALSE(answered.ok()) << header;
    EXPECT_EQ(answered.error().code(), ErrorCode::badInput) << header;
  }
  EXPECT_TRUE(peers.rest().empty());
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
  // Appending "Expect:" with no value makes libcurl send no Expect header at all, so the peer
  // records none.
  EXPECT_EQ((*request)["headers"].count("expect"), 0u);
  EXPECT_EQ((*request)["bodyLength"], body.size());
}

TEST(HttpClientTest, NoAnswerIsAFailure) {
  // Nothing listens on this port, so no response comes and the error is ErrorCode::failure, not
  // badInput, carrying libcurl's own text.
  test::ClosedPort closed;
  ASSERT_NE(closed.port(), 0);
  const Result<HttpResponse> sent =
      HttpClient().post(fmt::format("http://127.0.0.1:{}/", closed.port()), "text/plain", "x");
  ASSERT_FALSE(sent.ok());
  EXPECT_NE(sent.error().message().find("Couldn't connect"), std::string::npos) << sent.error().message();
  EXPECT_EQ(sent.error().code(), ErrorCode::failure);
}

// A peer that accepts the connection and never answers is cut off at the
// client's limit.
TEST(HttpClientTest, SilentPeerEndsAtTheTimeLimit) {
  const test::LoopbackListener silent;  // the kernel completes the handshake; nobody reads
  ASSERT_NE(silent.port(), 0);
  // A 300 ms limit instead of kNotifyHttpTimeout keeps the test short; CURLOPT_TIMEOUT_MS bounds
  // the whole transfer, so a peer that never answers still ends the post.
  const Result<HttpResponse> sent = HttpClient(std::chrono::milliseconds(300))
                                        .post(fmt::format("http://127.0.0.1:{}/", silent.port()), "text/plain", "x");
  ASSERT_FALSE(sent.ok());
  EXPECT_NE(sent.error().message().find("timed out"), std::string::npos) << sent.error().message();
}

// A peer on a loopback port that answers one request with `raw` bytes and
// closes the connection.
class OneAnswerPeer {
 public:
  // thread_ is declared after listener_ and raw_, so both are built before serve() starts using
  // them.
  explicit OneAnswerPeer(std::string raw) : raw_(std::move(raw)), thread_([this] { serve(); }) {}
  // serve() returns on its own, after 10 s with no client or a 5 s receive with no data, so the
  // join cannot wait forever.
  ~OneAnswerPeer() { thread_.join(); }
  int port() const { return listener_.port(); }

 private:
  void serve() {
    pollfd p{listener_.fd(), POLLIN, 0};
    if (poll(&p, 1, 10'000) != 1) return;  // no client came: the test failed before it
    const int fd = accept(listener_.fd(), nullptr, nullptr);
    if (fd < 0) return;
    timeval limit{5, 0};
    // The receive limit keeps a request that never ends as expected from blocking the thread.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // The request's body is the one byte "x".
    std::string request;
    char chunk[4096];
    // The request is read to its end first, so the raw answer goes out only after the client has
    // finished writing.
    while (!request.ends_with("\r\n\r\nx")) {
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      request.append(chunk, static_cast<size_t>(n));
    }
    // MSG_NOSIGNAL keeps a client that has already gone from raising SIGPIPE in the test process.
    send(fd, raw_.data(), raw_.size(), MSG_NOSIGNAL);
    close(fd);
  }

  const test::LoopbackListener listener_;
  const std::string raw_;
  std::thread thread_;
};

// The answer is in once the final response's headers are; a body cut short
// after them leaves it standing, headers cut short leave none.
TEST(HttpClientTest, AnAnswerIsAFinalStatusWithItsHeadersWhole) {
  struct Case {
    std::string raw;
    std::optional<int> status;  // none: the post fails
    std::string body;
    std::optional<std::chrono::seconds> retryAfter;
  };
  // Traced through readHeader: the first body stops at 5 of 100 bytes, but headersIn was set at
  // the blank line. In the third case the 429 status line resets retryAfter, so the 3 seconds are
  // dropped. A 100 Continue alone leaves headersIn false since 100 < 200. Cut-off headers or no
  // bytes at all never reach a blank line.
  const Case cases[] = {
      {"HTTP/1.1 503 Service Unavailable\r\nRetry-After: 9\r\nContent-Length: 100\r\n\r\nshort", 503, "short",
       std::chrono::seconds(9)},
      {"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", 400, "", std::nullopt},
      // Only the final response's headers count.
      {"HTTP/1.1 100 Continue\r\nRetry-After: 3\r\n\r\nHTTP/1.1 429 Too Many Requests\r\nContent-Length: 0\r\n\r\n",
       429, "", std::nullopt},
      {"HTTP/1.1 200 OK\r\nContent-Le", std::nullopt, "", std::nullopt},
      {"HTTP/1.1 100 Continue\r\n\r\n", std::nullopt, "", std::nullopt},
      {"", std::nullopt, "", std::nullopt},
  };
  for (const Case& c : cases) {
    OneAnswerPeer peer(c.raw);
    ASSERT_NE(peer.port(), 0);
    const Result<HttpResponse> answered =
        HttpClient().post(fmt::format("http://127.0.0.1:{}/", peer.port()), "text/plain", "x");
    // A post fails exactly when no final headers came in, and then always with ErrorCode::failure.
    ASSERT_EQ(answered.ok(), c.status.has_value()) << c.raw;
    if (!answered.ok()) {
      EXPECT_EQ(answered.error().code(), ErrorCode::failure) << c.raw;
      continue;
    }
    EXPECT_EQ(answered->status, *c.status) << c.raw;
    EXPECT_EQ(answered->body, c.body) << c.raw;
    EXPECT_EQ(answered->retryAfter, c.retryAfter) << c.raw;
  }
}

// libcurl speaks many protocols; these addresses must not reach any of them.
TEST(HttpClientTest, OnlyHttpAndHttps) {
  TempDir dir;
  const std::string existing = dir.path() + "/existing";
  // An existing file with content and a path that does not exist: a file: address must neither
  // read the one nor create the other.
  std::ofstream(existing) << "secret";
  // CurlTransfer is built with "http,https", so every other scheme ends as
  // CURLE_UNSUPPORTED_PROTOCOL, which post maps to badInput.
  for (const std::string& url :
       {"file://" + existing, "file://" + dir.path() + "/new", std::string("gopher://127.0.0.1:1/"),
        std::string("dict://127.0.0.1:1/"), std::string("ftp://127.0.0.1:1/"), std::string("smtp://127.0.0.1:1/"),
        std::string("ldap://127.0.0.1:1/")}) {
    const Result<HttpResponse> sent = HttpClient().post(url, "text/plain", "x");
    ASSERT_FALSE(sent.ok()) << url;
    EXPECT_NE(sent.error().message().find("not supported"), std::string::npos) << url << ": " << sent.error().message();
    EXPECT_EQ(sent.error().code(), ErrorCode::badInput) << url;
  }
  // Sending to this file: address would have created the file; its absence shows nothing was
  // written.
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/new"));
}

}  // namespace
}  // namespace brimol
