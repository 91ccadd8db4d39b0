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

#include "agent/device.h"
#include "agent/scan_merge.h"
#include "common/instant.h"
#include "common/json_reader.h"
#include "common/json_record.h"
#include "common/json_writer.h"
#include "common/result.h"
#include "platform/clock.h"
#include "platform/owner_only_files.h"

namespace brimol {

constexpr size_t kMaxEvents = 2000;
constexpr size_t kMaxSpeedResults = 1000;
constexpr int kLatencyHours = 168;                    // seven days of samples
constexpr int kUptimeHours = 168;                     // buckets before the current hour
constexpr std::chrono::seconds kStateSavePeriod{60};  // the most a crash loses; events are saved at once

struct Event {
  int64_t id = 0;  // 1 for the first event ever, never reused
  Instant time;    // UTC
  std::string kind;
  std::string title;
  std::string detail;
  std::string severity;  // "info", "warn" or "critical"
};

template <RecordOf<Event> Self, class Field>
void jsonFields(Self& e, Field&& field) {
  field("id", e.id);
  field("time", e.time);
  field("kind", e.kind);
  field("title", e.title);
  field("detail", e.detail);
  field("severity", e.severity);
}

struct LatencySample {
  Instant t;        // UTC
  double ms = 0;    // best connect time of the check; -1 when nothing answered
  double loss = 0;  // share of the check's probes that failed, 0..1
};

template <RecordOf<LatencySample> Self, class Field>
void jsonFields(Self& s, Field&& field) {
  field("t", s.t);
  field("ms", s.ms);
  field("loss", s.loss);
}

struct SpeedResult {
  Instant at;
  double down = 0;     // Mbit/s
  double up = 0;       // Mbit/s
  double ping = 0;     // ms
  double jitter = 0;   // ms
  double loaded = 0;   // left out when 0
  std::string isp;     // left out when empty
  std::string server;  // left out when empty
};

template <RecordOf<SpeedResult> Self, class Field>
void jsonFields(Self& r, Field&& field) {
  field("at", r.at);
  field("down", r.down);
  field("up", r.up);
  field("ping", r.ping);
  field("jitter", r.jitter);
  field("loaded", r.loaded, Omit::whenEmpty);
  field("isp", r.isp, Omit::whenEmpty);
  field("server", r.server, Omit::whenEmpty);
}

// One hour of a watched host's checks; the file's keys are "u" and "t".
struct Bucket {
  int64_t up = 0;     // checks in the hour that found the host up
  int64_t total = 0;  // checks in the hour
};

template <RecordOf<Bucket> Self, class Field>
void jsonFields(Self& b, Field&& field) {
  field("u", b.up);
  field("t", b.total);
}

struct Uptime {
  double percent = 100;
  std::vector<double> hours;  // 168 fractions, oldest hour first
};

// state.json's content as plain data: what the state store guards, and what
// a test builds one from. Lists hold their elements oldest first.
struct StateData {
  std::map<std::string, Device> devices;                    // each under its key()
  std::optional<std::deque<Event>> events;                  // absent: written as null
  std::optional<std::deque<LatencySample>> latency;         // absent: written as null
  std::optional<std::vector<SpeedResult>> speed;            // absent: written as null
  std::map<std::string, std::map<int64_t, Bucket>> uptime;  // host key -> hour number -> bucket
  std::map<std::string, bool> hostUp;
  int64_t nextEvent = 0;  // the id of the last event issued
  Instant lastScan;
  bool netUp = true;
  Instant netDownAt;
};

template <RecordOf<StateData> Self, class Field>
void jsonFields(Self& s, Field&& field) {
  field("devices", s.devices);
  field("events", s.events);
  field("latency", s.latency);
  field("speed", s.speed);
  field("uptime", s.uptime);
  field("hostUp", s.hostUp);
  field("nextEvent", s.nextEvent);
  field("lastScan", s.lastScan);
  field("netUp", s.netUp);
  field("netDownAt", s.netDownAt);
}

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
  int64_t devicesOnline = 0;  // devices whose online is true
  int64_t devicesTotal = 0;
  int64_t hostsUp = 0;  // hostUp entries that are true
  int64_t hostsTotal = 0;
  std::optional<SpeedResult> lastSpeed;  // the newest result, if any
  Instant lastScan;
  bool netUp = true;
};

// The state store. Invariants: the devices are each stored under their
// key(); events hold at most kMaxEvents, with ids and times rising together;
// speed holds at most kMaxSpeedResults; latency holds 168 hours. Every
// operation takes the store's lock itself, so callers hold none of the
// agent's locks; readers get copies, so that no lock is held while a reply
// goes out.
class State {
 public:
  // A store of `data` that saves nowhere; loadState makes the one of a data
  // directory.
  explicit State(const Clock& clock, StateData data = {}) : clock_(clock), data_(std::move(data)) {}

  // Writes state.json whole: encodes under the lock, writes outside it. Two
  // saves never overlap; a failure leaves the previous file in place, is
  // logged ("state: can't save state.json: <why>") once while it lasts
  // with the same reason, and the first save that works again after it
  // logs "state: state.json saved again".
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

  // Applies one whole scan at once: its devices merged into the stored ones
  // and the others marked offline (see mergeScan), the scan's time as the
  // last scan, and the devices' revision moved once. Returns the events the
  // scan raises under `rules`, for the caller to emit.
  std::vector<ScanEvent> applyScan(const ScanResult& scan, const ScanAlertRules& rules);

  // Appends a speed-test result, keeping the newest kMaxSpeedResults.
  void addSpeedResult(const SpeedResult& result);

  // When the newest speed-test result was taken; zero when there is none.
  Instant newestSpeedResultAt() const;

  // Copies for readers.
  std::vector<Device> devices() const;
  std::map<std::string, Device> devicesByKey() const;
  // A number that changes whenever an operation changes the devices, so
  // that a reader can tell that what it made from a copy of them is still
  // current.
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
  // A copy of everything, as the file holds it.
  StateData data() const;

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
  std::string encode() const;

  const std::string& path() const { return path_; }

 private:
  // Encodes under the lock and writes outside it. REQUIRES: saveMu_ held.
  void saveLocked() const;
  std::string encodeLocked() const;  // REQUIRES: mu_ held

  // The devices whose online is true, counted again only after the devices'
  // revision moved: the status reply asks often, scans change it seldom.
  // REQUIRES: mu_ held.
  int64_t devicesOnlineLocked() const;

  // addLatency with the time given. REQUIRES: mu_ held exclusively.
  void addLatencyLocked(const Instant& now, double ms, double loss);

  friend std::unique_ptr<State> loadState(const std::string&, const Clock&, FileWriter);

  const Clock& clock_;
  std::string path_;
  FileWriter write_;  // none: saves go nowhere

  mutable std::mutex saveMu_;                       // orders whole saves; always taken before mu_
  mutable bool closed_ = false;                     // guarded by saveMu_: SaveLast has run
  mutable std::optional<std::string> saveFailure_;  // guarded by saveMu_: the last save's error

  mutable std::shared_mutex mu_;  // guards everything below
  StateData data_;
  uint64_t devicesRevision_ = 0;
  struct OnlineCount {
    uint64_t revision;
    int64_t online;
  };
  // Readers share mu_, so the count kept for devicesOnlineLocked has a lock
  // of its own, taken inside mu_.
  mutable std::mutex onlineCountMu_;
  mutable std::optional<OnlineCount> onlineCount_;
  // The size of the last encoding: the next one is about as large, and
  // reserving it up front keeps the encode (done under mu_) short.
  mutable std::atomic<size_t> lastEncodedSize_{0};
};

// Loads `dir`/state.json. A file that is missing or unreadable gives a fresh
// state. A file that is not a JSON object is moved aside to state.json.bad
// (replacing an older one) with one log line, and the state starts fresh; a
// value of the wrong type is skipped and the others are kept. Saves go
// through `write`.
std::unique_ptr<State> loadState(const std::string& dir, const Clock& clock, FileWriter write = writeFileAtomically);

// Reads `dir`/state.json as it is, for a look without an agent: touches no
// file and logs nothing. A file that is missing, unreadable or damaged
// gives the error.
Result<StateData> readStateFile(const std::string& dir);

// state.json's text as data. Text that is not a JSON object is an error; a
// value of the wrong type is skipped and the others are kept.
Result<StateData> decodeState(std::string_view text);

// Whole hours since 1970-01-01T00:00:00Z.
int64_t hourNumber(const Instant& t);

}  // namespace brimol
