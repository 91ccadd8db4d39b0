/*
 * Checks that an empty environment yields the built-in outside addresses and that each variable
 * replaces its own address. Two small checks share this binary: the open-URL command of each
 * platform flavour, and the format of a log line.
 */
#include "platform/outside_addresses.h"

#include <gtest/gtest.h>

#include "platform/flavour.h"
#include "platform/log.h"
#include "testing/fake_environment.h"

namespace brimol {
namespace {

TEST(OutsideAddressesTest, DefaultsAreTheRealServices) {
  const auto a = OutsideAddresses::fromEnvironment(FakeEnvironment());
  EXPECT_EQ(a.internetTargets, (std::vector<std::string>{"1.1.1.1:443", "8.8.8.8:443", "9.9.9.9:443"}));
  EXPECT_EQ(a.speedTestUrl, "https://speed.cloudflare.com");
  EXPECT_EQ(a.telegramApi, "https://api.telegram.org");
}

TEST(OutsideAddressesTest, EnvironmentReplacesEachAddress) {
  // The targets text has a leading space, a blank item and a trailing comma, and parsing drops all
  // of them; the speed-test address loses its trailing slash.
  const auto a = OutsideAddresses::fromEnvironment(FakeEnvironment{
      {"BRIMOL_INTERNET_TARGETS", " 192.168.77.1:443, ,192.168.77.1:80,"},
      {"BRIMOL_SPEEDTEST_URL", "http://192.168.77.1:8080/"},
      {"BRIMOL_TELEGRAM_API", "http://127.0.0.1:9999"},
  });
  EXPECT_EQ(a.internetTargets, (std::vector<std::string>{"192.168.77.1:443", "192.168.77.1:80"}));
  EXPECT_EQ(a.speedTestUrl, "http://192.168.77.1:8080");
  EXPECT_EQ(a.telegramApi, "http://127.0.0.1:9999");
}

TEST(FlavourTest, OpenUrlCommandPerPlatform) {
  EXPECT_EQ(linuxFlavour().openUrlCommand("http://localhost:7622"),
            (std::vector<std::string>{"xdg-open", "http://localhost:7622"}));
  EXPECT_EQ(windowsFlavour().openUrlCommand("http://localhost:7622"),
            (std::vector<std::string>{"rundll32", "url.dll,FileProtocolHandler", "http://localhost:7622"}));
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(buildTarget(), "linux/amd64");
#endif
}

TEST(LogTest, LineHasLocalDateAndTime) {
  // The expected line shows the date and clock time as written in the parsed text, with neither
  // the offset nor the fractional seconds.
  const Instant t = *Instant::parse("2026-03-04T05:06:07.89+01:00");
  EXPECT_EQ(formatLogLine(t, "stopping"), "2026/03/04 05:06:07 stopping\n");
}

}  // namespace
}  // namespace brimol
