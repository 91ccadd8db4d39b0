/*
 * Parses the Authorization, Cookie, query-string and Host values of a request, compares its Origin
 * with the agent's own origins, and builds Guard closures that return nothing to admit a request
 * or an error reply to refuse it. authGuard chains the loopback exemption, the bearer or cookie
 * token and, on "/speed/" paths, the query token. lanHostOnly splits the Host and accepts only
 * names that the local network resolves, while localHostOnly wants one of three exact loopback
 * host:port strings. authGuard captures the Config by reference, so that Config must outlive the
 * guard.
 */
#include "api/access_guards.h"

#include <algorithm>
#include <array>

#include <fmt/core.h>

#include "agent/config.h"
#include "common/ascii_case.h"
#include "common/hex.h"
#include "common/ip_address.h"
#include "common/ipv4.h"
#include "common/white_space.h"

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
      // An escape needs two characters after the '%': "%4" (i=0, size 2) fails because 2 >= 2,
      // while "%41" decodes to 'A'.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hexDigitValue(text[i + 1]);
      const int low = hexDigitValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // For example, "%2F" gives 2<<4 | 15 = 47, which is '/'.
      out += static_cast<char>(high << 4 | low);
      // Skips both hex digits; the loop's ++i then moves past the escape.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A Host value split into its name (without brackets) and its port text
// ("" when none); nothing when it is malformed.
struct HostParts {
  std::string_view name;
  std::string_view port;
};

std::optional<HostParts> splitHost(std::string_view host) {
  HostParts parts;
  std::string_view rest;
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parts.name = host.substr(1, close - 1);
    // Text inside brackets must be an IPv6 address, so "[nas]" is malformed.
    if (!parseIpv6(parts.name)) return std::nullopt;
    rest = host.substr(close + 1);
  } else {
    // The first colon ends the name, so an unbracketed "::1" yields an empty name, which
    // locallyResolved rejects.
    const size_t colon = host.find(':');
    parts.name = host.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
  }
  if (!rest.empty()) {
    // Anything after ']' other than ":port" is malformed, e.g. "[::1]x".
    if (rest.front() != ':') return std::nullopt;
    // The port stays as text and is never checked for digits; lanHostOnly compares it as a string,
    // so "08000" does not match "8000".
    parts.port = rest.substr(1);
  }
  return parts;
}

// Whether only the local network can resolve `name` (lowercase): an
// address, a name of one label, or one under a suffix kept out of public DNS.
bool locallyResolved(std::string_view name) {
  // Only one trailing dot is dropped: "nas." becomes "nas", but "nas.." keeps a dot and fails the
  // suffix test.
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty()) return false;
  if (parseIpv4(name) || parseIpv6(name)) return true;
  // Uppercase letters fail this test, so callers must lowercase the name first.
  const bool plainName = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
  if (!plainName) return false;
  if (name.find('.') == std::string_view::npos) return true;
  constexpr std::array<std::string_view, 7> localSuffixes = {".local",    ".lan",         ".home",     ".home.arpa",
                                                             ".internal", ".localdomain", ".localhost"};
  // The name needs a label before the suffix: ".lan" alone has the same length as the suffix and
  // fails.
  return std::any_of(localSuffixes.begin(), localSuffixes.end(),
                     [&](std::string_view suffix) { return name.size() > suffix.size() && name.ends_with(suffix); });
}

}  // namespace

bool isLoopback(const HttpRequest& request) { return isLoopbackAddress(request.peerAddress); }

std::string bearer(const HttpRequest& request) {
  constexpr std::string_view scheme = "Bearer ";
  const std::string& value = request.authorization;
  // The match is case-sensitive, so "bearer x" gives "". "Bearer " with nothing after it also
  // gives "", which callers treat as no token.
  if (value.size() < scheme.size() || value.compare(0, scheme.size(), scheme) != 0) return "";
  return value.substr(scheme.size());
}

std::string cookieValue(const HttpRequest& request, std::string_view name) {
  std::string_view cookies = request.cookie;
  while (!cookies.empty()) {
    const size_t semicolon = cookies.find(';');
    const std::string_view pair = trimmedWhiteSpace(cookies.substr(0, semicolon));
    cookies = semicolon == std::string_view::npos ? std::string_view() : cookies.substr(semicolon + 1);
    const size_t eq = pair.find('=');
    // Pairs without '=' and other names are skipped; the first matching pair wins, even when its
    // value is empty.
    if (eq == std::string_view::npos || trimmedWhiteSpace(pair.substr(0, eq)) != name) continue;
    std::string_view value = trimmedWhiteSpace(pair.substr(eq + 1));
    // Exactly one pair of surrounding double quotes is removed.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return "";
}

Credential credential(const HttpRequest& request) {
  // A bearer token takes precedence over the cookie and is never marked as coming from a cookie.
  if (std::string token = bearer(request); !token.empty()) return {std::move(token), false};
  std::string token = cookieValue(request, kSessionCookie);
  const bool fromCookie = !token.empty();
  return {std::move(token), fromCookie};
}

std::optional<std::string> queryParameter(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t eq = pair.find('=');
    const auto key = unescapeQueryPart(pair.substr(0, eq));
    // Keys are compared after decoding, so "%74=x" matches "t"; a key with a malformed escape is
    // skipped.
    if (!key || *key != name) continue;
    const auto value = unescapeQueryPart(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    // If the value has a malformed escape, the search continues with later pairs; a bare "t" with
    // no '=' gives "".
    if (value) return value;
  }
  return std::nullopt;
}

std::string queryValue(std::string_view query, std::string_view name) {
  return queryParameter(query, name).value_or("");
}

bool fromOwnOrigin(const HttpRequest& request, ApiPorts ports) {
  if (request.origin.empty()) return false;
  const std::string origin = asciiLowered(request.origin);
  // The Host-based entry is empty when Host is empty, and it can never match because an empty
  // origin has already returned false.
  const std::array<std::string, 7> ownOrigins = {
      fmt::format("http://localhost:{}", ports.dashboard()),
      fmt::format("http://127.0.0.1:{}", ports.dashboard()),
      fmt::format("http://[::1]:{}", ports.dashboard()),
      fmt::format("https://localhost:{}", ports.api),
      fmt::format("https://127.0.0.1:{}", ports.api),
      fmt::format("https://[::1]:{}", ports.api),
      request.host.empty() ? std::string() : "https://" + asciiLowered(request.host),
  };
  return std::find(ownOrigins.begin(), ownOrigins.end(), origin) != ownOrigins.end();
}

bool changesState(const HttpRequest& request) { return request.method != "GET" && request.method != "HEAD"; }

bool crossSite(const HttpRequest& request, ApiPorts ports) {
  return changesState(request) && !request.origin.empty() && !fromOwnOrigin(request, ports);
}

Guard authGuard(const Config& cfg, ApiPorts ports) {
  return [&cfg, ports](const HttpRequest& request) -> std::optional<HttpReply> {
    // A loopback request that is not cross-site needs no token; a cross-site one still gets the
    // token check below.
    if (isLoopback(request)) {
      if (!crossSite(request, ports)) return std::nullopt;
    }
    if (const Credential caller = credential(request); cfg.validToken(caller.token)) {
      // Without an Origin, fromOwnOrigin is false, so a state-changing request that carries only
      // the cookie is refused.
      if (caller.fromCookie && changesState(request) && !fromOwnOrigin(request, ports)) {
        return errorReply(403, "forbidden");
      }
      return std::nullopt;
    }
    // The query token counts only on "/speed/" paths.
    if (request.path.starts_with("/speed/") && cfg.validToken(queryValue(request.query, "t"))) return std::nullopt;
    // A cross-site loopback request without a valid token gets 403, not the 401 pairing prompt.
    if (isLoopback(request)) return errorReply(403, "forbidden");
    // Every 401 names the scheme that would be accepted (RFC 9110).
    HttpReply refusal = errorReply(401, "not paired");
    refusal.headers.emplace_back("WWW-Authenticate", "Bearer");
    return refusal;
  };
}

Guard loopbackPeerGuard(ApiPorts ports) {
  return [ports](const HttpRequest& request) -> std::optional<HttpReply> {
    if (!isLoopback(request) || crossSite(request, ports)) return errorReply(403, "forbidden");
    return std::nullopt;
  };
}

Guard lanHostOnly(int apiPort) {
  const std::string port = std::to_string(apiPort);
  return [port](const HttpRequest& request) -> std::optional<HttpReply> {
    if (request.host.empty()) return std::nullopt;
    const std::string host = asciiLowered(request.host);
    const std::optional<HostParts> parts = splitHost(host);
    // Only a port equal to the API port's text, or no port at all, is admitted.
    if (parts && (parts->port.empty() || parts->port == port) && locallyResolved(parts->name)) return std::nullopt;
    return errorReply(403, "forbidden");
  };
}

Guard localHostOnly(int dashboardPort) {
  const std::array<std::string, 3> allowed = {fmt::format("localhost:{}", dashboardPort),
                                              fmt::format("127.0.0.1:{}", dashboardPort),
                                              fmt::format("[::1]:{}", dashboardPort)};
  return [allowed](const HttpRequest& request) -> std::optional<HttpReply> {
    const std::string host = asciiLowered(request.host);
    // The Host must carry the dashboard port and is not trimmed of a trailing dot, so "localhost"
    // alone or "localhost.:<port>" is refused.
    if (isLoopback(request) && std::find(allowed.begin(), allowed.end(), host) != allowed.end()) return std::nullopt;
    return errorReply(403, "forbidden");
  };
}

}  // namespace brimol
