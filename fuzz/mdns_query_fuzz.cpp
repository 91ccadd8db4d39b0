// libFuzzer target over the mDNS receive path: whatever arrives on UDP
// 5353 goes through asksForAgent and readName, and the agent's display name
// (any text a user types) goes through the answer's names. None of it may
// crash, read outside its input, or loop; the properties below abort on a
// fault that does not crash.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/dns_name.h"
#include "mdns/mdns_answer.h"
#include "mdns/mdns_names.h"
#include "mdns/mdns_query.h"

namespace {

using brimol::ReadName;

// Names read from this many positions of each input: a query's questions
// start at 12 and rarely run past a few hundred bytes.
constexpr size_t kReadPositions = 512;

void require(bool holds) {
  if (!holds) std::abort();
}

uint16_t at16(const std::vector<uint8_t>& m, size_t i) {
  require(i + 2 <= m.size());
  return static_cast<uint16_t>(m[i] << 8 | m[i + 1]);
}

// Every label of a name the responder sends is 1 to 63 bytes.
void requireUsableLabels(std::string_view name) {
  require(name.ends_with('.'));
  name.remove_suffix(1);
  while (true) {
    const size_t dot = name.find('.');
    const size_t length = dot == std::string_view::npos ? name.size() : dot;
    require(length >= 1 && length <= brimol::kMaxLabelBytes);
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
  }
}

// The answer for `agentName` is four records that parse back, end to end,
// to the names mdns_names.h makes.
void requireAnswerParses(const std::string& agentName) {
  const std::string instance = brimol::mdnsInstanceName(agentName);
  const std::string host = brimol::mdnsHostName(agentName);
  requireUsableLabels(instance);
  requireUsableLabels(host);
  const auto message =
      brimol::mdnsAnswerMessage({agentName, 7621, 0xC0A84D0A, "5e6d7c8b9a0f1e2d", std::string(64, 'f')});
  if (!message) return;
  const std::vector<uint8_t>& m = *message;
  require(m.size() <= brimol::kMaxMdnsMessageBytes);
  require(at16(m, 6) == 4);
  const std::string owners[] = {std::string(brimol::kBrimolServiceType), instance, instance, host};
  size_t position = 12;
  for (const std::string& owner : owners) {
    const ReadName read = brimol::readName(m, position);
    require(read.name == owner);
    const size_t data = read.next + 10;
    const size_t length = at16(m, read.next + 8);
    require(data + length <= m.size());
    const uint16_t type = at16(m, read.next);
    if (type == 12)
      require(brimol::readName(m, data).name == instance && brimol::readName(m, data).next == data + length);
    if (type == 33)
      require(brimol::readName(m, data + 6).name == host && brimol::readName(m, data + 6).next == data + length);
    position = data + length;
  }
  require(position == m.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> datagram(data, size);
  (void)brimol::asksForAgent(datagram);
  for (size_t position = 0; position <= size && position < kReadPositions; ++position) {
    const ReadName read = brimol::readName(datagram, position);
    require(read.next <= size);
    require(read.name.ends_with('.'));
    // A name is read no further than its 255 bytes of wire form: its
    // dotted text is one byte shorter.
    require(read.name.size() < brimol::kMaxDnsNameBytes);
    if (const auto end = brimol::nameEnd(datagram, position)) require(*end <= size);
  }
  requireAnswerParses(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
