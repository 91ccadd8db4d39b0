#include "agent/state.h"

#include <condition_variable>
#include <fstream>
#include <sstream>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "platform/owner_only_files.h"
#include "testing/captured_log.h"
#include "testing/file_text.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"

namespace brimol {
namespace {

using namespace std::chrono_literals;

const Instant kStart = *Instant::parse("2026-12-15T10:30:00Z");

// A device as a scan finds it at `ip`.
ScannedDevice scanned(std::string ip, std::string mac = "") {
  ScannedDevice d;
  d.ip = std::move(ip);
  d.mac = std::move(mac);
  return d;
}

// Data whose speed list is present and empty.
StateData withSpeedList() {
  StateData data;
  data.speed.emplace();
  return data;
}

class StateTest : public ::testing::Test {
 protected:
  std::unique_ptr<State> load() { return loadState(tmp_.path(), clock_); }
  // The store of a state.json that holds `data`.
  std::unique_ptr<State> loadWith(const StateData& data) {
    JsonWriter out;
    encodeJson(out, data);
    writeText(statePath(), out.text());
    return load();
  }
  std::string statePath() const { return tmp_.path() + "/state.json"; }

  TempDir tmp_;
  ManualClock clock_{kStart.inZone(3600)};
};

TEST_F(StateTest, FreshStateIsWrittenCompactWithNullLists) {
  auto st = load();
  EXPECT_FALSE(std::filesystem::exists(statePath()));  // nothing written at load
  st->Save();
  EXPECT_EQ(fileText(statePath()), R"({"devices":{},"events":null,"latency":null,"speed":null,"uptime":{},"hostUp":{},)"
                                   R"("nextEvent":0,"lastScan":"0001-01-01T00:00:00Z","netUp":true,)"
                                   R"("netDownAt":"0001-01-01T00:00:00Z"})");
  struct stat info {};
  ASSERT_EQ(::stat(statePath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Text that is no JSON object is an error; loadState relies on that to
// start afresh from it.
TEST_F(StateTest, DecodeStateRefusesAllButAnObject) {
  const char* texts[] = {"", "{not json", "[1,2]", "null", "\"devices\"", R"({"devices":{})"};
  for (const char* text : texts) EXPECT_FALSE(decodeState(text).ok()) << text;
}

TEST_F(StateTest, EmptyObjectAndNullMapsLoadFresh) {
  for (const char* text : {"{}", R"({"devices":null,"uptime":null,"hostUp":null,"netUp":null})"}) {
    writeText(statePath(), text);
    auto st = load();
    EXPECT_TRUE(st->devices().empty());
    EXPECT_TRUE(st->data().netUp);
    EXPECT_EQ(st->data().nextEvent, 0);
    EXPECT_EQ(st->addEvent("info", "t", "d", "info").id, 1);
    EXPECT_FALSE(std::filesystem::exists(statePath() + ".bad"));
  }
}

TEST_F(StateTest, RoundTripKeepsEveryField) {
  StateData data;
  Device d{"192.168.1.20", "AA:BB:CC:00:11:22", "Hikvision", "cam<1>", "camera", true,
           kStart,         kStart.plus(90s),    {80, 554},   3.25};
  data.devices[d.key()] = d;
  Device noMac;
  noMac.ip = "192.168.1.9";
  noMac.type = "unknown";
  data.devices[noMac.key()] = noMac;
  data.speed = std::vector<SpeedResult>{{kStart, 95.5, 20.25, 11, 1.5, 0, "ISP", "FRA"}};
  data.lastScan = kStart;
  data.netUp = false;
  data.netDownAt = kStart.plus(-5min);
  auto st = loadWith(data);
  st->addEvent("newDevice", "New device", "detail & more", "warn");
  st->addLatency(12.5, 0);
  st->markHost("192.168.1.20", true);
  st->Save();
  const std::string first = fileText(statePath());
  EXPECT_NE(first.find(R"("AA:BB:CC:00:11:22":{"ip":"192.168.1.20","mac":"AA:BB:CC:00:11:22",)"
                       R"("vendor":"Hikvision","hostname":"cam\u003c1\u003e","type":"camera",)"
                       R"("online":true,"firstSeen":"2026-12-15T10:30:00Z",)"
                       R"("lastSeen":"2026-12-15T10:31:30Z","openPorts":[80,554],"latencyMs":3.25})"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find(R"("ip:192.168.1.9":{"ip":"192.168.1.9","type":"unknown","online":false,)"), std::string::npos);
  EXPECT_NE(first.find(R"("events":[{"id":1,"time":"2026-12-15T10:30:00Z","kind":"newDevice",)"
                       R"("title":"New device","detail":"detail \u0026 more","severity":"warn"}])"),
            std::string::npos);
  EXPECT_NE(first.find(R"("speed":[{"at":"2026-12-15T10:30:00Z","down":95.5,"up":20.25,)"
                       R"("ping":11,"jitter":1.5,"isp":"ISP","server":"FRA"}])"),
            std::string::npos);
  EXPECT_NE(first.find(R"("uptime":{"192.168.1.20":{"499258":{"u":1,"t":1}}},"hostUp":{"192.168.1.20":true})"),
            std::string::npos);

  auto reloaded = load();
  reloaded->Save();
  EXPECT_EQ(fileText(statePath()), first);
}

TEST_F(StateTest, DamagedFileIsKeptAsideAndTheStateStartsFresh) {
  writeText(statePath() + ".bad", "older damage");
  for (const char* text : {"{\"devices\":{", "[1,2]"}) {
    writeText(statePath(), text);
    CapturedLog captured;
    auto st = load();
    const std::string log = captured.text();
    EXPECT_TRUE(st->devices().empty());
    EXPECT_FALSE(std::filesystem::exists(statePath()));
    EXPECT_EQ(fileText(statePath() + ".bad"), text);
    EXPECT_NE(log.find(" state: state.json is damaged ("), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  }
}

// A file cut short, as a full disk or a power cut may leave it, at every
// 1 KiB boundary: the agent starts afresh, and the cut file is kept aside
// byte for byte, also after the next save writes a new state.json.
TEST_F(StateTest, FileCutAtEvery1KiBBoundaryIsKeptAsideAndTheStateStartsFresh) {
  {
    StateData data;
    for (int i = 0; i < 40; ++i) {
      Device d{fmt::format("192.168.1.{}", i + 2),
               fmt::format("AA:BB:CC:00:11:{:02X}", i),
               "Hikvision",
               fmt::format("cam{}", i),
               "camera",
               true,
               kStart,
               kStart.plus(90s),
               {80, 554},
               3.25};
      data.devices[d.key()] = d;
    }
    auto st = loadWith(data);
    for (const Device& d : st->devices()) {
      st->markHost(d.ip, true);
      st->addEvent("newDevice", "New device", d.ip, "warn");
      st->addLatency(12.5, 0);
    }
    st->addSpeedResult({kStart, 95.5, 20.25, 11, 1.5, 0, "ISP", "FRA"});
    st->Save();
  }
  const std::string whole = fileText(statePath());
  ASSERT_GT(whole.size(), 8u << 10);
  for (size_t cut = 0; cut < whole.size(); cut += 1024) {
    const std::string text = whole.substr(0, cut);
    writeText(statePath(), text);
    CapturedLog captured;
    auto st = load();
    const std::string log = captured.text();
    EXPECT_TRUE(st->devices().empty()) << cut;
    EXPECT_FALSE(st->data().events.has_value()) << cut;
    EXPECT_FALSE(std::filesystem::exists(statePath())) << cut;
    EXPECT_EQ(fileText(statePath() + ".bad"), text) << cut;
    EXPECT_NE(log.find(" state: state.json is damaged (invalid JSON: "), std::string::npos) << cut << ": " << log;
    st->addEvent("info", "Started", "", "info");
    st->Save();
    EXPECT_EQ(fileText(statePath() + ".bad"), text) << cut;
    EXPECT_NE(fileText(statePath()).find(R"("events":[{"id":1,)"), std::string::npos) << cut;
  }
  // The whole file still loads.
  writeText(statePath(), whole);
  EXPECT_EQ(load()->devices().size(), 40u);
}

TEST_F(StateTest, ValueOfTheWrongTypeIsSkippedOthersKept) {
  writeText(statePath(), R"({"nextEvent":"seven","netUp":false,"events":"x",)"
                         R"("latency":[{"t":"2026-12-15T10:00:00Z","ms":"fast","loss":0.5}]})");
  const StateData data = load()->data();
  EXPECT_EQ(data.nextEvent, 0);
  EXPECT_FALSE(data.netUp);
  EXPECT_FALSE(data.events.has_value());
  ASSERT_TRUE(data.latency.has_value());
  ASSERT_EQ(data.latency->size(), 1u);
  EXPECT_EQ(data.latency->front().loss, 0.5);
  EXPECT_FALSE(std::filesystem::exists(statePath() + ".bad"));
}

TEST_F(StateTest, EventsKeepTheNewest2000) {
  auto st = load();
  for (int i = 0; i < 2001; ++i) st->addEvent("info", "t", "d", "info");
  const StateData data = st->data();
  ASSERT_EQ(data.events->size(), 2000u);
  EXPECT_EQ(data.events->front().id, 2);
  EXPECT_EQ(data.events->back().id, 2001);
  EXPECT_EQ(data.nextEvent, 2001);
}

TEST_F(StateTest, EventsSinceIsStrictlyAfter) {
  auto st = load();
  EXPECT_TRUE(st->eventsSince(Instant()).empty());
  st->addEvent("a", "", "", "info");
  clock_.advance(1s);
  const Event second = st->addEvent("b", "", "", "info");
  EXPECT_EQ(second.time.offsetSeconds(), 0);  // stored in UTC
  EXPECT_EQ(st->eventsSince(Instant()).size(), 2u);
  auto newer = st->eventsSince(kStart);
  ASSERT_EQ(newer.size(), 1u);
  EXPECT_EQ(newer[0].kind, "b");
  EXPECT_TRUE(st->eventsSince(second.time).empty());
}

TEST_F(StateTest, LatencyKeeps168Hours) {
  auto st = load();
  st->addLatency(10, 0);  // at kStart
  clock_.advance(1s);
  st->addLatency(11, 0);  // one second younger
  clock_.advance(168h - 1s);
  st->addLatency(12, 0);  // the first is now exactly 168 hours old
  ASSERT_EQ(st->latency().size(), 2u);
  EXPECT_EQ(st->latency().front().ms, 11);
  EXPECT_EQ(st->latency().front().t, kStart.plus(1s));
}

TEST_F(StateTest, MarkHostCountsBucketsAndReportsChanges) {
  auto st = load();
  EXPECT_FALSE(st->markHost("cam", true));  // first check is never a change
  const int64_t hour = hourNumber(kStart);
  EXPECT_EQ(st->data().uptime["cam"][hour].up, 1);
  EXPECT_EQ(st->data().uptime["cam"][hour].total, 1);
  EXPECT_TRUE(st->markHost("cam", false));
  EXPECT_FALSE(st->markHost("cam", false));
  EXPECT_TRUE(st->markHost("cam", true));
  EXPECT_EQ(st->data().uptime["cam"][hour].up, 2);
  EXPECT_EQ(st->data().uptime["cam"][hour].total, 4);
}

TEST_F(StateTest, MarkHostPrunesBucketsOlderThan168Hours) {
  StateData data;
  const int64_t hour = hourNumber(kStart);
  data.uptime["cam"][hour - 169] = {1, 1};
  data.uptime["cam"][hour - 168] = {0, 2};
  data.uptime["other"][hour - 500] = {1, 1};  // pruned only when "other" is marked
  auto st = loadWith(data);
  st->markHost("cam", true);
  std::map<std::string, std::map<int64_t, Bucket>> uptime = st->data().uptime;
  EXPECT_EQ(uptime["cam"].count(hour - 169), 0u);
  EXPECT_EQ(uptime["cam"].count(hour - 168), 1u);
  EXPECT_EQ(uptime["cam"].size(), 2u);
  EXPECT_EQ(uptime["other"].size(), 1u);

  // The bucket 168 hours back is kept but lies outside the 168 reported hours.
  const Uptime u = st->uptimeOf("cam");
  EXPECT_EQ(u.percent, 100);
  EXPECT_EQ(u.hours.size(), 168u);
}

TEST_F(StateTest, UptimeOfSumsTheLast168Hours) {
  StateData data;
  const int64_t hour = hourNumber(kStart);
  data.uptime["cam"][hour] = {1, 4};
  data.uptime["cam"][hour - 167] = {3, 4};
  data.uptime["cam"][hour - 5] = {0, 0};  // no checks: counts as 1 and adds nothing
  auto st = loadWith(data);
  const Uptime none = st->uptimeOf("never-seen");
  EXPECT_EQ(none.percent, 100);
  ASSERT_EQ(none.hours.size(), 168u);
  EXPECT_EQ(std::count(none.hours.begin(), none.hours.end(), 1.0), 168);

  const Uptime u = st->uptimeOf("cam");
  EXPECT_DOUBLE_EQ(u.percent, 50);
  EXPECT_DOUBLE_EQ(u.hours.front(), 0.75);
  EXPECT_DOUBLE_EQ(u.hours.back(), 0.25);
  EXPECT_DOUBLE_EQ(u.hours[162], 1);
}

TEST_F(StateTest, InternetUptimeOverTheLastDay) {
  auto st = load();
  EXPECT_EQ(st->internetUptime24h(), 100);
  st->addLatency(-1, 1);  // will be older than a day
  clock_.advance(23h);
  st->addLatency(15, 0);
  clock_.advance(30s);
  st->addLatency(-1, 1);
  clock_.advance(1h);  // the first sample is now 24h30s old
  EXPECT_DOUBLE_EQ(st->internetUptime24h(), 50);
}

TEST_F(StateTest, SpeedResultsKeepTheNewestThousand) {
  struct Row {
    int stored;     // results before the one added
    int kept;       // results after
    int firstDown;  // Down of the oldest kept (results are numbered by Down)
  } rows[] = {{0, 1, 1000}, {998, 999, 0}, {999, 1000, 0}, {1000, 1000, 1}, {1005, 1000, 6}};
  for (const Row& r : rows) {
    StateData data;
    data.speed.emplace();
    for (int i = 0; i < r.stored; ++i) {
      SpeedResult old;
      old.down = i;
      data.speed->push_back(old);
    }
    State st(clock_, std::move(data));
    SpeedResult added;
    added.down = 1000;
    added.at = kStart;
    st.addSpeedResult(added);
    const std::vector<SpeedResult> results = st.speedResults();
    ASSERT_EQ(results.size(), static_cast<size_t>(r.kept)) << r.stored;
    EXPECT_EQ(results.front().down, r.firstDown) << r.stored;
    EXPECT_EQ(results.back().down, 1000) << r.stored;
    EXPECT_EQ(st.newestSpeedResultAt(), kStart) << r.stored;
  }
}

TEST_F(StateTest, SummaryCountsUnderOneLock) {
  auto st = load();
  StateSummary fresh = st->summary();
  EXPECT_EQ(fresh.devicesTotal, 0);
  EXPECT_EQ(fresh.devicesOnline, 0);
  EXPECT_EQ(fresh.hostsTotal, 0);
  EXPECT_EQ(fresh.hostsUp, 0);
  EXPECT_FALSE(fresh.lastSpeed);
  EXPECT_TRUE(fresh.lastScan.isZero());
  EXPECT_TRUE(fresh.netUp);

  st->applyScan({kStart, "", {scanned("192.168.1.10", "AA:BB:CC:00:00:01"), scanned("192.168.1.11")}}, {});
  st->applyScan({kStart.plus(1s), "", {scanned("192.168.1.11")}}, {});  // the first goes offline
  st->markHost("192.168.1.30", true);
  st->markHost("192.168.1.31", false);
  st->recordInternetCheck(-1, 1, false);
  EXPECT_FALSE(st->summary().lastSpeed);
  // Stored empty: still no last result.
  EXPECT_FALSE(State(clock_, withSpeedList()).summary().lastSpeed);
  SpeedResult older, newer;
  older.down = 1;
  newer.down = 2;
  st->addSpeedResult(older);
  st->addSpeedResult(newer);

  const StateSummary s = st->summary();
  EXPECT_EQ(s.devicesTotal, 2);
  EXPECT_EQ(s.devicesOnline, 1);
  EXPECT_EQ(s.hostsTotal, 2);
  EXPECT_EQ(s.hostsUp, 1);
  ASSERT_TRUE(s.lastSpeed);
  EXPECT_EQ(s.lastSpeed->down, 2);
  EXPECT_EQ(s.lastScan, kStart.plus(1s));
  EXPECT_FALSE(s.netUp);
}

// The online count is kept between reads, so each operation that changes
// devices must make it count again, and a loaded file counts as stored.
TEST_F(StateTest, OnlineCountFollowsEveryDeviceOperation) {
  writeText(statePath(), R"({"devices":{"ip:10.0.0.1":{"ip":"10.0.0.1","online":true},)"
                         R"("ip:10.0.0.2":{"ip":"10.0.0.2","online":false}}})");
  auto st = load();
  auto online = [&] { return st->summary().devicesOnline; };
  EXPECT_EQ(online(), 1);
  const uint64_t revision = st->devicesRevision();
  st->applyScan({kStart, "", {scanned("10.0.0.2"), scanned("10.0.0.3")}}, {});
  EXPECT_EQ(online(), 2);
  EXPECT_EQ(st->devicesRevision(), revision + 1);  // one scan, one move
  st->applyScan({kStart, "", {scanned("10.0.0.1"), scanned("10.0.0.2"), scanned("10.0.0.3")}}, {});
  EXPECT_EQ(online(), 3);
  st->applyScan({kStart, "", {}}, {});
  EXPECT_EQ(online(), 0);
}

TEST_F(StateTest, LatencySinceIsStrictlyAfterEvenOutOfOrder) {
  auto st = load();
  EXPECT_TRUE(st->latencySince(Instant()).empty());
  st->addLatency(1, 0);
  clock_.advance(30s);
  st->addLatency(2, 0);
  clock_.set(clock_.now().plus(-1h));  // the system clock stepped back
  st->addLatency(3, 0);
  auto ms = [](const std::vector<LatencySample>& samples) {
    std::vector<double> values;
    for (const auto& s : samples) values.push_back(s.ms);
    return values;
  };
  EXPECT_EQ(ms(st->latencySince(Instant())), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(ms(st->latencySince(kStart)), (std::vector<double>{2}));
  EXPECT_EQ(ms(st->latencySince(kStart.plus(-2h))), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(ms(st->latencySince(kStart.plus(-59min))), (std::vector<double>{1, 2}));  // the third is at -59:30
}

TEST_F(StateTest, SpeedListTellsAbsentFromEmpty) {
  EXPECT_FALSE(load()->speedList());
  auto st = loadWith(withSpeedList());
  ASSERT_TRUE(st->speedList());
  EXPECT_TRUE(st->speedList()->empty());
  st->addSpeedResult(SpeedResult());
  EXPECT_EQ(st->speedList()->size(), 1u);
}

TEST_F(StateTest, HostUpIsFalseBeforeTheFirstCheck) {
  auto st = load();
  EXPECT_FALSE(st->hostUp("192.168.1.30"));
  st->markHost("192.168.1.30", true);
  EXPECT_TRUE(st->hostUp("192.168.1.30"));
  st->markHost("192.168.1.30", false);
  EXPECT_FALSE(st->hostUp("192.168.1.30"));
}

// A clock whose first reading waits until the test lets it go, so that a
// second event can be raised while the first is between its clock reading
// and its number.
class HeldClock final : public Clock {
 public:
  explicit HeldClock(Instant start) : next_(start) {}
  Instant now() const override {
    std::unique_lock lock(mu_);
    const Instant t = next_;
    next_ = next_.plus(1s);
    if (held_) {
      held_ = false;
      holding_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !holding_; });
    }
    return t;
  }
  Instant toLocal(const Instant& t) const override { return t; }
  SteadyTime steadyNow() const override { return SteadyTime(); }
  bool sleepUntil(SteadyTime, std::stop_token) const override { return true; }

  void awaitHolding() const {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return holding_; });
  }
  void release() const {
    std::lock_guard lock(mu_);
    holding_ = false;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  mutable Instant next_;
  mutable bool held_ = true;
  mutable bool holding_ = false;
};

// A phone asks for the events after the newest time it has: the numbers
// and the times of events must rise together, or it misses one.
TEST(StateEventOrderTest, EventNumbersAndTimesRiseTogether) {
  HeldClock clock(kStart);
  State st(clock);
  std::thread first([&] { st.addEvent("info", "first", "", "info"); });
  clock.awaitHolding();
  std::thread second([&] { st.addEvent("info", "second", "", "info"); });
  // Give the second event every chance to overtake the first one.
  std::this_thread::sleep_for(100ms);
  clock.release();
  first.join();
  second.join();
  const std::vector<Event> events = st.eventsSince(Instant());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].id, 1);
  EXPECT_EQ(events[1].id, 2);
  EXPECT_LT(events[0].time, events[1].time) << events[0].title << " got the later time";
}

// Saves run from several tasks at once (the periodic save, a scan's end,
// the stop); the second must wait for the first's write, or an older
// encoding could land last.
TEST_F(StateTest, ASaveWaitsForTheWriteOfTheOneBefore) {
  std::mutex mu;
  std::condition_variable changed;
  int writing = 0, most = 0, writes = 0;
  bool holdFirst = true;
  auto st = loadState(tmp_.path(), clock_, [&](const std::string& path, std::string_view text) {
    std::unique_lock lock(mu);
    most = std::max(most, ++writing);
    changed.notify_all();
    changed.wait(lock, [&] { return !holdFirst; });
    --writing;
    ++writes;
    lock.unlock();
    return writeFileAtomically(path, text);
  });
  std::thread first([&] { st->Save(); });
  {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return writing == 1; });
  }
  std::thread second([&] { st->Save(); });
  {
    // Give the second save every chance to enter the write beside the first.
    std::unique_lock lock(mu);
    changed.wait_for(lock, 200ms, [&] { return writing == 2; });
    holdFirst = false;
    changed.notify_all();
  }
  first.join();
  second.join();
  EXPECT_EQ(most, 1);
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(fileText(statePath()), st->encode());
}

TEST_F(StateTest, ConcurrentSavesAlwaysLeaveCompleteJson) {
  auto st = load();
  for (int i = 0; i < 300; ++i) st->addLatency(i, 0);
  std::vector<std::thread> savers;
  for (int t = 0; t < 4; ++t) {
    savers.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        st->addEvent("info", "t", "d", "info");
        st->Save();
      }
    });
  }
  for (auto& t : savers) t.join();
  st->Save();
  auto reloaded = load();
  EXPECT_EQ(reloaded->data().nextEvent, 100);
  EXPECT_EQ(reloaded->latency().size(), 300u);
}

// The state is saved every minute: a disk that refuses it is told once per
// reason, not every minute, and the first save that works again says so.
TEST_F(StateTest, AFailedSaveIsLoggedOncePerReasonAndWhenSavesWorkAgain) {
  std::string refusal;
  auto st = loadState(tmp_.path(), clock_, [&](const std::string& path, std::string_view text) -> Status {
    if (!refusal.empty()) return Error(refusal);
    return writeFileAtomically(path, text);
  });
  CapturedLog captured;
  st->Save();
  for (const char* why : {"disk full", "disk full", "read-only file system", "disk full", "", ""}) {
    refusal = why;
    st->Save();
  }
  // Each line without its time stamp, "YYYY/MM/DD HH:MM:SS ".
  std::string lines;
  std::istringstream log(captured.text());
  for (std::string line; std::getline(log, line);) lines += line.substr(20) + "\n";
  EXPECT_EQ(lines,
            "state: can't save state.json: disk full\n"
            "state: can't save state.json: read-only file system\n"
            "state: can't save state.json: disk full\n"
            "state: state.json saved again\n");
}

}  // namespace
}  // namespace brimol
