/*
 * Drives runCommandLine through a Console built from fakes. BRIMOL_DATA points at a temp folder
 * holding config.json, FakeTools records the commands started, and both output streams are cleared
 * before each run. The cases check exit statuses, the exact lines printed, and how smtp rewrites
 * config.json.
 */
#include "app/command_line.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/owner_only_files.h"
#include "testing/fake_environment.h"
#include "testing/fake_tools.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"

namespace brimol {
namespace {

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A port no agent of this machine uses, so that smtp finds no agent.
    std::ofstream(tmp_.path() + "/config.json") << R"({"port": 47621})";
  }

  // Clearing both streams lets each assertion see only this command's output; args leave out the
  // program's own name.
  int run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    Console console{env_, tools_, linuxFlavour(), clock_, out_, err_};
    return runCommandLine(args, console);
  }

  // Read as raw text, so the tests can match the exact JSON layout that is saved.
  std::string config() const { return readWholeFile(tmp_.path() + "/config.json").value(); }

  TempDir tmp_;
  // Points BRIMOL_DATA at the temp folder, where the tests expect config.json to be read and
  // written.
  FakeEnvironment env_{{"BRIMOL_DATA", tmp_.path()}};
  FakeTools tools_;
  ManualClock clock_{Instant()};
  std::ostringstream out_, err_;
};

TEST_F(CommandLineTest, VersionInAllThreeSpellings) {
  for (const char* word : {"version", "--version", "-v"}) {
    EXPECT_EQ(run({word}), 0);
    EXPECT_EQ(out_.str(), "Brimol Agent 1.0.0 " + buildTarget() + "\n");
  }
}

TEST_F(CommandLineTest, UnknownCommandsGiveTheUsageLineAndStatus2) {
  // Matching is exact and case-sensitive, and "" counts as a command name; only an empty argument
  // list means run.
  for (const char* word : {"Run", "VERSION", "help", ""}) {
    EXPECT_EQ(run({word, "extra"}), 2) << word;
    EXPECT_EQ(out_.str(),
              "Brimol Agent 1.0.0 — commands: run, install, uninstall, allow, pair, open, status, test-alert, "
              "smtp, version\n");
  }
}

TEST_F(CommandLineTest, SmtpNeedsFiveArguments) {
  // Five strings are fewer than the six smtp needs, so it stops with usage and status 2 before the
  // config is touched.
  EXPECT_EQ(run({"smtp", "host", "587", "user", "pass"}), 2);
  EXPECT_EQ(out_.str(), "usage: brimol-agent smtp <host> <port> <user> <password> <from>\n");
  EXPECT_EQ(config(), R"({"port": 47621})");  // not even loaded
}

TEST_F(CommandLineTest, SmtpReplacesTheWholeBlock) {
  ASSERT_EQ(run({"smtp", "old", "25", "u0", "p0", "f0"}), 0);
  // "abc" becomes port 0, and the saved block then has no port line; none of the earlier values
  // are kept.
  EXPECT_EQ(run({"smtp", "mail.example.com", "abc", "me@example.com", "secret", "agent@example.com"}), 0);
  EXPECT_EQ(out_.str(), "Email settings saved. Restart the agent.\n");
  EXPECT_NE(config().find(R"("smtp": {
    "host": "mail.example.com",
    "user": "me@example.com",
    "pass": "secret",
    "from": "agent@example.com"
  },)"),
            std::string::npos)
      << config();
}

TEST_F(CommandLineTest, SmtpPortIsAnIntegerOrZero) {
  struct Row {
    const char* text;
    const char* stored;  // the port line, or none
  } rows[] = {
      {"587", R"("port": 587)"}, {"+465", R"("port": 465)"}, {"-1", R"("port": -1)"}, {"25x", nullptr}, {"", nullptr},
      {"+-5", nullptr},          {"99999999999", nullptr}};
  for (const Row& r : rows) {
    ASSERT_EQ(run({"smtp", "h", r.text, "u", "p", "f"}), 0) << err_.str();
    const std::string c = config();
    const size_t smtp = c.find("\"smtp\"");
    // The block runs from "smtp" to the first closing brace, so only that object's keys are
    // searched.
    const std::string block = c.substr(smtp, c.find('}', smtp) - smtp);
    if (r.stored) {
      EXPECT_NE(block.find(r.stored), std::string::npos) << r.text << block;
    } else {
      EXPECT_EQ(block.find("port"), std::string::npos) << r.text << block;
    }
  }
}

TEST_F(CommandLineTest, SmtpWithAnUnreadableConfigEndsThroughMust) {
  std::ofstream(tmp_.path() + "/config.json", std::ios::trunc) << "{broken";
  // The invalid JSON comes back as a load error, and must() turns it into status 1 with nothing on
  // out_.
  EXPECT_EQ(run({"smtp", "h", "1", "u", "p", "f"}), 1);
  EXPECT_EQ(err_.str().rfind("error: config.json: invalid JSON", 0), 0u) << err_.str();
  EXPECT_EQ(out_.str(), "");
}

TEST_F(CommandLineTest, OpenStartsTheBrowserOnTheDashboardPort) {
  std::ofstream(tmp_.path() + "/config.json", std::ios::trunc) << R"({"port": 8000})";
  // The scripted xdg-open succeeds, so nothing is printed. Port 8000 + 1 gives the dashboard URL,
  // and the call is started without being waited on.
  tools_.script("xdg-open", {});
  EXPECT_EQ(run({"open"}), 0);
  EXPECT_EQ(out_.str(), "");
  ASSERT_EQ(tools_.calls().size(), 1u);
  EXPECT_EQ(tools_.calls()[0].argv, (std::vector<std::string>{"xdg-open", "http://localhost:8001"}));
  EXPECT_FALSE(tools_.calls()[0].waited);
}

TEST_F(CommandLineTest, OpenPrintsTheAddressWhenNoBrowserStarts) {
  // With the config unreadable the port falls back, giving 7622 here. No xdg-open is scripted, so
  // the start fails and the address is printed instead.
  std::ofstream(tmp_.path() + "/config.json", std::ios::trunc) << "{broken";
  EXPECT_EQ(run({"open"}), 0);
  EXPECT_EQ(out_.str(), "Open http://localhost:7622 in your browser (accept the self-signed certificate).\n");
}

TEST_F(CommandLineTest, MustPrintsOneErrorLine) {
  std::ostringstream err;
  EXPECT_EQ(must(Status(), err), 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(must(Error("disk full"), err), 1);
  EXPECT_EQ(err.str(), "error: disk full\n");
}

}  // namespace
}  // namespace brimol
