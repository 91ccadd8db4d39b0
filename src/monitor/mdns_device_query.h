// Asking one device's own mDNS responder who it is: queries sent straight
// to its port 5353 from an ephemeral port, which it answers by unicast with
// the query's ID (RFC 6762 sections 5.5 and 6.7), and what the answers tell.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace brimol {

// The most service types kept of one device, and asked about in a
// follow-up: far more than any real device offers.
inline constexpr size_t kMaxMdnsServices = 16;
inline constexpr size_t kMaxFollowedServices = 8;

// What a device's responder has told of it so far. Texts are as received;
// the caller cleans them (learnt_text.h) before keeping them.
struct MdnsDeviceAnswers {
  std::string reverseName;            // first label of the PTR of its reverse name
  std::string serviceHost;            // first label of the target of one of its SRV records
  std::string model;                  // the model= value of its _device-info._tcp TXT
  std::vector<std::string> services;  // service types it offers, "_ipp._tcp", each once, as first told

  // The host name it gave: its reverse name, else its services' host.
  const std::string& hostName() const { return reverseName.empty() ? serviceHost : reverseName; }
};

// The first query: PTR of `address`'s reverse name ("4.3.2.1.in-addr.arpa."
// for 1.2.3.4) and PTR of "_services._dns-sd._udp.local." (the types it
// offers). `address` in host byte order.
std::vector<uint8_t> mdnsFirstQuery(uint16_t id, uint32_t address);

// The follow-up: PTR of each service type told (the first
// kMaxFollowedServices), whose answers carry its instances' SRV and TXT
// records, and TXT of "<host>._device-info._tcp.local." once a host name is
// known (where Apple devices keep their model). None when there is nothing
// to ask.
std::vector<uint8_t> mdnsFollowUpQuery(uint16_t id, const MdnsDeviceAnswers& known);

// Whether `reply` is a response with `id`; when it is, adds to `answers`
// what it tells of the device at `address`: answers and additional records
// alike (legacy unicast replies echo the question, which is skipped). Reads
// nothing outside `reply`, however its counts and names lie.
bool readMdnsReply(std::span<const uint8_t> reply, uint16_t id, uint32_t address, MdnsDeviceAnswers& answers);

}  // namespace brimol
