#include "mdns/mdns_query.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "common/dns_name.h"
#include "common/dns_wire.h"
#include "mdns/mdns_names.h"

namespace brimol {

namespace {

constexpr uint8_t kQueryResponseBit = 0x80;  // of byte 2
// Of a question's class: the querier asks for a unicast answer.
constexpr uint16_t kUnicastResponseBit = 0x8000;
// The least a question takes: a one-byte name (the root) and its type and
// class.
constexpr size_t kMinQuestionBytes = 1 + kDnsQuestionTailBytes;

// What a browser asks to learn every service type on the network (RFC 6763
// section 9).
constexpr std::string_view kServiceTypesQuery = "_services._dns-sd._udp.local.";

// The questions the agent answers.
constexpr std::array<std::string_view, 2> kAgentQuestions = {kBrimolServiceType, kServiceTypesQuery};

// The pointers followed in all while the questions of one datagram are
// read: a real query needs one or two a question; a crafted one whose
// every question is a chain of 20 would otherwise cost 20 steps a question.
constexpr int kMaxQueryPointers = 256;

constexpr uint8_t kPointerByte = 0xC0;  // both top bits of a length byte

// Whether the name at `position` may be one of kAgentQuestions, from its
// first byte alone: a pointer, or the length of the first label of one of
// them. Most crafted questions are turned away here without a walk.
bool mayAskForAgent(std::span<const uint8_t> datagram, size_t position) {
  const uint8_t first = datagram[position];
  if ((first & kPointerByte) == kPointerByte) return true;
  for (std::string_view name : kAgentQuestions) {
    if (first == name.find('.')) return true;
  }
  return false;
}

}  // namespace

std::optional<AgentQuery> readAgentQuery(std::span<const uint8_t> datagram) {
  if (datagram.size() < kDnsHeaderBytes || (datagram[2] & kQueryResponseBit) != 0) return std::nullopt;
  const size_t questions =
      std::min<size_t>(readDnsU16(datagram, 4), (datagram.size() - kDnsHeaderBytes) / kMinQuestionBytes);
  std::optional<AgentQuery> found;
  size_t position = kDnsHeaderBytes;
  int pointersLeft = kMaxQueryPointers;
  for (size_t i = 0; i < questions; ++i) {
    const std::optional<size_t> end = nameEnd(datagram, position);
    if (!end || *end + kDnsQuestionTailBytes > datagram.size()) break;
    const std::optional<size_t> matched = mayAskForAgent(datagram, position)
                                              ? matchName(datagram, position, kAgentQuestions, pointersLeft)
                                              : std::nullopt;
    if (matched) {
      const uint16_t questionClass = readDnsU16(datagram, *end + 2);
      const bool unicast = (questionClass & kUnicastResponseBit) != 0;
      if (!found) {
        found = AgentQuery{readDnsU16(datagram, 0), unicast, encodeName(kAgentQuestions[*matched])};
        writeDnsU16(found->question, readDnsU16(datagram, *end));
        writeDnsU16(found->question, questionClass & ~kUnicastResponseBit);
      }
      found->unicastAsked = found->unicastAsked && unicast;
    }
    position = *end + kDnsQuestionTailBytes;
  }
  return found;
}

bool asksForAgent(std::span<const uint8_t> datagram) { return readAgentQuery(datagram).has_value(); }

}  // namespace brimol
