#include "api/pairing_state.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/pair_code.h"
#include "testing/manual_clock.h"
#include "testing/spin_barrier.h"

namespace brimol {
namespace {

using namespace std::chrono_literals;

constexpr char kPeer[] = "192.168.77.50";

class PairingStateTest : public ::testing::Test {
 protected:
  bool attempt() { return pairing_.admitAttempt(kPeer, clock_.steadyNow()); }

  ManualClock clock_{*Instant::parse("2026-12-15T14:00:00+01:00")};
  PairingState pairing_;
};

TEST_F(PairingStateTest, NoCodeBeforeTheFirstDraw) {
  EXPECT_EQ(pairing_.currentCode(), "");
  EXPECT_FALSE(pairing_.redeem("", kPeer));
}

TEST_F(PairingStateTest, NewPairCodeBecomesCurrent) {
  const std::string code = pairing_.newPairCode();
  EXPECT_EQ(code.size(), kPairCodeLength);
  EXPECT_EQ(pairing_.currentCode(), code);
}

TEST_F(PairingStateTest, TheRightCodeIsUsedUpAndReplaced) {
  const std::string code = pairing_.newPairCode();
  std::string wrong = code;
  wrong[5] = wrong[5] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(pairing_.redeem(wrong, kPeer));
  EXPECT_FALSE(pairing_.redeem("", kPeer));
  EXPECT_FALSE(pairing_.redeem(code.substr(0, 5), kPeer));
  EXPECT_EQ(pairing_.currentCode(), code);  // a wrong code changes nothing

  EXPECT_TRUE(pairing_.redeem(code, kPeer));
  const std::string next = pairing_.currentCode();
  EXPECT_EQ(next.size(), kPairCodeLength);
  // A new draw repeats the old code once in 2^30 times: too rarely to guard.
  EXPECT_NE(next, code);
  EXPECT_FALSE(pairing_.redeem(code, kPeer));
}

// Phones presenting the same code at once: one pairs, the others don't.
// They are let into redeem together, round after round: were the check of
// the code and its replacement not one step, two of them would meet between
// the two in some rounds.
TEST_F(PairingStateTest, OneCodePairsOnePhoneUnderRace) {
  constexpr int kRounds = 10000;
  constexpr size_t kPhones = 2;
  pairing_.newPairCode();
  test::SpinBarrier together(kPhones);
  std::vector<std::vector<char>> wins(kRounds, std::vector<char>(kPhones));
  std::vector<std::thread> phones;
  for (size_t i = 0; i < kPhones; ++i) {
    phones.emplace_back([&, i] {
      for (int round = 0; round < kRounds; ++round) {
        together.arriveAndWait();  // every phone is through the round before
        const std::string code = pairing_.currentCode();
        together.arriveAndWait();  // every phone holds this round's code
        wins[round][i] = pairing_.redeem(code, kPeer);
      }
    });
  }
  for (std::thread& phone : phones) phone.join();
  std::vector<int> roundsNotWonOnce;
  for (int round = 0; round < kRounds; ++round) {
    if (std::count(wins[round].begin(), wins[round].end(), 1) != 1) roundsNotWonOnce.push_back(round);
  }
  EXPECT_EQ(roundsNotWonOnce, std::vector<int>{});
}

TEST_F(PairingStateTest, TenAttemptsPassTheEleventhIsRefused) {
  for (int i = 1; i <= 10; ++i) {
    EXPECT_TRUE(attempt()) << "attempt " << i;
    clock_.advance(1s);
  }
  EXPECT_FALSE(attempt());
}

// A client retrying every second stays refused, because refused attempts
// count; 60 quiet seconds open the way again.
TEST_F(PairingStateTest, RefusedAttemptsCountAndQuietReopens) {
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(attempt());
  for (int i = 0; i < 120; ++i) {
    clock_.advance(1s);
    EXPECT_FALSE(attempt()) << "retry after " << i + 1 << " s";
  }
  clock_.advance(50s);  // the last ten retries are still within 60 s
  EXPECT_FALSE(attempt());
  clock_.advance(60s);  // 60 s after the last attempt
  EXPECT_TRUE(attempt());
}

// An attempt exactly 60 s old no longer counts; one a nanosecond younger does.
TEST_F(PairingStateTest, AnAttemptExactlySixtySecondsOldIsDropped) {
  ASSERT_TRUE(attempt());  // t = 0
  clock_.advance(1ns);
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(attempt());  // ten in the window now
  clock_.advance(60s - 1ns);                           // the first is exactly 60 s old
  EXPECT_TRUE(attempt()) << "the 60 s old attempt should have been dropped";
  EXPECT_FALSE(attempt()) << "nine at 1 ns and two now make eleven";
}

TEST_F(PairingStateTest, WindowSlidesAttemptByAttempt) {
  // Ten attempts a second apart, t = 0 .. 9 s.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(attempt());
    clock_.advance(1s);
  }
  clock_.advance(50s);  // t = 60 s: the first has gone
  EXPECT_TRUE(attempt());
  EXPECT_FALSE(attempt());  // nine old ones and two now
  clock_.advance(1s);       // t = 61 s: the one at 1 s goes, but those at 60 s stay
  EXPECT_FALSE(attempt());  // eight old, two at 60 s, one now
}

}  // namespace
}  // namespace brimol
