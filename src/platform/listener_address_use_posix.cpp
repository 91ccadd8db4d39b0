/*
 * Turns on SO_REUSEADDR for the descriptor and turns a setsockopt failure into an error carrying
 * errno.
 */
#include "platform/listener_address_use.h"

#include <cerrno>

#include <sys/socket.h>

#include "platform/errno_error.h"

namespace brimol {

Status setListenerAddressUse(std::uintptr_t socket) {
  const int on = 1;
  if (::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return errorFromErrno(errno, "set SO_REUSEADDR");
  }
  return {};
}

}  // namespace brimol
