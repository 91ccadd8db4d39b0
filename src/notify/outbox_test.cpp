#include "notify/outbox.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "testing/captured_log.h"
#include "testing/file_text.h"
#include "testing/temp_dir.h"

namespace brimol {
namespace {

Event event(int64_t id, const std::string& severity = "warn") {
  Event e;
  e.id = id;
  e.time = *Instant::parse("2026-12-16T14:05:00Z");
  e.kind = "cameraOffline";
  e.title = "Camera " + std::to_string(id) + " is offline";
  e.detail = "192.168.1." + std::to_string(id);
  e.severity = severity;
  return e;
}

std::vector<int64_t> idsWaiting(const Outbox& outbox, Channel channel) {
  std::vector<int64_t> ids;
  for (const OutboxEntry& e : outbox.waiting(channel)) ids.push_back(e.event.id);
  return ids;
}

TEST(OutboxTest, ChannelsQueueApartAndEntriesLeaveByTheirEvent) {
  Outbox outbox;
  for (int64_t id : {1, 2, 3}) outbox.add(Channel::telegram, {event(id), "Office"});
  outbox.add(Channel::webhook, {event(2), "Office"});
  outbox.remove(Channel::telegram, {2});
  EXPECT_EQ(idsWaiting(outbox, Channel::telegram), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(idsWaiting(outbox, Channel::webhook), (std::vector<int64_t>{2}));
  EXPECT_TRUE(outbox.waiting(Channel::email).empty());

  outbox.failed(Channel::telegram, {1, 3}, "503 Service Unavailable", *Instant::parse("2026-12-16T14:06:00Z"));
  const ChannelSummary summary = outbox.summary(Channel::telegram);
  EXPECT_EQ(summary.waiting, 2u);
  ASSERT_TRUE(summary.oldest);
  EXPECT_EQ(summary.oldest->id, 1);
  EXPECT_EQ(summary.lastFailure, "503 Service Unavailable");
  EXPECT_EQ(outbox.waiting(Channel::telegram)[1].attempts, 1);
}

// A flood keeps the outbox bounded: the oldest alert that is not critical
// gives way, and the critical ones stay as long as others can go.
TEST(OutboxTest, PastItsBoundTheOldestNonCriticalAlertGivesWay) {
  Outbox outbox;
  outbox.add(Channel::email, {event(1, "critical"), "Office"});
  for (int64_t id = 2; id <= static_cast<int64_t>(kOutboxCapacity); ++id)
    outbox.add(Channel::email, {event(id), "Office"});
  CapturedLog captured;
  outbox.add(Channel::email, {event(5000), "Office"});
  std::vector<int64_t> ids = idsWaiting(outbox, Channel::email);
  ASSERT_EQ(ids.size(), kOutboxCapacity);
  EXPECT_EQ(ids[0], 1);  // critical: kept
  EXPECT_EQ(ids[1], 3);  // 2, the oldest that was not critical, went
  EXPECT_EQ(ids.back(), 5000);
  EXPECT_NE(captured.text().find(" outbox: email: too many waiting, dropped \"Camera 2 is offline\"\n"),
            std::string::npos)
      << captured.text();
}

TEST(OutboxTest, WhatWaitsSurvivesARestart) {
  TempDir dir;
  {
    auto outbox = loadOutbox(dir.path());
    outbox->add(Channel::telegram, {event(7, "critical"), "Office"});
    outbox->add(Channel::webhook, {event(7, "critical"), "Office"});
    outbox->add(Channel::webhook, {event(8), "Office"});
    outbox->failed(Channel::webhook, {7}, "connection refused", *Instant::parse("2026-12-16T14:06:00Z"));
    outbox->save();
  }
  auto reloaded = loadOutbox(dir.path());
  EXPECT_EQ(idsWaiting(*reloaded, Channel::telegram), (std::vector<int64_t>{7}));
  EXPECT_EQ(idsWaiting(*reloaded, Channel::webhook), (std::vector<int64_t>{7, 8}));
  const OutboxEntry first = reloaded->waiting(Channel::webhook)[0];
  EXPECT_EQ(first.event.title, "Camera 7 is offline");
  EXPECT_EQ(first.event.severity, "critical");
  EXPECT_EQ(first.agentName, "Office");
  EXPECT_EQ(first.attempts, 1);
  EXPECT_EQ(reloaded->summary(Channel::webhook).lastFailure, "connection refused");

  // Delivered is gone for good: remove saves at once.
  reloaded->remove(Channel::webhook, {7});
  EXPECT_EQ(idsWaiting(*loadOutbox(dir.path()), Channel::webhook), (std::vector<int64_t>{8}));
  const Result<OutboxData> read = readOutboxFile(dir.path());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->telegram.waiting.size(), 1u);
}

TEST(OutboxTest, ADamagedFileIsKeptAsideAndTheOutboxStartsEmpty) {
  TempDir dir;
  writeText(dir.path() + "/outbox.json", R"({"telegram":{"waiting":[)");
  CapturedLog captured;
  auto outbox = loadOutbox(dir.path());
  EXPECT_TRUE(outbox->waiting(Channel::telegram).empty());
  EXPECT_EQ(fileText(dir.path() + "/outbox.json.bad"), R"({"telegram":{"waiting":[)");
  EXPECT_NE(captured.text().find(" outbox: outbox.json is damaged ("), std::string::npos) << captured.text();
}

TEST(OutboxTest, AFailedSaveIsLoggedOncePerReasonAndTriedAgainWithTheNextChange) {
  TempDir dir;
  bool full = true;
  int writes = 0;
  auto outbox = loadOutbox(dir.path(), [&](const std::string& path, std::string_view text) -> Status {
    ++writes;
    if (full) return Error("disk full");
    return writeFileAtomically(path, text);
  });
  CapturedLog captured;
  outbox->add(Channel::telegram, {event(1), "Office"});
  outbox->save();
  outbox->add(Channel::telegram, {event(2), "Office"});
  outbox->save();
  outbox->save();  // tried again, failing the same way: not logged again
  const std::string logged = captured.text();
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
  full = false;
  outbox->save();
  EXPECT_EQ(idsWaiting(*loadOutbox(dir.path()), Channel::telegram), (std::vector<int64_t>{1, 2}));
  const int before = writes;
  outbox->save();  // nothing changed
  EXPECT_EQ(writes, before);
}

}  // namespace
}  // namespace brimol
