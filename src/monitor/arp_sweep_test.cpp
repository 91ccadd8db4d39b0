/*
 * Tests the sweep's plan, pacing, timing, filtering and error path on a fake link driven by a
 * manual clock, and the threaded variant with a scripted question. FakeArpLink decodes each
 * request and asks the test's responder which frames to return after which delays. It queues those
 * frames by due time. Its receive moves the clock to the next due frame or to the deadline, so the
 * sweep's own waiting is what advances time, and every timing can be checked exactly. The fixture
 * makes a new link per sweep and records each reported address with the sweep's elapsed time.
 */
#include "monitor/arp_sweep.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

#include "agent/local_net.h"
#include "common/ipv4.h"
#include "testing/manual_clock.h"

namespace brimol {
namespace {

using namespace std::chrono_literals;

const MacAddress kSweepingMac = {0x3C, 0x52, 0x82, 0x0A, 0x1B, 0xFF};
const uint32_t kSweepingIp = 0xC0A80117;  // 192.168.1.23

uint32_t ip(const char* text) { return *parseIpv4(text); }

// A reply frame from `sender` at `mac` to the agent.
std::string replyFrom(uint32_t sender, const MacAddress& mac) {
  // Starts from a request with the replier's fields as sender. It then readdresses the Ethernet
  // destination from broadcast to the agent and sets byte 21, the low byte of the operation, to 2.
  // The target MAC stays zero, which parseArpReply never reads.
  std::string frame = arpRequestFrame(mac, sender, kSweepingIp);
  frame.replace(0, 6, std::string(kSweepingMac.begin(), kSweepingMac.end()));
  frame[21] = 2;  // the operation: a reply
  return frame;
}

// A link on the manual clock: each request it is sent is answered by what
// the test's responder returns for its target (frames, each after a
// delay); receive() moves the clock to the next frame or to its deadline.
class FakeArpLink final : public ArpLink {
 public:
  struct Delayed {
    std::chrono::microseconds after;
    std::string frame;
  };
  using Responder = std::function<std::vector<Delayed>(uint32_t target, int timesAsked)>;

  FakeArpLink(ManualClock& clock, Responder responder) : clock_(clock), responder_(std::move(responder)) {}

  Status send(std::string_view frame) override {
    if (failAfter_ && sent_.size() >= *failAfter_) return Error("ARP request: No buffer space available");
    const SteadyTime now = clock_.steadyNow();
    // The target address of a request: the frame's last four bytes.
    uint32_t target = 0;
    // Bytes 38 to 41 are the ARP target IP: 14 Ethernet bytes plus offset 24 in the ARP body.
    for (size_t i = 38; i < 42; ++i) target = (target << 8) | static_cast<uint8_t>(frame[i]);
    // Checks that every request is exactly what arpRequestFrame builds for the sweeping MAC and
    // IP.
    EXPECT_EQ(std::string(frame), arpRequestFrame(kSweepingMac, kSweepingIp, target));
    sent_.push_back({now, target});
    // asked_ counts requests per target, so a responder can answer only the first request or only
    // the repeat.
    for (Delayed& d : responder_(target, ++asked_[target])) pending_.emplace(now + d.after, std::move(d.frame));
    return {};
  }

  std::optional<std::string> receive(SteadyTime deadline) override {
    const SteadyTime now = clock_.steadyNow();
    // Only a frame due by the deadline is handed out. An overdue one comes back without moving the
    // clock, which is how a backlog builds up in the flood test.
    if (!pending_.empty() && pending_.begin()->first <= deadline) {
      const auto next = pending_.begin();
      if (next->first > now) clock_.advance(next->first - now);
      std::string frame = std::move(next->second);
      pending_.erase(next);
      return frame;
    }
    // Nothing is due in time, so time jumps to the deadline, as a blocking receive would have
    // waited.
    if (deadline > now) clock_.advance(deadline - now);
    return std::nullopt;
  }

  struct Sent {
    SteadyTime at;
    uint32_t target;
  };
  const std::vector<Sent>& sent() const { return sent_; }
  void failAfter(size_t requests) { failAfter_ = requests; }

 private:
  ManualClock& clock_;
  Responder responder_;
  std::map<uint32_t, int> asked_;
  // Frames with equal due times come out in the order they were queued.
  std::multimap<SteadyTime, std::string> pending_;
  std::vector<Sent> sent_;
  std::optional<size_t> failAfter_;
};

class ArpSweepTest : public ::testing::Test {
 protected:
  ArpSweepTest() {
    LocalNet net;
    net.iface = "eth0";
    net.ip = "192.168.1.23";
    net.mac = "3C:52:82:0A:1B:FF";
    net.address = kSweepingIp;
    net.mask = 0xFFFFFF00;
    plan_ = arpSweepPlan(net).value();
  }

  Result<ArpSweepResult> sweep(FakeArpLink::Responder responder) {
    link_ = std::make_unique<FakeArpLink>(clock_, std::move(responder));
    // A fresh link and start for each sweep, so sent() and told_ cover this sweep only.
    started_ = clock_.steadyNow();
    told_.clear();
    return arpSweep(*link_, clock_, plan_, [this](const ArpFound& found) {
      told_.push_back(found.ip + " " + found.mac + " at " + std::to_string(msSinceStart()));
    });
  }
  double msSinceStart() const {
    return std::chrono::duration<double, std::milli>(clock_.steadyNow() - started_).count();
  }

  ManualClock clock_{*Instant::parse("2026-12-15T14:00:00+01:00")};
  ArpSweepPlan plan_;
  std::unique_ptr<FakeArpLink> link_;
  SteadyTime started_;
  std::vector<std::string> told_;  // each found address as it was told, with the sweep's time then
};

TEST_F(ArpSweepTest, PlanAsksEveryHostOfTheBlockButTheAgent) {
  // A /24 around .23 holds hosts .1 to .254 less the agent's own address: 253 targets.
  ASSERT_EQ(plan_.targets.size(), 253u);
  EXPECT_EQ(plan_.targets.front(), ip("192.168.1.1"));
  EXPECT_EQ(plan_.targets.back(), ip("192.168.1.254"));
  EXPECT_FALSE(std::binary_search(plan_.targets.begin(), plan_.targets.end(), kSweepingIp));
  EXPECT_EQ(plan_.ownMac, kSweepingMac);

  // No MAC is set, as on a tunnel interface, so the plan fails naming the interface.
  LocalNet tunnel;
  tunnel.iface = "wg0";
  tunnel.address = kSweepingIp;
  tunnel.mask = 0xFFFFFF00;
  const Result<ArpSweepPlan> none = arpSweepPlan(tunnel);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "wg0 has no MAC address");
}

TEST_F(ArpSweepTest, SilentNetworkIsAskedTwiceAtAMillisecondAPaceThenWaitedForHalfASecond) {
  const Result<ArpSweepResult> result = sweep([](uint32_t, int) { return std::vector<FakeArpLink::Delayed>{}; });
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->found.empty());
  const auto& sent = link_->sent();
  ASSERT_EQ(sent.size(), 2 * 253u);
  for (size_t i = 1; i < sent.size(); ++i) {
    ASSERT_GE(sent[i].at - sent[i - 1].at, 1ms) << i;
    // Nothing answers, so round two repeats every target in plan order.
    EXPECT_EQ(sent[i].target, plan_.targets[i % 253]) << i;
  }
  // 506 sends 1 ms apart from 0 ms put the last at 505 ms; the sweep then waits 500 ms more.
  EXPECT_EQ(sent.back().at - sent.front().at, 505ms);
  EXPECT_EQ(clock_.steadyNow() - sent.back().at, 500ms);
}

TEST_F(ArpSweepTest, RepliesFoundWithTheirRoundTripAndOnlyTheSilentAskedAgain) {
  const MacAddress router = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  const MacAddress phone = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  const MacAddress late = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
  const MacAddress tooLate = {0x02, 0x00, 0x00, 0x00, 0x00, 0x98};
  // Round one sends .1 to .254 at 0 to 252 ms. Round two skips .1 and sends the other 252 at 253
  // to 504 ms. The repeat to .50 goes at 300 ms and is answered at 340. The repeat to .253 goes at
  // 503 and is answered at 1003, inside the tail that ends at 1004. The repeat to .254 goes at
  // 504, and its answer at 1005 is past the tail.
  const Result<ArpSweepResult> result = sweep([&](uint32_t target, int asked) -> std::vector<FakeArpLink::Delayed> {
    if (target == ip("192.168.1.1")) return {{2300us, replyFrom(target, router)}};
    // A phone that sleeps through the first request.
    if (target == ip("192.168.1.50") && asked == 2) return {{40ms, replyFrom(target, phone)}};
    // The last two asked answer their repeats 499 ms and 501 ms after
    // the last request: at the end of the wait and just after it.
    if (target == ip("192.168.1.253") && asked == 2) return {{500ms, replyFrom(target, late)}};
    if (target == ip("192.168.1.254") && asked == 2) return {{501ms, replyFrom(target, tooLate)}};
    return {};
  });
  ASSERT_TRUE(result);
  ASSERT_EQ(result->found.size(), 3u);
  EXPECT_EQ(result->found[0].ip, "192.168.1.1");
  EXPECT_EQ(result->found[0].mac, "00:1A:2B:3C:4D:5E");
  // 2300 µs after the first request is reported as 2.3 ms.
  EXPECT_DOUBLE_EQ(result->found[0].latencyMs, 2.3);
  EXPECT_EQ(result->found[1].ip, "192.168.1.50");
  EXPECT_EQ(result->found[1].mac, "02:11:22:33:44:55");
  EXPECT_DOUBLE_EQ(result->found[1].latencyMs, 40);  // from the request it answered
  EXPECT_EQ(result->found[2].ip, "192.168.1.253");
  EXPECT_TRUE(result->conflicts.empty());
  // Each told as it answered, while the sweep went on: the phone during
  // the repeat (which starts after 253 requests).
  EXPECT_EQ(told_, (std::vector<std::string>{"192.168.1.1 00:1A:2B:3C:4D:5E at 2.300000",
                                             "192.168.1.50 02:11:22:33:44:55 at 340.000000",
                                             "192.168.1.253 02:00:00:00:00:99 at 1003.000000"}));

  const auto& sent = link_->sent();
  // 253 first requests plus 252 repeats, since only .1 answered round one.
  EXPECT_EQ(sent.size(), 253u + 252u);
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](auto& s) { return s.target == ip("192.168.1.1"); }), 1);
  // The last request at 504 ms plus the 500 ms tail.
  EXPECT_NEAR(msSinceStart(), 504 + 500, 1);
}

TEST_F(ArpSweepTest, OnlyTheNetworksOtherStationsCount) {
  const MacAddress first = {0x02, 0x00, 0x00, 0x00, 0x00, 0x61};
  const MacAddress second = {0x02, 0x00, 0x00, 0x00, 0x00, 0x62};
  const MacAddress third = {0x02, 0x00, 0x00, 0x00, 0x00, 0x63};
  const MacAddress zero{};
  const MacAddress broadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const MacAddress spoofer = {0x02, 0xBA, 0xD0, 0x00, 0x00, 0x01};
  const Result<ArpSweepResult> result = sweep([&](uint32_t target, int asked) -> std::vector<FakeArpLink::Delayed> {
    // Repeats get nothing, so only first-round replies matter here.
    if (asked > 1) return {};
    if (target == ip("192.168.1.60")) {
      // Two stations claim .60, one of them twice, and a third.
      return {{1ms, replyFrom(target, first)},
              {2ms, replyFrom(target, second)},
              {3ms, replyFrom(target, second)},
              {4ms, replyFrom(target, third)}};
    }
    if (target == ip("192.168.1.1")) {
      // All of these arrive 1 ms after the request to .1, and each is refused. They are the
      // agent's own address, addresses outside the targets (another network, the block's network
      // and broadcast addresses), .200 before it was asked, MACs of no station, and a request. So
      // .1 itself is never found.
      return {// Speaks for the agent's own address, another network, and
              // the network's own and broadcast addresses.
              {1ms, replyFrom(kSweepingIp, spoofer)},
              {1ms, replyFrom(ip("192.168.2.1"), spoofer)},
              {1ms, replyFrom(ip("192.168.1.0"), spoofer)},
              {1ms, replyFrom(ip("192.168.1.255"), spoofer)},
              // An address not asked yet: its own request comes later.
              {1ms, replyFrom(ip("192.168.1.200"), spoofer)},
              // No station at all.
              {1ms, replyFrom(target, zero)},
              {1ms, replyFrom(target, broadcast)},
              // A request, not a reply.
              {1ms, arpRequestFrame(spoofer, target, kSweepingIp)}};
    }
    return {};
  });
  ASSERT_TRUE(result);
  ASSERT_EQ(result->found.size(), 1u);
  EXPECT_EQ(result->found[0].ip, "192.168.1.60");
  EXPECT_EQ(result->found[0].mac, "02:00:00:00:00:61");
  // The second 62 and the 63 add nothing: the first MAC stays and the conflict is told once.
  EXPECT_EQ(result->conflicts,
            (std::vector<std::string>{"192.168.1.60 claimed by 02:00:00:00:00:61 and 02:00:00:00:00:62"}));
}

TEST_F(ArpSweepTest, AFloodOfFramesDoesNotHoldTheRequestsBack) {
  const MacAddress spoofer = {0x02, 0xBA, 0xD0, 0x00, 0x00, 0x01};
  // Every request brings 200 frames, one every 10 µs: 2 ms of frames
  // for every millisecond between requests.
  const Result<ArpSweepResult> result = sweep([&](uint32_t, int) {
    std::vector<FakeArpLink::Delayed> flood;
    // Frames from another network, each refused, 200 per request over 2 ms.
    for (int i = 1; i <= 200; ++i) flood.push_back({i * 10us, replyFrom(ip("192.168.2.1"), spoofer)});
    return flood;
  });
  ASSERT_TRUE(result);
  const auto& sent = link_->sent();
  ASSERT_EQ(sent.size(), 2 * 253u);
  // Each gap stays under 2 ms, although every request brings twice the gap's length in frames.
  for (size_t i = 1; i < sent.size(); ++i) ASSERT_LT(sent[i].at - sent[i - 1].at, 2ms) << i;
}

TEST_F(ArpSweepTest, ARequestThatCannotBeSentEndsTheSweepWithItsError) {
  link_ = std::make_unique<FakeArpLink>(clock_, [](uint32_t, int) { return std::vector<FakeArpLink::Delayed>{}; });
  // The eleventh send fails, and the sweep returns the link's error instead of a result.
  link_->failAfter(10);
  const Result<ArpSweepResult> result = arpSweep(*link_, clock_, plan_, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "ARP request: No buffer space available");
}

TEST_F(ArpSweepTest, AskingEachAddressKeepsTheSameRules) {
  std::mutex mu;
  std::multiset<uint32_t> asked;
  std::vector<std::string> told;
  const MacAddress camera = {0xC0, 0x56, 0xE3, 0xAA, 0xBB, 0xCC};
  const ArpQuestion ask = [&](uint32_t target, uint32_t source) -> std::optional<ArpAnswer> {
    // ask runs on several threads at once, so the test's own records need this lock.
    std::lock_guard lock(mu);
    EXPECT_EQ(source, kSweepingIp);
    asked.insert(target);
    if (target == ip("192.168.1.20")) return ArpAnswer{camera, 1.25};
    // An all-zero MAC comes from no station and is not counted.
    if (target == ip("192.168.1.21")) return ArpAnswer{MacAddress{}, 1};  // no station
    return std::nullopt;
  };
  const ArpSweepResult result = arpSweepByAsking(plan_, ask, [&](const ArpFound& found) { told.push_back(found.ip); });
  EXPECT_EQ(told, (std::vector<std::string>{"192.168.1.20"}));
  EXPECT_EQ(asked.size(), 253u);
  // Each target is asked exactly once; asking this way has no second round.
  EXPECT_EQ(std::set<uint32_t>(asked.begin(), asked.end()).size(), 253u);  // each once
  ASSERT_EQ(result.found.size(), 1u);
  EXPECT_EQ(result.found[0].ip, "192.168.1.20");
  EXPECT_EQ(result.found[0].mac, "C0:56:E3:AA:BB:CC");
  EXPECT_DOUBLE_EQ(result.found[0].latencyMs, 1.25);
}

}  // namespace
}  // namespace brimol
