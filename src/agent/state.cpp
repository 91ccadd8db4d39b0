/*
 * Implements the state store. Every operation that changes data_ takes mu_ exclusively, and every
 * read takes it shared and returns copies or plain values. Saves are serialised by saveMu_: they
 * encode data_ under a shared lock and write through write_ after releasing it. Events, latency
 * samples and speed results are bounded lists trimmed on each append, and watched hosts are
 * counted in hourly buckets. Scans go through mergeScan, with the devices moved out and back.
 * Loading reads and decodes state.json field by field, and a file that fails to decode is moved
 * aside before the state starts fresh.
 */
#include "agent/state.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "platform/damaged_file.h"
#include "platform/log.h"
#include "platform/owner_only_files.h"

namespace brimol {

namespace {

constexpr int64_t kSecondsPerHour = 3600;

// The first sample strictly after `t`; samples are in time order.
template <class Samples>
auto firstAfter(const Samples& samples, const Instant& t) {
  return std::upper_bound(samples.begin(), samples.end(), t,
                          [](const Instant& cut, const LatencySample& s) { return cut < s.t; });
}

}  // namespace

int64_t hourNumber(const Instant& t) {
  const int64_t s = t.unixSeconds();
  // Floors rather than truncates. For s = -1, s / 3600 is 0 and s % 3600 is -1, giving -1, the
  // hour before the epoch. For s = 7199 the result is 1.
  return s / kSecondsPerHour - (s % kSecondsPerHour < 0);
}

std::string State::encode() const {
  std::shared_lock reading(mu_);
  return encodeLocked();
}

std::string State::encodeLocked() const {
  JsonWriter out;
  const size_t expected = lastEncodedSize_.load(std::memory_order_relaxed);
  // Reserves the last size plus an eighth, so 8000 bytes reserve 9000; the first encode reserves
  // nothing. Relaxed ordering suffices because the value is only a size hint.
  out.reserve(expected + expected / 8);
  encodeJson(out, data_);
  lastEncodedSize_.store(out.text().size(), std::memory_order_relaxed);
  return out.take();
}

void State::Save() const {
  std::lock_guard saving(saveMu_);
  if (!closed_) saveLocked();
}

void State::SaveLast() const {
  std::lock_guard saving(saveMu_);
  if (!closed_) saveLocked();
  // Set after the final write and under saveMu_, so a Save waiting for saveMu_ finds closed_ set
  // and writes nothing.
  closed_ = true;
}

void State::saveLocked() const {
  // A State built directly, without loadState, has no writer and saves nowhere.
  if (!write_) return;
  std::string text;
  {
    std::shared_lock reading(mu_);
    // The shared lock ends with this block, so writers wait only for the encoding and not for the
    // disk.
    text = encodeLocked();
  }
  // A failure keeps the previous state.json, and the next save tries again;
  // the log tells of it once, not every minute while it lasts.
  const Status saved = write_(path_, text);
  if (!saved) {
    const std::string why = saved.error().message();
    // Logs only when the reason differs from the last failure's: the same message at every save is
    // logged once, and a different one is logged again.
    if (saveFailure_ != why) logf("state: can't save state.json: {}", why);
    saveFailure_ = why;
  } else if (saveFailure_) {
    logLine("state: state.json saved again");
    saveFailure_.reset();
  }
}

Event State::addEvent(const std::string& kind, const std::string& title, const std::string& detail,
                      const std::string& severity) {
  std::unique_lock writing(mu_);
  const Instant now = clock_.now().utc();
  if (!data_.events) data_.events.emplace();
  // nextEvent holds the last id issued, so the first event gets 1, and the counter keeps rising
  // even after old events are dropped.
  Event e{++data_.nextEvent, now, kind, title, detail, severity};
  // Appending and then dropping from the front keeps the newest kMaxEvents: the 2001st event
  // pushes out the oldest.
  data_.events->push_back(e);
  while (data_.events->size() > kMaxEvents) data_.events->pop_front();
  return e;
}

std::vector<Event> State::eventsSince(const Instant& t) const {
  std::shared_lock reading(mu_);
  std::vector<Event> newer;
  if (!data_.events) return newer;
  for (const Event& e : *data_.events) {
    if (e.time > t) newer.push_back(e);
  }
  return newer;
}

void State::addLatency(double ms, double loss) {
  std::unique_lock writing(mu_);
  addLatencyLocked(clock_.now().utc(), ms, loss);
}

void State::addLatencyLocked(const Instant& now, double ms, double loss) {
  const Instant cutoff = now.plus(-std::chrono::hours(kLatencyHours));
  if (!data_.latency) data_.latency.emplace();
  data_.latency->push_back({now, ms, loss});
  // Erases from the front up to the first sample after the cutoff, so a sample exactly 168 hours
  // old is dropped.
  data_.latency->erase(data_.latency->begin(), firstAfter(*data_.latency, cutoff));
}

InternetChange State::recordInternetCheck(double ms, double loss, bool answered) {
  std::unique_lock writing(mu_);
  const Instant now = clock_.now().utc();
  addLatencyLocked(now, ms, loss);
  InternetChange change;
  // netUp is true on a fresh state, so a failing first check counts as going down; further
  // failures change nothing and keep the first netDownAt.
  if (!answered && data_.netUp) {
    data_.netUp = false;
    data_.netDownAt = now;
    change.wentDown = true;
  } else if (answered && !data_.netUp) {
    data_.netUp = true;
    change.cameBack = true;
    change.downAt = data_.netDownAt;
  }
  return change;
}

std::vector<ScanEvent> State::applyScan(const ScanResult& scan, const ScanAlertRules& rules) {
  std::unique_lock writing(mu_);
  // The devices are moved into mergeScan and replaced by its result. A zero lastScan marks the
  // first scan ever, which raises no events, and setting lastScan below makes later scans
  // non-first.
  ScanMerge merge = mergeScan(std::move(data_.devices), scan, rules, data_.lastScan.isZero());
  data_.devices = std::move(merge.devices);
  data_.lastScan = scan.stamp;
  // Moves on every scan, even one that changed nothing, so devicesOnlineLocked counts again
  // afterwards.
  ++devicesRevision_;
  return std::move(merge.events);
}

void State::addSpeedResult(const SpeedResult& result) {
  std::unique_lock writing(mu_);
  if (!data_.speed) data_.speed.emplace();
  data_.speed->push_back(result);
  if (data_.speed->size() > kMaxSpeedResults)
    data_.speed->erase(data_.speed->begin(), data_.speed->end() - kMaxSpeedResults);
}

Instant State::newestSpeedResultAt() const {
  std::shared_lock reading(mu_);
  if (!data_.speed || data_.speed->empty()) return Instant();
  return data_.speed->back().at;
}

std::vector<Device> State::devices() const {
  std::shared_lock reading(mu_);
  std::vector<Device> copy;
  copy.reserve(data_.devices.size());
  for (const auto& [key, device] : data_.devices) copy.push_back(device);
  return copy;
}

std::map<std::string, Device> State::devicesByKey() const {
  std::shared_lock reading(mu_);
  return data_.devices;
}

uint64_t State::devicesRevision() const {
  std::shared_lock reading(mu_);
  return devicesRevision_;
}

std::vector<SpeedResult> State::speedResults() const {
  std::shared_lock reading(mu_);
  return data_.speed ? *data_.speed : std::vector<SpeedResult>();
}

std::vector<LatencySample> State::latency() const {
  std::shared_lock reading(mu_);
  if (!data_.latency) return {};
  return {data_.latency->begin(), data_.latency->end()};
}

NetStatus State::netStatus() const {
  std::shared_lock reading(mu_);
  return {data_.netUp, data_.netDownAt, data_.lastScan};
}

StateSummary State::summary() const {
  StateSummary summary;
  std::shared_lock reading(mu_);
  summary.devicesTotal = static_cast<int64_t>(data_.devices.size());
  // Runs under the shared lock taken above, which satisfies its need for mu_.
  summary.devicesOnline = devicesOnlineLocked();
  summary.hostsTotal = static_cast<int64_t>(data_.hostUp.size());
  for (const auto& [key, up] : data_.hostUp) summary.hostsUp += up ? 1 : 0;
  if (data_.speed && !data_.speed->empty()) summary.lastSpeed = data_.speed->back();
  summary.lastScan = data_.lastScan;
  summary.netUp = data_.netUp;
  return summary;
}

int64_t State::devicesOnlineLocked() const {
  std::lock_guard counting(onlineCountMu_);
  // Recounts only when there is no cached count or the revision has moved; readers sharing mu_
  // wait on each other only for onlineCountMu_.
  if (!onlineCount_ || onlineCount_->revision != devicesRevision_) {
    int64_t online = 0;
    for (const auto& [key, device] : data_.devices) online += device.online ? 1 : 0;
    onlineCount_ = OnlineCount{devicesRevision_, online};
  }
  return onlineCount_->online;
}

std::vector<LatencySample> State::latencySince(const Instant& t) const {
  std::shared_lock reading(mu_);
  std::vector<LatencySample> newer;
  if (!data_.latency) return newer;
  // Each one is looked at: a step back of the system clock can leave the
  // samples out of time order, and none of them may be missed.
  for (const LatencySample& s : *data_.latency) {
    if (s.t > t) newer.push_back(s);
  }
  return newer;
}

std::optional<std::vector<SpeedResult>> State::speedList() const {
  std::shared_lock reading(mu_);
  return data_.speed;
}

bool State::hostUp(const std::string& key) const {
  std::shared_lock reading(mu_);
  const auto it = data_.hostUp.find(key);
  return it != data_.hostUp.end() && it->second;
}

bool State::markHost(const std::string& key, bool up) {
  // The hour is read before taking the lock, so the clock is not consulted while writers are held
  // off.
  const int64_t hour = hourNumber(clock_.now());
  std::unique_lock writing(mu_);
  auto& buckets = data_.uptime[key];
  Bucket& current = buckets[hour];
  ++current.total;
  if (up) ++current.up;
  // For hour 1000, lower_bound drops every bucket before 832, keeping hours 832 through 1000.
  buckets.erase(buckets.begin(), buckets.lower_bound(hour - kUptimeHours));
  const auto previous = data_.hostUp.find(key);
  // A host with no hostUp entry yet reports no change, so its first check is never a change.
  const bool changed = previous != data_.hostUp.end() && previous->second != up;
  data_.hostUp[key] = up;
  return changed;
}

brimol::Uptime State::uptimeOf(const std::string& key) const {
  const int64_t hour = hourNumber(clock_.now());
  brimol::Uptime report;
  report.hours.reserve(kUptimeHours);
  std::shared_lock reading(mu_);
  const auto host = data_.uptime.find(key);
  int64_t up = 0, total = 0;
  // For hour 1000 this walks hours 833 through 1000, oldest first. An hour with no bucket or no
  // checks is shown as 1 but adds nothing to the percent.
  for (int64_t h = hour - (kUptimeHours - 1); h <= hour; ++h) {
    const Bucket* b = nullptr;
    if (host != data_.uptime.end()) {
      if (auto it = host->second.find(h); it != host->second.end()) b = &it->second;
    }
    if (b != nullptr && b->total > 0) {
      report.hours.push_back(static_cast<double>(b->up) / static_cast<double>(b->total));
      up += b->up;
      total += b->total;
    } else {
      report.hours.push_back(1);
    }
  }
  report.percent = total == 0 ? 100 : 100.0 * static_cast<double>(up) / static_cast<double>(total);
  return report;
}

double State::internetUptime24h() const {
  const Instant since = clock_.now().plus(-std::chrono::hours(24));
  std::shared_lock reading(mu_);
  if (!data_.latency) return 100;
  double loss = 0;
  size_t count = 0;
  // Averages loss over the samples after `since`: losses of 0, 0.5 and 1 give 100 - 100 * 1.5 / 3
  // = 50 percent.
  for (auto it = firstAfter(*data_.latency, since); it != data_.latency->end(); ++it, ++count) loss += it->loss;
  return count == 0 ? 100 : 100 - 100 * loss / static_cast<double>(count);
}

StateData State::data() const {
  std::shared_lock reading(mu_);
  return data_;
}

std::unique_ptr<State> loadState(const std::string& dir, const Clock& clock, FileWriter write) {
  const std::string path = joinPath(dir, "state.json");
  StateData data;
  // A file that can't be read leaves data at its defaults; only a file that was read but fails to
  // decode is moved aside.
  if (auto read = readWholeFile(path)) {
    if (auto decoded = decodeState(*read)) {
      data = std::move(*decoded);
    } else {
      keepDamagedFileAside(path, "state", decoded.error().message(), "started afresh");
    }
  }
  auto state = std::make_unique<State>(clock, std::move(data));
  // The path and writer are set after construction, through the friend declaration; the
  // constructor alone gives a store that saves nowhere.
  state->path_ = path;
  state->write_ = std::move(write);
  return state;
}

Result<StateData> readStateFile(const std::string& dir) {
  auto read = readWholeFile(joinPath(dir, "state.json"));
  // Unlike loadState, the read error is returned, and nothing is moved aside or logged.
  if (!read) return read.error();
  return decodeState(*read);
}

Result<StateData> decodeState(std::string_view text) {
  auto document = parseJson(text);
  if (!document) return document.error();
  if (!document->is_object()) return Error("not a JSON object");
  StateData data;
  JsonDecoder decoder;  // values of the wrong type are skipped
  decoder.decode(*document, data);
  return data;
}

}  // namespace brimol
