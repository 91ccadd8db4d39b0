// The channels' senders as the agent makes them, against real peers on
// loopback (testdata/peers.py).
#include <gtest/gtest.h>

#include <chrono>

#include "notify/alert_channels.h"
#include "notify/testdata/test_peers.h"

namespace brimol {
namespace {

Event doorCameraOffline() {
  Event e;
  e.id = 3;
  e.title = "Door camera is offline";
  e.severity = "critical";
  return e;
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
  const DeliveryOutcome outcome = sender->send({{doorCameraOffline(), "Office"}}, std::nullopt);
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
