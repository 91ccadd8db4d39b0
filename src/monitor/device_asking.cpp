#include "monitor/device_asking.h"

#include <cstring>

#include "common/ipv4.h"
#include "common/random.h"
#include "monitor/netbios_status.h"
#include "monitor/ssdp_reply.h"
#include "monitor/upnp_description_fetch.h"
#include "platform/udp_socket.h"

namespace brimol {

namespace {

constexpr uint16_t kMdnsPort = 5353;
// Far more devices than a scanned network holds: a flood of replies can't
// grow the list past it.
constexpr size_t kMaxUpnpDevices = 1024;

uint16_t randomId() {
  const std::string bytes = randomBytes(2);
  uint16_t id = 0;
  std::memcpy(&id, bytes.data(), sizeof id);
  return id;
}

}  // namespace

DeviceAnswers RealDeviceAsking::ask(const std::string& ip, std::chrono::milliseconds timeout) {
  DeviceAnswers answers;
  const std::optional<uint32_t> address = parseIpv4(ip);
  std::optional<UdpSocket> socket = UdpSocket::open();
  if (!address || !socket) return answers;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // IDs drawn afresh, so that no other host can guess them and slip in an
  // answer; the follow-up has its own, so that a late copy of the first
  // reply is not taken for it.
  const uint16_t firstId = randomId();
  const uint16_t followUpId = static_cast<uint16_t>(firstId + 1);
  socket->sendTo(*address, kMdnsPort, mdnsFirstQuery(firstId, *address));
  socket->sendTo(*address, kNetbiosNamePort, netbiosStatusRequest(firstId));
  bool mdnsDone = false, netbiosDone = false, followedUp = false;
  while (!mdnsDone || !netbiosDone) {
    const std::optional<ReceivedDatagram> got = socket->receive(deadline);
    if (!got) break;
    if (got->from != *address) continue;
    if (got->port == kNetbiosNamePort && !netbiosDone) {
      answers.netbiosName = netbiosWorkstationName(got->bytes, firstId);
      netbiosDone = true;
    } else if (got->port == kMdnsPort && !mdnsDone) {
      if (!readMdnsReply(got->bytes, followedUp ? followUpId : firstId, *address, answers.mdns)) continue;
      if (followedUp) {
        mdnsDone = true;
        continue;
      }
      const std::vector<uint8_t> followUp = mdnsFollowUpQuery(followUpId, answers.mdns);
      followedUp = !followUp.empty() && socket->sendTo(*address, kMdnsPort, followUp);
      mdnsDone = !followedUp;
    }
  }
  return answers;
}

UpnpLocations RealDeviceAsking::searchUpnp(const std::string& localIp, std::chrono::milliseconds listen) {
  UpnpLocations locations;
  const std::optional<uint32_t> local = parseIpv4(localIp);
  const std::optional<uint32_t> group = parseIpv4(kSsdpMulticastAddress);
  if (!local || !group) return locations;
  std::optional<UdpSocket> socket = UdpSocket::open(*local);
  if (!socket) return locations;
  const std::string request = ssdpSearchRequest();
  const auto deadline = std::chrono::steady_clock::now() + listen;
  if (!socket->sendTo(*group, kSsdpPort, std::span(reinterpret_cast<const uint8_t*>(request.data()), request.size()))) {
    return locations;
  }
  while (locations.size() < kMaxUpnpDevices) {
    const std::optional<ReceivedDatagram> got = socket->receive(deadline);
    if (!got) break;
    const std::string sender = dottedQuad(got->from);
    if (locations.contains(sender)) continue;
    const std::string_view text(reinterpret_cast<const char*>(got->bytes.data()), got->bytes.size());
    if (std::optional<std::string> url = ssdpDescriptionAddress(text, sender)) locations[sender] = std::move(*url);
  }
  return locations;
}

std::optional<UpnpDescription> RealDeviceAsking::describe(const std::string& url, std::chrono::milliseconds timeout) {
  const std::optional<std::string> body = fetchUpnpDescription(url, timeout);
  if (!body) return std::nullopt;
  return parseUpnpDescription(*body);
}

}  // namespace brimol
