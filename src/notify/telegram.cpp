#include "notify/telegram.h"

#include <fmt/core.h>

namespace brimol {

namespace {

bool isAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

void appendPercent(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// The token as one path segment. Real tokens are digits, ":", letters, "_"
// and "-", all kept; anything else is escaped so that the token can't step
// out of its segment ("/", "?", "#").
std::string pathSegment(const std::string& token) {
  std::string out;
  for (unsigned char c : token) {
    if (isAlnum(c) || c == ':' || c == '_' || c == '-' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      appendPercent(out, c);
    }
  }
  return out;
}

void eraseAll(std::string& text, const std::string& part) {
  if (part.empty()) return;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
    text.erase(at, part.size());
  }
}

}  // namespace

std::optional<TelegramTarget> telegramTarget(const std::string& telegramChat) {
  const size_t colon = telegramChat.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  return TelegramTarget{telegramChat.substr(0, colon), telegramChat.substr(colon + 1)};
}

std::string formEncoded(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if (isAlnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      appendPercent(out, c);
    }
  }
  return out;
}

Status sendTelegram(const HttpClient& http, const std::string& apiBase, const TelegramTarget& target,
                    const std::string& text) {
  const std::string token = pathSegment(target.token);
  const std::string url = apiBase + "/bot" + token + "/sendMessage";
  const std::string form = "chat_id=" + formEncoded(target.chatId) + "&text=" + formEncoded(text);
  Status sent = http.post(url, "application/x-www-form-urlencoded", form);
  if (sent) return sent;
  // The token is a secret: it leaves the address that the message names,
  // and anything the HTTP client said about it.
  std::string reason = sent.error().message();
  eraseAll(reason, token);
  eraseAll(reason, target.token);
  return Error(fmt::format("Post \"{}/bot/sendMessage\": {}", apiBase, reason));
}

}  // namespace brimol
