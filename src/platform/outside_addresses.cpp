/*
 * Reads the outside addresses from environment variables, and uses a built-in default for any that
 * is unset or empty. The targets text is split on commas, each item is trimmed and blank items are
 * dropped; if nothing remains, the three defaults apply. Both base addresses lose any trailing
 * slashes so that callers can append paths that start with "/".
 */
#include "platform/outside_addresses.h"

#include <string_view>

#include "common/white_space.h"

namespace brimol {

namespace {

constexpr const char* kDefaultInternetTargets[] = {"1.1.1.1:443", "8.8.8.8:443", "9.9.9.9:443"};
constexpr const char* kDefaultSpeedTestUrl = "https://speed.cloudflare.com";
constexpr const char* kDefaultTelegramApi = "https://api.telegram.org";

// A base address is joined with paths that begin with "/".
std::string withoutTrailingSlash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

OutsideAddresses OutsideAddresses::fromEnvironment(const Environment& env) {
  OutsideAddresses a;
  const std::string targetsText = env.get("BRIMOL_INTERNET_TARGETS");
  std::string_view targets = targetsText;
  // Takes one comma-separated item per pass: " a:1, ,b:2," yields "a:1" and "b:2", and the blank
  // middle and trailing items are skipped.
  while (!targets.empty()) {
    const size_t comma = targets.find(',');
    const std::string_view item = trimmedWhiteSpace(targets.substr(0, comma));
    if (!item.empty()) a.internetTargets.emplace_back(item);
    if (comma == std::string_view::npos) break;
    targets.remove_prefix(comma + 1);
  }
  if (a.internetTargets.empty()) {
    a.internetTargets.assign(std::begin(kDefaultInternetTargets), std::end(kDefaultInternetTargets));
  }
  a.speedTestUrl = env.get("BRIMOL_SPEEDTEST_URL");
  if (a.speedTestUrl.empty()) a.speedTestUrl = kDefaultSpeedTestUrl;
  a.speedTestUrl = withoutTrailingSlash(a.speedTestUrl);
  a.telegramApi = env.get("BRIMOL_TELEGRAM_API");
  if (a.telegramApi.empty()) a.telegramApi = kDefaultTelegramApi;
  a.telegramApi = withoutTrailingSlash(a.telegramApi);
  return a;
}

}  // namespace brimol
