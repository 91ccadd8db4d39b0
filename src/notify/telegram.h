// Notification by a Telegram bot message.
#pragma once

#include <optional>
#include <string>

#include "notify/delivery_outcome.h"
#include "notify/http_client.h"

namespace brimol {

struct TelegramTarget {
  std::string token;  // the bot's token; may hold ":" of its own
  std::string chatId;
};

// Splits the configured "<token>:<chat id>" at its last ":", so that a
// token holding a ":" stays whole. None when there is no ":" or it is the
// first character.
std::optional<TelegramTarget> telegramTarget(const std::string& telegramChat);

// POSTs the form chat_id=<chat id>&text=<text> to
// `apiBase`/bot<token>/sendMessage and reads the Bot API's answer:
//  - 2xx: delivered;
//  - 429 (too many messages): retry, after the answer's
//    parameters.retry_after seconds, else its Retry-After header;
//  - 5xx: retry (after either of those, when the answer gives one);
//  - no answer (refused, time-out, TLS failure): retry;
//  - any other status (a wrong token, an unknown chat, a malformed
//    `apiBase`): refused.
// A status's failure text is the status and its reason phrase, followed by
// the Bot API's "description" when the answer holds one, less a start that
// repeats the reason phrase: "401 Unauthorized: Unauthorized", and
// "400 Bad Request: chat not found" for the description "Bad Request: chat
// not found". Without an answer it is
// Post "<apiBase>/bot/sendMessage": <why>. The token, as it is and as it
// stands in the address, is in no failure text.
DeliveryOutcome sendTelegram(const HttpClient& http, const std::string& apiBase, const TelegramTarget& target,
                             const std::string& text);

// `value` in application/x-www-form-urlencoded form: letters, digits and
// "*-._" as they are, space as "+", every other byte as %XX.
std::string formEncoded(const std::string& value);

}  // namespace brimol
