#include "platform/tools.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <pthread.h>

#include <gtest/gtest.h>

#include "testing/fake_tools.h"
#include "platform/owner_only_files.h"
#include "testing/temp_dir.h"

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

// The stop signals held in this thread as the agent holds them: blocked, so
// that only its watcher takes them, and ignored since start, as `nohup` and
// a shell's `&` leave them. Restored when it goes.
class StopSignalsHeldAsInTheAgent {
 public:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

  StopSignalsHeldAsInTheAgent() {
    sigset_t stop;
    sigemptyset(&stop);
    for (int s : kSignals) sigaddset(&stop, s);
    pthread_sigmask(SIG_BLOCK, &stop, &mask_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &ignore, &actions_[i]);
  }
  ~StopSignalsHeldAsInTheAgent() {
    for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &actions_[i], nullptr);
    pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
  }
  StopSignalsHeldAsInTheAgent(const StopSignalsHeldAsInTheAgent&) = delete;
  StopSignalsHeldAsInTheAgent& operator=(const StopSignalsHeldAsInTheAgent&) = delete;

 private:
  sigset_t mask_;
  struct sigaction actions_[std::size(kSignals)];
};

constexpr uint64_t bit(int signal) { return uint64_t{1} << (signal - 1); }

// A mask from a /proc/<pid>/status text ("SigBlk:\t0000000000010000").
std::optional<uint64_t> statusMask(const std::string& status, const std::string& name) {
  const size_t at = status.find("\n" + name + ":\t");
  if (at == std::string::npos) return std::nullopt;
  return std::strtoull(status.c_str() + at + name.size() + 3, nullptr, 16);
}

// A stop (Ctrl+C to the process group, systemd's SIGTERM to every process of
// the service) must reach a running child such as a ping: children start with
// no signal blocked, and with SIGINT and SIGTERM at their default action.
// A hang-up ignored since start (nohup) is ignored by the agent, and so by
// its children.
TEST(RealToolsTest, ChildrenStartWithNothingBlockedAndTheStopSignalsDefault) {
  TempDir tmp;
  const std::string copied = tmp.path() + "/status";
  std::string ran, started;
  {
    StopSignalsHeldAsInTheAgent held;
    RealTools tools;
    // Each child reads its own status: /proc/self is the reader.
    ToolRun run = tools.run({"cat", "/proc/self/status"});
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    ran = run.output;
    ASSERT_TRUE(tools.start({"cp", "/proc/self/status", copied}).ok());
  }
  // The copy is written by one write once it has been read whole.
  for (int i = 0; i < 200 && started.find("\nSigCgt:") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto read = readWholeFile(copied);
    started = read ? *read : std::string();
  }
  for (const auto& [how, status] : {std::pair{"run", ran}, std::pair{"start", started}}) {
    const auto blocked = statusMask(status, "SigBlk");
    const auto ignored = statusMask(status, "SigIgn");
    ASSERT_TRUE(blocked && ignored) << how << ": " << status;
    EXPECT_EQ(*blocked, 0u) << how << std::hex << ": blocked 0x" << *blocked;
    EXPECT_EQ(*ignored & bit(SIGINT), 0u) << how << ": SIGINT ignored";
    EXPECT_EQ(*ignored & bit(SIGTERM), 0u) << how << ": SIGTERM ignored";
    EXPECT_NE(*ignored & bit(SIGHUP), 0u) << how << ": SIGHUP, ignored since start, no longer ignored";
  }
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
