/*
 * Checks the exact payload text for fixed facts, including escaping and an empty host list, and
 * checks that pairingFacts takes each fact from a running agent built in a temporary directory.
 */
#include "api/pair_payload.h"

#include <fstream>

#include <gtest/gtest.h>

#include "agent/agent.h"
#include "api/pairing_state.h"
#include "common/ipv4.h"
#include "platform/os_name.h"
#include "testing/fake_interfaces.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"

namespace brimol {
namespace {

constexpr char kFingerprint[] = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

TEST(PairPayloadTest, CompactJsonWithKeysInOrder) {
  PairingFacts facts{.code = "K7M2QZ",
                     .fingerprint = kFingerprint,
                     .hosts = {"192.168.1.20", "203.0.113.7"},
                     .id = "0123456789abcdef",
                     .name = "Den <PC> & \"Co\"",
                     .os = "Linux · amd64",
                     .port = 7621};
  EXPECT_EQ(pairPayload(facts),
            R"({"code":"K7M2QZ","fp":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",)"
            R"("hosts":["192.168.1.20","203.0.113.7"],"id":"0123456789abcdef",)"
            R"("name":"Den \u003cPC\u003e \u0026 \"Co\"","os":"Linux · amd64","port":7621})");
}

TEST(PairPayloadTest, NoHostsIsAnEmptyList) {
  const PairingFacts facts{
      .code = "ABCDEF", .fingerprint = "", .hosts = {}, .id = "i", .name = "n", .os = "o", .port = 1};
  EXPECT_EQ(pairPayload(facts), R"({"code":"ABCDEF","fp":"","hosts":[],"id":"i","name":"n","os":"o","port":1})");
}

TEST(PairPayloadTest, FactsComeFromTheRunningAgent) {
  TempDir tmp;
  ManualClock clock(*Instant::parse("2026-12-15T14:00:00+01:00"));
  // The configuration file sets port 8000, and facts.port must echo it, so the port is read from
  // the configuration.
  std::ofstream(tmp.path() + "/config.json") << R"({"port":8000})";
  auto config = loadConfig(tmp.path(), "den-pc.lan").value();
  auto state = loadState(tmp.path(), clock);
  Agent agent(*config, *state, tmp.path(), clock.now());
  agent.setFingerprint(kFingerprint);
  // The rename happens after the agent is built: the name is read at the moment pairingFacts runs.
  ASSERT_TRUE(config->rename("Den").ok());
  PairingState pairing;
  const std::string code = pairing.newPairCode();
  NetInterface eth0;
  eth0.name = "eth0";
  eth0.up = true;
  // A single interface that is up, with a single IPv4 address, so hosts must hold exactly that
  // address.
  eth0.addresses.push_back(InterfaceAddress{.ipv4 = true, .address = *parseIpv4("10.0.0.4"), .mask = 0xFF000000});
  FakeInterfaces interfaces(std::vector<NetInterface>{eth0});

  const PairingFacts facts = pairingFacts(agent, pairing, interfaces);
  EXPECT_EQ(facts.code, code);
  EXPECT_EQ(facts.fingerprint, kFingerprint);
  EXPECT_EQ(facts.hosts, std::vector<std::string>{"10.0.0.4"});
  EXPECT_EQ(facts.id, config->settings().id);
  EXPECT_EQ(facts.name, "Den");
  // The expected value is osName with the same Docker check rather than a fixed text, so the test
  // holds on any host.
  EXPECT_EQ(facts.os, osName(dockerMarkerExists()));
  EXPECT_EQ(facts.port, 8000);
}

}  // namespace
}  // namespace brimol
