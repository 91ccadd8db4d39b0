#include "monitor/ssdp_reply.h"

#include <charconv>

#include "common/ascii_case.h"
#include "common/ipv4.h"

namespace brimol {

namespace {

constexpr std::string_view kHeaderBlank = " \t";

std::string_view trimmedBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(kHeaderBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kHeaderBlank) - first + 1);
}

// The next line of `rest`, taken off it: lines end in CRLF, or in a bare LF
// as some devices send them.
std::string_view takeLine(std::string_view& rest) {
  const size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

bool isSuccessStatusLine(std::string_view line) {
  for (std::string_view version : {"HTTP/1.1 200", "HTTP/1.0 200"}) {
    if (line.starts_with(version) && (line.size() == version.size() || line[version.size()] == ' ')) return true;
  }
  return false;
}

// Printable ASCII without the space: what a URL may hold as it is sent.
bool isUrlText(std::string_view text) {
  for (char c : text) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

bool isPort(std::string_view text) {
  unsigned port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  return error == std::errc() && end == text.data() + text.size() && text.size() <= 5 && port >= 1 && port <= 65535;
}

// Whether `location` is http://<sender>[:port]/<path>. The authority is all
// before the first "/" after the scheme, so it must be the sender's address,
// with a port or not, and nothing else: no "@", no other host.
bool namesSender(std::string_view location, std::string_view sender) {
  constexpr std::string_view kScheme = "http://";
  if (location.size() > kMaxSsdpLocationBytes || !isUrlText(location)) return false;
  if (location.size() < kScheme.size() || !equalsIgnoringAsciiCase(location.substr(0, kScheme.size()), kScheme)) {
    return false;
  }
  location.remove_prefix(kScheme.size());
  const size_t slash = location.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view authority = location.substr(0, slash);
  if (!authority.starts_with(sender)) return false;
  const std::string_view afterHost = authority.substr(sender.size());
  return afterHost.empty() || (afterHost.starts_with(':') && isPort(afterHost.substr(1)));
}

}  // namespace

std::string ssdpSearchRequest() {
  return "M-SEARCH * HTTP/1.1\r\n"
         "HOST: " +
         std::string(kSsdpMulticastAddress) + ":" + std::to_string(kSsdpPort) +
         "\r\n"
         "MAN: \"ssdp:discover\"\r\n"
         "MX: 1\r\n"
         "ST: ssdp:all\r\n"
         "\r\n";
}

std::optional<std::string> ssdpDescriptionAddress(std::string_view datagram, std::string_view sender) {
  if (!parseIpv4(sender)) return std::nullopt;
  if (!isSuccessStatusLine(takeLine(datagram))) return std::nullopt;
  std::optional<std::string_view> location;
  while (!datagram.empty()) {
    const std::string_view line = takeLine(datagram);
    if (line.empty()) break;  // the end of the headers
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!equalsIgnoringAsciiCase(trimmedBlanks(line.substr(0, colon)), "LOCATION")) continue;
    if (location) return std::nullopt;  // two places to fetch: neither is trusted
    location = trimmedBlanks(line.substr(colon + 1));
  }
  if (!location || !namesSender(*location, sender)) return std::nullopt;
  return std::string(*location);
}

}  // namespace brimol
