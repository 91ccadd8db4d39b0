// The state store: everything the agent observes and remembers across
// restarts, kept in state.json in the data directory. Loading never fails
// (a missing or damaged file gives a fresh state); only Save() writes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/instant.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/result.h"
#include "platform/clock.h"
#include "platform/owner_only_files.h"

namespace brimol {

constexpr size_t kMaxEvents = 2000;
constexpr size_t kMaxSpeedResults = 1000;
constexpr int kLatencyHours = 168;         // seven days of samples
constexpr int kUptimeHours = 168;          // buckets before the current hour
constexpr std::chrono::seconds kStateSavePeriod{60};  // the most that a crash loses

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

// A device a sweep found: its address, its MAC when the ARP table (or the
// agent's own interface) gave one, and how fast it answered.
struct Sighting {
  std::string IP;
  std::string MAC;  // may be empty
  double LatencyMs = 0;
};

// What merging a scan's sightings did: the keys of the devices seen, each
// once, in sighting order, and of those that were new (none on the first
// scan ever).
struct ScanMerge {
  std::vector<std::string> seen;
  std::vector<std::string> added;
};

// How an internet check changed the connection's state.
struct InternetChange {
  bool wentDown = false;  // it answered at the check before and not now
  bool cameBack = false;  // it answered now and not at the check before
  Instant downAt;         // UTC; when it went down, for cameBack
};

// The connection's state as the checks and scans left it, for readers.
struct NetStatus {
  bool up = true;
  Instant downAt;
  Instant lastScan;
};

// What the status reply shows of the state, read under one lock.
struct StateSummary {
  int64_t devicesOnline = 0;  // devices whose Online is true
  int64_t devicesTotal = 0;
  int64_t hostsUp = 0;  // HostUp entries that are true
  int64_t hostsTotal = 0;
  std::optional<SpeedResult> lastSpeed;  // the newest result, if any
  Instant lastScan;
  bool netUp = true;
};

// One shared record. Invariants: `mu` guards every public field; each
// device is stored under its key(); Events holds at most kMaxEvents, with
// ids and times rising together; Speed holds at most kMaxSpeedResults;
// Latency holds 168 hours. The operations below keep them and take `mu`
// themselves, so callers must not hold it; the running agent's tasks change
// the record only through them, and readers take copies, so that no lock is
// held while a reply goes out. Tests and the file decoder set fields
// directly on a record not shared yet (and not yet read through summary,
// which keeps its count of online devices until an operation changes
// them). Lists hold their elements oldest first.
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

  // Writes state.json whole: encodes under `mu`, writes outside it. Two
  // saves never overlap; failures leave the previous file in place and are
  // not reported.
  void Save() const;

  // Save, once more and for the last time: later saves do nothing, so that
  // a task still running while the process ends can't leave a half-written
  // file behind.
  void SaveLast() const;

  // Appends an event with the next id and the current UTC time, both taken
  // under the lock so that ids and times rise together, keeping the newest
  // 2000, and returns a copy of it.
  Event addEvent(const std::string& kind, const std::string& title, const std::string& detail,
                 const std::string& severity);

  // Copies of the events strictly after `t`, in stored order.
  std::vector<Event> eventsSince(const Instant& t) const;

  // Appends a sample now and drops those 168 hours old or older.
  void addLatency(double ms, double loss);

  // Records one internet check now: its sample (addLatency) and, when
  // `answered` differs from the last check's outcome, the change: the
  // connection goes down now, or comes back.
  InternetChange recordInternetCheck(double ms, double loss, bool answered);

  // Merges one scan's sightings, stamped `stamp` (UTC): a known device (by
  // MAC, else by "ip:" and the address, re-keyed to its MAC once one is
  // known) takes the sighting's address, latency and MAC and is online and
  // seen now; an unknown one is added.
  ScanMerge mergeSightings(const std::vector<Sighting>& sightings, const Instant& stamp);

  // Ends a scan: every device whose key is not in `seen` goes offline and
  // LastScan becomes `stamp`. Returns copies of the devices in `added` that
  // are still stored, in that order.
  std::vector<Device> finishScan(const std::vector<std::string>& seen,
                                 const std::vector<std::string>& added, const Instant& stamp);

  // A copy of the device stored under `key`, if any.
  std::optional<Device> device(const std::string& key) const;

  // Runs `change` on the device stored under `key` under the lock; false
  // when there is none. REQUIRES: `change` keeps the IP and MAC (and so the
  // key), takes no lock and does no I/O.
  bool updateDevice(const std::string& key, const std::function<void(Device&)>& change);

  // Appends a speed-test result, keeping the newest kMaxSpeedResults.
  void addSpeedResult(const SpeedResult& result);

  // When the newest speed-test result was taken; zero when there is none.
  Instant newestSpeedResultAt() const;

  // Copies for readers.
  std::vector<Device> devices() const;
  // A number that changes whenever an operation changes the devices
  // (mergeSightings, finishScan, updateDevice), so that a reader can tell
  // that what it made from a copy of them is still current. Fields set
  // directly, before the record is shared, do not change it.
  uint64_t devicesRevision() const;
  std::vector<SpeedResult> speedResults() const;
  std::vector<LatencySample> latency() const;
  NetStatus netStatus() const;
  StateSummary summary() const;
  // Copies of the samples strictly after `t`, in stored order.
  std::vector<LatencySample> latencySince(const Instant& t) const;
  // Speed as stored: none when no result was ever stored (the file's null),
  // else the list, which may be empty.
  std::optional<std::vector<SpeedResult>> speedList() const;
  // Whether the watched host under `key` was up at its last check; false
  // before its first.
  bool hostUp(const std::string& key) const;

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
  // Encodes under `mu` and writes outside it. REQUIRES: saveMu_ held.
  void saveLocked() const;

  // The devices whose Online is true, counted again only after the devices'
  // revision moved: the status reply asks often, scans change it seldom.
  // REQUIRES: `mu` held.
  int64_t devicesOnlineLocked() const;

  // addLatency with the time given. REQUIRES: `mu` held exclusively.
  void addLatencyLocked(const Instant& now, double ms, double loss);

  friend std::unique_ptr<State> loadState(const std::string&, const Clock&, FileWriter);

  const Clock& clock_;
  std::string path_;
  FileWriter write_;
  mutable std::mutex saveMu_;  // orders whole saves; always taken before `mu`
  uint64_t devicesRevision_ = 0;  // guarded by `mu`
  struct OnlineCount {
    uint64_t revision;
    int64_t online;
  };
  // Readers share `mu`, so the count kept for devicesOnlineLocked has a
  // lock of its own, taken inside `mu`.
  mutable std::mutex onlineCountMu_;
  mutable std::optional<OnlineCount> onlineCount_;
  mutable bool closed_ = false;  // guarded by saveMu_: SaveLast has run
  // The size of the last encoding: the next one is about as large, and
  // reserving it up front keeps the encode (done under `mu`) short.
  mutable std::atomic<size_t> lastEncodedSize_{0};
};

// Loads `dir`/state.json. A file that is missing or unreadable gives a fresh
// state. A file that is not a JSON object is moved aside to state.json.bad
// (replacing an older one) with one log line, and the state starts fresh; a
// value of the wrong type is skipped and the others are kept. Saves go
// through `write`.
std::unique_ptr<State> loadState(const std::string& dir, const Clock& clock,
                                 FileWriter write = writeFileAtomically);

// Fills `state` from state.json's text. Text that is not a JSON object is an
// error and leaves `state` as it was; a value of the wrong type is skipped
// and the others are kept.
Status decodeState(std::string_view text, State& state);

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
