#include "app/status_command.h"

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/flavour.h"
#include "testing/fake_environment.h"
#include "testing/fake_tools.h"
#include "testing/file_text.h"
#include "testing/loopback_listener.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"

namespace brimol {
namespace {

TEST(StatusReport, FourLines) {
  StatusFacts facts;
  facts.name = "Office PC";
  facts.dataDir = "/var/lib/brimol-agent";
  facts.pairedPhones = 2;
  facts.watchedHosts = 3;
  facts.devicesKnown = 14;
  facts.lastScan = Instant::parse("2026-03-07T14:05:59+01:00").value();
  facts.running = true;
  facts.firewall.inPlace = true;
  std::ostringstream out;
  printStatus(facts, out);
  EXPECT_EQ(out.str(),
            "Brimol Agent 1.0.0 \u00b7 Office PC \u00b7 data in /var/lib/brimol-agent\n"
            "Paired phones: 2 \u00b7 watched hosts: 3 \u00b7 devices known: 14 \u00b7 last scan: 07 Mar 14:05\n"
            "Service: running\n"
            "Firewall: phones on the local network can connect\n");
}

// No scan recorded: the zero instant, shown in the local zone like any other.
TEST(StatusReport, NeverScannedStoppedAndBlocked) {
  StatusFacts facts;
  facts.name = "pc";
  facts.dataDir = "/data";
  facts.lastScan = Instant().inZone(3600);
  facts.firewall.message = "ufw is active and has no rule for the agent yet. Run:  sudo \"/opt/b\" allow";
  std::ostringstream out;
  printStatus(facts, out);
  EXPECT_EQ(out.str(),
            "Brimol Agent 1.0.0 \u00b7 pc \u00b7 data in /data\n"
            "Paired phones: 0 \u00b7 watched hosts: 0 \u00b7 devices known: 0 \u00b7 last scan: 01 Jan 01:00\n"
            "Service: not running\n"
            "Firewall: BLOCKED \u2014 ufw is active and has no rule for the agent yet. Run:  sudo \"/opt/b\" allow\n");
}

class NoRuleNeeded final : public Firewall {
 public:
  bool isAdmin() override { return false; }
  std::string allowNeedsAdminText() const override { return ""; }
  FirewallCheck check(const std::string&) override { return {true, ""}; }
  FirewallReport open(const std::string&, int) override { return {}; }
  void close() override {}
};

// `status` only looks: a damaged state.json stays where it is, for the
// running agent to keep aside, and a missing data folder is not made.
TEST(StatusCommand, ReadsTheFilesAndChangesNothing) {
  TempDir tmp;
  const std::string dir = tmp.path() + "/data";
  test::ClosedPort closed;  // the configured port, where no agent answers
  std::filesystem::create_directories(dir);
  const std::string config = R"({"name":"Den","port":)" + std::to_string(closed.port()) + "}";
  writeText(dir + "/config.json", config);
  writeText(dir + "/state.json", R"({"devices":{"ip:10.0.0.1":)");
  FakeEnvironment env{{"BRIMOL_DATA", dir}};
  FakeTools tools;
  ManualClock clock(*Instant::parse("2026-12-15T14:00:00+01:00"));
  std::ostringstream out, err;
  Console console{env, tools, hostFlavour(), clock, out, err};
  NoRuleNeeded firewall;

  EXPECT_EQ(statusCommand(console, firewall, "/usr/local/lib/brimol-agent/brimol-agent"), 0) << err.str();
  EXPECT_NE(out.str().find(" \u00b7 Den \u00b7 data in " + dir + "\n"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("devices known: 0"), std::string::npos) << out.str();
  EXPECT_EQ(fileText(dir + "/config.json"), config);  // not written back with defaults
  EXPECT_EQ(fileText(dir + "/state.json"), R"({"devices":{"ip:10.0.0.1":)");
  EXPECT_FALSE(std::filesystem::exists(dir + "/state.json.bad"));

  const std::string missing = tmp.path() + "/missing";
  FakeEnvironment none{{"BRIMOL_DATA", missing}};
  Console fresh{none, tools, hostFlavour(), clock, out, err};
  EXPECT_EQ(statusCommand(fresh, firewall, "/usr/local/lib/brimol-agent/brimol-agent"), 0) << err.str();
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace brimol
