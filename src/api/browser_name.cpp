#include "api/browser_name.h"

#include <array>
#include <utility>

namespace brimol {

namespace {

// The digits that follow `product/` in `userAgent`, up to 4 of them; "" when
// the product is absent.
std::string_view majorVersion(std::string_view userAgent, std::string_view product) {
  size_t at = userAgent.find(product);
  while (at != std::string_view::npos && userAgent.substr(at + product.size(), 1) != "/") {
    at = userAgent.find(product, at + 1);
  }
  if (at == std::string_view::npos) return {};
  const std::string_view rest = userAgent.substr(at + product.size() + 1);
  size_t digits = 0;
  while (digits < rest.size() && digits < 4 && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  return rest.substr(0, digits);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Most browsers name the engines they are compatible with too ("Chrome" in
// Edge's header, "Safari" in Chrome's): the more particular names come first.
std::string browser(std::string_view userAgent) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 9> products = {{
      {"Edg", "Edge"},
      {"EdgA", "Edge"},
      {"OPR", "Opera"},
      {"SamsungBrowser", "Samsung Internet"},
      {"Firefox", "Firefox"},
      {"FxiOS", "Firefox"},
      {"CriOS", "Chrome"},
      {"Chromium", "Chromium"},
      {"Chrome", "Chrome"},
  }};
  for (const auto& [product, name] : products) {
    const std::string_view version = majorVersion(userAgent, product);
    if (!version.empty()) return std::string(name) + " " + std::string(version);
  }
  if (contains(userAgent, "Safari/")) {
    const std::string_view version = majorVersion(userAgent, "Version");
    return version.empty() ? "Safari" : "Safari " + std::string(version);
  }
  return "";
}

// iOS devices also say "like Mac OS X", and Android says "Linux": the
// more particular names come first.
std::string_view system(std::string_view userAgent) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 8> systems = {{
      {"iPhone", "iPhone"},
      {"iPad", "iPad"},
      {"Android", "Android"},
      {"CrOS", "ChromeOS"},
      {"Windows", "Windows"},
      {"Macintosh", "macOS"},
      {"Mac OS X", "macOS"},
      {"Linux", "Linux"},
  }};
  for (const auto& [mark, name] : systems) {
    if (contains(userAgent, mark)) return name;
  }
  return {};
}

}  // namespace

std::string browserDeviceName(std::string_view userAgent) {
  std::string parts = browser(userAgent);
  const std::string_view on = system(userAgent);
  if (!on.empty()) parts += (parts.empty() ? "" : " on ") + std::string(on);
  return parts.empty() ? "Browser" : "Browser (" + parts + ")";
}

}  // namespace brimol
