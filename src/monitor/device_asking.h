// How the scan asks devices who they are. The scan depends on this
// interface only; every failure is an empty answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "monitor/device_answers.h"

namespace brimol {

// Description addresses by the device that gave them: IPv4 text to URL.
using UpnpLocations = std::map<std::string, std::string>;

class DeviceAsking {
 public:
  virtual ~DeviceAsking() = default;
  // Asks the device at `ip` by mDNS (and once more for its services'
  // records when its first reply names some) and for its NetBIOS node
  // status, both at once, for at most `timeout` in all.
  virtual DeviceAnswers ask(const std::string& ip, std::chrono::milliseconds timeout) = 0;
  // One SSDP search for every device, sent from `localIp`, and where each
  // device that replied within `listen` keeps its description: only
  // addresses on the replying device itself.
  virtual UpnpLocations searchUpnp(const std::string& localIp, std::chrono::milliseconds listen) = 0;
  // The description at `url`, fetched and read within `timeout`.
  virtual std::optional<UpnpDescription> describe(const std::string& url, std::chrono::milliseconds timeout) = 0;
};

// Asks over the network from ephemeral ports, so that the agent's own mDNS
// responder on port 5353 is not disturbed.
class RealDeviceAsking final : public DeviceAsking {
 public:
  DeviceAnswers ask(const std::string& ip, std::chrono::milliseconds timeout) override;
  UpnpLocations searchUpnp(const std::string& localIp, std::chrono::milliseconds listen) override;
  std::optional<UpnpDescription> describe(const std::string& url, std::chrono::milliseconds timeout) override;
};

}  // namespace brimol
