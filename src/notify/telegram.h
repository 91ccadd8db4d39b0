// Notification by a Telegram bot message.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"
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
// `apiBase`/bot<token>/sendMessage. Fails only when no response came; the
// failure's message names the address with the token left out and never
// holds the token.
Status sendTelegram(const HttpClient& http, const std::string& apiBase, const TelegramTarget& target,
                    const std::string& text);

// `value` in application/x-www-form-urlencoded form: letters, digits and
// "*-._" as they are, space as "+", every other byte as %XX.
std::string formEncoded(const std::string& value);

}  // namespace brimol
