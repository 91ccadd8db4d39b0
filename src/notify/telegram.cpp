#include "notify/telegram.h"

#include <string_view>

#include <fmt/core.h>

#include "common/http_status.h"
#include "common/json_reader.h"
#include "notify/failure_text.h"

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

// The parts of the Bot API's answer that a failure uses:
// {"ok":false,"error_code":429,"description":"Too Many Requests: retry after 5","parameters":{"retry_after":5}}
struct BotApiParameters {
  int64_t retryAfter = -1;  // seconds; negative when not given
};

void decodeFields(JsonFields& in, BotApiParameters& r) { in.read("retry_after", r.retryAfter); }

struct BotApiAnswer {
  std::string description;
  BotApiParameters parameters;
};

void decodeFields(JsonFields& in, BotApiAnswer& r) {
  in.read("description", r.description);
  in.read("parameters", r.parameters);
}

// What the body says, as far as it is such an answer; anything else
// (another page, a value of another type) leaves the fields empty.
BotApiAnswer botApiAnswer(const std::string& body) {
  BotApiAnswer answer;
  if (auto document = parseJson(body)) {
    JsonDecoder decoder;
    decoder.decode(*document, answer);
  }
  return answer;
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

DeliveryOutcome sendTelegram(const HttpClient& http, const std::string& apiBase, const TelegramTarget& target,
                             const std::string& text) {
  const std::string token = pathSegment(target.token);
  const std::string url = apiBase + "/bot" + token + "/sendMessage";
  const std::string form = "chat_id=" + formEncoded(target.chatId) + "&text=" + formEncoded(text);
  const Result<HttpResponse> answered = http.post(url, "application/x-www-form-urlencoded", form);
  // The token is a secret: it leaves the address that a failure names, and
  // anything the HTTP client or the server said about it.
  const auto failure = [&](std::string_view why) { return failureText(why, {token, target.token}); };
  if (!answered) {
    const std::string why = fmt::format("Post \"{}/bot/sendMessage\": {}", apiBase, answered.error().message());
    if (answered.error().code() == ErrorCode::badInput) return DeliveryOutcome::never(failure(why));
    return DeliveryOutcome::later(failure(why));
  }
  const HttpResponse& response = *answered;
  if (response.status / 100 == 2) return DeliveryOutcome::done();
  const BotApiAnswer answer = botApiAnswer(response.body);
  std::string why = statusText(response.status);
  // The Bot API starts many descriptions with the reason phrase ("Bad
  // Request: chat not found"), which the status has said already.
  std::string_view description = answer.description;
  if (const std::string_view phrase = reasonPhrase(response.status);
      !phrase.empty() && description.starts_with(phrase) && description.substr(phrase.size()).starts_with(": ")) {
    description.remove_prefix(phrase.size() + 2);
  }
  if (!description.empty()) why += fmt::format(": {}", description);
  if (response.status == 429 || response.status / 100 == 5) {
    std::optional<std::chrono::seconds> after = response.retryAfter;
    if (answer.parameters.retryAfter >= 0) after = std::chrono::seconds(answer.parameters.retryAfter);
    return DeliveryOutcome::later(failure(why), after);
  }
  return DeliveryOutcome::never(failure(why));
}

}  // namespace brimol
