#include "notify/outbox.h"

#include <algorithm>

#include "common/quoted_text.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "platform/damaged_file.h"
#include "platform/log.h"

namespace brimol {

namespace {

constexpr size_t index(Channel channel) { return static_cast<size_t>(channel); }

bool contains(const std::vector<int64_t>& ids, int64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

std::vector<Event> eventsOf(const std::vector<OutboxEntry>& entries) {
  std::vector<Event> events;
  events.reserve(entries.size());
  for (const OutboxEntry& e : entries) events.push_back(e.event);
  return events;
}

std::string encodeOutbox(const OutboxData& data) {
  JsonWriter out;
  encodeJson(out, data);
  return out.take();
}

Result<OutboxData> decodeOutbox(std::string_view text) {
  auto document = parseJson(text);
  if (!document) return document.error();
  if (!document->is_object()) return Error("not a JSON object");
  OutboxData data;
  JsonDecoder decoder;  // values of the wrong type are skipped
  decoder.decode(*document, data);
  // A file written by hand may hold more than the bound; the newest stay.
  for (Channel channel : kChannels) {
    std::deque<OutboxEntry>& waiting = data.of(channel).waiting;
    if (waiting.size() > kOutboxCapacity) waiting.erase(waiting.begin(), waiting.end() - kOutboxCapacity);
  }
  return data;
}

std::string_view channelName(Channel channel) {
  switch (channel) {
    case Channel::telegram:
      return "telegram";
    case Channel::webhook:
      return "webhook";
    case Channel::email:
      return "email";
  }
  return "";
}

ChannelQueue& OutboxData::of(Channel channel) {
  return channel == Channel::telegram ? telegram : channel == Channel::webhook ? webhook : email;
}

const ChannelQueue& OutboxData::of(Channel channel) const {
  return channel == Channel::telegram ? telegram : channel == Channel::webhook ? webhook : email;
}

void Outbox::add(Channel channel, OutboxEntry entry) {
  std::lock_guard lock(mu_);
  std::deque<OutboxEntry>& waiting = data_.of(channel).waiting;
  if (waiting.size() >= kOutboxCapacity) {
    auto dropped = std::find_if(waiting.begin(), waiting.end(),
                                [](const OutboxEntry& e) { return e.event.severity != "critical"; });
    if (dropped == waiting.end()) dropped = waiting.begin();
    logf("outbox: {}: too many waiting, dropped {}", channelName(channel), quotedText(dropped->event.title));
    waiting.erase(dropped);
  }
  waiting.push_back(std::move(entry));
  ++added_[index(channel)];
  for (const Waiter& w : waiters_) {
    if (w.channel == channel) w.wake->request_stop();
  }
  changed();
}

std::vector<OutboxEntry> Outbox::waiting(Channel channel) const {
  std::lock_guard lock(mu_);
  const std::deque<OutboxEntry>& waiting = data_.of(channel).waiting;
  return {waiting.begin(), waiting.end()};
}

void Outbox::remove(Channel channel, const std::vector<int64_t>& ids) {
  {
    std::lock_guard lock(mu_);
    std::erase_if(data_.of(channel).waiting, [&](const OutboxEntry& e) { return contains(ids, e.event.id); });
    changed();
  }
  save();
}

void Outbox::failed(Channel channel, const std::vector<int64_t>& ids, std::string failure, const Instant& at) {
  std::lock_guard lock(mu_);
  ChannelQueue& queue = data_.of(channel);
  for (OutboxEntry& e : queue.waiting) {
    if (contains(ids, e.event.id)) ++e.attempts;
  }
  queue.lastFailure = std::move(failure);
  queue.lastFailureAt = at;
  changed();
}

ChannelSummary Outbox::summary(Channel channel) const {
  std::lock_guard lock(mu_);
  const ChannelQueue& queue = data_.of(channel);
  ChannelSummary summary;
  summary.waiting = queue.waiting.size();
  if (!queue.waiting.empty()) summary.oldest = queue.waiting.front().event;
  summary.lastFailure = queue.lastFailure;
  summary.lastFailureAt = queue.lastFailureAt;
  return summary;
}

void Outbox::retryNow() {
  std::lock_guard lock(mu_);
  ++retries_;
  for (const Waiter& w : waiters_) w.wake->request_stop();
}

OutboxMark Outbox::mark(Channel channel) const {
  std::lock_guard lock(mu_);
  return {added_[index(channel)], retries_};
}

OutboxMark Outbox::await(Channel channel, OutboxMark seen, SteadyTime deadline, const Clock& clock,
                         std::stop_token stop) const {
  // The clock's own wait keeps a test's manual clock in charge of the
  // deadline; a change or the stop cuts it short.
  std::stop_source wake;
  std::stop_callback onStop(stop, [&] { wake.request_stop(); });
  {
    std::lock_guard lock(mu_);
    const OutboxMark now{added_[index(channel)], retries_};
    if (now != seen) return now;
    waiters_.push_back({channel, &wake});
  }
  clock.sleepUntil(deadline, wake.get_token());
  std::lock_guard lock(mu_);
  std::erase_if(waiters_, [&](const Waiter& w) { return w.wake == &wake; });
  return {added_[index(channel)], retries_};
}

void Outbox::changed() {
  ++changes_;
  saverWake_.notify_all();
}

void Outbox::save() { (void)saveChanges(); }

uint64_t Outbox::saveChanges() {
  std::lock_guard saving(saveMu_);
  std::string text;
  uint64_t changes = 0;
  {
    std::lock_guard lock(mu_);
    if (changes_ == savedChanges_) return changes_;
    changes = changes_;
    text = encodeOutbox(data_);
  }
  // A failure keeps the previous file; the next change tries again.
  const Status saved = write_ ? write_(path_, text) : Status();
  if (!saved) {
    const std::string why = saved.error().message();
    if (saveFailure_ != why) logf("outbox: can't save outbox.json: {}", why);
    saveFailure_ = why;
    return changes;
  }
  saveFailure_.reset();
  std::lock_guard lock(mu_);
  savedChanges_ = changes;
  return changes;
}

void Outbox::runSaver(std::stop_token stop) {
  while (!stop.stop_requested()) {
    // After a failed save, only a new change makes it try again.
    const uint64_t tried = saveChanges();
    std::unique_lock lock(mu_);
    saverWake_.wait(lock, stop, [&] { return changes_ != tried; });
  }
  save();
}

std::string outboxReport(const Outbox& outbox) {
  JsonWriter out;
  out.beginObject();
  for (Channel channel : {Channel::email, Channel::telegram, Channel::webhook}) {
    const ChannelSummary summary = outbox.summary(channel);
    out.key(channelName(channel));
    out.beginObject();
    out.key("waiting"), out.integer(static_cast<int64_t>(summary.waiting));
    out.key("oldest");
    if (summary.oldest) {
      encodeJson(out, *summary.oldest);
    } else {
      out.null();
    }
    out.key("lastFailure"), out.string(summary.lastFailure);
    out.key("lastFailureAt"), out.instant(summary.lastFailureAt);
    out.endObject();
  }
  out.endObject();
  return out.take();
}

std::unique_ptr<Outbox> loadOutbox(const std::string& dir, FileWriter write) {
  const std::string path = joinPath(dir, "outbox.json");
  OutboxData data;
  if (auto read = readWholeFile(path)) {
    if (auto decoded = decodeOutbox(*read)) {
      data = std::move(*decoded);
    } else {
      keepDamagedFileAside(path, "outbox", decoded.error().message(), "started empty");
    }
  }
  auto outbox = std::make_unique<Outbox>(std::move(data));
  outbox->path_ = path;
  outbox->write_ = std::move(write);
  return outbox;
}

Result<OutboxData> readOutboxFile(const std::string& dir) {
  auto read = readWholeFile(joinPath(dir, "outbox.json"));
  if (!read) return read.error();
  return decodeOutbox(*read);
}

}  // namespace brimol
