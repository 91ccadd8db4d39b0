/*
 * Builds the three channel senders behind the ChannelSender interface and the free functions
 * around them. channelConfigured decides from the rules and SMTP settings which channels count;
 * queueAlert uses it to put a new event in the outbox once per such channel; sendTestAlerts makes
 * each sender in turn and sends one test event straight away. Each sender keeps references to the
 * Config and reads its rules at every call, so a setting changed later applies to alerts already
 * waiting. testAlertReport turns the test results into JSON.
 */
#include "notify/alert_channels.h"

#include "common/json_writer.h"
#include "notify/alert_message.h"
#include "notify/http_client.h"
#include "notify/quiet_hours.h"
#include "notify/telegram.h"
#include "notify/webhook.h"

namespace brimol {

namespace {

// Groups events into one message, so a burst becomes one Telegram text.
class TelegramSender final : public ChannelSender {
 public:
  TelegramSender(const Config& config, const OutsideAddresses& outside) : config_(config), outside_(outside) {}
  bool configured() const override { return telegramTarget(config_.rules().telegramChat).has_value(); }
  bool groups() const override { return true; }
  DeliveryOutcome send(const std::vector<OutboxEntry>& group, const std::optional<Instant>& raised) override {
    const auto target = telegramTarget(config_.rules().telegramChat);
    // The chat value is parsed again at send time because it can change after the worker asked
    // configured(); a value that no longer parses gives a never outcome instead of a retry.
    if (!target) return DeliveryOutcome::never("not set up");
    return sendTelegram(HttpClient(), outside_.telegramApi, *target,
                        alertText(eventsOf(group), group.front().agentName, raised));
  }

 private:
  const Config& config_;
  const OutsideAddresses& outside_;
};

// Sends one event per request, so send reads only the group's first entry.
class WebhookSender final : public ChannelSender {
 public:
  explicit WebhookSender(const Config& config) : config_(config) {}
  bool configured() const override { return !config_.rules().webhookUrl.empty(); }
  bool groups() const override { return false; }
  DeliveryOutcome send(const std::vector<OutboxEntry>& group, const std::optional<Instant>& raised) override {
    const OutboxEntry& entry = group.front();
    // The post carries the agent's id, the raw event and the same text the other channels send,
    // plus whether the message is late.
    const WebhookPost post{config_.settings().id, entry.agentName, entry.event,
                           alertText({entry.event}, entry.agentName, raised), raised.has_value()};
    return sendWebhook(HttpClient(), config_.rules().webhookUrl, post);
  }

 private:
  const Config& config_;
};

class EmailSender final : public ChannelSender {
 public:
  EmailSender(const Config& config, const MailOptions& mail) : config_(config), mail_(mail) {}
  // The same rule as channelConfigured, so the worker and queueAlert agree on whether e-mail is
  // set up.
  bool configured() const override { return channelConfigured(Channel::email, config_.rules(), config_.smtp()); }
  bool groups() const override { return true; }
  DeliveryOutcome send(const std::vector<OutboxEntry>& group, const std::optional<Instant>& raised) override {
    const std::vector<Event> events = eventsOf(group);
    return sendEmail(config_.smtp(), config_.rules().emailTo, alertTitle(events),
                     alertText(events, group.front().agentName, raised), mail_);
  }

 private:
  const Config& config_;
  // A copy: the caller's options are often a temporary (the default
  // argument of channelSender), gone once the sender is made.
  const MailOptions mail_;
};

}  // namespace

// Telegram is stricter than a non-empty check: telegramTarget must parse the chat value, so
// "no-colon" counts as not configured. E-mail needs both a recipient and an SMTP host.
bool channelConfigured(Channel channel, const Rules& rules, const Smtp& smtp) {
  switch (channel) {
    case Channel::telegram:
      return telegramTarget(rules.telegramChat).has_value();
    case Channel::webhook:
      return !rules.webhookUrl.empty();
    case Channel::email:
      return !rules.emailTo.empty() && !smtp.host.empty();
  }
  // Reached only for a Channel value outside the three enumerators.
  return false;
}

std::unique_ptr<ChannelSender> channelSender(Channel channel, const Config& config, const OutsideAddresses& outside,
                                             const MailOptions& mail) {
  switch (channel) {
    case Channel::telegram:
      return std::make_unique<TelegramSender>(config, outside);
    case Channel::webhook:
      return std::make_unique<WebhookSender>(config);
    case Channel::email:
      return std::make_unique<EmailSender>(config, mail);
  }
  return nullptr;
}

// Quiet hours are judged once, at the clock's time when the event is queued; an event held back
// here is queued for no channel and never queued later. Each configured channel gets its own
// entry, which that channel's worker delivers on its own.
void queueAlert(Outbox& outbox, const Rules& rules, const Smtp& smtp, const Event& event, const std::string& agentName,
                const Clock& clock) {
  if (heldBack({rules.quietHours, rules.quietFrom, rules.quietTo}, event.severity, clock)) return;
  for (Channel channel : kChannels) {
    if (channelConfigured(channel, rules, smtp)) outbox.add(channel, {event, agentName});
  }
}

// Makes a fresh sender per channel and calls send directly, so the outbox, grouping, backoff and
// quiet hours play no part. raised is nullopt, so the text never carries the late line.
std::vector<ChannelTest> sendTestAlerts(const Config& config, const OutsideAddresses& outside, const Clock& clock,
                                        const MailOptions& mail) {
  Event test;
  test.kind = "test";
  test.title = "Test alert";
  test.detail = "Alerts from this agent reach you here.";
  test.severity = "info";
  test.time = clock.now().utc();
  std::vector<ChannelTest> results;
  for (Channel channel : kChannels) {
    const std::unique_ptr<ChannelSender> sender = channelSender(channel, config, outside, mail);
    if (!sender->configured()) continue;
    // One failing channel does not stop the loop: its outcome is kept in its result and the next
    // channel is tried.
    results.push_back({channel, sender->send({{test, config.name()}}, std::nullopt)});
  }
  return results;
}

// For a webhook that failed: {"results":[{"channel":"webhook","sent":false,"failure":"..."}]}; a
// delivered channel has no failure key.
std::string testAlertReport(const std::vector<ChannelTest>& tests) {
  JsonWriter out;
  out.beginObject();
  out.key("results");
  out.beginArray();
  for (const ChannelTest& test : tests) {
    out.beginObject();
    // The comma operator keeps each key and its value on one line; the key must be written before
    // its value.
    out.key("channel"), out.string(channelName(test.channel));
    out.key("sent"), out.boolean(test.outcome.delivered());
    if (!test.outcome.delivered()) out.key("failure"), out.string(test.outcome.failure);
    out.endObject();
  }
  out.endArray();
  out.endObject();
  return out.take();
}

}  // namespace brimol
