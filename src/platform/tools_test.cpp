#include "platform/tools.h"

#include <gtest/gtest.h>

#include "platform/fake_tools.h"

namespace brimol {
namespace {

TEST(RealToolsTest, CollectsCombinedOutputAndExitStatus) {
  RealTools tools;
  ToolRun r = tools.run({"sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_FALSE(r.startError.has_value());
  EXPECT_EQ(r.output, "out\nerr\n");
  EXPECT_EQ(r.exitStatus, 3);
}

TEST(RealToolsTest, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  RealTools tools;
  ToolRun r = tools.run({"printf", "%s|", "a b", "$(id)", "'; rm -rf /", ""});
  EXPECT_EQ(r.output, "a b|$(id)|'; rm -rf /||");
  EXPECT_EQ(r.exitStatus, 0);
}

TEST(RealToolsTest, MissingProgramIsAStartError) {
  RealTools tools;
  ToolRun r = tools.run({"brimol-no-such-program"});
  ASSERT_TRUE(r.startError.has_value());
  EXPECT_EQ(r.startError->message(), "start brimol-no-such-program: No such file or directory");
  EXPECT_TRUE(r.startError->isNotFound());
  EXPECT_FALSE(tools.start({"brimol-no-such-program"}).ok());
  EXPECT_TRUE(tools.start({"true"}).ok());
}

TEST(RealToolsTest, KilledProgramHasNoExitStatus) {
  RealTools tools;
  EXPECT_EQ(tools.run({"sh", "-c", "kill -9 $$"}).exitStatus, -1);
}

TEST(FakeToolsTest, RecordsCallsAndAnswersInScriptOrder) {
  FakeTools tools;
  tools.script("ping", {"first", 0, {}});
  tools.script("ping", {"second", 1, {}});
  EXPECT_EQ(tools.run({"ping", "-n", "1"}, {.hideWindow = true}).output, "first");
  EXPECT_EQ(tools.run({"ping"}).exitStatus, 1);
  EXPECT_TRUE(tools.run({"ping"}).startError.has_value());  // script used up
  EXPECT_FALSE(tools.start({"arp"}).ok());
  const auto calls = tools.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"ping", "-n", "1"}));
  EXPECT_TRUE(calls[0].options.hideWindow);
  EXPECT_FALSE(calls[3].waited);
}

}  // namespace
}  // namespace brimol
