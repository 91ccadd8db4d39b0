#include "api/device_list_reply.h"

#include <atomic>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "agent/state.h"
#include "common/json_reader.h"
#include "testing/manual_clock.h"

namespace brimol {
namespace {

// Readers on several threads share the kept list while scans change the
// devices: each reply is a whole list, never older than the devices were
// when it was asked for. (Run under ThreadSanitizer too.)
TEST(DeviceListReplyTest, ReadersOnManyThreadsWhileScansChangeTheDevices) {
  constexpr int kScans = 60;
  constexpr int kReaders = 4;
  ManualClock clock(*Instant::parse("2026-12-15T14:00:00Z"));
  State st(clock);
  DeviceListReply list;
  std::atomic<int> applied{0};
  std::atomic<bool> done{false};
  std::atomic<int> faults{0};

  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        const int before = applied;
        const HttpReply reply = list.reply(st);
        auto parsed = reply.sharedBody ? parseJson(*reply.sharedBody) : Error("no body");
        // Scan k leaves k devices: the list has at least as many as the
        // scans applied before it was asked for.
        if (!parsed || !parsed->is_array() || static_cast<int>(parsed->size()) < before) ++faults;
      }
    });
  }
  ScanResult scan{clock.now().utc(), "192.168.1.1", {}};
  for (int k = 1; k <= kScans; ++k) {
    ScannedDevice found;
    found.ip = fmt::format("192.168.1.{}", k + 1);
    scan.devices.push_back(found);
    st.applyScan(scan, {});
    ++applied;
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(faults, 0);
  const HttpReply last = list.reply(st);
  ASSERT_TRUE(last.sharedBody);
  EXPECT_EQ(parseJson(*last.sharedBody)->size(), static_cast<size_t>(kScans));
}

}  // namespace
}  // namespace brimol
