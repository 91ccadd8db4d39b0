/*
 * Checks quiet hours, then sends one event's text through Telegram, the webhook and e-mail in that
 * order, each only when configured. Every channel that fails logs one line, and the next channel
 * is still tried. One HttpClient serves both HTTP channels.
 */
#include "notify/notify.h"

#include <fmt/core.h>

#include "common/control_characters.h"
#include "notify/http_client.h"
#include "notify/quiet_hours.h"
#include "notify/telegram.h"
#include "notify/webhook.h"
#include "platform/log.h"

namespace brimol {

namespace {

// Failure texts can quote what a server answered; they must stay one line.
void logFailure(std::string_view channel, const Status& failure) {
  // Removing control characters keeps a quoted server answer from breaking the line or adding
  // lines of its own to the log.
  logf("{}: {}", channel, withoutControlCharacters(failure.error().message()));
}

}  // namespace

std::string notificationText(const Event& event, const std::string& name) {
  return fmt::format("{}\n{}\n\u2014 Brimol Agent \u00b7 {}", event.title, event.detail, name);
}

void notify(const Rules& rules, const Smtp& smtp, const std::string& name, const Event& event, const Clock& clock,
            const OutsideAddresses& outside, const MailOptions& mail) {
  // Checked before any text or client is built, so an event held back costs no further work.
  if (heldBack({rules.quietHours, rules.quietFrom, rules.quietTo}, event.severity, clock)) return;

  const std::string text = notificationText(event, name);
  const HttpClient http(kNotifyHttpTimeout);

  if (const auto target = telegramTarget(rules.telegramChat)) {
    if (Status sent = sendTelegram(http, outside.telegramApi, *target, text); !sent) {
      logFailure("telegram", sent);
    }
  }
  if (!rules.webhookUrl.empty()) {
    if (Status sent = sendWebhook(http, rules.webhookUrl, name, event, text); !sent) {
      logFailure("webhook", sent);
    }
  }
  if (!rules.emailTo.empty() && !smtp.host.empty()) {
    if (Status sent = sendEmail(smtp, rules.emailTo, event.title, text, mail); !sent) {
      logFailure("email", sent);
    }
  }
}

}  // namespace brimol
