// libFuzzer target over what a device's mDNS responder sends back when the
// scan asks who it is: any datagram goes through readMdnsReply, as a first
// reply and then as a follow-up's, and the follow-up built from what it
// told. None of it may crash, read outside its input or loop; the
// properties below abort on a fault that does not crash.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "monitor/mdns_device_query.h"

namespace {

constexpr uint32_t kDevice = 0xC0A84D14;  // 192.168.77.20
constexpr size_t kMaxDatagramBytes = 9000;

void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxDatagramBytes) return 0;
  const std::span<const uint8_t> reply(data, size);
  const uint16_t id = size >= 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 0;
  brimol::MdnsDeviceAnswers answers;
  brimol::readMdnsReply(reply, id, kDevice, answers);
  brimol::readMdnsReply(reply, id, kDevice, answers);  // a second reply adds, never grows past the bounds
  require(answers.services.size() <= brimol::kMaxMdnsServices);
  for (const std::string& service : answers.services) require(service.size() <= size && service.front() == '_');
  require(answers.reverseName.size() <= size && answers.serviceHost.size() <= size && answers.model.size() <= size);
  const std::vector<uint8_t> followUp = brimol::mdnsFollowUpQuery(static_cast<uint16_t>(id + 1), answers);
  require(followUp.empty() || followUp.size() >= 12);
  return 0;
}
