/*
 * Builds the text and title of a notification from its events and decides when a message counts as
 * late; the channel worker passes lateSince's result on as alertText's raised argument.
 */
#include "notify/alert_message.h"

#include <fmt/core.h>

#include "common/day_month_time.h"

namespace brimol {

std::string alertText(const std::vector<Event>& events, const std::string& agentName,
                      const std::optional<Instant>& raised) {
  std::string text;
  for (const Event& e : events) {
    if (!text.empty()) text += "\n\n";
    text += e.title + "\n" + e.detail;
  }
  text += fmt::format("\n\u2014 Brimol Agent \u00b7 {}", agentName);
  if (raised) text += fmt::format("\nRaised {}; sent when the connection came back", dayMonthTime(*raised));
  return text;
}

std::string alertTitle(const std::vector<Event>& events) {
  if (events.size() == 1) return events.front().title;
  return fmt::format("{} (+{} more)", events.front().title, events.size() - 1);
}

std::optional<Instant> lateSince(const Event& first, const Instant& now, const Instant& local) {
  // Exactly kLateAfter is not late; a negative gap, from a clock set back, is not late either.
  if (now.since(first.time) <= kLateAfter) return std::nullopt;
  return local;
}

}  // namespace brimol
