#include "api/control_endpoints.h"

#include <gtest/gtest.h>

#include "agent/agent.h"
#include "testing/manual_clock.h"
#include "platform/owner_only_files.h"
#include "testing/temp_dir.h"

namespace brimol {
namespace {

class ControlEndpointsTest : public ::testing::Test {
 protected:
  ControlEndpointsTest()
      : config_(loadConfig(dir_.path(), "test-host").value()),
        state_(loadState(dir_.path(), clock_)),
        agent_(*config_, *state_, dir_.path(), clock_.now()) {
    actions_.runSpeedTest = [this]() -> Result<SpeedResult> {
      if (!speedError_.empty()) return Error(speedError_);
      return SpeedResult{clock_.now(), 94.5, 20.25, 11, 1.5, 0, "Example ISP", "AMS"};
    };
    actions_.startWatchedCheck = [this] { ++checksStarted_; };
  }

  HttpRequest post(std::string body) {
    HttpRequest r;
    r.method = "POST";
    r.peerAddress = "127.0.0.1";
    r.body = std::move(body);
    return r;
  }
  std::string watchIps() {
    std::string ips;
    for (const WatchHost& h : config_->watchList()) ips += h.ID + "=" + h.IP + " ";
    return ips;
  }
  std::string savedConfig() { return readWholeFile(dir_.path() + "/config.json").value(); }

  TempDir dir_;
  ManualClock clock_{*Instant::parse("2026-12-16T10:00:00Z")};
  std::unique_ptr<Config> config_;
  std::unique_ptr<State> state_;
  Agent agent_;
  ControlActions actions_;
  std::string speedError_;
  int checksStarted_ = 0;
};

TEST_F(ControlEndpointsTest, SpeedRunStoresAndReturnsTheResult) {
  const HttpReply reply = handleSpeedRun(agent_, actions_, post(""));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.contentType, "application/json");
  EXPECT_EQ(reply.body,
            R"({"at":"2026-12-16T10:00:00Z","down":94.5,"up":20.25,"ping":11,"jitter":1.5,"isp":"Example ISP",)"
            R"("server":"AMS"})"
            "\n");
  ASSERT_EQ(state_->speedResults().size(), 1u);
  EXPECT_EQ(state_->speedResults()[0].Down, 94.5);
}

TEST_F(ControlEndpointsTest, FailedSpeedRunIs502AndStoresNothing) {
  speedError_ = "speed test: download: connection refused";
  const HttpReply reply = handleSpeedRun(agent_, actions_, post(""));
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.body, "speed test: download: connection refused\n");
  EXPECT_TRUE(state_->speedResults().empty());
}

TEST_F(ControlEndpointsTest, WatchMergesByAddressSavesAndStartsACheck) {
  config_->Watch = std::vector<WatchHost>{{"b-old", "Old B", "192.168.1.21", 0, "camera"},
                                          {"c", "C", "192.168.1.30", 554, "nvr"}};
  const HttpReply reply = handleWatch(agent_, actions_, post(R"({"hosts": [
      {"id": "a", "name": "A", "ip": "192.168.1.20", "port": 80, "kind": "camera"},
      {"ID": "b", "NAME": "B", "IP": "192.168.1.21", "kind": "camera", "extra": true}]})"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{\"ok\":true,\"watching\":3}\n");
  EXPECT_EQ(watchIps(), "c=192.168.1.30 a=192.168.1.20 b=192.168.1.21 ");
  EXPECT_EQ(checksStarted_, 1);
  EXPECT_NE(savedConfig().find("\"id\": \"b\""), std::string::npos);
  EXPECT_EQ(savedConfig().find("b-old"), std::string::npos);
}

TEST_F(ControlEndpointsTest, WatchRefusesBadBodiesAndAddressesChangingNothing) {
  config_->Watch = std::vector<WatchHost>{{"c", "C", "192.168.1.30", 554, "nvr"}};
  struct Case {
    const char* body;
    const char* error;  // the start of the 400 text
  };
  const Case cases[] = {
      {"", ""},
      {"{not json", ""},
      {"[1]", "the request body is not a JSON object\n"},
      {"null", "the request body is not a JSON object\n"},
      {R"({"hosts": {"ip": "1.2.3.4"}})", ""},
      {R"({"hosts": [{"ip": "-c 5"}]})", "ip \"-c 5\" is not an IP address or host name\n"},
      {R"({"hosts": [{"ip": "10.0.0.1"}, {"ip": "cam\nera"}]})", "ip \"cam\\nera\" is not an IP address or host name\n"},
      {R"({"hosts": [{"ip": ""}]})", "ip \"\" is not an IP address or host name\n"},
      {R"({"hosts": [{"ip": "cam era"}]})", "ip \"cam era\" is not an IP address or host name\n"},
  };
  for (const Case& c : cases) {
    const HttpReply reply = handleWatch(agent_, actions_, post(c.body));
    EXPECT_EQ(reply.status, 400) << c.body;
    EXPECT_FALSE(reply.body.empty()) << c.body;
    if (*c.error) {
      EXPECT_EQ(reply.body, c.error) << c.body;
    }
  }
  EXPECT_EQ(watchIps(), "c=192.168.1.30 ");
  EXPECT_EQ(checksStarted_, 0);
}

TEST_F(ControlEndpointsTest, WatchAcceptsHostNamesAndIpv6) {
  const HttpReply reply = handleWatch(
      agent_, actions_, post(R"({"hosts": [{"id": "n", "ip": "nvr.local"}, {"id": "v6", "ip": "fe80::1"}]})"));
  EXPECT_EQ(reply.body, "{\"ok\":true,\"watching\":2}\n");
  EXPECT_EQ(watchIps(), "n=nvr.local v6=fe80::1 ");
}

TEST_F(ControlEndpointsTest, RulesAreReplacedWhole) {
  Rules before = defaultRules();
  before.WebhookURL = "https://hooks.example/x";
  before.TelegramChat = "42";
  ASSERT_TRUE(config_->setRules(before));
  const HttpReply reply =
      handleRules(agent_, post(R"({"newDevice": true, "speedTestHours": 12, "QUIETHOURS": true, "quietFrom": 22})"));
  EXPECT_EQ(reply.body, "{\"ok\":true}\n");
  const Rules after = config_->rules();
  EXPECT_TRUE(after.NewDevice);
  EXPECT_FALSE(after.InternetDown);  // left out: false, not the default
  EXPECT_EQ(after.SpeedTestHours, 12);
  EXPECT_TRUE(after.QuietHours);
  EXPECT_EQ(after.QuietFrom, 22);
  EXPECT_EQ(after.QuietTo, 0);
  EXPECT_EQ(after.WebhookURL, "");
  EXPECT_EQ(after.TelegramChat, "");
  EXPECT_NE(savedConfig().find("\"speedTestHours\": 12"), std::string::npos);
}

TEST_F(ControlEndpointsTest, BadRulesChangeNothing) {
  const Rules before = config_->rules();
  for (const char* body : {"", "null", "[true]", R"({"newDevice": "yes"})", R"({"speedTestHours": "6"})", "{"}) {
    const HttpReply reply = handleRules(agent_, post(body));
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(reply.contentType, "text/plain; charset=utf-8") << body;
  }
  EXPECT_EQ(config_->rules().NewDevice, before.NewDevice);
  EXPECT_EQ(config_->rules().SpeedTestHours, before.SpeedTestHours);
}

TEST_F(ControlEndpointsTest, ScanRequestsLeaveOnePending) {
  EXPECT_EQ(handleScan(agent_, post("")).body, "{\"ok\":true}\n");
  EXPECT_EQ(handleScan(agent_, post("ignored")).body, "{\"ok\":true}\n");
  EXPECT_TRUE(agent_.scanNow.take());
  EXPECT_FALSE(agent_.scanNow.take());
}

}  // namespace
}  // namespace brimol
