// The status command on the files of a data folder; a loopback port that
// refuses (POSIX sockets) stands for the agent that does not run.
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
  const std::string outbox =
      R"({"webhook":{"waiting":[{"event":{"id":4,"time":"2026-12-15T12:30:00Z","kind":"internetDown",)"
      R"("title":"Internet down","detail":"","severity":"critical"},"agent":"Den","attempts":2}],)"
      R"("lastFailure":"503 Service Unavailable","lastFailureAt":"2026-12-15T12:45:00Z"}})";
  writeText(dir + "/outbox.json", outbox);
  FakeEnvironment env{{"BRIMOL_DATA", dir}};
  FakeTools tools;
  ManualClock clock(*Instant::parse("2026-12-15T14:00:00+01:00"));
  std::ostringstream out, err;
  Console console{env, tools, hostFlavour(), clock, out, err};
  NoRuleNeeded firewall;

  EXPECT_EQ(statusCommand(console, firewall, "/usr/local/lib/brimol-agent/brimol-agent"), 0) << err.str();
  EXPECT_NE(out.str().find(" \u00b7 Den \u00b7 data in " + dir + "\n"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("devices known: 0"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("\nAlerts waiting for webhook: 1, the oldest raised 15 Dec 13:30; last failure 15 Dec "
                           "13:45: 503 Service Unavailable\n"),
            std::string::npos)
      << out.str();
  EXPECT_EQ(fileText(dir + "/outbox.json"), outbox);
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
