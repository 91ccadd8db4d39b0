#include "platform/socket_library.h"

namespace brimol {

// POSIX sockets need no start.
Status startSocketLibrary() { return {}; }

}  // namespace brimol
