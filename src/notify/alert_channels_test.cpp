/*
 * Checks queueAlert's choice of channels over a table of rule sets, each queued into a fresh
 * outbox at one fixed late-evening time, and that every queued entry carries the agent's name.
 */
#include "notify/alert_channels.h"

#include <gtest/gtest.h>

#include "testing/manual_clock.h"

namespace brimol {
namespace {

// Only the severity varies between cases, since quiet hours decide by it.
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
  // 23:30 at +01:00 lies inside the 22-to-7 quiet hours below, so the quiet cases depend on this
  // time.
  const ManualClock lateEvening(*Instant::parse("2026-12-15T23:30:00+01:00"));
  Rules all;
  // Holds a colon, so telegramTarget accepts it; noColon below drops the colon to make Telegram
  // unconfigured.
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
    // A fresh outbox per case keeps the counts of one case out of the next.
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

}  // namespace
}  // namespace brimol
