// libFuzzer target over ssdpDescriptionAddress, which reads the datagrams
// that any host on the LAN sends to the agent's SSDP search. Any bytes
// must give an address or nullopt, never crash or read outside the input;
// an address it gives is one the agent may fetch: plain HTTP to the sender
// itself, short, printable, and copied from the datagram.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/ascii_case.h"
#include "monitor/ssdp_reply.h"

namespace {

constexpr std::string_view kSender = "192.168.77.5";

void require(bool holds) {
  if (!holds) std::abort();
}

void requireFetchable(std::string_view address, std::string_view datagram) {
  constexpr std::string_view kScheme = "http://";
  require(address.size() <= brimol::kMaxSsdpLocationBytes);
  require(datagram.find(address) != std::string_view::npos);
  for (char c : address) require(c > ' ' && c <= '~');
  require(address.size() > kScheme.size() &&
          brimol::equalsIgnoringAsciiCase(address.substr(0, kScheme.size()), kScheme));
  const std::string_view rest = address.substr(kScheme.size());
  const std::string_view authority = rest.substr(0, rest.find('/'));
  require(authority.size() < rest.size());
  require(authority == kSender ||
          (authority.starts_with(std::string(kSender) + ":") &&
           authority.find_first_not_of("0123456789", kSender.size() + 1) == std::string_view::npos));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view datagram(reinterpret_cast<const char*>(data), size);
  if (const auto address = brimol::ssdpDescriptionAddress(datagram, kSender)) requireFetchable(*address, datagram);
  // The same datagram from a sender that is no address gives nothing.
  require(!brimol::ssdpDescriptionAddress(datagram, "evil"));
  return 0;
}
