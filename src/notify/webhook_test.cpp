#include "notify/webhook.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "notify/testdata/test_peers.h"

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

constexpr const char* kBody =
    R"({"agent":"Office \u0026 Co","event":{"id":42,"time":"2026-03-07T23:30:00.5Z",)"
    R"("kind":"cameraOffline","title":"Front \u003ccam\u003e \"1\" is offline",)"
    R"("detail":"10.0.0.20 · check power / PoE port and cable","severity":"critical"},)"
    R"("text":"Front \u003ccam\u003e \"1\" is offline\n10.0.0.20 · check power / PoE port and cable\n— Brimol Agent · Office \u0026 Co"})";

TEST(WebhookTest, BodyIsAgentEventTextInOrder) { EXPECT_EQ(webhookBody("Office & Co", cameraOffline(), kText), kBody); }

TEST(WebhookTest, ReceiverGetsTheExactJson) {
  test::Peers peers(json{{"http", json::array({{{"name", "webhook"}}})}});
  ASSERT_TRUE(peers.started());
  const std::string url = fmt::format("http://127.0.0.1:{}/hooks/brimol?key=abc", peers.port("webhook"));
  const Status sent = sendWebhook(HttpClient(), url, "Office & Co", cameraOffline(), kText);
  ASSERT_TRUE(sent.ok()) << sent.error().message();
  const auto request = peers.next();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ((*request)["method"], "POST");
  EXPECT_EQ((*request)["path"], "/hooks/brimol?key=abc");
  EXPECT_EQ((*request)["headers"]["content-type"], "application/json");
  EXPECT_EQ((*request)["body"], kBody);
}

}  // namespace
}  // namespace brimol
