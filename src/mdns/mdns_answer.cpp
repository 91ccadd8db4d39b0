#include "mdns/mdns_answer.h"

#include <algorithm>
#include <string_view>

#include "agent/agent.h"
#include "common/ipv4.h"
#include "common/version.h"
#include "common/dns_name.h"
#include "mdns/mdns_names.h"

namespace brimol {

namespace {

// Record types and classes (RFC 1035, RFC 2782); the top bit of the class
// of a unique record asks caches to replace what they hold (RFC 6762
// section 10.2). The PTR record is shared by every agent on the network,
// so it does not carry it.
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypePtr = 12;
constexpr uint16_t kTypeTxt = 16;
constexpr uint16_t kTypeSrv = 33;
constexpr uint16_t kClassIn = 0x0001;
constexpr uint16_t kClassInCacheFlush = 0x8001;

// Times to live, as RFC 6762 section 10 recommends: records with a host
// name or address in them live 120 s, the others 75 minutes.
constexpr uint32_t kHostRecordTtl = 120;
constexpr uint32_t kOtherRecordTtl = 4500;
// RFC 6762 section 6.7: a legacy querier's cache keeps records no longer.
constexpr uint32_t kLegacyMaxTtl = 10;
constexpr uint16_t kCacheFlushBit = 0x8000;

constexpr uint16_t kResponseFlags = 0x8400;  // a response, authoritative
constexpr size_t kFingerprintDigits = 16;    // the security code the console shows
constexpr size_t kMaxTxtStringBytes = 255;

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v >> 16));
  put16(out, static_cast<uint16_t>(v));
}

void putBytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void putTxtString(std::vector<uint8_t>& out, std::string_view text) {
  text = text.substr(0, kMaxTxtStringBytes);
  out.push_back(static_cast<uint8_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// REQUIRES: data.size() <= 65535; the caller bounds the whole message.
void putRecord(std::vector<uint8_t>& out, std::string_view owner, uint16_t type, uint16_t cls, uint32_t ttl,
               const std::vector<uint8_t>& data) {
  putBytes(out, encodeName(owner));
  put16(out, type);
  put16(out, cls);
  put32(out, ttl);
  put16(out, static_cast<uint16_t>(data.size()));
  putBytes(out, data);
}

}  // namespace

std::optional<std::vector<uint8_t>> mdnsAnswerMessage(const MdnsService& service, const LegacyQuery* legacy) {
  const std::string instance = mdnsInstanceName(service.agentName);
  const std::string host = mdnsHostName(service.agentName);
  const std::vector<uint8_t> encodedHost = encodeName(host);
  // The host name is the only name without a bound of its own: a name
  // with many dots makes as many labels, and a receiver refuses a name
  // longer than a DNS name may be.
  if (encodedHost.size() > kMaxDnsNameBytes) return std::nullopt;

  std::vector<uint8_t> srv;
  put16(srv, 0);  // priority
  put16(srv, 0);  // weight
  put16(srv, static_cast<uint16_t>(service.port));
  putBytes(srv, encodedHost);

  std::vector<uint8_t> txt;
  putTxtString(txt, "id=" + service.id);
  putTxtString(txt, std::string("v=") + kVersion);
  putTxtString(txt, "fp=" + service.fingerprint.substr(0, kFingerprintDigits));

  std::vector<uint8_t> address;
  put32(address, service.address);

  auto cls = [legacy](uint16_t c) { return legacy ? static_cast<uint16_t>(c & ~kCacheFlushBit) : c; };
  auto ttl = [legacy](uint32_t t) { return legacy ? std::min(t, kLegacyMaxTtl) : t; };

  std::vector<uint8_t> out;
  put16(out, legacy ? legacy->id : 0);  // ID: always 0 in multicast responses
  put16(out, kResponseFlags);
  put16(out, legacy ? 1 : 0);  // questions
  put16(out, 4);               // answers
  put16(out, 0);               // authority records
  put16(out, 0);               // additional records
  if (legacy) putBytes(out, legacy->question);
  putRecord(out, kBrimolServiceType, kTypePtr, cls(kClassIn), ttl(kOtherRecordTtl), encodeName(instance));
  putRecord(out, instance, kTypeSrv, cls(kClassInCacheFlush), ttl(kHostRecordTtl), srv);
  putRecord(out, instance, kTypeTxt, cls(kClassInCacheFlush), ttl(kOtherRecordTtl), txt);
  putRecord(out, host, kTypeA, cls(kClassInCacheFlush), ttl(kHostRecordTtl), address);
  if (out.size() > kMaxMdnsMessageBytes) return std::nullopt;
  return out;
}

std::optional<std::vector<uint8_t>> mdnsAnswer(const Agent& agent, const LegacyQuery* legacy) {
  const std::optional<LocalNet> net = agent.net();
  if (!net) return std::nullopt;
  const std::optional<uint32_t> address = parseIpv4(net->ip);
  std::string fingerprint = agent.fingerprint();
  if (!address || fingerprint.empty()) return std::nullopt;
  return mdnsAnswerMessage(
      {agent.config().name(), agent.settings().apiPort(), *address, agent.settings().id, std::move(fingerprint)},
      legacy);
}

}  // namespace brimol
