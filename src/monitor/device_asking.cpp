#include "monitor/device_asking.h"

#include <future>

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

using Deadline = std::chrono::steady_clock::time_point;

// IDs are drawn afresh for each question, so that no other host can guess
// one and slip in an answer.
MdnsDeviceAnswers askMdns(uint32_t address, Deadline deadline) {
  MdnsDeviceAnswers answers;
  std::optional<UdpSocket> socket = UdpSocket::connectedTo(address, kMdnsPort);
  const uint16_t firstId = random16();
  if (!socket || !socket->send(mdnsFirstQuery(firstId, address))) return answers;
  // The follow-up has an ID of its own, so that a late copy of the first
  // reply is not taken for its answer.
  const uint16_t followUpId = static_cast<uint16_t>(firstId + 1);
  bool followedUp = false;
  while (const std::optional<ReceivedDatagram> got = socket->receive(deadline)) {
    if (!readMdnsReply(got->bytes, followedUp ? followUpId : firstId, address, answers)) continue;
    if (followedUp) break;
    const std::vector<uint8_t> followUp = mdnsFollowUpQuery(followUpId, answers);
    if (followUp.empty() || !socket->send(followUp)) break;
    followedUp = true;
  }
  return answers;
}

std::string askNetbios(uint32_t address, Deadline deadline) {
  std::optional<UdpSocket> socket = UdpSocket::connectedTo(address, kNetbiosNamePort);
  const uint16_t id = random16();
  if (!socket || !socket->send(netbiosStatusRequest(id))) return {};
  while (const std::optional<ReceivedDatagram> got = socket->receive(deadline)) {
    if (std::string name = netbiosWorkstationName(got->bytes, id); !name.empty()) return name;
  }
  return {};
}

}  // namespace

DeviceAnswers RealDeviceAsking::ask(const std::string& ip, std::chrono::milliseconds timeout) {
  DeviceAnswers answers;
  const std::optional<uint32_t> address = parseIpv4(ip);
  if (!address) return answers;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Side by side, each on a socket of its own: a device with nothing on one
  // of the ports says so at once (port unreachable), and that exchange ends
  // without holding up the other.
  std::future<std::string> netbios =
      std::async(std::launch::async, [&address, deadline] { return askNetbios(*address, deadline); });
  answers.mdns = askMdns(*address, deadline);
  answers.netbiosName = netbios.get();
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
