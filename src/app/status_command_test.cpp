/*
 * Checks the text printStatus writes for a hand-filled StatusFacts: the header with name and data
 * folder, the counts with the last scan, the service and firewall lines, and a line per channel
 * with alerts waiting. No files or agent are read.
 */
#include "app/status_command.h"

#include <sstream>

#include <gtest/gtest.h>

namespace brimol {
namespace {

TEST(StatusReport, FourLines) {
  StatusFacts facts;
  facts.name = "Office PC";
  facts.dataDir = "/var/lib/brimol-agent";
  facts.pairedPhones = 2;
  facts.watchedHosts = 3;
  facts.devicesKnown = 14;
  // Given at +01:00 and shown in that zone, 14:05:59 prints as 14:05: the seconds are dropped, not
  // rounded.
  facts.lastScan = Instant::parse("2026-03-07T14:05:59+01:00").value();
  facts.running = true;
  facts.firewall.inPlace = true;
  std::ostringstream out;
  // With `waiting` left empty the text is exactly four lines, and nothing follows the firewall
  // line.
  printStatus(facts, out);
  EXPECT_EQ(out.str(),
            "Brimol Agent 1.0.0 \u00b7 Office PC \u00b7 data in /var/lib/brimol-agent\n"
            "Paired phones: 2 \u00b7 watched hosts: 3 \u00b7 devices known: 14 \u00b7 last scan: 07 Mar 14:05\n"
            "Service: running\n"
            "Firewall: phones on the local network can connect\n");
}

// A line per channel with alerts waiting, the last failure when there is one.
TEST(StatusReport, ALinePerChannelWithAlertsWaiting) {
  StatusFacts facts;
  facts.name = "pc";
  facts.dataDir = "/data";
  facts.lastScan = Instant::parse("2026-12-16T14:05:00+01:00").value();
  facts.firewall.inPlace = true;
  // The email entry has no failure text and a default instant, so its line stops after the oldest
  // time and has no last-failure part.
  facts.waiting = {{"telegram", 3, Instant::parse("2026-12-16T14:01:00+01:00").value(),
                    "401 Unauthorized: Unauthorized", Instant::parse("2026-12-16T14:02:00+01:00").value()},
                   {"email", 1, Instant::parse("2026-12-16T13:59:00+01:00").value(), "", Instant()}};
  std::ostringstream out;
  printStatus(facts, out);
  const std::string text = out.str();
  EXPECT_NE(text.find("\nAlerts waiting for telegram: 3, the oldest raised 16 Dec 14:01; last failure 16 Dec 14:02: "
                      "401 Unauthorized: Unauthorized\nAlerts waiting for email: 1, the oldest raised 16 Dec 13:59\n"),
            std::string::npos)
      << text;
  // The email line ends the text, so the channel lines follow the order of `waiting` and nothing
  // comes after them.
  EXPECT_TRUE(text.ends_with("16 Dec 13:59\n")) << text;
}

// No scan recorded: the zero instant, shown in the local zone like any other.
TEST(StatusReport, NeverScannedStoppedAndBlocked) {
  StatusFacts facts;
  facts.name = "pc";
  facts.dataDir = "/data";
  // The zero instant moved to a zone 3600 seconds ahead prints as 01 Jan 01:00.
  facts.lastScan = Instant().inZone(3600);
  facts.firewall.message = "ufw is active and has no rule for the agent yet. Run:  sudo \"/opt/b\" allow";
  std::ostringstream out;
  printStatus(facts, out);
  EXPECT_EQ(out.str(),
            "Brimol Agent 1.0.0 \u00b7 pc \u00b7 data in /data\n"
            "Paired phones: 0 \u00b7 watched hosts: 0 \u00b7 devices known: 0 \u00b7 last scan: 01 Jan 01:00\n"
            "Service: not running\n"
            "Firewall: BLOCKED \u2014 ufw is active and has no rule for the agent yet. Run:  sudo \"/opt/b\" allow\n");
}

}  // namespace
}  // namespace brimol
