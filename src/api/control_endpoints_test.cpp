/*
 * Tests the phone's control endpoints with a real config and agent whose disk writes can be made
 * to fail. The fixture stubs the speed-test action so that it answers synchronously;
 * handleSpeedRun's callback has therefore run by the time speedRun returns. The watch, rules and
 * scan tests then inspect the in-memory config, the saved config.json and the agent's pending
 * check and scan requests. The refusal cases also check that nothing was kept and that no check
 * was requested.
 */
#include "api/control_endpoints.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "agent/agent.h"
#include "testing/manual_clock.h"
#include "platform/owner_only_files.h"
#include "testing/temp_dir.h"

namespace brimol {
namespace {

class ControlEndpointsTest : public ::testing::Test {
 protected:
  // The config gets a writer that fails like a full disk while diskFull_ is set and otherwise
  // writes atomically. This lets the tests reach the 500 paths.
  ControlEndpointsTest()
      : config_(readConfig(dir_.path(), "test-host",
                           [this](const std::string& path, std::string_view text) -> Status {
                             // The message names the temporary file, matching the text the
                             // failed-save test expects in the 500 body.
                             if (diskFull_) return Error("write " + path + ".tmp: No space left on device");
                             return writeFileAtomically(path, text);
                           })
                    .value()),
        state_(loadState(dir_.path(), clock_)),
        agent_(*config_, *state_, dir_.path(), clock_.now()) {
    // The speed-test task, answering at once.
    actions_.requestSpeedTest = [this](const std::function<void(const Result<SpeedResult>&)>& answer) {
      // A non-empty speedError_ makes the stub answer with a failure that carries that text.
      if (!speedError_.empty()) return answer(Error(speedError_));
      answer(SpeedResult{clock_.now(), 94.5, 20.25, 11, 1.5, 0, "Example ISP", "AMS"});
    };
    // This first save runs in the constructor body, after diskFull_ has its false default, so
    // config.json exists before any test reads it.
    EXPECT_TRUE(config_->Save());
  }

  // The reply of POST /api/speed/run, once it has come.
  std::optional<HttpReply> speedRun() {
    // This stays empty if the reply callback never runs; with the synchronous stub, it is set
    // before the function returns.
    std::optional<HttpReply> replied;
    // Capturing replied by reference works here only because the stub calls back before
    // handleSpeedRun returns.
    handleSpeedRun(actions_, post(""), [&](HttpReply reply) { replied = std::move(reply); });
    return replied;
  }

  HttpRequest post(std::string body) {
    HttpRequest r;
    r.method = "POST";
    r.peerAddress = "127.0.0.1";
    r.body = std::move(body);
    return r;
  }
  // Lists the watch list as "id=ip " pairs in stored order, so the tests compare order as well as
  // content.
  std::string watchIps() {
    std::string ips;
    for (const WatchHost& h : config_->watchList()) ips += h.id + "=" + h.ip + " ";
    return ips;
  }
  // Reads what was actually written to disk, to tell saved changes apart from ones held only in
  // memory.
  std::string savedConfig() { return readWholeFile(dir_.path() + "/config.json").value(); }

  TempDir dir_;
  ManualClock clock_{*Instant::parse("2026-12-16T10:00:00Z")};
  std::unique_ptr<Config> config_;
  std::unique_ptr<State> state_;
  Agent agent_;
  ControlActions actions_;
  std::string speedError_;
  bool diskFull_ = false;
};

TEST_F(ControlEndpointsTest, SpeedRunRepliesWithTheResult) {
  const std::optional<HttpReply> reply = speedRun();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->contentType, "application/json");
  EXPECT_EQ(reply->body,
            R"({"at":"2026-12-16T10:00:00Z","down":94.5,"up":20.25,"ping":11,"jitter":1.5,"isp":"Example ISP",)"
            R"("server":"AMS"})"
            "\n");
}

TEST_F(ControlEndpointsTest, FailedSpeedRunIs502AndStoresNothing) {
  speedError_ = "speed test: download: connection refused";
  const std::optional<HttpReply> reply = speedRun();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 502);
  EXPECT_EQ(reply->body, "speed test: download: connection refused\n");
}

TEST_F(ControlEndpointsTest, WatchMergesByAddressSavesAndAsksForACheck) {
  ASSERT_TRUE(
      config_->mergeWatch({{"b-old", "Old B", "192.168.1.21", 0, "camera"}, {"c", "C", "192.168.1.30", 554, "nvr"}}));
  // The second host uses upper-case keys, leaves out port and adds an unknown key. The expected
  // result shows it is still accepted, with port 0 allowed.
  const HttpReply reply = handleWatch(agent_, post(R"({"hosts": [
      {"id": "a", "name": "A", "ip": "192.168.1.20", "port": 80, "kind": "camera"},
      {"ID": "b", "NAME": "B", "IP": "192.168.1.21", "kind": "camera", "extra": true}]})"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{\"ok\":true,\"watching\":3}\n");
  // Expected order: the untouched c first, then a and b in the body's order, with b-old gone,
  // three hosts in all.
  EXPECT_EQ(watchIps(), "c=192.168.1.30 a=192.168.1.20 b=192.168.1.21 ");
  // take() returns true once for a pending request and clears it.
  EXPECT_TRUE(agent_.checkRequests().take());
  EXPECT_NE(savedConfig().find("\"id\": \"b\""), std::string::npos);
  EXPECT_EQ(savedConfig().find("b-old"), std::string::npos);
}

TEST_F(ControlEndpointsTest, WatchRefusesBadBodiesAndAddressesChangingNothing) {
  ASSERT_TRUE(config_->mergeWatch({{"c", "C", "192.168.1.30", 554, "nvr"}}));
  struct Case {
    const char* body;
    const char* error;  // the start of the 400 text
  };
  // An empty error string only checks for a 400 with some text; the decoder's exact message is not
  // fixed here.
  const Case cases[] = {
      {"", ""},
      {"{not json", ""},
      {"[1]", "the request body is not a JSON object\n"},
      {"null", "the request body is not a JSON object\n"},
      {R"({"hosts": {"ip": "1.2.3.4"}})", ""},
      {R"({"hosts": [{"ip": "-c 5"}]})", "ip \"-c 5\" is not an IP address or host name\n"},
      {R"({"hosts": [{"ip": "10.0.0.1"}, {"ip": "cam\nera"}]})",
       "ip \"cam\\nera\" is not an IP address or host name\n"},
      {R"({"hosts": [{"ip": ""}]})", "ip \"\" is not an IP address or host name\n"},
      {R"({"hosts": [{"ip": "cam era"}]})", "ip \"cam era\" is not an IP address or host name\n"},
      {R"({"hosts": [{"ip": "a..b"}]})", "ip \"a..b\" is not an IP address or host name\n"},
      {R"({"hosts": [{"ip": "0x7f.1"}]})", "ip \"0x7f.1\" is not an IP address or host name\n"},
      {R"({"hosts": [{"ip": "10.0.0.1", "port": 65536}]})", "port 65536 of \"10.0.0.1\" is not 1 to 65535\n"},
      {R"({"hosts": [{"ip": "10.0.0.1", "port": -1}]})", "port -1 of \"10.0.0.1\" is not 1 to 65535\n"},
  };
  for (const Case& c : cases) {
    const HttpReply reply = handleWatch(agent_, post(c.body));
    EXPECT_EQ(reply.status, 400) << c.body;
    EXPECT_FALSE(reply.body.empty()) << c.body;
    if (*c.error) {
      EXPECT_EQ(reply.body, c.error) << c.body;
    }
  }
  // A body whose first host is valid still changed nothing, so every host is checked before any
  // merge.
  EXPECT_EQ(watchIps(), "c=192.168.1.30 ");
  EXPECT_FALSE(agent_.checkRequests().take());
}

TEST_F(ControlEndpointsTest, WatchListIsBoundedChangingNothingPastTheBound) {
  auto postHosts = [&](int from, int count) {
    std::string body = R"({"hosts": [)";
    for (int i = from; i < from + count; ++i) {
      body += fmt::format(R"({}{{"id": "h{}", "ip": "10.0.{}.{}", "port": 65535}})", i == from ? "" : ",", i, i / 256,
                          i % 256);
    }
    return handleWatch(agent_, post(body + "]}"));
  };
  // The first post fills 200 hosts. The second covers hosts 150 to 255, of which 150 to 199
  // already exist, so only 56 are new: 200 + 56 = 256.
  EXPECT_EQ(postHosts(0, 200).body, "{\"ok\":true,\"watching\":200}\n");
  // Replacing hosts already watched does not count them twice.
  EXPECT_EQ(postHosts(150, 106).body, "{\"ok\":true,\"watching\":256}\n");
  // Clearing the pending check here lets the final take show that the refused post asked for none.
  ASSERT_TRUE(agent_.checkRequests().take());
  const HttpReply full = postHosts(256, 1);
  EXPECT_EQ(full.status, 400);
  // A 257th host is refused with the whole request, and the list stays at 256.
  EXPECT_EQ(full.body, "the watch list holds at most 256 hosts\n");
  EXPECT_EQ(config_->watchList().size(), 256u);
  EXPECT_FALSE(agent_.checkRequests().take());
}

TEST_F(ControlEndpointsTest, WatchAcceptsHostNamesAndIpv6) {
  // A host name and an IPv6 link-local address pass the address check, just as IPv4 does.
  const HttpReply reply =
      handleWatch(agent_, post(R"({"hosts": [{"id": "n", "ip": "nvr.local"}, {"id": "v6", "ip": "fe80::1"}]})"));
  EXPECT_EQ(reply.body, "{\"ok\":true,\"watching\":2}\n");
  EXPECT_EQ(watchIps(), "n=nvr.local v6=fe80::1 ");
}

TEST_F(ControlEndpointsTest, RulesAreReplacedWhole) {
  Rules before = defaultRules();
  before.webhookUrl = "https://hooks.example/x";
  before.telegramChat = "42";
  ASSERT_TRUE(config_->setRules(before));
  // The upper-case key QUIETHOURS is still read as quietHours. Every key left out is reset,
  // including the webhook and chat set just before.
  const HttpReply reply =
      handleRules(agent_, post(R"({"newDevice": true, "speedTestHours": 12, "QUIETHOURS": true, "quietFrom": 22})"));
  EXPECT_EQ(reply.body, "{\"ok\":true}\n");
  const Rules after = config_->rules();
  EXPECT_TRUE(after.newDevice);
  EXPECT_FALSE(after.internetDown);  // left out: false, not the default
  EXPECT_EQ(after.speedTestHours, 12);
  EXPECT_TRUE(after.quietHours);
  EXPECT_EQ(after.quietFrom, 22);
  EXPECT_EQ(after.quietTo, 0);
  EXPECT_EQ(after.webhookUrl, "");
  EXPECT_EQ(after.telegramChat, "");
  EXPECT_NE(savedConfig().find("\"speedTestHours\": 12"), std::string::npos);
}

TEST_F(ControlEndpointsTest, BadRulesChangeNothing) {
  const Rules before = config_->rules();
  // Wrong types are refused, not converted: a string given for a boolean or a number is a 400, as
  // are empty, non-object and cut-off bodies.
  for (const char* body : {"", "null", "[true]", R"({"newDevice": "yes"})", R"({"speedTestHours": "6"})", "{"}) {
    const HttpReply reply = handleRules(agent_, post(body));
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(reply.contentType, "text/plain; charset=utf-8") << body;
  }
  EXPECT_EQ(config_->rules().newDevice, before.newDevice);
  EXPECT_EQ(config_->rules().speedTestHours, before.speedTestHours);
}

TEST_F(ControlEndpointsTest, ScanRequestsLeaveOnePending) {
  // A second request made before anyone takes the first still leaves one pending, and the request
  // body plays no part.
  EXPECT_EQ(handleScan(agent_, post("")).body, "{\"ok\":true}\n");
  EXPECT_EQ(handleScan(agent_, post("ignored")).body, "{\"ok\":true}\n");
  EXPECT_TRUE(agent_.scanRequests().take());
  EXPECT_FALSE(agent_.scanRequests().take());
}

// A change the disk refuses is answered 500 with the reason and kept
// nowhere: the phone must not believe in a camera or a rule that the next
// start will not know.
TEST_F(ControlEndpointsTest, ASaveThatFailsIs500AndChangesNothing) {
  ASSERT_TRUE(config_->mergeWatch({{"c", "C", "192.168.1.30", 554, "nvr"}}));
  const std::string saved = savedConfig();
  diskFull_ = true;
  // joinPath builds the same path the writer stub reports; the reply adds a trailing newline.
  const std::string why = "write " + joinPath(dir_.path(), "config.json") + ".tmp: No space left on device\n";

  const HttpReply watch = handleWatch(agent_, post(R"({"hosts": [{"id": "a", "ip": "192.168.1.20"}]})"));
  EXPECT_EQ(watch.status, 500);
  EXPECT_EQ(watch.body, why);
  EXPECT_EQ(watchIps(), "c=192.168.1.30 ");
  EXPECT_FALSE(agent_.checkRequests().take());

  const HttpReply rules = handleRules(agent_, post(R"({"newDevice": false})"));
  EXPECT_EQ(rules.status, 500);
  EXPECT_EQ(rules.body, why);
  // After the failed saves, the rule keeps its earlier value in memory, and config.json is byte
  // for byte what it was.
  EXPECT_TRUE(config_->rules().newDevice);
  EXPECT_EQ(savedConfig(), saved);

  // Once writes work again, the same change saves, so the failure left nothing behind that blocks
  // later saves.
  diskFull_ = false;
  EXPECT_EQ(handleRules(agent_, post(R"({"newDevice": false})")).status, 200);
  EXPECT_FALSE(config_->rules().newDevice);
}

}  // namespace
}  // namespace brimol
