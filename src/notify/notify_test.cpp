#include "notify/notify.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "common/testdata/count_of.h"
#include "notify/email.h"
#include "notify/testdata/test_peers.h"
#include "notify/webhook.h"
#include "testing/captured_log.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"

namespace brimol {
namespace {

using nlohmann::json;
using test::Peers;

constexpr const char* kBotToken = "123456:AAbb-SECRET_token";

Event event(const std::string& severity = "critical") {
  Event e;
  e.id = 7;
  e.time = Instant::fromUnix(1772926200, 0);
  e.kind = "cameraOffline";
  e.title = "Front camera is offline";
  e.detail = "10.0.0.20 · check power / PoE port and cable";
  e.severity = severity;
  return e;
}

// 23:30 local time, at +01:00.
ManualClock lateEvening() { return ManualClock(Instant::fromUnix(1772926200 - 3600, 0, 3600)); }

TEST(NotificationTextTest, ThreeLinesEndingWithTheAgentsName) {
  EXPECT_EQ(notificationText(event(), "Office"),
            "Front camera is offline\n10.0.0.20 · check power / PoE port and cable\n"
            "\xE2\x80\x94 Brimol Agent \xC2\xB7 Office");
}

// All three channels against real servers on loopback: a Telegram stand-in,
// a webhook receiver and an SMTP server (localhost, AUTH PLAIN in the clear).
class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peers_.started());
    cfg_.rules.telegramChat = std::string(kBotToken) + ":-1001234567";
    cfg_.rules.webhookUrl = fmt::format("http://127.0.0.1:{}/hook", peers_.port("webhook"));
    cfg_.rules.emailTo = "me@example.com";
    cfg_.smtp.host = "localhost";
    cfg_.smtp.port = peers_.port("mail");
    cfg_.smtp.user = "agent@example.com";
    cfg_.smtp.pass = "mail-PASSWORD";
    outside_.telegramApi = fmt::format("http://127.0.0.1:{}", peers_.port("telegram"));
  }

  // notify() with the log captured; returns the log.
  std::string deliver(const Event& e, const Clock& clock) {
    CapturedLog captured;
    notify(cfg_.rules, cfg_.smtp, "Office", e, clock, outside_);
    return captured.text();
  }

  // What the servers received, by server name.
  std::map<std::string, std::vector<json>> received() {
    std::map<std::string, std::vector<json>> out;
    for (json& r : peers_.rest()) out[r["server"]].push_back(std::move(r));
    return out;
  }

  static std::optional<json> mailMessage(const std::vector<json>& records) {
    for (const json& r : records) {
      if (r["event"] == "message") return r;
    }
    return std::nullopt;
  }

  Peers peers_{
      json{{"http", json::array({{{"name", "telegram"}}, {{"name", "webhook"}}})},
           {"smtp", json::array({{{"name", "mail"}, {"user", "agent@example.com"}, {"password", "mail-PASSWORD"}}})}}};
  ConfigData cfg_;  // the rules and mail settings a delivery reads
  OutsideAddresses outside_;
  SystemClock clock_;
};

TEST_F(NotifyTest, EveryChannelGetsTheOneText) {
  const Event e = event();
  const std::string text = notificationText(e, "Office");
  const std::string log = deliver(e, clock_);
  EXPECT_EQ(log, "");

  auto got = received();
  ASSERT_EQ(got["telegram"].size(), 1u);
  EXPECT_EQ(got["telegram"][0]["path"], std::string("/bot") + kBotToken + "/sendMessage");
  EXPECT_EQ(got["telegram"][0]["form"], json({{"chat_id", {"-1001234567"}}, {"text", {text}}}));
  ASSERT_EQ(got["webhook"].size(), 1u);
  EXPECT_EQ(got["webhook"][0]["body"], webhookBody("Office", e, text));
  const auto mail = mailMessage(got["mail"]);
  ASSERT_TRUE(mail.has_value());
  EXPECT_EQ((*mail)["rcpt_tos"], json::array({"me@example.com"}));
  EXPECT_EQ((*mail)["data"], emailMessage("agent@example.com", "me@example.com", e.title, text));
}

TEST_F(NotifyTest, TelegramDownTheOthersStillArriveAndOneLineIsLogged) {
  test::ClosedPort closed;
  ASSERT_NE(closed.port(), 0);
  outside_.telegramApi = fmt::format("http://127.0.0.1:{}", closed.port());

  const std::string log = deliver(event(), clock_);

  EXPECT_EQ(countOf(log, "telegram: "), 1u) << log;
  EXPECT_EQ(countOf(log, "\n"), 1u) << log;
  EXPECT_EQ(log.find("SECRET_token"), std::string::npos) << log;
  EXPECT_EQ(log.find("mail-PASSWORD"), std::string::npos) << log;
  auto got = received();
  EXPECT_EQ(got["telegram"].size(), 0u);
  EXPECT_EQ(got["webhook"].size(), 1u);
  EXPECT_TRUE(mailMessage(got["mail"]).has_value());
}

TEST_F(NotifyTest, EachFailingChannelLogsItsOwnLine) {
  test::ClosedPort closed;
  ASSERT_NE(closed.port(), 0);
  outside_.telegramApi = fmt::format("http://127.0.0.1:{}", closed.port());
  cfg_.rules.webhookUrl = fmt::format("http://127.0.0.1:{}/hook", closed.port());
  cfg_.smtp.port = closed.port();

  const std::string log = deliver(event(), clock_);

  EXPECT_EQ(countOf(log, "\n"), 3u) << log;
  const size_t telegram = log.find(" telegram: Post \"http://127.0.0.1:");
  const size_t webhook = log.find(" webhook: ");
  const size_t email = log.find(" email: ");
  ASSERT_NE(telegram, std::string::npos) << log;
  ASSERT_NE(webhook, std::string::npos) << log;
  ASSERT_NE(email, std::string::npos) << log;
  EXPECT_LT(telegram, webhook);
  EXPECT_LT(webhook, email);
  EXPECT_EQ(log.find("SECRET_token"), std::string::npos) << log;
  EXPECT_EQ(log.find("mail-PASSWORD"), std::string::npos) << log;
}

TEST_F(NotifyTest, ErrorStatusCountsAsDelivered) {
  Peers failing(json{{"http", json::array({{{"name", "hook"}, {"status", 500}}})}});
  ASSERT_TRUE(failing.started());
  cfg_.rules.webhookUrl = fmt::format("http://127.0.0.1:{}/hook", failing.port("hook"));
  EXPECT_EQ(deliver(event(), clock_), "");
  EXPECT_TRUE(failing.next().has_value());
}

// Addresses of other schemes never reach libcurl's other protocols: a
// file:// address that would otherwise be read is refused.
TEST_F(NotifyTest, WebhookOtherThanHttpIsRefused) {
  TempDir dir;
  const std::string target = dir.path() + "/target";
  std::ofstream(target) << "x";
  for (const std::string& url :
       {"file://" + target, std::string("gopher://127.0.0.1:70/"), std::string("ftp://127.0.0.1:21/")}) {
    cfg_.rules.webhookUrl = url;
    const std::string log = deliver(event(), clock_);
    EXPECT_EQ(countOf(log, "webhook: "), 1u) << url << ": " << log;
    EXPECT_NE(log.find("not supported"), std::string::npos) << url << ": " << log;
    EXPECT_EQ(countOf(log, "\n"), 1u) << url << ": " << log;
  }
}

TEST_F(NotifyTest, QuietHoursHoldBackAllButCritical) {
  cfg_.rules.quietHours = true;
  cfg_.rules.quietFrom = 22;
  cfg_.rules.quietTo = 7;
  const ManualClock clock = lateEvening();

  EXPECT_EQ(deliver(event("warn"), clock), "");
  EXPECT_TRUE(received().empty());

  // Quiet hours say nothing of failures either.
  outside_.telegramApi = "http://127.0.0.1:1";
  EXPECT_EQ(deliver(event("info"), clock), "");

  EXPECT_EQ(countOf(deliver(event("critical"), clock), "telegram: "), 1u);
  auto got = received();
  EXPECT_EQ(got["webhook"].size(), 1u);
  EXPECT_TRUE(mailMessage(got["mail"]).has_value());
}

TEST_F(NotifyTest, TelegramChatWithoutUsableColonIsSkippedSilently) {
  for (const std::string chat : {"no-colon-here", ":1001234567"}) {
    cfg_.rules.telegramChat = chat;
    EXPECT_EQ(deliver(event(), clock_), "") << chat;
    auto got = received();
    EXPECT_EQ(got["telegram"].size(), 0u) << chat;
    EXPECT_EQ(got["webhook"].size(), 1u) << chat;
  }
}

TEST_F(NotifyTest, EmailNeedsBothRecipientAndHost) {
  cfg_.rules.telegramChat.clear();
  cfg_.rules.webhookUrl.clear();
  cfg_.smtp.host.clear();
  EXPECT_EQ(deliver(event(), clock_), "");
  EXPECT_TRUE(received().empty());

  cfg_.smtp.host = "localhost";
  cfg_.rules.emailTo.clear();
  EXPECT_EQ(deliver(event(), clock_), "");
  EXPECT_TRUE(received().empty());
}

}  // namespace
}  // namespace brimol
