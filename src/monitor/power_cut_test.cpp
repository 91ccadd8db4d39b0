/*
 * Tests power-cut detection against a table of beat ages on the fixture's clock. Also checks that
 * a heartbeat both updates the in-memory config and survives a reload through loadConfig.
 */
#include "monitor/power_cut.h"

#include "testing/monitor_test_fixture.h"

namespace brimol {
namespace {

using namespace std::chrono_literals;

using PowerCutTest = MonitorTest;

TEST_F(PowerCutTest, PowerCutOnlyAfterMoreThanThreeMinutes) {
  struct Row {
    std::chrono::seconds since;
    const char* detail;  // none: no event
  } rows[] = {
      {0s, nullptr},  // never beat
      {120s, nullptr},
      {180s, nullptr},
      {600s, "Down for 10m0s, since 15 Dec 13:50"},
      {629s, "Down for 10m0s, since 15 Dec 13:49"},
      {630s, "Down for 11m0s, since 15 Dec 13:49"},
      {96000s, "Down for 26h40m0s, since 14 Dec 11:20"},
  };
  for (const Row& r : rows) {
    // An age of zero stands for a config that never beat: an empty Instant, which detectPowerCut
    // skips. Any other age sets the beat that far before the clock's current UTC time.
    configure([&](ConfigData& c) { c.lastBeat = r.since == 0s ? Instant() : clock_.now().utc().plus(-r.since); });
    // Events pile up across rows, so each row checks only the growth from this count. The 180 s
    // row shows that an age equal to the threshold is still no event.
    const size_t before = events().size();
    detectPowerCut(agent_, clock_);
    const auto after = events();
    if (r.detail == nullptr) {
      EXPECT_EQ(after.size(), before) << r.since.count();
      continue;
    }
    ASSERT_EQ(after.size(), before + 1) << r.since.count();
    EXPECT_EQ(after.back().kind, "info");
    EXPECT_EQ(after.back().title, "Power cut or agent was off");
    EXPECT_EQ(after.back().severity, "warn");
    EXPECT_EQ(after.back().detail, r.detail);
  }
}

TEST_F(PowerCutTest, HeartbeatWritesLocalTimeToConfigJson) {
  heartbeat(*config_, clock_);
  EXPECT_EQ(config_->lastBeat().text(), "2026-12-15T14:00:00+01:00");
  auto reloaded = loadConfig(tmp_.path(), "test-host");
  ASSERT_TRUE(reloaded.ok());
  EXPECT_EQ((*reloaded)->lastBeat(), config_->lastBeat());
}

}  // namespace
}  // namespace brimol
