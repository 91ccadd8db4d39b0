#include "http/connection_registry.h"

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

class ConnectionRegistryTest : public ::testing::Test {
 protected:
  // Registers a connection and returns its slot.
  ConnectionRegistry::SlotHandle open(const std::shared_ptr<FakeConnection>& c) {
    EXPECT_TRUE(registry_.makeRoom());
    return registry_.add(c);
  }
  // Marks a slot idle and makes sure the next one's idle time is later.
  void idle(ConnectionRegistry::SlotHandle slot) {
    slot->idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  ConnectionRegistry registry_{3};
  std::vector<std::shared_ptr<FakeConnection>> c_ = {
      std::make_shared<FakeConnection>(), std::make_shared<FakeConnection>(), std::make_shared<FakeConnection>()};
};

TEST_F(ConnectionRegistryTest, BelowTheBoundEveryConnectionIsTaken) {
  for (auto& c : c_) open(c);
  EXPECT_EQ(registry_.size(), 3u);
  for (auto& c : c_) EXPECT_EQ(c->closeRequests, 0);
}

TEST_F(ConnectionRegistryTest, AtTheBoundTheLongestIdleMakesRoom) {
  auto s0 = open(c_[0]);
  auto s1 = open(c_[1]);
  auto s2 = open(c_[2]);
  idle(s1);
  idle(s0);
  idle(s2);
  s2->busy();
  EXPECT_TRUE(registry_.makeRoom());
  EXPECT_EQ(c_[1]->closeRequests, 1);
  // Chosen once: the next one needing room takes the next longest idle,
  // even if the chosen one says it is idle again before it closes.
  s1->busy();
  s1->idle();
  EXPECT_TRUE(registry_.makeRoom());
  EXPECT_EQ(c_[1]->closeRequests, 1);
  EXPECT_EQ(c_[0]->closeRequests, 1);
  registry_.remove(s1);
  registry_.remove(s0);
  EXPECT_EQ(registry_.size(), 1u);
}

TEST_F(ConnectionRegistryTest, AllBusyTurnsTheNewOneAway) {
  for (auto& c : c_) open(c);
  EXPECT_FALSE(registry_.makeRoom());
  for (auto& c : c_) EXPECT_EQ(c->closeRequests, 0);
}

}  // namespace
}  // namespace brimol
