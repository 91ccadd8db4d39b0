#include "api/access_guards.h"

#include <algorithm>
#include <array>

#include <fmt/core.h>

#include "agent/config.h"
#include "common/hex.h"
#include "common/ip_address.h"

namespace brimol {

namespace {

// Decodes "+" and %XX; nothing when an escape is malformed.
std::optional<std::string> unescapeQueryPart(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hexDigitValue(text[i + 1]);
      const int low = hexDigitValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high << 4 | low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text;
}

}  // namespace

bool isLoopback(const HttpRequest& request) { return isLoopbackAddress(request.peerAddress); }

std::string bearer(const HttpRequest& request) {
  constexpr std::string_view scheme = "Bearer ";
  const std::string& value = request.authorization;
  if (value.size() < scheme.size() || value.compare(0, scheme.size(), scheme) != 0) return "";
  return value.substr(scheme.size());
}

std::string queryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t eq = pair.find('=');
    const auto key = unescapeQueryPart(pair.substr(0, eq));
    if (!key || *key != name) continue;
    const auto value = unescapeQueryPart(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (value) return *value;
  }
  return "";
}

bool crossSite(const HttpRequest& request, ApiPorts ports) {
  if (request.method == "GET" || request.method == "HEAD" || request.origin.empty()) return false;
  const std::array<std::string, 6> ownOrigins = {
      fmt::format("http://localhost:{}", ports.dashboard()), fmt::format("http://127.0.0.1:{}", ports.dashboard()),
      fmt::format("http://[::1]:{}", ports.dashboard()),     fmt::format("https://localhost:{}", ports.api),
      fmt::format("https://127.0.0.1:{}", ports.api),        fmt::format("https://[::1]:{}", ports.api),
  };
  return std::find(ownOrigins.begin(), ownOrigins.end(), request.origin) == ownOrigins.end();
}

Guard authGuard(const Config& cfg, ApiPorts ports) {
  return [&cfg, ports](const HttpRequest& request) -> std::optional<HttpReply> {
    if (isLoopback(request)) {
      if (!crossSite(request, ports)) return std::nullopt;
    }
    if (cfg.validToken(bearer(request))) return std::nullopt;
    if (request.path.starts_with("/speed/") && cfg.validToken(queryValue(request.query, "t"))) return std::nullopt;
    if (isLoopback(request)) return errorReply(403, "forbidden");
    // Every 401 names the scheme that would be accepted (RFC 9110).
    HttpReply refusal = errorReply(401, "not paired");
    refusal.headers.emplace_back("WWW-Authenticate", "Bearer");
    return refusal;
  };
}

Guard loopbackPeerGuard(ApiPorts ports, std::string refusalText) {
  return [ports, refusalText = std::move(refusalText)](const HttpRequest& request) -> std::optional<HttpReply> {
    if (!isLoopback(request)) return errorReply(403, refusalText);
    if (crossSite(request, ports)) return errorReply(403, "forbidden");
    return std::nullopt;
  };
}

Guard localHostOnly(int dashboardPort) {
  const std::array<std::string, 3> allowed = {fmt::format("localhost:{}", dashboardPort),
                                              fmt::format("127.0.0.1:{}", dashboardPort),
                                              fmt::format("[::1]:{}", dashboardPort)};
  return [allowed](const HttpRequest& request) -> std::optional<HttpReply> {
    const std::string host = lowercase(request.host);
    if (isLoopback(request) && std::find(allowed.begin(), allowed.end(), host) != allowed.end()) return std::nullopt;
    return errorReply(403, "forbidden");
  };
}

}  // namespace brimol
