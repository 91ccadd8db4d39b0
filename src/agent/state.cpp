#include "agent/state.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "platform/log.h"
#include "platform/owner_only_files.h"

namespace brimol {

namespace {

constexpr int64_t kSecondsPerHour = 3600;

template <class Sequence>
void encodeList(JsonWriter& out, const std::optional<Sequence>& list) {
  if (!list) return out.null();
  out.beginArray();
  for (const auto& item : *list) encodeJson(out, item);
  out.endArray();
}

// The first sample strictly after `t`; samples are in time order.
template <class Samples>
auto firstAfter(const Samples& samples, const Instant& t) {
  return std::upper_bound(samples.begin(), samples.end(), t,
                          [](const Instant& cut, const LatencySample& s) { return cut < s.T; });
}

}  // namespace

int64_t hourNumber(const Instant& t) {
  const int64_t s = t.unixSeconds();
  return s / kSecondsPerHour - (s % kSecondsPerHour < 0);
}

void encodeJson(JsonWriter& out, const Device& d) {
  out.beginObject();
  out.key("ip"), out.string(d.IP);
  if (!d.MAC.empty()) out.key("mac"), out.string(d.MAC);
  if (!d.Vendor.empty()) out.key("vendor"), out.string(d.Vendor);
  if (!d.Hostname.empty()) out.key("hostname"), out.string(d.Hostname);
  out.key("type"), out.string(d.Type);
  out.key("online"), out.boolean(d.Online);
  out.key("firstSeen"), out.instant(d.FirstSeen);
  out.key("lastSeen"), out.instant(d.LastSeen);
  if (!d.OpenPorts.empty()) {
    out.key("openPorts");
    out.beginArray();
    for (int port : d.OpenPorts) out.integer(port);
    out.endArray();
  }
  if (d.LatencyMs != 0) out.key("latencyMs"), out.real(d.LatencyMs);
  out.endObject();
}

void encodeJson(JsonWriter& out, const Event& e) {
  out.beginObject();
  out.key("id"), out.integer(e.ID);
  out.key("time"), out.instant(e.Time);
  out.key("kind"), out.string(e.Kind);
  out.key("title"), out.string(e.Title);
  out.key("detail"), out.string(e.Detail);
  out.key("severity"), out.string(e.Severity);
  out.endObject();
}

void encodeJson(JsonWriter& out, const LatencySample& s) {
  out.beginObject();
  out.key("t"), out.instant(s.T);
  out.key("ms"), out.real(s.Ms);
  out.key("loss"), out.real(s.Loss);
  out.endObject();
}

void encodeJson(JsonWriter& out, const SpeedResult& r) {
  out.beginObject();
  out.key("at"), out.instant(r.At);
  out.key("down"), out.real(r.Down);
  out.key("up"), out.real(r.Up);
  out.key("ping"), out.real(r.Ping);
  out.key("jitter"), out.real(r.Jitter);
  if (r.Loaded != 0) out.key("loaded"), out.real(r.Loaded);
  if (!r.ISP.empty()) out.key("isp"), out.string(r.ISP);
  if (!r.Server.empty()) out.key("server"), out.string(r.Server);
  out.endObject();
}

void encodeJson(JsonWriter& out, const Bucket& b) {
  out.beginObject();
  out.key("u"), out.integer(b.Up);
  out.key("t"), out.integer(b.Total);
  out.endObject();
}

void decodeFields(JsonFields& in, Device& d) {
  in.read("ip", d.IP);
  in.read("mac", d.MAC);
  in.read("vendor", d.Vendor);
  in.read("hostname", d.Hostname);
  in.read("type", d.Type);
  in.read("online", d.Online);
  in.read("firstSeen", d.FirstSeen);
  in.read("lastSeen", d.LastSeen);
  in.read("openPorts", d.OpenPorts);
  in.read("latencyMs", d.LatencyMs);
}

void decodeFields(JsonFields& in, Event& e) {
  in.read("id", e.ID);
  in.read("time", e.Time);
  in.read("kind", e.Kind);
  in.read("title", e.Title);
  in.read("detail", e.Detail);
  in.read("severity", e.Severity);
}

void decodeFields(JsonFields& in, LatencySample& s) {
  in.read("t", s.T);
  in.read("ms", s.Ms);
  in.read("loss", s.Loss);
}

void decodeFields(JsonFields& in, SpeedResult& r) {
  in.read("at", r.At);
  in.read("down", r.Down);
  in.read("up", r.Up);
  in.read("ping", r.Ping);
  in.read("jitter", r.Jitter);
  in.read("loaded", r.Loaded);
  in.read("isp", r.ISP);
  in.read("server", r.Server);
}

void decodeFields(JsonFields& in, Bucket& b) {
  in.read("u", b.Up);
  in.read("t", b.Total);
}

void decodeFields(JsonFields& in, State& s) {
  in.read("devices", s.Devices);
  in.read("events", s.Events);
  in.read("latency", s.Latency);
  in.read("speed", s.Speed);
  in.read("uptime", s.Uptime);
  in.read("hostUp", s.HostUp);
  in.read("nextEvent", s.NextEvent);
  in.read("lastScan", s.LastScan);
  in.read("netUp", s.NetUp);
  in.read("netDownAt", s.NetDownAt);
}

std::string State::encode() const {
  JsonWriter out;
  const size_t expected = lastEncodedSize_.load(std::memory_order_relaxed);
  out.reserve(expected + expected / 8);
  out.beginObject();
  out.key("devices");
  out.beginObject();
  for (const auto& [key, device] : Devices) out.key(key), encodeJson(out, device);
  out.endObject();
  out.key("events"), encodeList(out, Events);
  out.key("latency"), encodeList(out, Latency);
  out.key("speed"), encodeList(out, Speed);
  out.key("uptime");
  out.beginObject();
  for (const auto& [host, buckets] : Uptime) {
    // Hour numbers are keys written as decimal text, so they are ordered as text.
    std::vector<std::pair<std::string, const Bucket*>> byText;
    byText.reserve(buckets.size());
    for (const auto& [hour, bucket] : buckets) byText.emplace_back(std::to_string(hour), &bucket);
    std::sort(byText.begin(), byText.end());
    out.key(host);
    out.beginObject();
    for (const auto& [hour, bucket] : byText) out.key(hour), encodeJson(out, *bucket);
    out.endObject();
  }
  out.endObject();
  out.key("hostUp");
  out.beginObject();
  for (const auto& [host, up] : HostUp) out.key(host), out.boolean(up);
  out.endObject();
  out.key("nextEvent"), out.integer(NextEvent);
  out.key("lastScan"), out.instant(LastScan);
  out.key("netUp"), out.boolean(NetUp);
  out.key("netDownAt"), out.instant(NetDownAt);
  out.endObject();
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
  closed_ = true;
}

void State::saveLocked() const {
  std::string text;
  {
    std::shared_lock reading(mu);
    text = encode();
  }
  // Failures keep the previous state.json; the next save tries again.
  (void)write_(path_, text);
}

Event State::addEvent(const std::string& kind, const std::string& title, const std::string& detail,
                      const std::string& severity) {
  std::unique_lock writing(mu);
  const Instant now = clock_.now().utc();
  if (!Events) Events.emplace();
  Event e{++NextEvent, now, kind, title, detail, severity};
  Events->push_back(e);
  while (Events->size() > kMaxEvents) Events->pop_front();
  return e;
}

std::vector<Event> State::eventsSince(const Instant& t) const {
  std::shared_lock reading(mu);
  std::vector<Event> newer;
  if (!Events) return newer;
  for (const Event& e : *Events) {
    if (e.Time > t) newer.push_back(e);
  }
  return newer;
}

void State::addLatency(double ms, double loss) {
  std::unique_lock writing(mu);
  addLatencyLocked(clock_.now().utc(), ms, loss);
}

void State::addLatencyLocked(const Instant& now, double ms, double loss) {
  const Instant cutoff = now.plus(-std::chrono::hours(kLatencyHours));
  if (!Latency) Latency.emplace();
  Latency->push_back({now, ms, loss});
  Latency->erase(Latency->begin(), firstAfter(*Latency, cutoff));
}

InternetChange State::recordInternetCheck(double ms, double loss, bool answered) {
  std::unique_lock writing(mu);
  const Instant now = clock_.now().utc();
  addLatencyLocked(now, ms, loss);
  InternetChange change;
  if (!answered && NetUp) {
    NetUp = false;
    NetDownAt = now;
    change.wentDown = true;
  } else if (answered && !NetUp) {
    NetUp = true;
    change.cameBack = true;
    change.downAt = NetDownAt;
  }
  return change;
}

ScanMerge State::mergeSightings(const std::vector<Sighting>& sightings, const Instant& stamp) {
  ScanMerge merge;
  merge.seen.reserve(sightings.size());
  std::set<std::string> seen;  // two addresses may share a MAC: one device
  std::unique_lock writing(mu);
  ++devicesRevision_;
  const bool firstScan = LastScan.isZero();
  for (const Sighting& s : sightings) {
    Device fresh;
    fresh.IP = s.IP;
    fresh.MAC = s.MAC;
    auto found = Devices.find(fresh.key());
    if (found == Devices.end() && !s.MAC.empty()) found = Devices.find("ip:" + s.IP);
    const bool known = found != Devices.end();
    Device device;
    if (known) {
      device = std::move(found->second);
      Devices.erase(found);
      if (!s.MAC.empty()) device.MAC = s.MAC;
    } else {
      device = std::move(fresh);
      device.FirstSeen = stamp;
    }
    device.IP = s.IP;
    device.Online = true;
    device.LastSeen = stamp;
    device.LatencyMs = s.LatencyMs;
    std::string key = device.key();
    if (!known && !firstScan) merge.added.push_back(key);
    Devices[key] = std::move(device);
    if (seen.insert(key).second) merge.seen.push_back(std::move(key));
  }
  return merge;
}

std::vector<Device> State::finishScan(const std::vector<std::string>& seen,
                                      const std::vector<std::string>& added, const Instant& stamp) {
  const std::set<std::string> seenKeys(seen.begin(), seen.end());
  std::vector<Device> announced;
  std::unique_lock writing(mu);
  ++devicesRevision_;
  for (auto& [key, device] : Devices) {
    if (!seenKeys.contains(key)) device.Online = false;
  }
  LastScan = stamp;
  for (const std::string& key : added) {
    if (auto it = Devices.find(key); it != Devices.end()) announced.push_back(it->second);
  }
  return announced;
}

std::optional<Device> State::device(const std::string& key) const {
  std::shared_lock reading(mu);
  if (auto it = Devices.find(key); it != Devices.end()) return it->second;
  return std::nullopt;
}

bool State::updateDevice(const std::string& key, const std::function<void(Device&)>& change) {
  std::unique_lock writing(mu);
  auto it = Devices.find(key);
  if (it == Devices.end()) return false;
  ++devicesRevision_;
  change(it->second);
  return true;
}

void State::addSpeedResult(const SpeedResult& result) {
  std::unique_lock writing(mu);
  if (!Speed) Speed.emplace();
  Speed->push_back(result);
  if (Speed->size() > kMaxSpeedResults) Speed->erase(Speed->begin(), Speed->end() - kMaxSpeedResults);
}

Instant State::newestSpeedResultAt() const {
  std::shared_lock reading(mu);
  if (!Speed || Speed->empty()) return Instant();
  return Speed->back().At;
}

std::vector<Device> State::devices() const {
  std::shared_lock reading(mu);
  std::vector<Device> copy;
  copy.reserve(Devices.size());
  for (const auto& [key, device] : Devices) copy.push_back(device);
  return copy;
}

uint64_t State::devicesRevision() const {
  std::shared_lock reading(mu);
  return devicesRevision_;
}

std::vector<SpeedResult> State::speedResults() const {
  std::shared_lock reading(mu);
  return Speed ? *Speed : std::vector<SpeedResult>();
}

std::vector<LatencySample> State::latency() const {
  std::shared_lock reading(mu);
  if (!Latency) return {};
  return {Latency->begin(), Latency->end()};
}

NetStatus State::netStatus() const {
  std::shared_lock reading(mu);
  return {NetUp, NetDownAt, LastScan};
}

StateSummary State::summary() const {
  StateSummary summary;
  std::shared_lock reading(mu);
  summary.devicesTotal = static_cast<int64_t>(Devices.size());
  summary.devicesOnline = devicesOnlineLocked();
  summary.hostsTotal = static_cast<int64_t>(HostUp.size());
  for (const auto& [key, up] : HostUp) summary.hostsUp += up ? 1 : 0;
  if (Speed && !Speed->empty()) summary.lastSpeed = Speed->back();
  summary.lastScan = LastScan;
  summary.netUp = NetUp;
  return summary;
}

int64_t State::devicesOnlineLocked() const {
  std::lock_guard counting(onlineCountMu_);
  if (!onlineCount_ || onlineCount_->revision != devicesRevision_) {
    int64_t online = 0;
    for (const auto& [key, device] : Devices) online += device.Online ? 1 : 0;
    onlineCount_ = OnlineCount{devicesRevision_, online};
  }
  return onlineCount_->online;
}

std::vector<LatencySample> State::latencySince(const Instant& t) const {
  std::shared_lock reading(mu);
  std::vector<LatencySample> newer;
  if (!Latency) return newer;
  // Each one is looked at: a step back of the system clock can leave the
  // samples out of time order, and none of them may be missed.
  for (const LatencySample& s : *Latency) {
    if (s.T > t) newer.push_back(s);
  }
  return newer;
}

std::optional<std::vector<SpeedResult>> State::speedList() const {
  std::shared_lock reading(mu);
  return Speed;
}

bool State::hostUp(const std::string& key) const {
  std::shared_lock reading(mu);
  const auto it = HostUp.find(key);
  return it != HostUp.end() && it->second;
}

bool State::markHost(const std::string& key, bool up) {
  const int64_t hour = hourNumber(clock_.now());
  std::unique_lock writing(mu);
  auto& buckets = Uptime[key];
  Bucket& current = buckets[hour];
  ++current.Total;
  if (up) ++current.Up;
  buckets.erase(buckets.begin(), buckets.lower_bound(hour - kUptimeHours));
  const auto previous = HostUp.find(key);
  const bool changed = previous != HostUp.end() && previous->second != up;
  HostUp[key] = up;
  return changed;
}

brimol::Uptime State::uptimeOf(const std::string& key) const {
  const int64_t hour = hourNumber(clock_.now());
  brimol::Uptime report;
  report.hours.reserve(kUptimeHours);
  std::shared_lock reading(mu);
  const auto host = Uptime.find(key);
  int64_t up = 0, total = 0;
  for (int64_t h = hour - (kUptimeHours - 1); h <= hour; ++h) {
    const Bucket* b = nullptr;
    if (host != Uptime.end()) {
      if (auto it = host->second.find(h); it != host->second.end()) b = &it->second;
    }
    if (b != nullptr && b->Total > 0) {
      report.hours.push_back(static_cast<double>(b->Up) / static_cast<double>(b->Total));
      up += b->Up;
      total += b->Total;
    } else {
      report.hours.push_back(1);
    }
  }
  report.percent = total == 0 ? 100 : 100.0 * static_cast<double>(up) / static_cast<double>(total);
  return report;
}

double State::internetUptime24h() const {
  const Instant since = clock_.now().plus(-std::chrono::hours(24));
  std::shared_lock reading(mu);
  if (!Latency) return 100;
  double loss = 0;
  size_t count = 0;
  for (auto it = firstAfter(*Latency, since); it != Latency->end(); ++it, ++count) loss += it->Loss;
  return count == 0 ? 100 : 100 - 100 * loss / static_cast<double>(count);
}

std::unique_ptr<State> loadState(const std::string& dir, const Clock& clock, FileWriter write) {
  auto state = std::make_unique<State>(clock);
  state->path_ = joinPath(dir, "state.json");
  state->write_ = std::move(write);
  auto read = readWholeFile(state->path_);
  if (!read) return state;

  if (Status decoded = decodeState(*read, *state); !decoded) {
    // Kept for the user to look at rather than overwritten by the next save.
    const std::string kept = state->path_ + ".bad";
    const std::string why = decoded.error().message();
    if (renameFile(state->path_, kept)) {
      logf("state: state.json is damaged ({}); kept it as {} and started afresh", why, kept);
    } else {
      logf("state: state.json is damaged ({}); started afresh", why);
    }
  }
  return state;
}

Status decodeState(std::string_view text, State& state) {
  auto document = parseJson(text);
  if (!document) return document.error();
  if (!document->is_object()) return Error("not a JSON object");
  JsonDecoder decoder;  // values of the wrong type are skipped
  decoder.decode(*document, state);
  return {};
}

}  // namespace brimol
