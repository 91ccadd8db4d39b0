/*
 * Checks browserDeviceName against a table of real and malformed User-Agent headers, each paired
 * with the exact name it must give.
 */
#include "api/browser_name.h"

#include <gtest/gtest.h>

namespace brimol {
namespace {

TEST(BrowserDeviceNameTest, BrowserAndSystemFromTheUserAgent) {
  struct Case {
    const char* userAgent;
    const char* name;
  };
  // The Edge, Opera and Samsung rows also contain Chrome/, so they prove the more particular names
  // win. HeadlessChrome reads as Chrome 120 because the search for "Chrome" lands inside
  // "HeadlessChrome/". The EdgA row passes because an "Edg" not followed by "/" is skipped.
  const Case cases[] = {
      {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36",
       "Browser (Chrome 120 on Linux)"},
      {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/120.0.6099.224 "
       "Safari/537.36",
       "Browser (Chrome 120 on Linux)"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
       "Safari/537.36 Edg/120.0.2210.91",
       "Browser (Edge 120 on Windows)"},
      {"Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Mobile "
       "Safari/537.36 EdgA/120.0.0.0",
       "Browser (Edge 120 on Android)"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "Version/17.2 Mobile/15E148 Safari/604.1",
       "Browser (Safari 17 on iPhone)"},
      {"Mozilla/5.0 (iPad; CPU OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) CriOS/120.0 "
       "Mobile/15E148 Safari/604.1",
       "Browser (Chrome 120 on iPad)"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.2 "
       "Safari/605.1.15",
       "Browser (Safari 17 on macOS)"},
      {"Mozilla/5.0 (X11; Ubuntu; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0",
       "Browser (Firefox 121 on Linux)"},
      {"Mozilla/5.0 (Linux; Android 13; SM-S901B) AppleWebKit/537.36 (KHTML, like Gecko) SamsungBrowser/23.0 "
       "Chrome/115.0.0.0 Mobile Safari/537.36",
       "Browser (Samsung Internet 23 on Android)"},
      {"Mozilla/5.0 (X11; CrOS x86_64 14541.0.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
       "Safari/537.36",
       "Browser (Chrome 120 on ChromeOS)"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
       "Safari/537.36 OPR/106.0.0.0",
       "Browser (Opera 106 on Windows)"},
      {"curl/7.88.1", "Browser"},
      {"", "Browser"},
      {"Firefox/", "Browser"},
      {"Chrome/99999999999 \"<script>\" Linux", "Browser (Chrome 9999 on Linux)"},
  };
  // In the last four rows, curl and "" match no product or system and give "Browser". "Firefox/"
  // has no digits, so its version is empty and nothing is named. In 99999999999, only the first 4
  // digits, 9999, are kept, and the quoted text is dropped.
  for (const Case& c : cases) EXPECT_EQ(browserDeviceName(c.userAgent), c.name) << c.userAgent;
}

}  // namespace
}  // namespace brimol
