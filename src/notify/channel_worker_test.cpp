#include "notify/channel_worker.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "testing/captured_log.h"
#include "testing/manual_clock.h"

namespace brimol {
namespace {

using namespace std::chrono_literals;

const Instant kStart = *Instant::parse("2026-12-16T14:00:00+01:00");

// A channel that records every message and answers as the test scripts it
// (delivered, when nothing is scripted).
class FakeSender final : public ChannelSender {
 public:
  explicit FakeSender(bool groups) : groups_(groups) {}

  struct Sent {
    std::vector<int64_t> ids;
    std::optional<Instant> raised;
  };

  bool configured() const override { return configured_; }
  bool groups() const override { return groups_; }
  DeliveryOutcome send(const std::vector<OutboxEntry>& group, const std::optional<Instant>& raised) override {
    std::lock_guard lock(mu_);
    Sent sent{{}, raised};
    for (const OutboxEntry& e : group) sent.ids.push_back(e.event.id);
    sent_.push_back(sent);
    changed_.notify_all();
    if (outcomes_.empty()) return DeliveryOutcome::done();
    DeliveryOutcome next = outcomes_.front();
    outcomes_.pop_front();
    return next;
  }

  void answer(DeliveryOutcome outcome) {
    std::lock_guard lock(mu_);
    outcomes_.push_back(std::move(outcome));
  }
  std::vector<Sent> sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }
  // Waits until `n` messages have been sent.
  void awaitSent(size_t n) const {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return sent_.size() >= n; });
  }
  bool configured_ = true;

 private:
  const bool groups_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::deque<DeliveryOutcome> outcomes_;
  std::vector<Sent> sent_;
};

class ChannelWorkerTest : public ::testing::Test {
 protected:
  // Starts the worker of `channel` and waits until it waits.
  void start(Channel channel, FakeSender& sender) {
    worker_ = std::jthread(
        [this, channel, &sender](std::stop_token stop) { deliverChannel(stop, outbox_, channel, sender, clock_); });
    clock_.awaitSleepers(1);
  }
  // Moves the clock on and waits until the worker waits again.
  void advance(std::chrono::nanoseconds d) {
    clock_.advance(d);
    clock_.awaitSleepers(1);
  }
  Event raised(int64_t id, std::chrono::seconds ago = 0s) {
    Event e;
    e.id = id;
    e.time = clock_.now().utc().plus(-ago);
    e.title = "Event " + std::to_string(id);
    e.severity = "critical";
    return e;
  }
  void add(Channel channel, Event e) {
    outbox_.add(channel, {std::move(e), "Office"});
    clock_.awaitSleepers(1);
  }
  std::vector<int64_t> waiting(Channel channel) const {
    std::vector<int64_t> ids;
    for (const OutboxEntry& e : outbox_.waiting(channel)) ids.push_back(e.event.id);
    return ids;
  }

  ManualClock clock_{kStart};
  Outbox outbox_;
  std::jthread worker_;  // last: stopped and joined first
};

// Alerts raised together go out as one message, once the burst has
// settled; a lone alert waits no more than the settling moment.
TEST_F(ChannelWorkerTest, ABurstGoesOutAsOneMessageOnceItSettles) {
  FakeSender telegram(true);
  start(Channel::telegram, telegram);
  add(Channel::telegram, raised(1));
  add(Channel::telegram, raised(2));
  add(Channel::telegram, raised(3));
  advance(kGroupSettle - 1ms);
  EXPECT_TRUE(telegram.sent().empty());
  advance(1ms);
  telegram.awaitSent(1);
  clock_.awaitSleepers(1);
  ASSERT_EQ(telegram.sent().size(), 1u);
  EXPECT_EQ(telegram.sent()[0].ids, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_FALSE(telegram.sent()[0].raised);  // not late
  EXPECT_TRUE(waiting(Channel::telegram).empty());

  add(Channel::telegram, raised(4));
  advance(kGroupSettle);
  telegram.awaitSent(2);
  EXPECT_EQ(telegram.sent()[1].ids, std::vector<int64_t>{4});
}

// Events raised further apart than the group window never share a
// message, and a group holds kMostInGroup at most.
TEST_F(ChannelWorkerTest, AGroupSpansTheWindowAndTheMostInOneMessage) {
  FakeSender email(true);
  outbox_.add(Channel::email, {raised(1, 11s), "Office"});
  for (int64_t id = 2; id <= 25; ++id) outbox_.add(Channel::email, {raised(id), "Office"});
  start(Channel::email, email);
  advance(kGroupSettle);  // the first alone: the others came 11 s after it
  email.awaitSent(2);     // then a full group at once, without the settling wait
  clock_.awaitSleepers(1);
  advance(kGroupSettle);
  email.awaitSent(3);
  const std::vector<FakeSender::Sent> sent = email.sent();
  EXPECT_EQ(sent[0].ids, std::vector<int64_t>{1});
  ASSERT_EQ(sent[1].ids.size(), kMostInGroup);
  EXPECT_EQ(sent[1].ids.front(), 2);
  EXPECT_EQ(sent[2].ids.front(), 2 + static_cast<int64_t>(kMostInGroup));
  EXPECT_EQ(sent[2].ids.back(), 25);
}

TEST_F(ChannelWorkerTest, TheWebhookGetsOneRequestPerEventAtOnce) {
  FakeSender webhook(false);
  start(Channel::webhook, webhook);
  outbox_.add(Channel::webhook, {raised(1), "Office"});
  outbox_.add(Channel::webhook, {raised(2), "Office"});
  webhook.awaitSent(2);
  EXPECT_EQ(webhook.sent()[0].ids, std::vector<int64_t>{1});
  EXPECT_EQ(webhook.sent()[1].ids, std::vector<int64_t>{2});
}

// Through an outage: kept, tried again after 30 s, 60 s, 120 s ... (15 min
// at most), logged once per reason; at once when the internet is back.
TEST_F(ChannelWorkerTest, AFailureIsTriedAgainWithBackoffAndAtOnceWhenTheNetworkReturns) {
  FakeSender webhook(false);
  for (int i = 0; i < 3; ++i) webhook.answer(DeliveryOutcome::later("connection refused"));
  start(Channel::webhook, webhook);
  CapturedLog captured;
  add(Channel::webhook, raised(1));
  webhook.awaitSent(1);
  clock_.awaitSleepers(1);
  EXPECT_EQ(waiting(Channel::webhook), std::vector<int64_t>{1});
  EXPECT_EQ(outbox_.summary(Channel::webhook).lastFailure, "connection refused");
  advance(kFirstBackoff - 1s);
  EXPECT_EQ(webhook.sent().size(), 1u);
  advance(1s);
  webhook.awaitSent(2);
  clock_.awaitSleepers(1);
  advance(2 * kFirstBackoff - 1s);
  EXPECT_EQ(webhook.sent().size(), 2u);
  advance(1s);
  webhook.awaitSent(3);
  clock_.awaitSleepers(1);
  // The next wait is 120 s; the internet comes back before it ends.
  advance(10s);
  outbox_.retryNow();
  webhook.awaitSent(4);
  clock_.awaitSleepers(1);
  EXPECT_TRUE(waiting(Channel::webhook).empty());
  const std::string log = captured.text();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  EXPECT_NE(log.find(" webhook: connection refused; trying again in 30s\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" webhook: delivering again\n"), std::string::npos) << log;
}

// What waited through an outage goes out message after message as soon as
// the channel takes the first: its events were raised minutes ago, and no
// event raised now can join their groups, so none waits to gather.
TEST_F(ChannelWorkerTest, AlertsThatWaitedThroughAnOutageGoOutWithoutWaitingToGather) {
  FakeSender telegram(true);
  telegram.answer(DeliveryOutcome::later("connection refused"));
  CapturedLog captured;
  outbox_.add(Channel::telegram, {raised(1, 5min), "Office"});
  outbox_.add(Channel::telegram, {raised(2, 4min), "Office"});
  outbox_.add(Channel::telegram, {raised(3, 3min), "Office"});
  start(Channel::telegram, telegram);
  ASSERT_EQ(telegram.sent().size(), 1u);  // tried at once, and failed
  outbox_.retryNow();                     // the internet is back
  clock_.awaitSleepers(1);
  const std::vector<FakeSender::Sent> sent = telegram.sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1].ids, std::vector<int64_t>{1});
  EXPECT_EQ(sent[2].ids, std::vector<int64_t>{2});
  EXPECT_EQ(sent[3].ids, std::vector<int64_t>{3});
  EXPECT_TRUE(waiting(Channel::telegram).empty());
  EXPECT_NE(captured.text().find(" telegram: delivering again\n"), std::string::npos) << captured.text();
}

TEST_F(ChannelWorkerTest, BackoffDoublesUpToFifteenMinutesAndHonoursWhatTheChannelAsked) {
  EXPECT_EQ(backoffAfter(1, std::nullopt), 30s);
  EXPECT_EQ(backoffAfter(2, std::nullopt), 60s);
  EXPECT_EQ(backoffAfter(5, std::nullopt), 480s);
  EXPECT_EQ(backoffAfter(6, std::nullopt), 900s);
  EXPECT_EQ(backoffAfter(50, std::nullopt), 900s);
  EXPECT_EQ(backoffAfter(1, 120s), 120s);
  EXPECT_EQ(backoffAfter(6, 5s), 900s);
}

// A refusal (a wrong token) is no outage: the alert is logged and dropped,
// and the next goes out at once.
TEST_F(ChannelWorkerTest, ARefusedAlertIsLoggedAndDroppedAndTheNextGoesOn) {
  FakeSender webhook(false);
  webhook.answer(DeliveryOutcome::never("404 Not Found"));
  start(Channel::webhook, webhook);
  CapturedLog captured;
  outbox_.add(Channel::webhook, {raised(1), "Office"});
  outbox_.add(Channel::webhook, {raised(2), "Office"});
  webhook.awaitSent(2);
  clock_.awaitSleepers(1);
  EXPECT_TRUE(waiting(Channel::webhook).empty());
  EXPECT_NE(captured.text().find(" webhook: not delivered: 404 Not Found: Event 1\n"), std::string::npos)
      << captured.text();
}

// A message sent more than two minutes after its event says when it was
// raised; one raised 24 hours ago is given up.
TEST_F(ChannelWorkerTest, LateMessagesSaySoAndDayOldOnesAreGivenUp) {
  FakeSender telegram(true);
  CapturedLog captured;
  outbox_.add(Channel::telegram, {raised(1, std::chrono::hours(25)), "Office"});
  outbox_.add(Channel::telegram, {raised(2, 3min), "Office"});
  start(Channel::telegram, telegram);
  advance(kGroupSettle);
  telegram.awaitSent(1);
  const FakeSender::Sent sent = telegram.sent()[0];
  EXPECT_EQ(sent.ids, std::vector<int64_t>{2});
  ASSERT_TRUE(sent.raised);
  EXPECT_EQ(*sent.raised, kStart.plus(-3min));  // in the local zone
  EXPECT_EQ(sent.raised->offsetSeconds(), 3600);
  EXPECT_NE(captured.text().find(" outbox: telegram: gave up on \"Event 1\" (raised 15 Dec 13:00)\n"),
            std::string::npos)
      << captured.text();
}

TEST_F(ChannelWorkerTest, AlertsOfAChannelNoLongerSetUpAreDropped) {
  FakeSender email(true);
  email.configured_ = false;
  CapturedLog captured;
  outbox_.add(Channel::email, {raised(1), "Office"});
  start(Channel::email, email);
  EXPECT_TRUE(waiting(Channel::email).empty());
  EXPECT_TRUE(email.sent().empty());
  EXPECT_NE(captured.text().find(" outbox: email: not set up, dropped 1 alerts\n"), std::string::npos)
      << captured.text();
}

}  // namespace
}  // namespace brimol
