// The state store: everything the agent observes and remembers across
// restarts, kept in state.json in the data directory. Loading never fails
// (a missing or damaged file gives a fresh state); only Save() writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/instant.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "platform/clock.h"

namespace brimol {

constexpr size_t kMaxEvents = 2000;
constexpr size_t kMaxSpeedResults = 1000;  // kept by the callers that append
constexpr int kLatencyHours = 168;         // seven days of samples
constexpr int kUptimeHours = 168;          // buckets before the current hour

struct Device {
  std::string IP;
  std::string MAC;       // "AA:BB:CC:DD:EE:FF"; left out when empty
  std::string Vendor;    // left out when empty
  std::string Hostname;  // left out when empty
  std::string Type;
  bool Online = false;
  Instant FirstSeen;
  Instant LastSeen;
  std::vector<int> OpenPorts;  // left out when empty
  double LatencyMs = 0;        // left out when 0

  // The device's key in State::Devices: the MAC, else "ip:" and the address.
  std::string key() const { return MAC.empty() ? "ip:" + IP : MAC; }
};

struct Event {
  int64_t ID = 0;  // 1 for the first event ever, never reused
  Instant Time;    // UTC
  std::string Kind;
  std::string Title;
  std::string Detail;
  std::string Severity;  // "info", "warn" or "critical"
};

struct LatencySample {
  Instant T;        // UTC
  double Ms = 0;    // best connect time of the check; -1 when nothing answered
  double Loss = 0;  // share of the check's probes that failed, 0..1
};

struct SpeedResult {
  Instant At;
  double Down = 0;    // Mbit/s
  double Up = 0;      // Mbit/s
  double Ping = 0;    // ms
  double Jitter = 0;  // ms
  double Loaded = 0;  // left out when 0
  std::string ISP;     // left out when empty
  std::string Server;  // left out when empty
};

struct Bucket {
  int64_t Up = 0;     // checks in the hour that found the host up
  int64_t Total = 0;  // checks in the hour
};

struct Uptime {
  double percent = 100;
  std::vector<double> hours;  // 168 fractions, oldest hour first
};

// One shared record. Invariant: `mu` guards every public field; the
// operations below take it themselves, so callers must not hold it. Other
// parts read or change fields directly while holding `mu` (exclusively when
// they change anything). Lists hold their elements oldest first.
class State {
 public:
  std::map<std::string, Device> Devices;
  std::optional<std::deque<Event>> Events;           // absent: written as null
  std::optional<std::deque<LatencySample>> Latency;  // absent: written as null
  std::optional<std::vector<SpeedResult>> Speed;     // absent: written as null
  std::map<std::string, std::map<int64_t, Bucket>> Uptime;  // host key -> hour number -> bucket
  std::map<std::string, bool> HostUp;
  int64_t NextEvent = 0;  // the id of the last event issued
  Instant LastScan;
  bool NetUp = true;
  Instant NetDownAt;

  mutable std::shared_mutex mu;

  explicit State(const Clock& clock) : clock_(clock) {}

  // Writes state.json whole. Two saves never overlap; failures leave the
  // previous file in place and are not reported.
  void Save() const;

  // Appends an event with the next id and the current UTC time, keeping the
  // newest 2000, and returns a copy of it.
  Event addEvent(const std::string& kind, const std::string& title, const std::string& detail,
                 const std::string& severity);

  // Copies of the events strictly after `t`, in stored order.
  std::vector<Event> eventsSince(const Instant& t) const;

  // Appends a sample now and drops those 168 hours old or older.
  void addLatency(double ms, double loss);

  // Counts one check of a watched host in the current hour's bucket, drops
  // the host's buckets older than 168 hours before it, and answers whether
  // the host's up/down condition changed (never on its first check).
  bool markHost(const std::string& key, bool up);

  // The host's uptime over the last 168 hours (100 when nothing was counted)
  // and each hour's share up (1 for an hour without checks).
  brimol::Uptime uptimeOf(const std::string& key) const;

  // The share of the last 24 hours' internet checks that succeeded, in percent.
  double internetUptime24h() const;

  // The file's text: compact JSON, map keys ascending, no newline at the end.
  // REQUIRES: `mu` held, or the record not shared yet.
  std::string encode() const;

  const std::string& path() const { return path_; }

 private:
  friend std::unique_ptr<State> loadState(const std::string&, const Clock&);

  const Clock& clock_;
  std::string path_;
  mutable std::mutex saveMu_;  // orders whole saves; always taken before `mu`
  // The size of the last encoding: the next one is about as large, and
  // reserving it up front keeps the encode (done under `mu`) short.
  mutable std::atomic<size_t> lastEncodedSize_{0};
};

// Loads `dir`/state.json. A file that is missing or unreadable gives a fresh
// state. A file that is not a JSON object is moved aside to state.json.bad
// (replacing an older one) with one log line, and the state starts fresh; a
// value of the wrong type is skipped and the others are kept.
std::unique_ptr<State> loadState(const std::string& dir, const Clock& clock);

// Whole hours since 1970-01-01T00:00:00Z.
int64_t hourNumber(const Instant& t);

void encodeJson(JsonWriter& out, const Device& d);
void encodeJson(JsonWriter& out, const Event& e);
void encodeJson(JsonWriter& out, const LatencySample& s);
void encodeJson(JsonWriter& out, const SpeedResult& r);
void encodeJson(JsonWriter& out, const Bucket& b);

void decodeFields(JsonFields& in, Device& d);
void decodeFields(JsonFields& in, Event& e);
void decodeFields(JsonFields& in, LatencySample& s);
void decodeFields(JsonFields& in, SpeedResult& r);
void decodeFields(JsonFields& in, Bucket& b);
void decodeFields(JsonFields& in, State& s);

}  // namespace brimol
