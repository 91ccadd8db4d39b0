#include "api/pairing_report.h"

#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "testing/captured_log.h"
#include "testing/manual_clock.h"

namespace brimol {
namespace {

using namespace std::chrono_literals;

// The messages of the log's lines, without their time.
std::vector<std::string> logMessages(const std::string& log) {
  constexpr size_t kTimeWidth = 20;  // "YYYY/MM/DD HH:MM:SS "
  std::vector<std::string> out;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) out.push_back(line.substr(std::min(kTimeWidth, line.size())));
  return out;
}

// Once a minute, one line per address that sent wrong codes in that minute,
// with their count; quiet minutes log nothing. A code that changed within
// the minute (used by a pairing, or used up by wrong codes) is told once.
TEST(PairingReportTest, WrongCodesAreLoggedOnceAMinutePerAddress) {
  ManualClock clock(*Instant::parse("2026-12-15T14:00:00Z"));
  PairingState pairing;
  pairing.newPairCode();
  CapturedLog captured;
  std::stop_source stop;
  std::vector<std::string> told;
  std::thread reporter([&] {
    runPairingReport(stop.get_token(), pairing, clock, [&](const std::string& code) { told.push_back(code); });
  });
  clock.awaitSleepers(1);

  struct Minute {
    std::vector<std::pair<const char*, int>> wrongCodes;  // from an address, how many
    bool pairs;                                           // someone pairs with the right code too
    std::vector<std::string> logged;
    bool codeChanges;
  };
  const Minute minutes[] = {
      {{{"192.168.77.66", 3}, {"192.168.77.7", 1}},
       true,
       {"pairing: 3 wrong codes from 192.168.77.66", "pairing: 1 wrong codes from 192.168.77.7"},
       true},
      {{}, true, {}, true},
      {{{"::ffff:192.168.77.66", 2}, {"192.168.77.66", 4}, {"fe80::1", 1}},
       false,
       {"pairing: 6 wrong codes from 192.168.77.66", "pairing: 1 wrong codes from fe80::1"},
       false},
      {{{"192.168.77.66", 5}, {"192.168.77.67", 10}, {"192.168.77.68", 5}},
       false,
       {"pairing: 5 wrong codes from 192.168.77.66", "pairing: 10 wrong codes from 192.168.77.67",
        "pairing: 5 wrong codes from 192.168.77.68"},
       true},  // the 20th wrong code drew a new one
      {{}, false, {}, false},
  };
  for (size_t m = 0; m < std::size(minutes); ++m) {
    const size_t before = logMessages(captured.text()).size();
    const size_t toldBefore = told.size();
    for (const auto& [address, count] : minutes[m].wrongCodes) {
      for (int i = 0; i < count; ++i) pairing.redeem("WRONG1", address);
    }
    if (minutes[m].pairs) {
      EXPECT_TRUE(pairing.redeem(pairing.currentCode(), "192.168.77.50"));
    }
    EXPECT_EQ(logMessages(captured.text()).size(), before) << "nothing within minute " << m + 1;
    clock.advance(kPairAttemptWindow);
    clock.awaitSleepers(1);  // the report has run and waits for the next minute
    const std::vector<std::string> all = logMessages(captured.text());
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), minutes[m].logged)
        << "minute " << m + 1;
    ASSERT_EQ(told.size(), toldBefore + (minutes[m].codeChanges ? 1 : 0)) << "minute " << m + 1;
    if (minutes[m].codeChanges) {
      EXPECT_EQ(told.back(), pairing.currentCode()) << "minute " << m + 1;
    }
  }

  // The minute a stop cuts short is reported too.
  pairing.redeem("WRONG1", "192.168.77.9");
  stop.request_stop();
  reporter.join();
  const std::vector<std::string> all = logMessages(captured.text());
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), "pairing: 1 wrong codes from 192.168.77.9");
}

}  // namespace
}  // namespace brimol
