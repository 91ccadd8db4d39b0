#include "notify/channel_worker.h"

#include <algorithm>

#include "common/control_characters.h"
#include "common/day_month_time.h"
#include "common/duration_text.h"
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

void deliverChannel(std::stop_token stop, Outbox& outbox, Channel channel, ChannelSender& sender,
                    const Clock& clock) {
  const std::string_view name = channelName(channel);
  OutboxMark seen = outbox.mark(channel);
  int failures = 0;          // failed attempts in a row
  std::string lastLogged;    // the failure last logged in this row
  SteadyTime retryAt = clock.steadyNow();
  // The group being gathered: whether one is, since when it waits, and
  // when an event last joined it.
  bool gathering = false;
  SteadyTime gatheringSince = retryAt;
  SteadyTime lastJoined = retryAt;

  while (!stop.stop_requested()) {
    const std::vector<OutboxEntry> waiting = outbox.waiting(channel);
    if (waiting.empty()) {
      gathering = false;
      seen = outbox.await(channel, seen, SteadyTime::max(), clock, stop);
      continue;
    }
    const std::vector<OutboxEntry> expired = expiredAt(waiting, clock.now());
    if (!expired.empty()) {
      for (const OutboxEntry& e : expired) {
        logf("outbox: {}: gave up on \"{}\" (raised {})", name, withoutControlCharacters(e.event.title),
             dayMonthTime(clock.toLocal(e.event.time)));
      }
      outbox.remove(channel, idsOf(expired));
      continue;
    }
    if (!sender.configured()) {
      logf("outbox: {}: not set up, dropped {} alerts", name, waiting.size());
      outbox.remove(channel, idsOf(waiting));
      continue;
    }
    SteadyTime now = clock.steadyNow();
    if (now < retryAt) {
      const OutboxMark mark = outbox.await(channel, seen, retryAt, clock, stop);
      if (mark.retries != seen.retries) retryAt = clock.steadyNow();
      seen = mark;
      continue;
    }

    const std::vector<OutboxEntry> group = nextGroup(waiting, sender.groups());
    // A fresh burst is given a moment to gather; a retry sends what waits,
    // and so does a group raised longer than kGroupWindow ago (the rest of
    // what waited through an outage): no event raised now can join it.
    const bool fresh = clock.now().since(group.front().event.time) < kGroupWindow;
    if (sender.groups() && failures == 0 && fresh && group.size() < kMostInGroup) {
      if (!gathering) {
        gathering = true;
        gatheringSince = lastJoined = now;
      }
      const SteadyTime sendAt =
          std::min(steadyAfter(lastJoined, kGroupSettle), steadyAfter(gatheringSince, kGroupWindow));
      if (now < sendAt) {
        const OutboxMark mark = outbox.await(channel, seen, sendAt, clock, stop);
        if (mark.added != seen.added) lastJoined = clock.steadyNow();
        seen = mark;
        continue;
      }
    }
    gathering = false;

    const Event& first = group.front().event;
    const DeliveryOutcome outcome =
        sender.send(group, lateSince(first, clock.now(), clock.toLocal(first.time)));
    const std::string failure = withoutControlCharacters(outcome.failure);
    switch (outcome.kind) {
      case DeliveryOutcome::Kind::delivered:
        if (failures > 0) logf("{}: delivering again", name);
        failures = 0;
        lastLogged.clear();
        outbox.remove(channel, idsOf(group));
        break;
      case DeliveryOutcome::Kind::retry: {
        ++failures;
        outbox.failed(channel, idsOf(group), failure, clock.now().utc());
        const std::chrono::seconds wait = backoffAfter(failures, outcome.retryAfter);
        if (failure != lastLogged) logf("{}: {}; trying again in {}", name, failure, durationText(wait));
        lastLogged = failure;
        now = clock.steadyNow();
        retryAt = steadyAfter(now, wait);
        break;
      }
      case DeliveryOutcome::Kind::refused:
        failures = 0;
        lastLogged.clear();
        outbox.failed(channel, idsOf(group), failure, clock.now().utc());
        logf("{}: not delivered: {}: {}", name, failure, withoutControlCharacters(alertTitle(eventsOf(group))));
        outbox.remove(channel, idsOf(group));
        break;
    }
  }
}

}  // namespace brimol
