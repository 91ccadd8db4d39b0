// What one attempt to deliver a message on one channel came to, as the
// outbox needs it: delivered, worth trying again, or refused for good.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace brimol {

struct DeliveryOutcome {
  enum class Kind {
    delivered,  // the channel took the message
    retry,      // it may take it later: no answer, a busy or failing server
    refused,    // it will not take it as things are (a wrong token, a missing page)
  };
  Kind kind = Kind::delivered;
  // For retry and refused: what happened, on one line and without secrets
  // (a status and the server's own words, or why no answer came).
  std::string failure;
  // For retry: how long the channel asked to be left alone, when it said.
  std::optional<std::chrono::seconds> retryAfter;

  static DeliveryOutcome done() { return {}; }
  static DeliveryOutcome later(std::string why, std::optional<std::chrono::seconds> after = std::nullopt) {
    return {Kind::retry, std::move(why), after};
  }
  static DeliveryOutcome never(std::string why) { return {Kind::refused, std::move(why), std::nullopt}; }

  bool delivered() const { return kind == Kind::delivered; }
};

}  // namespace brimol
