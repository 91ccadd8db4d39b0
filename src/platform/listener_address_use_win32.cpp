/*
 * Turns on SO_EXCLUSIVEADDRUSE for the SOCKET and reports WSAGetLastError's code when that fails.
 */
#include "platform/listener_address_use.h"

#include <string>

#include <winsock2.h>

namespace brimol {

Status setListenerAddressUse(std::uintptr_t socket) {
  const BOOL on = TRUE;
  // Winsock takes the option value through a char pointer.
  if (setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                 sizeof on) != 0) {
    return Error("set SO_EXCLUSIVEADDRUSE: Windows error " + std::to_string(WSAGetLastError()));
  }
  return {};
}

}  // namespace brimol
