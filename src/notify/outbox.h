// The alerts waiting to be delivered, a queue per channel, kept in
// outbox.json in the data directory so that they survive a restart and a
// kill: an alert raised while the internet or a channel is down goes out
// once it is back.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "agent/state.h"
#include "common/json_record.h"
#include "common/result.h"
#include "platform/clock.h"
#include "platform/owner_only_files.h"

namespace brimol {

enum class Channel { telegram, webhook, email };
inline constexpr std::array<Channel, 3> kChannels = {Channel::telegram, Channel::webhook, Channel::email};

// "telegram", "webhook", "email": the channel's name in logs, files and replies.
std::string_view channelName(Channel channel);

// Alerts waiting per channel at most; past that the oldest one that is not
// critical (else the oldest) gives way.
inline constexpr size_t kOutboxCapacity = 1000;
// An alert not delivered within this is given up.
inline constexpr std::chrono::hours kOutboxMaxAge{24};

// One event waiting for one channel.
struct OutboxEntry {
  Event event;            // as raised; its time is UTC
  std::string agentName;  // the agent's display name when it was raised
  int attempts = 0;       // tries that failed and are to be repeated
};

// The events of `entries`, in their order.
std::vector<Event> eventsOf(const std::vector<OutboxEntry>& entries);

template <RecordOf<OutboxEntry> Self, class Field>
void jsonFields(Self& e, Field&& field) {
  field("event", e.event);
  field("agent", e.agentName);
  field("attempts", e.attempts);
}

// One channel's queue as outbox.json holds it.
struct ChannelQueue {
  std::deque<OutboxEntry> waiting;  // oldest first
  std::string lastFailure;          // the last attempt that failed, why; "" before any
  Instant lastFailureAt;            // UTC
};

template <RecordOf<ChannelQueue> Self, class Field>
void jsonFields(Self& q, Field&& field) {
  field("waiting", q.waiting);
  field("lastFailure", q.lastFailure, Omit::whenEmpty);
  field("lastFailureAt", q.lastFailureAt);
}

struct OutboxData {
  ChannelQueue telegram;
  ChannelQueue webhook;
  ChannelQueue email;

  ChannelQueue& of(Channel channel);
  const ChannelQueue& of(Channel channel) const;
};

template <RecordOf<OutboxData> Self, class Field>
void jsonFields(Self& o, Field&& field) {
  field("telegram", o.telegram);
  field("webhook", o.webhook);
  field("email", o.email);
}

// outbox.json's text: compact JSON, a member per channel.
std::string encodeOutbox(const OutboxData& data);
// Reads outbox.json's text; members of the wrong type are skipped, and a
// queue longer than kOutboxCapacity keeps its newest entries. Fails on text
// that is not a JSON object.
Result<OutboxData> decodeOutbox(std::string_view text);

// What a user is shown of one channel's queue.
struct ChannelSummary {
  size_t waiting = 0;
  std::optional<Event> oldest;  // the oldest waiting event
  std::string lastFailure;
  Instant lastFailureAt;
};

// Where a channel's worker has got to: how many entries had been added to
// its queue, and how many calls of retryNow() had come, when it looked.
struct OutboxMark {
  uint64_t added = 0;
  uint64_t retries = 0;
  bool operator==(const OutboxMark&) const = default;
};

// The store. Every operation takes the store's lock itself and returns
// without waiting on the disk but save() and remove(), which one saver at a
// time runs. Invariant: no queue holds more than kOutboxCapacity entries.
class Outbox {
 public:
  // A store of `data` that saves nowhere; loadOutbox makes the one of a data
  // directory.
  explicit Outbox(OutboxData data = {}) : data_(std::move(data)) {}

  // Queues `entry` for `channel`; past kOutboxCapacity the oldest waiting
  // entry that is not critical (else the oldest) is dropped and logged as
  // "outbox: <channel>: too many waiting, dropped "<title>"". Wakes the
  // channel's worker and the saver.
  void add(Channel channel, OutboxEntry entry);

  // The entries waiting for `channel`, oldest first (copies).
  std::vector<OutboxEntry> waiting(Channel channel) const;

  // Removes the entries of the events `ids` from `channel`'s queue (its
  // worker has delivered them or given them up), and saves at once: an
  // alert acknowledged by its channel is not sent again after a restart.
  // An entry dropped meanwhile to make room is simply not there.
  void remove(Channel channel, const std::vector<int64_t>& ids);

  // Records a failed attempt at the entries of the events `ids`: their
  // attempts counted, the failure kept for the user. Saved by the saver.
  void failed(Channel channel, const std::vector<int64_t>& ids, std::string failure, const Instant& at);

  ChannelSummary summary(Channel channel) const;

  // Asks every channel's worker to try its waiting entries now, whatever
  // its backoff says (the internet has come back).
  void retryNow();

  // Where `channel` stands now.
  OutboxMark mark(Channel channel) const;
  // Waits, on `clock`, until `channel`'s mark moves past `seen` (an entry
  // added, a retryNow), `deadline` passes or `stop` is requested; returns
  // the mark then.
  OutboxMark await(Channel channel, OutboxMark seen, SteadyTime deadline, const Clock& clock,
                   std::stop_token stop) const;

  // Writes outbox.json whole when something changed since the last save
  // (writeFileAtomically); a failure is logged once per reason.
  void save();
  // The saver: saves at once whenever the outbox changes, until `stop`,
  // then once more.
  void runSaver(std::stop_token stop);

 private:
  friend std::unique_ptr<Outbox> loadOutbox(const std::string& dir, FileWriter write);

  void changed();  // wakes the saver; REQUIRES: mu_ held
  // save(), returning the count of changes it wrote or tried to.
  uint64_t saveChanges();

  std::string path_;
  FileWriter write_;  // none: saves go nowhere

  // A worker in await(): woken by stopping `wake`.
  struct Waiter {
    Channel channel;
    std::stop_source* wake;
  };

  mutable std::mutex mu_;
  mutable std::condition_variable_any saverWake_;
  OutboxData data_;
  std::array<uint64_t, kChannels.size()> added_{};
  uint64_t retries_ = 0;
  uint64_t changes_ = 0;       // every change, for the saver
  uint64_t savedChanges_ = 0;  // the changes the file holds
  mutable std::vector<Waiter> waiters_;

  std::mutex saveMu_;                       // one save at a time; taken before mu_
  std::optional<std::string> saveFailure_;  // guarded by saveMu_
};

// GET /api/outbox's document: an object with a member per channel, in name
// order, each {"waiting": count, "oldest": the oldest waiting event or
// null, "lastFailure": text ("" before any), "lastFailureAt": time}.
std::string outboxReport(const Outbox& outbox);

// Loads `dir`/outbox.json; a missing file gives an empty outbox, a damaged
// one is moved aside to outbox.json.bad with one log line. Saves go through
// `write`.
std::unique_ptr<Outbox> loadOutbox(const std::string& dir, FileWriter write = writeFileAtomically);

// Reads `dir`/outbox.json as it is, for a look without an agent.
Result<OutboxData> readOutboxFile(const std::string& dir);

}  // namespace brimol
