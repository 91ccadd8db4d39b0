#include "platform/interfaces.h"

#include <vector>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include "common/ipv4.h"
#include "platform/wide_text.h"

namespace brimol {

namespace {

// The table's usual size; a bigger one is asked for when Windows says so.
constexpr ULONG kFirstBufferBytes = 16 * 1024;
// The table can grow between the size query and the read; this many tries.
constexpr int kReadTries = 3;

}  // namespace

// Listed the way the POSIX listing gives them: the name the user sees in
// Windows ("Ethernet", "Wi-Fi"), up when operational, the hardware address
// unless it is all zero, then each unicast address in order, IPv4 with the
// mask of its on-link prefix and IPv6 as an entry without an address.
Result<std::vector<NetInterface>> RealInterfaces::list() const {
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  std::vector<unsigned char> buffer;
  ULONG size = kFirstBufferBytes;
  ULONG err = ERROR_BUFFER_OVERFLOW;
  for (int i = 0; i < kReadTries && err == ERROR_BUFFER_OVERFLOW; ++i) {
    buffer.resize(size);
    err =
        GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  std::vector<NetInterface> interfaces;
  if (err == ERROR_NO_DATA) return interfaces;
  if (err != NO_ERROR) return Error("list interfaces: Windows error " + std::to_string(err));
  for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr; a = a->Next) {
    NetInterface& i = interfaces.emplace_back();
    i.name = a->FriendlyName != nullptr ? utf8FromWide(a->FriendlyName) : std::string(a->AdapterName);
    i.up = a->OperStatus == IfOperStatusUp;
    i.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    i.hardwareAddress.assign(reinterpret_cast<const char*>(a->PhysicalAddress), a->PhysicalAddressLength);
    if (i.hardwareAddress.find_first_not_of('\0') == std::string::npos) i.hardwareAddress.clear();
    for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      const sockaddr* address = u->Address.lpSockaddr;
      if (address == nullptr) continue;
      if (address->sa_family == AF_INET) {
        InterfaceAddress entry;
        entry.address = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
        entry.mask = maskOfPrefixLength(u->OnLinkPrefixLength);
        i.addresses.push_back(entry);
      } else if (address->sa_family == AF_INET6) {
        i.addresses.push_back(InterfaceAddress{.ipv4 = false});
      }
    }
  }
  return interfaces;
}

}  // namespace brimol
