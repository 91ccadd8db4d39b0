#include "platform/send_arp.h"

#include <algorithm>

#include <winsock2.h>
#include <iphlpapi.h>

namespace brimol {

std::optional<SendArpAnswer> sendArp(uint32_t target, uint32_t source) {
  ULONG hardware[2] = {};
  ULONG length = sizeof hardware;
  const auto started = std::chrono::steady_clock::now();
  if (::SendARP(htonl(target), htonl(source), hardware, &length) != NO_ERROR || length != 6) return std::nullopt;
  SendArpAnswer answer;
  const auto* bytes = reinterpret_cast<const uint8_t*>(hardware);
  std::copy_n(bytes, answer.mac.size(), answer.mac.begin());
  answer.took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  return answer;
}

bool sendArpWorks() {
  // A question for the loopback address leaves the computer nowhere; a
  // working SendARP refuses it for what it asks, a stub for what it is.
  ULONG hardware[2] = {};
  ULONG length = sizeof hardware;
  return ::SendARP(htonl(INADDR_LOOPBACK), 0, hardware, &length) != ERROR_NOT_SUPPORTED;
}

}  // namespace brimol
