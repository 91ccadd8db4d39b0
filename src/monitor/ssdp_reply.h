// SSDP search, the discovery half of UPnP: the request the agent multicasts
// and what it takes from a device's reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brimol {

// Where a search goes: the SSDP multicast group and port.
inline constexpr std::string_view kSsdpMulticastAddress = "239.255.255.250";
inline constexpr uint16_t kSsdpPort = 1900;

// A LOCATION longer than this is refused; a real one is well under 100 bytes.
inline constexpr size_t kMaxSsdpLocationBytes = 256;

// The M-SEARCH datagram for every device and service (ST ssdp:all), asking
// for replies within MX 1 second, lines ended by CRLF.
std::string ssdpSearchRequest();

// The description URL of a search reply: `datagram` is what arrived from
// IPv4 address `sender` (dotted decimal, as parseIpv4 reads it). Its status
// line must be "HTTP/1.1 200" or "HTTP/1.0 200" (a NOTIFY or any other
// message gives nullopt), and its one LOCATION header (the name in any case)
// must be "http://<sender>[:<port>]/<path>": the host exactly `sender`, no
// user information, a port of 1 to 65535, the whole value at most
// kMaxSsdpLocationBytes of printable ASCII without spaces. Anything else,
// including a reply that names another host, gives nullopt, so that a
// reply can make the agent fetch only from the device that sent it.
std::optional<std::string> ssdpDescriptionAddress(std::string_view datagram, std::string_view sender);

}  // namespace brimol
