#include "http/connection_registry.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace brimol {
namespace {

class FakeConnection : public RegisteredConnection {
 public:
  void closeSoon() override { ++closeRequests; }
  int closeRequests = 0;
};

using Place = ConnectionRegistry::Place;

// Admits a connection from `peer` and attaches `c` to it; none when turned away.
std::optional<Place> open(ConnectionRegistry& registry, const std::string& peer,
                          const std::shared_ptr<FakeConnection>& c = std::make_shared<FakeConnection>()) {
  std::optional<Place> place = registry.admit(peer);
  if (place) place->attach(c);
  return place;
}

// Admits busy connections from `peer` until one is turned away, at most
// `most`; the places of those admitted.
std::vector<Place> fill(ConnectionRegistry& registry, const std::string& peer, size_t most = 10000) {
  std::vector<Place> places;
  while (places.size() < most) {
    std::optional<Place> place = open(registry, peer);
    if (!place) break;
    places.push_back(std::move(*place));
  }
  return places;
}

class ConnectionRegistryTest : public ::testing::Test {
 protected:
  // Marks a place idle and makes sure the next one's idle time is later.
  void idle(Place& place) {
    place->idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  ConnectionRegistry registry_{3};
  std::vector<std::shared_ptr<FakeConnection>> c_ = {
      std::make_shared<FakeConnection>(), std::make_shared<FakeConnection>(), std::make_shared<FakeConnection>()};
};

TEST_F(ConnectionRegistryTest, BelowTheBoundEveryConnectionIsTaken) {
  std::vector<Place> places;
  for (auto& c : c_) {
    auto place = open(registry_, "192.168.1.9", c);
    ASSERT_TRUE(place);
    places.push_back(std::move(*place));
  }
  EXPECT_EQ(registry_.size(), 3u);
  for (auto& c : c_) EXPECT_EQ(c->closeRequests, 0);
  places.clear();
  EXPECT_EQ(registry_.size(), 0u);
}

TEST_F(ConnectionRegistryTest, AtTheBoundTheLongestIdleMakesRoom) {
  auto s0 = open(registry_, "192.168.1.9", c_[0]);
  auto s1 = open(registry_, "192.168.1.9", c_[1]);
  auto s2 = open(registry_, "192.168.1.9", c_[2]);
  idle(*s1);
  idle(*s0);
  idle(*s2);
  (*s2)->busy();
  auto s3 = open(registry_, "192.168.1.10");
  EXPECT_TRUE(s3);
  EXPECT_EQ(c_[1]->closeRequests, 1);
  // Chosen once: the next one needing room takes the next longest idle,
  // even if the chosen one says it is idle again before it closes.
  (*s1)->busy();
  (*s1)->idle();
  auto s4 = open(registry_, "192.168.1.10");
  EXPECT_TRUE(s4);
  EXPECT_EQ(c_[1]->closeRequests, 1);
  EXPECT_EQ(c_[0]->closeRequests, 1);
  s1.reset();
  s0.reset();
  EXPECT_EQ(registry_.size(), 3u);
}

// A connection that the peer has just taken bytes from has waited no time:
// one idle for longer goes first.
TEST_F(ConnectionRegistryTest, AnIdleMarkMovedToNowIsTheLastChosen) {
  auto s0 = open(registry_, "192.168.1.9", c_[0]);
  auto s1 = open(registry_, "192.168.1.9", c_[1]);
  auto s2 = open(registry_, "192.168.1.9", c_[2]);
  idle(*s0);
  idle(*s1);
  (*s0)->idleFromNow();
  (*s2)->idleFromNow();  // busy: stays busy
  EXPECT_TRUE(open(registry_, "192.168.1.10"));
  EXPECT_EQ(c_[1]->closeRequests, 1);
  EXPECT_EQ(c_[0]->closeRequests, 0);
  EXPECT_TRUE(open(registry_, "192.168.1.10"));
  EXPECT_EQ(c_[0]->closeRequests, 1);
  EXPECT_FALSE(open(registry_, "192.168.1.10"));
  EXPECT_EQ(c_[2]->closeRequests, 0);
}

TEST_F(ConnectionRegistryTest, AllBusyTurnsTheNewOneAway) {
  std::vector<Place> places = fill(registry_, "127.0.0.1");
  EXPECT_EQ(places.size(), 3u);
  EXPECT_FALSE(registry_.admit("127.0.0.1"));
}

// One address holds kMaxPerPeer connections at most, whatever room is left;
// an IPv4-mapped IPv6 address is the same address as its IPv4 form.
TEST(ConnectionRegistryBoundsTest, OneAddressHoldsItsShareAtMost) {
  ConnectionRegistry registry(1000);
  std::vector<Place> held = fill(registry, "192.168.1.9");
  EXPECT_EQ(held.size(), ConnectionRegistry::kMaxPerPeer);
  EXPECT_FALSE(registry.admit("::ffff:192.168.1.9"));
  EXPECT_FALSE(registry.admit("::FFFF:c0a8:109"));
  // Idle ones too: the bound is on what an address holds open.
  for (Place& place : held) place->idle();
  EXPECT_FALSE(registry.admit("192.168.1.9"));
  EXPECT_TRUE(registry.admit("192.168.1.10"));
  EXPECT_TRUE(registry.admit("fe80::1"));
  held.pop_back();
  EXPECT_TRUE(registry.admit("::ffff:192.168.1.9"));
  // This computer's own connections have no bound of their own.
  EXPECT_EQ(fill(registry, "127.0.0.1", 200).size(), 200u);
}

// The last places of the bound are kept for loopback peers: when the LAN
// holds every other place busy, the owner still gets in from this computer,
// over IPv4, IPv6 or IPv4-mapped IPv6, until the whole bound is busy.
TEST(ConnectionRegistryBoundsTest, TheLastPlacesAreForLoopbackPeers) {
  struct Case {
    size_t bound;
    size_t reserve;
  };
  const Case cases[] = {{1000, 64}, {300, 64}, {100, 25}, {8, 2}, {3, 0}, {1, 0}};
  for (const Case& k : cases) {
    ConnectionRegistry registry(k.bound);
    EXPECT_EQ(registry.loopbackReserve(), k.reserve) << k.bound;
    std::vector<Place> lan;
    for (int device = 1; device < 100; ++device) {
      std::vector<Place> more = fill(registry, "192.168.1." + std::to_string(device));
      if (more.empty()) break;
      for (Place& place : more) lan.push_back(std::move(place));
    }
    EXPECT_EQ(lan.size(), k.bound - k.reserve) << k.bound;
    std::vector<Place> own;
    for (const char* peer : {"127.0.0.1", "::1", "::ffff:127.0.0.1"}) {
      for (Place& place : fill(registry, peer, k.reserve / 3 + 1)) own.push_back(std::move(place));
    }
    EXPECT_EQ(own.size(), k.reserve) << k.bound;
    EXPECT_FALSE(registry.admit("127.0.0.1")) << k.bound;
    // At the bound, an idle connection still makes room, for anyone.
    if (!lan.empty()) {
      lan.front()->idle();
      EXPECT_TRUE(registry.admit("192.168.2.1")) << k.bound;
    }
  }
}

}  // namespace
}  // namespace brimol
