/*
 * Tests the webhook's body and header as exact strings, then sends posts to a local peers.py
 * server that reports what it received. The event holds "<", a quote, "&", "/" and non-ASCII text,
 * so that kBody pins down the writer's escaping. A server with two answers checks that a retried
 * event carries the same header. Addresses with other schemes check that nothing is read, written
 * or quoted.
 */
#include "notify/webhook.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "notify/testdata/test_peers.h"
#include "testing/temp_dir.h"

namespace brimol {
namespace {

using nlohmann::json;

Event cameraOffline() {
  Event e;
  e.id = 42;
  e.time = Instant::fromUnix(1772926200, 500000000);  // 2026-03-07T23:30:00.5Z
  e.kind = "cameraOffline";
  e.title = "Front <cam> \"1\" is offline";
  e.detail = "10.0.0.20 · check power / PoE port and cable";
  e.severity = "critical";
  return e;
}

constexpr const char* kText =
    "Front <cam> \"1\" is offline\n10.0.0.20 · check power / PoE port and cable\n— Brimol Agent · Office & Co";

WebhookPost post(bool late = false) { return {"a1b2c3", "Office & Co", cameraOffline(), kText, late}; }

constexpr const char* kBody =
    R"({"agent":"Office \u0026 Co","event":{"id":42,"time":"2026-03-07T23:30:00.5Z",)"
    R"("kind":"cameraOffline","title":"Front \u003ccam\u003e \"1\" is offline",)"
    R"("detail":"10.0.0.20 · check power / PoE port and cable","severity":"critical"},)"
    R"("text":"Front \u003ccam\u003e \"1\" is offline\n10.0.0.20 · check power / PoE port and cable\n— Brimol Agent · Office \u0026 Co"})";

TEST(WebhookTest, BodyIsAgentEventTextInOrder) { EXPECT_EQ(webhookBody(post()), kBody); }

// "late" is there only when it is true, as the body's last member.
TEST(WebhookTest, LateBodyEndsWithLate) {
  std::string want = kBody;
  // size() - 1 is the position of the closing brace, so "late" goes in as the last member.
  want.insert(want.size() - 1, R"(,"late":true)");
  EXPECT_EQ(webhookBody(post(/*late=*/true)), want);
}

TEST(WebhookTest, EventHeaderNamesTheAgentAndTheEvent) {
  EXPECT_EQ(webhookEventHeader(post()), "X-Brimol-Event: a1b2c3/42");
  WebhookPost odd = post();
  // The CR and LF go but the rest stays, so the value cannot end the header line and start a
  // forged one.
  odd.agentId = "a1\r\nX-Injected: 1";
  odd.event.id = 7;
  EXPECT_EQ(webhookEventHeader(odd), "X-Brimol-Event: a1X-Injected: 1/7");
}

TEST(WebhookTest, ReceiverGetsTheExactJsonAndTheEventHeader) {
  test::Peers peers(json{{"http", json::array({{{"name", "webhook"}}})}});
  ASSERT_TRUE(peers.started());
  // The query is part of the path the server reports, so the whole address, key included, reaches
  // it.
  const std::string url = fmt::format("http://127.0.0.1:{}/hooks/brimol?key=abc", peers.port("webhook"));
  const DeliveryOutcome sent = sendWebhook(HttpClient(), url, post());
  ASSERT_TRUE(sent.delivered()) << sent.failure;
  const auto request = peers.next();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ((*request)["method"], "POST");
  EXPECT_EQ((*request)["path"], "/hooks/brimol?key=abc");
  EXPECT_EQ((*request)["headers"]["content-type"], "application/json");
  EXPECT_EQ((*request)["headers"]["x-brimol-event"], "a1b2c3/42");
  EXPECT_EQ((*request)["body"], kBody);
}

// A receiver that failed once gets the same event again, with the same
// header, and can tell the two apart from other events by it alone.
TEST(WebhookTest, RetryCarriesTheSameEventHeader) {
  // The server gives its answers in order: 503 with Retry-After 2 for the first request, then 200
  // for the second.
  test::Peers peers(
      json{{"http", json::array({{{"name", "webhook"},
                                  {"answers", json::array({{{"status", 503}, {"headers", {{"Retry-After", "2"}}}},
                                                           {{"status", 200}}})}}})}});
  ASSERT_TRUE(peers.started());
  const std::string url = fmt::format("http://127.0.0.1:{}/hook", peers.port("webhook"));
  const DeliveryOutcome first = sendWebhook(HttpClient(), url, post());
  EXPECT_EQ(first.kind, DeliveryOutcome::Kind::retry);
  EXPECT_EQ(first.failure, "503 Service Unavailable");
  EXPECT_EQ(first.retryAfter, std::chrono::seconds(2));
  // The retry is marked late, so its body differs while its header must not.
  const DeliveryOutcome second = sendWebhook(HttpClient(), url, post(/*late=*/true));
  EXPECT_TRUE(second.delivered()) << second.failure;
  const auto requests = peers.rest();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["headers"]["x-brimol-event"], "a1b2c3/42");
  EXPECT_EQ(requests[1]["headers"]["x-brimol-event"], "a1b2c3/42");
  EXPECT_EQ(requests[1]["body"], webhookBody(post(/*late=*/true)));
}

// Addresses of other schemes never reach libcurl's other protocols: a
// file:// address that would otherwise be read or written is refused for
// good, without a try.
TEST(WebhookTest, OtherThanHttpIsRefused) {
  TempDir dir;
  const std::string target = dir.path() + "/target";
  std::ofstream(target) << "x";
  for (const std::string& url : {"file://" + target, "file://" + dir.path() + "/new",
                                 std::string("gopher://127.0.0.1:70/"), std::string("ftp://127.0.0.1:21/")}) {
    const DeliveryOutcome sent = sendWebhook(HttpClient(), url, post());
    EXPECT_EQ(sent.kind, DeliveryOutcome::Kind::refused) << url;
    EXPECT_NE(sent.failure.find("not supported"), std::string::npos) << url << ": " << sent.failure;
    // The failure text must not quote the address, which here holds the folder's path.
    EXPECT_EQ(sent.failure.find(dir.path()), std::string::npos) << url << ": " << sent.failure;
  }
  // No file was created, so the address never reached a writer.
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/new"));
}

}  // namespace
}  // namespace brimol
