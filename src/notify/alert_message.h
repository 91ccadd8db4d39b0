// The words of a notification: one message for one event or for a group of
// events raised together, the same on every channel that takes text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agent/state.h"
#include "common/instant.h"

namespace brimol {

// How long after its event a message counts as late, and says so.
inline constexpr std::chrono::minutes kLateAfter{2};

// The text of one message: each event's title and detail on two lines,
// events apart by an empty line, then "— Brimol Agent · " and the agent's
// name; when `raised` is given (the message is late), one more line,
// "Raised <day month hh:mm of `raised`>; sent when the connection came
// back". No line end after the last line.
// REQUIRES: `events` is not empty.
std::string alertText(const std::vector<Event>& events, const std::string& agentName,
                      const std::optional<Instant>& raised = std::nullopt);

// The title that names a message: the first event's, and for a group how
// many more there are, "Door camera is offline (+4 more)".
// REQUIRES: `events` is not empty.
std::string alertTitle(const std::vector<Event>& events);

// The time to name in a late message: the first event's time in the
// agent's local zone (`local`), when `now` is more than kLateAfter after it.
std::optional<Instant> lateSince(const Event& first, const Instant& now, const Instant& local);

}  // namespace brimol
