#include "monitor/mdns_device_query.h"

#include <algorithm>
#include <string_view>

#include "common/ascii_case.h"
#include "common/dns_name.h"
#include "common/dns_wire.h"

namespace brimol {

namespace {

constexpr uint16_t kTypePtr = 12;
constexpr uint16_t kTypeTxt = 16;
constexpr uint16_t kTypeSrv = 33;
constexpr size_t kSrvFixedBytes = 6;  // priority, weight, port before the target

constexpr std::string_view kServiceTypesName = "_services._dns-sd._udp.local.";
constexpr std::string_view kDeviceInfoSuffix = "._device-info._tcp.local.";
constexpr std::string_view kLocalSuffix = ".local.";
constexpr std::string_view kModelKey = "model=";

// A query message with ID `id` asking each of `questions` (name, type),
// class IN with the unicast-response bit clear: a query from a port other
// than 5353 is answered by unicast anyway.
std::vector<uint8_t> query(uint16_t id, const std::vector<std::pair<std::string, uint16_t>>& questions) {
  std::vector<uint8_t> out;
  writeDnsU16(out, id);
  writeDnsU16(out, 0);  // flags: a standard query
  writeDnsU16(out, static_cast<uint16_t>(questions.size()));
  for (int i = 0; i < 3; ++i) writeDnsU16(out, 0);
  for (const auto& [name, type] : questions) {
    const std::vector<uint8_t> wire = encodeName(name);
    out.insert(out.end(), wire.begin(), wire.end());
    writeDnsU16(out, type);
    writeDnsU16(out, kDnsClassIn);
  }
  return out;
}

std::string reverseName(uint32_t address) {
  return std::to_string(address & 0xFF) + "." + std::to_string((address >> 8) & 0xFF) + "." +
         std::to_string((address >> 16) & 0xFF) + "." + std::to_string(address >> 24) + ".in-addr.arpa.";
}

std::string firstLabel(std::string_view name) { return std::string(name.substr(0, name.find('.'))); }

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && equalsIgnoringAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

// The service type ("_ipp._tcp") that `name` is ("_ipp._tcp.local.") or
// names an instance of ("Office._ipp._tcp.local."); empty for any other
// name. Labels are compared as told, so one type is kept once whatever
// its case.
std::string serviceTypeOf(std::string_view name) {
  if (!endsWithIgnoringCase(name, kLocalSuffix)) return {};
  name.remove_suffix(kLocalSuffix.size());
  const size_t protocolDot = name.rfind('.');
  if (protocolDot == std::string_view::npos) return {};
  const std::string_view protocol = name.substr(protocolDot + 1);
  if (!equalsIgnoringAsciiCase(protocol, "_tcp") && !equalsIgnoringAsciiCase(protocol, "_udp")) return {};
  const size_t serviceDot = name.rfind('.', protocolDot - 1);
  const size_t serviceStart = serviceDot == std::string_view::npos ? 0 : serviceDot + 1;
  const std::string_view type = name.substr(serviceStart);
  if (type.size() < 6 || type.front() != '_') return {};  // "_x._tcp" at least
  return asciiLowered(type);
}

void addService(MdnsDeviceAnswers& answers, std::string type) {
  if (type.empty() || answers.services.size() >= kMaxMdnsServices) return;
  if (std::find(answers.services.begin(), answers.services.end(), type) != answers.services.end()) return;
  answers.services.push_back(std::move(type));
}

// The model= value among the character strings of a TXT record's data.
std::string modelIn(std::span<const uint8_t> data) {
  size_t at = 0;
  while (at < data.size()) {
    const size_t length = data[at];
    if (length > data.size() - at - 1) break;
    const std::string_view entry(reinterpret_cast<const char*>(data.data() + at + 1), length);
    if (entry.size() >= kModelKey.size() && equalsIgnoringAsciiCase(entry.substr(0, kModelKey.size()), kModelKey)) {
      return std::string(entry.substr(kModelKey.size()));
    }
    at += 1 + length;
  }
  return {};
}

}  // namespace

std::vector<uint8_t> mdnsFirstQuery(uint16_t id, uint32_t address) {
  return query(id, {{reverseName(address), kTypePtr}, {std::string(kServiceTypesName), kTypePtr}});
}

std::vector<uint8_t> mdnsFollowUpQuery(uint16_t id, const MdnsDeviceAnswers& known) {
  std::vector<std::pair<std::string, uint16_t>> questions;
  for (size_t i = 0; i < known.services.size() && i < kMaxFollowedServices; ++i) {
    questions.emplace_back(known.services[i] + ".local.", kTypePtr);
  }
  if (!known.hostName().empty() && known.model.empty()) {
    // The name was cut to one label when read, so it is one label still.
    questions.emplace_back(known.hostName() + std::string(kDeviceInfoSuffix), kTypeTxt);
  }
  if (questions.empty()) return {};
  return query(id, questions);
}

bool readMdnsReply(std::span<const uint8_t> reply, uint16_t id, uint32_t address, MdnsDeviceAnswers& answers) {
  if (reply.size() < kDnsHeaderBytes || readDnsU16(reply, 0) != id || (readDnsU16(reply, 2) & kDnsResponseFlag) == 0) {
    return false;
  }
  const std::string ownReverseName = reverseName(address);
  const unsigned questions = readDnsU16(reply, 4);
  const unsigned records = unsigned{readDnsU16(reply, 6)} + readDnsU16(reply, 8) + readDnsU16(reply, 10);
  size_t at = kDnsHeaderBytes;
  for (unsigned i = 0; i < questions && at < reply.size(); ++i) at = readName(reply, at).next + kDnsQuestionTailBytes;
  // Each record takes at least one byte of name and its fixed tail, so the
  // loop ends with the datagram whatever the counts claim.
  for (unsigned i = 0; i < records && at < reply.size(); ++i) {
    const ReadName owner = readName(reply, at);
    at = owner.next;
    if (reply.size() - at < kDnsRecordTailBytes) break;
    const uint16_t type = readDnsU16(reply, at);
    const size_t length = readDnsU16(reply, at + 8);
    at += kDnsRecordTailBytes;
    if (length > reply.size() - at) break;
    const std::span<const uint8_t> data = reply.subspan(at, length);
    const size_t dataStart = at;
    at += length;
    if (type == kTypePtr) {
      const std::string target = readName(reply.first(dataStart + length), dataStart).name;
      if (equalsIgnoringAsciiCase(owner.name, ownReverseName)) {
        if (answers.reverseName.empty()) answers.reverseName = firstLabel(target);
      } else if (equalsIgnoringAsciiCase(owner.name, kServiceTypesName)) {
        addService(answers, serviceTypeOf(target));
      } else {
        addService(answers, serviceTypeOf(owner.name));
      }
    } else if (type == kTypeSrv && length > kSrvFixedBytes) {
      addService(answers, serviceTypeOf(owner.name));
      if (answers.serviceHost.empty()) {
        answers.serviceHost = firstLabel(readName(reply.first(dataStart + length), dataStart + kSrvFixedBytes).name);
      }
    } else if (type == kTypeTxt && endsWithIgnoringCase(owner.name, kDeviceInfoSuffix)) {
      if (answers.model.empty()) answers.model = modelIn(data);
    }
  }
  return true;
}

}  // namespace brimol
