// One channel's worker: takes the channel's waiting alerts from the outbox
// and delivers them, with retries through outages, so that a slow or dead
// channel holds up no other.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <vector>

#include "notify/delivery_outcome.h"
#include "notify/outbox.h"
#include "platform/clock.h"

namespace brimol {

// The first retry's wait; each failure in a row doubles it, up to
// kLongestBackoff.
inline constexpr std::chrono::seconds kFirstBackoff{30};
inline constexpr std::chrono::minutes kLongestBackoff{15};
// Events raised within this of the first waiting one go out as one message
// on the channels that group; a burst is waited for no longer than this.
inline constexpr std::chrono::seconds kGroupWindow{10};
// A group is sent once no event has joined it for this long.
inline constexpr std::chrono::milliseconds kGroupSettle{500};
// A group holds at most this many events (a Telegram message's text is
// limited to 4,096 characters).
inline constexpr size_t kMostInGroup = 20;

// How one channel sends. Implementations read the channel's settings as
// they are at each call, so that a corrected token serves the alerts that
// wait.
class ChannelSender {
 public:
  virtual ~ChannelSender() = default;
  // Whether the channel is set up now.
  virtual bool configured() const = 0;
  // Whether several events go out as one message (Telegram, e-mail) or
  // each in a request of its own (the webhook, read by machines).
  virtual bool groups() const = 0;
  // Sends one message for `group` (one entry where groups() is false);
  // `raised` is given when the message is late (see lateSince).
  virtual DeliveryOutcome send(const std::vector<OutboxEntry>& group, const std::optional<Instant>& raised) = 0;
};

// The wait before the next try after `failures` failed attempts in a row:
// kFirstBackoff doubled per failure after the first, at most
// kLongestBackoff; at least what the channel asked for.
std::chrono::seconds backoffAfter(int failures, std::optional<std::chrono::seconds> asked);

// Delivers `channel`'s waiting alerts through `sender` until `stop`,
// oldest first:
// - groups on channels that group: the waiting events raised within
//   kGroupWindow of the first (at most kMostInGroup), sent once kGroupSettle
//   has passed without another joining, or kGroupWindow after the group
//   began to wait; a group whose first event was raised more than
//   kGroupWindow ago (it waited through an outage) is sent at once;
// - delivered: removed from the outbox (saved at once);
// - retry: kept, the failure recorded and logged ("<channel>: <failure>;
//   trying again in <duration>", once per reason in a row), tried again
//   after backoffAfter, or at once on Outbox::retryNow;
// - refused: logged ("<channel>: not delivered: <failure>: <title>") and
//   removed;
// - an alert whose event is older than kOutboxMaxAge is given up unsent,
//   logged as "outbox: <channel>: gave up on "<title>" (raised <day month
//   hh:mm>)"; while the channel is not configured its alerts are dropped
//   and logged as "outbox: <channel>: not set up, dropped N alerts".
void deliverChannel(std::stop_token stop, Outbox& outbox, Channel channel, ChannelSender& sender, const Clock& clock);

}  // namespace brimol
