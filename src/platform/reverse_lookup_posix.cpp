#include "platform/reverse_lookup.h"

#include <netdb.h>
#include <sys/socket.h>

namespace brimol {

std::string reverseLookup(const std::string& ip) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (::getaddrinfo(ip.c_str(), nullptr, &hints, &found) != 0) return {};
  char name[NI_MAXHOST] = {};
  const int err = ::getnameinfo(found->ai_addr, found->ai_addrlen, name, sizeof name, nullptr, 0, NI_NAMEREQD);
  ::freeaddrinfo(found);
  if (err != 0) return {};
  std::string text = name;
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace brimol
