// The computer's network interfaces, as the operating system lists them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace brimol {

struct InterfaceAddress {
  bool ipv4 = true;      // IPv6 entries are listed with ipv4 false and no address
  uint32_t address = 0;  // IPv4, host byte order (192.168.1.2 is 0xC0A80102)
  uint32_t mask = 0;     // IPv4, host byte order; 0 when the entry has no mask
};

struct NetInterface {
  std::string name;  // exactly as the operating system reports it
  bool up = false;
  bool loopback = false;
  std::string hardwareAddress;              // raw bytes; empty when there is none
  std::vector<InterfaceAddress> addresses;  // in the order listed
};

class Interfaces {
 public:
  virtual ~Interfaces() = default;
  // Every interface in the order the operating system lists them.
  virtual Result<std::vector<NetInterface>> list() const = 0;
};

class RealInterfaces final : public Interfaces {
 public:
  Result<std::vector<NetInterface>> list() const override;
};

}  // namespace brimol
