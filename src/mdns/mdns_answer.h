// The one answer the agent's mDNS responder sends, to a query and
// unprompted: the records that tell the phone app the agent's instance
// name, API port, address, id and certificate fingerprint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brimol {

class Agent;

// The largest mDNS message a receiver must accept (RFC 6762 section 17); a
// bigger answer (only an absurdly long agent name makes one) is not sent.
inline constexpr size_t kMaxMdnsMessageBytes = 9000;

// What an answer tells, as read from the agent at the moment it is built.
struct MdnsService {
  std::string agentName;    // the display name; see mdns_names.h
  int port = 0;             // the API port
  uint32_t address = 0;     // the agent's IPv4 address, host byte order
  std::string id;           // the config's id
  std::string fingerprint;  // the certificate's SHA-256, lowercase hex
};

// What a legacy querier (one that asks from a port other than 5353, RFC
// 6762 section 6.7) needs repeated in its answer: its message ID and the
// question answered, in wire form (an uncompressed name, type and class).
struct LegacyQuery {
  uint16_t id = 0;
  std::vector<uint8_t> question;
};

// The answer message for `service`: ID 0, flags 0x8400 (an authoritative
// response), no question, four answers and nothing else, no name
// compression:
//   _brimol._tcp.local.  PTR  class 1                   TTL 4500  the instance
//   instance             SRV  class 0x8001 (cache flush) TTL 120   0 0 port host
//   instance             TXT  class 0x8001              TTL 4500  "id=<id>" "v=1.0.0" "fp=<first 16 of fingerprint>"
//   host                 A    class 0x8001              TTL 120   address
// with the instance and host names of mdns_names.h. A TXT string is cut at
// 255 bytes, the most its length byte can say. For a legacy querier, as
// RFC 6762 section 6.7 asks: its ID, its question (the count 1), the same
// records with no TTL over 10 s and no cache-flush bit. None when the
// host name would be longer than a DNS name may be (kMaxDnsNameBytes, 255
// bytes: only an agent name with over a hundred dots makes one), or the
// message larger than kMaxMdnsMessageBytes.
std::optional<std::vector<uint8_t>> mdnsAnswerMessage(const MdnsService& service, const LegacyQuery* legacy = nullptr);

// The answer for the agent as it is now: its name (read under the config's
// lock), the API port, its address on the network being watched, its id
// and fingerprint, in the legacy form when `legacy` is given. None while
// there is no network or no fingerprint yet: then the responder stays
// silent.
std::optional<std::vector<uint8_t>> mdnsAnswer(const Agent& agent, const LegacyQuery* legacy = nullptr);

}  // namespace brimol
