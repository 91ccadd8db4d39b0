#include "notify/alert_channels.h"

#include <gtest/gtest.h>

#include <chrono>

#include "notify/testdata/test_peers.h"
#include "testing/manual_clock.h"

namespace brimol {
namespace {

Event raised(const std::string& severity) {
  Event e;
  e.id = 3;
  e.title = "Door camera is offline";
  e.severity = severity;
  return e;
}

// Which channels an event is queued for: the configured ones, unless quiet
// hours hold it back now, when it is raised (23:30 local time here).
TEST(QueueAlertTest, ConfiguredChannelsOutsideQuietHours) {
  const ManualClock lateEvening(*Instant::parse("2026-12-15T23:30:00+01:00"));
  Rules all;
  all.telegramChat = "123456:AAbb:-1001";
  all.webhookUrl = "https://hooks.example/x";
  all.emailTo = "me@example.com";
  Smtp mail;
  mail.host = "mail.example.com";
  Rules quiet = all;
  quiet.quietHours = true;
  quiet.quietFrom = 22;
  quiet.quietTo = 7;
  Rules noColon = all;
  noColon.telegramChat = "no-colon";
  struct Case {
    const char* what;
    Rules rules;
    Smtp smtp;
    std::string severity;
    std::vector<size_t> waiting;  // telegram, webhook, email
  } cases[] = {
      {"every channel", all, mail, "warn", {1, 1, 1}},
      {"quiet hours hold back a warning", quiet, mail, "warn", {0, 0, 0}},
      {"quiet hours let a critical one through", quiet, mail, "critical", {1, 1, 1}},
      {"e-mail needs a mail server", all, Smtp{}, "info", {1, 1, 0}},
      {"a chat without its token is no channel", noColon, mail, "info", {0, 1, 1}},
      {"nothing set up", Rules{}, mail, "critical", {0, 0, 0}},
  };
  for (const Case& c : cases) {
    Outbox outbox;
    queueAlert(outbox, c.rules, c.smtp, raised(c.severity), "Office", lateEvening);
    std::vector<size_t> waiting;
    for (Channel channel : kChannels) waiting.push_back(outbox.waiting(channel).size());
    EXPECT_EQ(waiting, c.waiting) << c.what;
    for (Channel channel : kChannels) {
      for (const OutboxEntry& e : outbox.waiting(channel)) EXPECT_EQ(e.agentName, "Office") << c.what;
    }
  }
}

// The e-mail sender keeps the options it was made with, also when they were
// a temporary (the agent's own senders take channelSender's default): a mail
// server that accepts the connection and never greets is given up on after
// their time-out, and the channel's worker is free again.
TEST(ChannelSenderTest, EmailKeepsItsOptionsPastTheCallThatMadeIt) {
  test::Peers peers(nlohmann::json{{"silent", nlohmann::json::array({{{"name", "mute"}, {"holdSeconds", 5}}})}});
  ASSERT_TRUE(peers.started());
  ConfigData data;
  data.name = "Office";
  data.rules.emailTo = "me@example.com";
  data.smtp.host = "127.0.0.1";
  data.smtp.port = peers.port("mute");
  const Config config(data);
  const OutsideAddresses outside;
  const std::unique_ptr<ChannelSender> sender =
      channelSender(Channel::email, config, outside, MailOptions{.timeout = std::chrono::milliseconds(300)});

  const auto start = std::chrono::steady_clock::now();
  const DeliveryOutcome outcome = sender->send({{raised("critical"), "Office"}}, std::nullopt);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(outcome.kind, DeliveryOutcome::Kind::retry) << outcome.failure;
  EXPECT_EQ(outcome.failure.rfind("Operation timed out after ", 0), 0u) << outcome.failure;
  EXPECT_LT(took, std::chrono::seconds(5));
  const auto accepted = peers.next();
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ((*accepted)["event"], "accepted");
}

}  // namespace
}  // namespace brimol
