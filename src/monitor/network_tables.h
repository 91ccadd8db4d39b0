// The two facts the agent reads from the system's network tables: the
// default gateway and the ARP table. Windows keeps them behind `route` and
// `arp`; Linux in /proc/net. Both readers are compiled everywhere.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/tools.h"

namespace brimol {

class NetworkTables {
 public:
  virtual ~NetworkTables() = default;
  // The gateway of the first default route, as dotted text; empty when it
  // can't be read.
  virtual std::string defaultGateway() const = 0;
  // IPv4 address text -> MAC as "0A:1B:2C:3D:4E:5F"; empty when it can't be
  // read. Broadcast entries are left out; for an address listed twice the
  // last entry wins.
  virtual std::map<std::string, std::string> arpTable() const = 0;
};

// Runs `route print 0.0.0.0` and `arp -a`.
class WindowsNetworkTables final : public NetworkTables {
 public:
  explicit WindowsNetworkTables(Tools& tools) : tools_(tools) {}
  std::string defaultGateway() const override;
  std::map<std::string, std::string> arpTable() const override;

 private:
  Tools& tools_;
};

// Reads `route` and `arp` in a /proc/net directory.
class LinuxNetworkTables final : public NetworkTables {
 public:
  explicit LinuxNetworkTables(std::string procNetDir = "/proc/net") : dir_(std::move(procNetDir)) {}
  std::string defaultGateway() const override;
  std::map<std::string, std::string> arpTable() const override;

 private:
  std::string dir_;
};

// The tables of the system this program was built for.
std::unique_ptr<NetworkTables> hostNetworkTables(Tools& tools);

// The readers, on text: the output of `route print 0.0.0.0`, of `arp -a`,
// and the contents of /proc/net/route and /proc/net/arp.
std::string gatewayFromRoutePrint(const std::string& output);
std::map<std::string, std::string> arpFromArpCommand(const std::string& output);
std::string gatewayFromProcRoute(const std::string& text);
std::map<std::string, std::string> arpFromProcArp(const std::string& text);

// "a-b-c-d-e-f" or "0a:1b:..." as "0A:0B:0C:0D:0E:0F".
std::string normalizeMac(const std::string& mac);

}  // namespace brimol
