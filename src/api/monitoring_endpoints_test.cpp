/*
 * Drives each monitoring handler against a real Agent, State and Config built on a temporary
 * directory and a manual clock, then compares the reply text byte for byte or parses it and checks
 * chosen fields. The fixture restarts the agent on any stored state, and the clock moves only when
 * a test advances it, so ages, cutoffs and the status uptime are exact. Table tests run many query
 * strings through one handler to pin down how lenient parsing falls back to defaults.
 */
#include "api/monitoring_endpoints.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agent.h"
#include "api/device_list_reply.h"
#include "common/json_reader.h"
#include "common/testdata/instant_at.h"
#include "testing/manual_clock.h"
#include "platform/os_name.h"
#include "testing/temp_dir.h"

namespace brimol {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Only the query varies between the tests' calls; the handlers tested here read nothing else from
// the request.
HttpRequest get(std::string query = "") {
  HttpRequest r;
  r.method = "GET";
  r.query = std::move(query);
  r.peerAddress = "127.0.0.1";
  return r;
}

// The JSON reply's document, after checking the reply's form.
Json document(const HttpReply& reply) {
  // The EXPECTs record a failure but let the test go on; an unparsable body yields an empty Json,
  // so later checks fail on content.
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.contentType, "application/json");
  EXPECT_TRUE(reply.body.ends_with("\n"));
  auto parsed = parseJson(reply.body);
  EXPECT_TRUE(parsed) << reply.body;
  return parsed ? *parsed : Json();
}

// The value of `key` in each element of a JSON list, as text.
std::vector<std::string> column(const Json& list, const char* key) {
  std::vector<std::string> values;
  for (const Json& item : list) values.push_back(item.at(key).get<std::string>());
  return values;
}

LocalNet homeNet() {
  LocalNet net;
  net.iface = "eth0";
  net.ip = "192.168.1.5";
  net.subnet = "192.168.1.0/24";
  net.gateway = "192.168.1.1";
  net.mac = "3C:52:82:0A:1B:FF";
  return net;
}

Device device(std::string ip, bool online = false, std::string mac = "") {
  Device d;
  d.ip = std::move(ip);
  d.mac = std::move(mac);
  d.online = online;
  return d;
}

// A fresh agent: config and state loaded from an empty temporary directory,
// on a manual clock.
class MonitoringEndpointsTest : public ::testing::Test {
 protected:
  // 2026-12-15 14:00:00 local time, one hour east of UTC.
  static Instant startTime() { return at("2026-12-15T14:00:00+01:00"); }

  // tmp_ is declared before config_, so the directory exists when loadConfig runs in this
  // initializer.
  MonitoringEndpointsTest() : config_(loadConfig(tmp_.path(), "test-host").value()) { setState({}); }

  // Starts the agent afresh on `data`, as a state.json holding it would.
  void setState(StateData data) {
    // The old agent is destroyed before the state it was built on is replaced, so it never
    // outlives that state.
    agent_.reset();
    state_ = std::make_unique<State>(clock_, std::move(data));
    // Each restart passes the fixed start time, so the status uptime counts from it however often
    // the state is swapped, while the clock keeps its own position.
    agent_ = std::make_unique<Agent>(*config_, *state_, tmp_.path(), startTime());
  }

  // GET /api/devices through a list made for this call, and its body.
  HttpReply devicesReply() {
    DeviceListReply list;
    HttpReply reply = handleDevices(*agent_, list, get());
    // Appending the shared body gives the whole text a client receives, so tests compare or parse
    // one string.
    if (reply.sharedBody) reply.body += *reply.sharedBody;
    return reply;
  }

  // The agent afresh on a state that holds `devices`, each under its key.
  void setDevices(const std::vector<Device>& devices) {
    StateData data;
    // Keying by key() fills the map the way a loaded state.json would hold it.
    for (const Device& d : devices) data.devices[d.key()] = d;
    setState(std::move(data));
  }

  // Members are destroyed in reverse order: agent_ goes before state_ and config_, and the
  // directory is removed last.
  TempDir tmp_;
  ManualClock clock_{startTime()};
  std::unique_ptr<Config> config_;
  std::unique_ptr<State> state_;
  std::unique_ptr<Agent> agent_;
};

TEST_F(MonitoringEndpointsTest, FreshStatusIsExact) {
  clock_.advance(seconds(90) + milliseconds(999));  // fractions are cut off
  const HttpReply reply = handleStatus(*agent_, clock_, get());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.contentType, "application/json");
  // A fresh state reads as internet up at 100 percent, with the zero instant as lastScan, not
  // null.
  EXPECT_EQ(reply.body,
            "{\"camerasOnline\":0,\"camerasTotal\":0,\"devicesOnline\":0,\"devicesTotal\":0,"
            "\"id\":\"" +
                config_->settings().id +
                "\",\"internet\":{\"up\":true,\"uptimePct24h\":100},"
                "\"lastScan\":\"0001-01-01T00:00:00Z\",\"lastSpeed\":null,\"name\":\"test-host\","
                "\"network\":null,\"os\":\"" +
                osName(dockerMarkerExists()) +
                "\",\"uptimeSec\":90,"
                "\"version\":\"1.0.0\"}\n");
}

TEST_F(MonitoringEndpointsTest, FreshListsAreEmptyAndSpeedIsNull) {
  EXPECT_EQ(devicesReply().body, "[]\n");
  EXPECT_EQ(handleEvents(*agent_, get()).body, "[]\n");
  EXPECT_EQ(handleLatency(*agent_, clock_, get()).body, "[]\n");
  EXPECT_EQ(handleUptime(*agent_, get()).body, "[]\n");
  // null here is a speed list never stored, as distinct from the empty stored list in
  // SpeedNullEmptyOrTheList.
  const HttpReply speed = handleSpeed(*agent_, get());
  EXPECT_EQ(speed.status, 200);
  EXPECT_EQ(speed.contentType, "application/json");
  EXPECT_EQ(speed.body, "null\n");
}

TEST_F(MonitoringEndpointsTest, StatusCountsWhatWasAdded) {
  StateData data;
  for (const Device& d : {device("192.168.1.10", true, "AA:BB:CC:00:00:01"), device("192.168.1.11", true),
                          device("192.168.1.12", false)}) {
    data.devices[d.key()] = d;
  }
  data.lastScan = at("2026-12-15T12:55:00.25Z");
  setState(std::move(data));
  // setNet comes after setState, since a restart builds a new agent that knows no network.
  agent_->setNet(homeNet());
  // Marked hosts feed the camera counts apart from the devices: two of these three marks are up,
  // giving camerasOnline 2 of camerasTotal 3.
  state_->markHost("192.168.1.30", true);
  state_->markHost("192.168.1.31", false);
  state_->markHost("192.168.1.32", true);
  state_->addEvent("new_device", "New device", "192.168.1.12", "info");
  state_->addLatency(12.5, 0);
  clock_.advance(seconds(30));
  state_->recordInternetCheck(-1, 1, false);  // down: 50% of the day's checks
  state_->addSpeedResult({at("2026-12-15T10:00:00Z"), 50, 5, 20, 2, 0, "", ""});
  // lastSpeed takes this later result; its zero loaded and empty server are left out of the JSON,
  // as the expected text shows.
  state_->addSpeedResult({at("2026-12-15T12:00:00Z"), 93.25, 11.5, 14, 1.25, 0, "Example ISP", ""});
  // Uptime is 30 s plus 2 h 5 s, that is 7235 seconds after the start time.
  clock_.advance(hours(2) + seconds(5));

  const HttpReply reply = handleStatus(*agent_, clock_, get());
  EXPECT_EQ(reply.body,
            "{\"camerasOnline\":2,\"camerasTotal\":3,\"devicesOnline\":2,\"devicesTotal\":3,"
            "\"id\":\"" +
                config_->settings().id +
                "\",\"internet\":{\"up\":false,\"uptimePct24h\":50},"
                "\"lastScan\":\"2026-12-15T12:55:00.25Z\","
                "\"lastSpeed\":{\"at\":\"2026-12-15T12:00:00Z\",\"down\":93.25,\"up\":11.5,\"ping\":14,"
                "\"jitter\":1.25,\"isp\":\"Example ISP\"},\"name\":\"test-host\","
                "\"network\":{\"iface\":\"eth0\",\"ip\":\"192.168.1.5\",\"subnet\":\"192.168.1.0/24\","
                "\"gateway\":\"192.168.1.1\",\"mac\":\"3C:52:82:0A:1B:FF\"},"
                "\"os\":\"" +
                osName(dockerMarkerExists()) + "\",\"uptimeSec\":7235,\"version\":\"1.0.0\"}\n");
}

TEST_F(MonitoringEndpointsTest, StatusTakesTheNewNameAndCountsAnEmptySpeedListAsNone) {
  // The new name with non-ASCII and markup characters is read back through the parsed document, so
  // escaping does not affect the comparison.
  ASSERT_TRUE(config_->rename("Büro <1>"));
  StateData data;
  data.speed.emplace();
  setState(std::move(data));
  const Json status = document(handleStatus(*agent_, clock_, get()));
  EXPECT_EQ(status["name"], "Büro <1>");
  EXPECT_TRUE(status["lastSpeed"].is_null());
  // The clock has not moved since construction, so the new agent's uptime is exactly zero.
  EXPECT_EQ(status["uptimeSec"], 0);
}

TEST_F(MonitoringEndpointsTest, DevicesComeInAddressOrder) {
  std::vector<Device> stored;
  // Stored out of order, with a last part of nine after ten and one hundred, and the 10/8 address
  // among the 192.168 ones; a plain text sort would put ten and one hundred before nine.
  for (const char* ip : {"192.168.1.10", "192.168.1.9", "192.168.1.100", "10.0.0.200", "192.168.2.1"}) {
    stored.push_back(device(ip, true));
  }
  setDevices(stored);
  const Json devices = document(devicesReply());
  EXPECT_EQ(column(devices, "ip"),
            (std::vector<std::string>{"10.0.0.200", "192.168.1.9", "192.168.1.10", "192.168.1.100", "192.168.2.1"}));
}

TEST_F(MonitoringEndpointsTest, DevicesWithOtherTextsCompareAsTexts) {
  std::vector<Device> stored;
  for (const char* ip : {"host.local", "192.168.1.10", "fe80::2", "::ffff:192.168.1.5", "192.168.1.9"}) {
    stored.push_back(device(ip));
  }
  setDevices(stored);
  const Json devices = document(devicesReply());
  // The mapped address sorts by its bytes among the IPv4 ones; the others
  // by text, after them (":" and "1" come before "f" and "h").
  EXPECT_EQ(column(devices, "ip"),
            (std::vector<std::string>{"::ffff:192.168.1.5", "192.168.1.9", "192.168.1.10", "fe80::2", "host.local"}));
}

TEST_F(MonitoringEndpointsTest, DeviceRecordsKeepTheirFieldsAndEscapeMarkup) {
  Device d = device("192.168.1.20", true, "AA:BB:CC:DD:EE:FF");
  d.vendor = "Acme";
  d.hostname = "<cam> & co";
  d.type = "camera";
  d.firstSeen = at("2026-12-01T08:00:00Z");
  d.lastSeen = at("2026-12-15T12:59:30.5Z");
  d.openPorts = {80, 554};
  d.latencyMs = 3.75;
  setDevices({d});
  EXPECT_EQ(devicesReply().body,
            "[{\"ip\":\"192.168.1.20\",\"mac\":\"AA:BB:CC:DD:EE:FF\",\"vendor\":\"Acme\","
            "\"hostname\":\"\\u003ccam\\u003e \\u0026 co\",\"type\":\"camera\",\"online\":true,"
            "\"firstSeen\":\"2026-12-01T08:00:00Z\",\"lastSeen\":\"2026-12-15T12:59:30.5Z\","
            "\"openPorts\":[80,554],\"latencyMs\":3.75}]\n");
}

// The kept list is shared while the devices stay as they are, and made
// again after each operation that changes them; other changes keep it.
TEST_F(MonitoringEndpointsTest, DeviceListIsKeptUntilTheDevicesChange) {
  DeviceListReply list;
  // body() returns the shared pointer itself, so EXPECT_EQ on two results compares identity: equal
  // means the kept text was handed out again, not rebuilt.
  auto body = [&] { return handleDevices(*agent_, list, get()).sharedBody; };
  const Instant stamp = at("2026-12-15T13:00:00Z");
  const auto first = body();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "[]\n");
  // An event and a latency sample change the state but not its devices, so the same pointer must
  // come back.
  state_->addEvent("info", "Nothing about devices", "", "info");
  state_->addLatency(5, 0);
  EXPECT_EQ(body(), first);

  ScannedDevice found;
  found.ip = "192.168.1.20";
  found.mac = "AA:BB:CC:DD:EE:01";
  state_->applyScan({stamp, "", {found}}, {});
  const auto merged = body();
  EXPECT_NE(merged->find("\"ip\":\"192.168.1.20\""), std::string::npos) << *merged;
  EXPECT_NE(merged->find("\"online\":true"), std::string::npos) << *merged;
  // Two calls with no change between them must return the very text just rebuilt.
  EXPECT_EQ(body(), merged);

  found.vendor = "Acme";
  // The same device found again with only a vendor added still counts as a change and rebuilds the
  // text.
  state_->applyScan({stamp, "", {found}}, {});
  const auto updated = body();
  EXPECT_NE(updated->find("\"vendor\":\"Acme\""), std::string::npos) << *updated;

  // An empty scan marks the known device offline; the new text equals the old one with only its
  // online flag flipped.
  state_->applyScan({stamp, "", {}}, {});
  std::string offline = *updated;
  offline.replace(offline.find("\"online\":true"), std::string_view("\"online\":true").size(), "\"online\":false");
  EXPECT_EQ(*body(), offline);
}

TEST_F(MonitoringEndpointsTest, EventsAfterSince) {
  // At 13:00:00Z, 13:00:01.5Z and 14:00:01.5Z.
  state_->addEvent("agent_started", "Agent started", "", "info");
  clock_.advance(milliseconds(1500));
  state_->addEvent("new_device", "New device", "<b>", "info");
  clock_.advance(hours(1));
  state_->addEvent("internet_down", "Internet down", "", "critical");

  struct Case {
    const char* query;
    std::vector<int64_t> ids;
  };
  // Missing or unreadable since returns all three ids; "08:30:00-05:00" is 13:30 UTC, after the
  // second event and before the third, so only id 3 comes back.
  const Case cases[] = {
      {"", {1, 2, 3}},
      {"since=", {1, 2, 3}},
      {"since=yesterday", {1, 2, 3}},
      {"since=2026-12-15T13:00:00", {1, 2, 3}},  // no zone: unreadable
      {"since=2026-12-15T13:00:00Z", {2, 3}},    // strictly after
      {"since=2026-12-15T12:59:59.999999999Z", {1, 2, 3}},
      {"since=2026-12-15T13:00:00.5Z", {2, 3}},
      {"since=2026-12-15T13:00:01.5Z", {3}},
      {"since=2026-12-15T13:00:01.499Z", {2, 3}},
      {"since=2026-12-15T14:00:00%2B01:00", {2, 3}},   // an encoded "+"
      {"since=2026-12-15T14:00:00+01:00", {1, 2, 3}},  // "+" reads as a space
      {"since=2026-12-15T08:30:00-05:00", {3}},
      {"since=2026-12-15T13%3A00%3A00Z", {2, 3}},
      {"since=2026-12-15T13:00:00Z&since=2030-01-01T00:00:00Z", {2, 3}},  // the first one
      {"since=2030-01-01T00:00:00Z", {}},
  };
  for (const Case& c : cases) {
    const HttpReply reply = handleEvents(*agent_, get(c.query));
    const Json events = document(reply);
    std::vector<int64_t> ids;
    for (const Json& e : events) ids.push_back(e.at("id").get<int64_t>());
    EXPECT_EQ(ids, c.ids) << c.query;
    // An empty list must be exactly "[]" and a newline, not merely parse to an empty list.
    if (c.ids.empty()) {
      EXPECT_EQ(reply.body, "[]\n");
    }
  }
  // From a whole second before event 2, the exact text checks the escaped detail and each record's
  // field order.
  EXPECT_EQ(handleEvents(*agent_, get("since=2026-12-15T13:00:01Z")).body,
            "[{\"id\":2,\"time\":\"2026-12-15T13:00:01.5Z\",\"kind\":\"new_device\",\"title\":\"New device\","
            "\"detail\":\"\\u003cb\\u003e\",\"severity\":\"info\"},"
            "{\"id\":3,\"time\":\"2026-12-15T14:00:01.5Z\",\"kind\":\"internet_down\",\"title\":\"Internet down\","
            "\"detail\":\"\",\"severity\":\"critical\"}]\n");
}

TEST_F(MonitoringEndpointsTest, LatencyHours) {
  // Samples of these ages, oldest first, in the store's time order; now
  // is 13:00:00Z.
  const Instant now = clock_.now();
  // Ages sit on and just under the 168-hour and 24-hour limits and beyond the day, so each case
  // below tells a sample exactly at the cut-off from one after it.
  const std::chrono::seconds ages[] = {
      hours(168), hours(167) + minutes(59), hours(25), hours(24), hours(23) + minutes(59), hours(2), minutes(30)};
  StateData data;
  data.latency.emplace();
  double ms = 1;
  // ms numbers the samples 1 to 7, oldest first, so each case's expected list names which samples
  // survived.
  for (auto age : ages) data.latency->push_back({now.plus(-age), ms++, 0});
  setState(std::move(data));

  struct Case {
    const char* query;
    std::vector<double> ms;  // which samples came back, by their ms
  };
  // The default 24-hour window keeps samples 5 to 7: sample 4 is exactly 24 hours old and so not
  // after the cut-off.
  const std::vector<double> day = {5, 6, 7};
  const Case cases[] = {
      {"", day},
      {"hours=", day},
      {"hours=0", day},
      {"hours=169", day},
      {"hours=-5", day},
      {"hours=text", day},
      {"hours=2h", day},
      {"hours=1.5", day},
      {"hours= 2", day},
      {"hours=99999999999999999999", day},
      {"hours=24", day},
      {"hours=168", {2, 3, 4, 5, 6, 7}},  // the one exactly 168 hours old is not after the cut-off
      {"hours=1", {7}},
      {"hours=2", {7}},  // exactly 2 hours old is not after it either
      {"hours=%2B3", {6, 7}},
      {"hours=+3", day},  // "+" reads as a space
      {"hours=26", {3, 4, 5, 6, 7}},
      {"hours=1&hours=168", {7}},
  };
  for (const Case& c : cases) {
    const Json samples = document(handleLatency(*agent_, clock_, get(c.query)));
    std::vector<double> got;
    for (const Json& s : samples) got.push_back(s.at("ms").get<double>());
    EXPECT_EQ(got, c.ms) << c.query;
  }
}

TEST_F(MonitoringEndpointsTest, LatencyRecordsInStoredOrder) {
  state_->addLatency(12.5, 0);
  clock_.advance(seconds(30));
  // A negative ms and full loss are written out as given, with no special form.
  state_->addLatency(-1, 1);
  clock_.advance(seconds(30));
  state_->addLatency(8, 0.25);
  // Samples come back oldest first, as stored, half a minute apart by the manual clock.
  EXPECT_EQ(handleLatency(*agent_, clock_, get()).body,
            "[{\"t\":\"2026-12-15T13:00:00Z\",\"ms\":12.5,\"loss\":0},"
            "{\"t\":\"2026-12-15T13:00:30Z\",\"ms\":-1,\"loss\":1},"
            "{\"t\":\"2026-12-15T13:01:00Z\",\"ms\":8,\"loss\":0.25}]\n");
}

TEST_F(MonitoringEndpointsTest, SpeedNullEmptyOrTheList) {
  EXPECT_EQ(handleSpeed(*agent_, get()).body, "null\n");
  StateData storedEmpty;
  storedEmpty.speed.emplace();
  // After a restart on an emplaced but empty speed list the reply is "[]", told apart from a list
  // never stored.
  setState(std::move(storedEmpty));
  EXPECT_EQ(handleSpeed(*agent_, get()).body, "[]\n");
  state_->addSpeedResult({at("2026-12-15T10:00:00+01:00"), 50, 5, 20, 2, 0, "", ""});
  // This result sets loaded, isp and server, which then appear in its JSON; the first one's zero
  // loaded and empty strings are left out, and its "+01:00" offset is kept as written.
  state_->addSpeedResult({at("2026-12-15T12:00:00Z"), 93.25, 11.5, 14.125, 1.25, 60.5, "A&B", "srv<1>"});
  EXPECT_EQ(handleSpeed(*agent_, get()).body,
            "[{\"at\":\"2026-12-15T10:00:00+01:00\",\"down\":50,\"up\":5,\"ping\":20,\"jitter\":2},"
            "{\"at\":\"2026-12-15T12:00:00Z\",\"down\":93.25,\"up\":11.5,\"ping\":14.125,\"jitter\":1.25,"
            "\"loaded\":60.5,\"isp\":\"A\\u0026B\",\"server\":\"srv\\u003c1\\u003e\"}]\n");
}

// `n` hourly values of 1 as a JSON list's inside.
std::string ones(int n) {
  std::string text;
  // Commas go between values only, matching how the writer separates numbers in a list.
  for (int i = 0; i < n; ++i) text += i == 0 ? "1" : ",1";
  return text;
}

TEST_F(MonitoringEndpointsTest, UptimeWithoutChecks) {
  // No restart is needed: handleUptime reads the watch list from Config on each call.
  ASSERT_TRUE(config_->mergeWatch({{"cam1", "Front door", "192.168.1.30", 554, "camera"}}));
  // With no checks every hour counts as 1 and pct7d is 100, yet up is false because the host was
  // never marked up.
  EXPECT_EQ(handleUptime(*agent_, get()).body,
            "[{\"id\":\"cam1\",\"ip\":\"192.168.1.30\",\"kind\":\"camera\",\"name\":\"Front door\","
            "\"pct7d\":100,\"timeline\":[" +
                ones(168) + "],\"up\":false}]\n");
}

TEST_F(MonitoringEndpointsTest, UptimeWithChecksInWatchOrder) {
  ASSERT_TRUE(config_->mergeWatch({{"nvr", "Recorder", "192.168.1.40", 0, "nvr"},
                                   {"cam1", "Front <door>", "192.168.1.30", 554, "camera"},
                                   {"cam2", "Yard", "192.168.1.31", 0, "camera"}}));
  // The recorder: one check up, then three down, in the hour before this one.
  state_->markHost("192.168.1.40", true);
  // One up and three down in the same hour give that hour 0.25 and, as the only hour with checks,
  // a seven-day figure of 25.
  for (int i = 0; i < 3; ++i) state_->markHost("192.168.1.40", false);
  state_->markHost("192.168.1.30", true);
  // After the advance the recorder's checked hour becomes the second last slot, and the current
  // hour, with no recorder checks, shows 1.
  clock_.advance(hours(1));
  state_->markHost("192.168.1.30", true);
  state_->markHost("192.168.1.99", false);  // no longer watched: not listed

  const HttpReply reply = handleUptime(*agent_, get());
  EXPECT_EQ(reply.body,
            "[{\"id\":\"nvr\",\"ip\":\"192.168.1.40\",\"kind\":\"nvr\",\"name\":\"Recorder\",\"pct7d\":25,"
            "\"timeline\":[" +
                ones(166) +
                ",0.25,1],\"up\":false},"
                "{\"id\":\"cam1\",\"ip\":\"192.168.1.30\",\"kind\":\"camera\",\"name\":\"Front \\u003cdoor\\u003e\","
                "\"pct7d\":100,\"timeline\":[" +
                ones(168) +
                "],\"up\":true},"
                "{\"id\":\"cam2\",\"ip\":\"192.168.1.31\",\"kind\":\"camera\",\"name\":\"Yard\",\"pct7d\":100,"
                "\"timeline\":[" +
                ones(168) + "],\"up\":false}]\n");
  const Json hosts = document(reply);
  // Every host has exactly 168 hourly slots, one week, whatever its checks.
  for (const Json& host : hosts) EXPECT_EQ(host.at("timeline").size(), 168u);
}

TEST_F(MonitoringEndpointsTest, LldpTellsWhyInBothCases) {
  const HttpReply none = handleLldp(*agent_, get());
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.contentType, "application/json");
  EXPECT_EQ(none.body, "{\"available\":false,\"reason\":\"No network yet\"}\n");
  // Once a network is known the reason switches to the platform text, while available stays false.
  agent_->setNet(homeNet());
  EXPECT_EQ(handleLldp(*agent_, get()).body,
            "{\"available\":false,\"reason\":\"Switch port finder needs the agent on Linux or a Raspberry Pi "
            "(raw Ethernet access).\"}\n");
}

TEST_F(MonitoringEndpointsTest, HelloNamesTheAgent) {
  // Hello's id, name, os and version are the same values the status reply carries for this agent.
  EXPECT_EQ(handleHello(*agent_, get()).body, "{\"id\":\"" + config_->settings().id +
                                                  "\",\"name\":\"test-host\",\"os\":\"" + osName(dockerMarkerExists()) +
                                                  "\",\"version\":\"1.0.0\"}\n");
}

}  // namespace
}  // namespace brimol
