#include "platform/reverse_lookup.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/wide_text.h"

namespace brimol {

// Through the wide calls: a name the resolver gives back in Unicode reaches
// us as UTF-8, not in the ANSI code page.
std::string reverseLookup(const std::string& ip) {
  ADDRINFOW hints{};
  hints.ai_flags = AI_NUMERICHOST;
  ADDRINFOW* found = nullptr;
  if (GetAddrInfoW(wideFromUtf8(ip).c_str(), nullptr, &hints, &found) != 0) return {};
  wchar_t name[NI_MAXHOST] = {};
  const int err = GetNameInfoW(found->ai_addr, static_cast<socklen_t>(found->ai_addrlen), name, NI_MAXHOST, nullptr, 0,
                               NI_NAMEREQD);
  FreeAddrInfoW(found);
  if (err != 0) return {};
  std::string text = utf8FromWide(name);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace brimol
