// The agent's alert channels as its configuration sets them up: which are
// configured, how each sends, where a new alert is queued, and the test
// message that checks them all at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agent/config.h"
#include "agent/state.h"
#include "notify/channel_worker.h"
#include "notify/email.h"
#include "notify/outbox.h"
#include "platform/clock.h"
#include "platform/outside_addresses.h"

namespace brimol {

// Whether `channel` is set up in `rules` and `smtp`: Telegram with a
// telegramChat of "<token>:<chat id>", the webhook with a webhookUrl, e-mail
// with an emailTo and an SMTP host.
bool channelConfigured(Channel channel, const Rules& rules, const Smtp& smtp);

// The sender of `channel` for the agent of `config`, reading its settings
// at each message. `config` and `outside` must outlive it; `mail` is
// copied.
std::unique_ptr<ChannelSender> channelSender(Channel channel, const Config& config, const OutsideAddresses& outside,
                                             const MailOptions& mail = {});

// Queues `event` for every channel configured in `rules` and `smtp`, unless
// it is held back by quiet hours at `clock`'s time (decided now, when it is
// raised, not when it is sent).
void queueAlert(Outbox& outbox, const Rules& rules, const Smtp& smtp, const Event& event, const std::string& agentName,
                const Clock& clock);

struct ChannelTest {
  Channel channel;
  DeliveryOutcome outcome;
};

// Sends a test message to every configured channel now, whatever the quiet
// hours and past the outbox, one channel after the other; what each came
// to, in channel order. Empty when no channel is configured.
std::vector<ChannelTest> sendTestAlerts(const Config& config, const OutsideAddresses& outside, const Clock& clock,
                                        const MailOptions& mail = {});

// The tests' outcomes as JSON: {"results": [{"channel", "sent"} and, when
// not sent, "failure"], in channel order}.
std::string testAlertReport(const std::vector<ChannelTest>& tests);

}  // namespace brimol
