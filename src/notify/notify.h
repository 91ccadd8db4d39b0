// Delivery of one event to the user through the channels configured in the
// rules and mail settings: a Telegram bot message, a webhook POST, an e-mail.
#pragma once

#include <string>

#include "agent/config.h"
#include "agent/state.h"
#include "notify/email.h"
#include "platform/clock.h"
#include "platform/outside_addresses.h"

namespace brimol {

// The one text of a notification, shared by every channel: the title, the
// detail, and "— Brimol Agent · " with the agent's name, on three lines
// joined by "\n" with no line end after the name.
std::string notificationText(const Event& event, const std::string& name);

// Delivers `event` for the agent called `name` under `rules` and `smtp`, the
// settings of the moment it is delivered.
//
// In quiet hours (read from `clock`, see heldBack) it does nothing at all. Otherwise it tries, one after the other and
// each whatever became of the others: Telegram (when telegramChat is "<token>:<chat id>", through outside.telegramApi),
// the webhook (when webhookUrl is set), the e-mail (when emailTo and the SMTP host are set). A failing channel logs one
// line, "telegram: ", "webhook: " or "email: " and the reason; nothing is retried. HTTP requests are bounded by
// kNotifyHttpTimeout each; the e-mail by libcurl's own connection and reply time-outs.
//
// Blocks for as long as the network takes: callers run it on a task of its
// own. Safe to run for several events at once. `mail` is for tests only.
void notify(const Rules& rules, const Smtp& smtp, const std::string& name, const Event& event, const Clock& clock,
            const OutsideAddresses& outside, const MailOptions& mail = {});

}  // namespace brimol
