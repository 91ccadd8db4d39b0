/*
 * Walks the chain from getifaddrs, which holds one entry per address, and folds entries that share
 * a name into one NetInterface. Each interface is created at the first entry with its name and
 * takes its up and loopback flags from that entry only.
 */
#include "platform/interfaces.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#ifdef __linux__
#include <netpacket/packet.h>
#endif

namespace brimol {

Result<std::vector<NetInterface>> RealInterfaces::list() const {
  ifaddrs* head = nullptr;
  if (::getifaddrs(&head) != 0) return Error(std::string("list interfaces: ") + std::strerror(errno));
  std::vector<NetInterface> interfaces;
  // Finds the interface already made for this name, or appends a new one. The returned reference
  // is used only until the next call, because a later emplace_back can move the vector's elements.
  auto entryFor = [&](const ifaddrs* a) -> NetInterface& {
    for (NetInterface& i : interfaces) {
      if (i.name == a->ifa_name) return i;
    }
    NetInterface& i = interfaces.emplace_back();
    i.name = a->ifa_name;
    i.up = (a->ifa_flags & IFF_UP) != 0;
    i.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    return i;
  };
  for (const ifaddrs* a = head; a != nullptr; a = a->ifa_next) {
    NetInterface& i = entryFor(a);
    // Runs after entryFor, so an entry with no address still lists its interface.
    if (a->ifa_addr == nullptr) continue;
    switch (a->ifa_addr->sa_family) {
      case AF_INET: {
        InterfaceAddress address;
        address.address = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
        if (a->ifa_netmask != nullptr) {
          address.mask = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
        }
        i.addresses.push_back(address);
        break;
      }
      case AF_INET6:
        i.addresses.push_back(InterfaceAddress{.ipv4 = false});
        break;
#ifdef __linux__
      case AF_PACKET: {
        const auto* link = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        // Copies exactly sll_halen bytes of the link-layer address.
        i.hardwareAddress.assign(reinterpret_cast<const char*>(link->sll_addr), link->sll_halen);
        // Loopback reports six zero bytes; it has no hardware address.
        if (i.hardwareAddress.find_first_not_of('\0') == std::string::npos) i.hardwareAddress.clear();
        break;
      }
#endif
      default:
        break;
    }
  }
  ::freeifaddrs(head);
  // The chain was freed only after every name and address was copied into the result.
  return interfaces;
}

}  // namespace brimol
