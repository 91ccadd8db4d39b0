/*
 * Checks the exact message text for one event, two events and a late message, the title of a
 * group, and the two-minute boundary of lateSince.
 */
#include "notify/alert_message.h"

#include <gtest/gtest.h>

namespace brimol {
namespace {

using namespace std::chrono_literals;

// Every event shares one time, 13:05 UTC, so the late cases below measure from it.
Event event(std::string title, std::string detail) {
  Event e;
  e.title = std::move(title);
  e.detail = std::move(detail);
  e.time = *Instant::parse("2026-12-16T13:05:00Z");
  return e;
}

TEST(AlertMessageTest, OneEventGroupsAndLateMessages) {
  const Event door = event("Door camera is offline", "192.168.1.20 · check power / PoE port and cable");
  const Event yard = event("Yard camera is offline", "192.168.1.21 · check power / PoE port and cable");
  EXPECT_EQ(alertText({door}, "Office"),
            "Door camera is offline\n192.168.1.20 · check power / PoE port and cable\n"
            "\u2014 Brimol Agent \u00b7 Office");
  EXPECT_EQ(alertText({door, yard}, "Office"),
            "Door camera is offline\n192.168.1.20 · check power / PoE port and cable\n\n"
            "Yard camera is offline\n192.168.1.21 · check power / PoE port and cable\n"
            "\u2014 Brimol Agent \u00b7 Office");
  // 14:05 at +01:00 is the event's own instant; the late line prints the local hour and minute as
  // given, 16 Dec 14:05.
  EXPECT_EQ(alertText({door}, "Office", *Instant::parse("2026-12-16T14:05:00+01:00")),
            "Door camera is offline\n192.168.1.20 · check power / PoE port and cable\n"
            "\u2014 Brimol Agent \u00b7 Office\n"
            "Raised 16 Dec 14:05; sent when the connection came back");

  EXPECT_EQ(alertTitle({door}), "Door camera is offline");
  // Three events give "+2 more": the count excludes the first.
  EXPECT_EQ(alertTitle({door, yard, yard}), "Door camera is offline (+2 more)");
}

TEST(AlertMessageTest, LateOnlyAfterTwoMinutes) {
  const Event door = event("Door camera is offline", "");
  // The same instant as the event, at a +01:00 offset.
  const Instant local = door.time.inZone(3600);
  // Exactly two minutes is not late; one nanosecond more is.
  EXPECT_FALSE(lateSince(door, door.time.plus(2min), local));
  EXPECT_EQ(lateSince(door, door.time.plus(2min + 1ns), local), local);
  EXPECT_FALSE(lateSince(door, door.time.plus(-1h), local));  // a clock set back
}

}  // namespace
}  // namespace brimol
