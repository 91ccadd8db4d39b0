#pragma once

#include <cstdint>

#include "common/result.h"

namespace brimol {

// Sets how a listening TCP socket shares its address, before its bind: a
// restarted agent binds while its old connections linger in TIME_WAIT, and
// no other program's socket can take the port while the agent listens.
// POSIX: SO_REUSEADDR. Windows: SO_EXCLUSIVEADDRUSE, since there
// SO_REUSEADDR would let another program bind over the agent's listener (and
// TIME_WAIT does not hold a bind back).
// `socket` is the native handle (a descriptor, or a SOCKET on Windows).
Status setListenerAddressUse(std::uintptr_t socket);

}  // namespace brimol
