#include "notify/channel_worker.h"

#include <algorithm>

#include "common/control_characters.h"
#include "common/day_month_time.h"
#include "common/duration_text.h"
#include "common/quoted_text.h"
#include "notify/alert_message.h"
#include "platform/log.h"

namespace brimol {

namespace {

std::vector<int64_t> idsOf(const std::vector<OutboxEntry>& entries) {
  std::vector<int64_t> ids;
  ids.reserve(entries.size());
  for (const OutboxEntry& e : entries) ids.push_back(e.event.id);
  return ids;
}

// The leading entries whose events are older than kOutboxMaxAge at `now`.
std::vector<OutboxEntry> expiredAt(const std::vector<OutboxEntry>& waiting, const Instant& now) {
  std::vector<OutboxEntry> expired;
  for (const OutboxEntry& e : waiting) {
    if (now.since(e.event.time) <= kOutboxMaxAge) break;
    expired.push_back(e);
  }
  return expired;
}

// The message to send next: the first waiting entry and, on a channel that
// groups, those raised within kGroupWindow of it, at most kMostInGroup.
std::vector<OutboxEntry> nextGroup(const std::vector<OutboxEntry>& waiting, bool groups) {
  std::vector<OutboxEntry> group{waiting.front()};
  if (!groups) return group;
  for (size_t i = 1; i < waiting.size() && group.size() < kMostInGroup; ++i) {
    if (waiting[i].event.time.since(waiting.front().event.time) > kGroupWindow) break;
    group.push_back(waiting[i]);
  }
  return group;
}

}  // namespace

std::chrono::seconds backoffAfter(int failures, std::optional<std::chrono::seconds> asked) {
  std::chrono::seconds wait = kFirstBackoff;
  for (int i = 1; i < failures && wait < kLongestBackoff; ++i) wait *= 2;
  wait = std::min<std::chrono::seconds>(wait, kLongestBackoff);
  return asked ? std::max(wait, *asked) : wait;
}

namespace {

// One channel's worker as it runs: its place in the outbox, its failures in
// a row and the burst it is gathering. Each step either acts on the queue
// or waits on the outbox for what it needs, and returns to run()'s loop.
class ChannelDelivery {
 public:
  ChannelDelivery(Outbox& outbox, Channel channel, ChannelSender& sender, const Clock& clock)
      : outbox_(outbox),
        channel_(channel),
        name_(channelName(channel)),
        sender_(sender),
        clock_(clock),
        seen_(outbox.mark(channel)),
        retryAt_(clock.steadyNow()) {}

  void run(std::stop_token stop) {
    while (!stop.stop_requested()) {
      const std::vector<OutboxEntry> waiting = outbox_.waiting(channel_);
      if (waiting.empty()) {
        gathering_ = false;
        seen_ = outbox_.await(channel_, seen_, SteadyTime::max(), clock_, stop);
        continue;
      }
      if (dropExpired(waiting) || dropUnconfigured(waiting) || awaitRetry(stop)) continue;
      const std::vector<OutboxEntry> group = nextGroup(waiting, sender_.groups());
      if (!awaitBurst(group, stop)) send(group);
    }
  }

 private:
  // Gives up the waiting entries older than kOutboxMaxAge; whether any were.
  bool dropExpired(const std::vector<OutboxEntry>& waiting) {
    const std::vector<OutboxEntry> expired = expiredAt(waiting, clock_.now());
    for (const OutboxEntry& e : expired) {
      logf("outbox: {}: gave up on {} (raised {})", name_, quotedText(e.event.title),
           dayMonthTime(clock_.toLocal(e.event.time)));
    }
    if (!expired.empty()) outbox_.remove(channel_, idsOf(expired));
    return !expired.empty();
  }

  // Drops everything waiting when the channel is no longer set up; whether
  // it did.
  bool dropUnconfigured(const std::vector<OutboxEntry>& waiting) {
    if (sender_.configured()) return false;
    logf("outbox: {}: not set up, dropped {} alerts", name_, waiting.size());
    outbox_.remove(channel_, idsOf(waiting));
    return true;
  }

  // Waits out the backoff, cut short by Outbox::retryNow; whether it had to.
  bool awaitRetry(std::stop_token stop) {
    if (clock_.steadyNow() >= retryAt_) return false;
    const OutboxMark mark = outbox_.await(channel_, seen_, retryAt_, clock_, stop);
    if (mark.retries != seen_.retries) retryAt_ = clock_.steadyNow();
    seen_ = mark;
    return true;
  }

  // Gives a fresh burst on a channel that groups a moment to gather
  // (kGroupSettle since the last event joined, kGroupWindow at most);
  // whether it had to wait. A retry sends what waits at once, and so does a
  // group raised longer than kGroupWindow ago (the rest of what waited
  // through an outage): no event raised now can join it.
  bool awaitBurst(const std::vector<OutboxEntry>& group, std::stop_token stop) {
    const bool fresh = clock_.now().since(group.front().event.time) < kGroupWindow;
    if (!sender_.groups() || failures_ > 0 || !fresh || group.size() >= kMostInGroup) return false;
    const SteadyTime now = clock_.steadyNow();
    if (!gathering_) {
      gathering_ = true;
      gatheringSince_ = lastJoined_ = now;
    }
    const SteadyTime sendAt =
        std::min(steadyAfter(lastJoined_, kGroupSettle), steadyAfter(gatheringSince_, kGroupWindow));
    if (now >= sendAt) return false;
    const OutboxMark mark = outbox_.await(channel_, seen_, sendAt, clock_, stop);
    if (mark.added != seen_.added) lastJoined_ = clock_.steadyNow();
    seen_ = mark;
    return true;
  }

  void send(const std::vector<OutboxEntry>& group) {
    gathering_ = false;
    const Event& first = group.front().event;
    const DeliveryOutcome outcome = sender_.send(group, lateSince(first, clock_.now(), clock_.toLocal(first.time)));
    const std::string failure = withoutControlCharacters(outcome.failure);
    switch (outcome.kind) {
      case DeliveryOutcome::Kind::delivered:
        if (failures_ > 0) logf("{}: delivering again", name_);
        failures_ = 0;
        lastLogged_.clear();
        outbox_.remove(channel_, idsOf(group));
        break;
      case DeliveryOutcome::Kind::retry: {
        ++failures_;
        outbox_.failed(channel_, idsOf(group), failure, clock_.now().utc());
        const std::chrono::seconds wait = backoffAfter(failures_, outcome.retryAfter);
        if (failure != lastLogged_) logf("{}: {}; trying again in {}", name_, escapedText(failure), durationText(wait));
        lastLogged_ = failure;
        retryAt_ = steadyAfter(clock_.steadyNow(), wait);
        break;
      }
      case DeliveryOutcome::Kind::refused:
        failures_ = 0;
        lastLogged_.clear();
        outbox_.failed(channel_, idsOf(group), failure, clock_.now().utc());
        logf("{}: not delivered: {}: {}", name_, escapedText(failure), escapedText(alertTitle(eventsOf(group))));
        outbox_.remove(channel_, idsOf(group));
        break;
    }
  }

  Outbox& outbox_;
  const Channel channel_;
  const std::string_view name_;
  ChannelSender& sender_;
  const Clock& clock_;
  OutboxMark seen_;         // the outbox's mark when this last looked
  int failures_ = 0;        // failed attempts in a row
  std::string lastLogged_;  // the failure last logged in this row
  SteadyTime retryAt_;      // no attempt before this
  // The burst being gathered: whether one is, since when it waits, and when
  // an event last joined it.
  bool gathering_ = false;
  SteadyTime gatheringSince_;
  SteadyTime lastJoined_;
};

}  // namespace

void deliverChannel(std::stop_token stop, Outbox& outbox, Channel channel, ChannelSender& sender, const Clock& clock) {
  ChannelDelivery(outbox, channel, sender, clock).run(stop);
}

}  // namespace brimol
