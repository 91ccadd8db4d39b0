#include "mdns/mdns_query.h"

#include <string_view>

#include "common/ascii_case.h"
#include "common/dns_name.h"
#include "mdns/mdns_answer.h"
#include "mdns/mdns_names.h"

namespace brimol {

namespace {

constexpr size_t kHeaderBytes = 12;
constexpr uint8_t kResponseBit = 0x80;    // of byte 2
constexpr size_t kTypeAndClassBytes = 4;  // after each question's name

// What a browser asks to learn every service type on the network (RFC 6763
// section 9).
constexpr std::string_view kServiceTypesQuery = "_services._dns-sd._udp.local.";

}  // namespace

bool asksForAgent(std::span<const uint8_t> datagram) {
  if (datagram.size() < kHeaderBytes || (datagram[2] & kResponseBit) != 0) return false;
  const unsigned questions = (unsigned{datagram[4]} << 8) | datagram[5];
  size_t position = kHeaderBytes;
  for (unsigned i = 0; i < questions && position < datagram.size(); ++i) {
    const ReadName question = readName(datagram, position);
    position = question.next + kTypeAndClassBytes;
    if (equalsIgnoringAsciiCase(question.name, kBrimolServiceType) ||
        equalsIgnoringAsciiCase(question.name, kServiceTypesQuery)) {
      return true;
    }
  }
  return false;
}

std::optional<std::vector<uint8_t>> mdnsReply(std::span<const uint8_t> datagram, const Agent& agent) {
  if (!asksForAgent(datagram)) return std::nullopt;
  return mdnsAnswer(agent);
}

}  // namespace brimol
