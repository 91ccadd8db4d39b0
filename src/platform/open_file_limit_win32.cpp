#include "platform/open_file_limit.h"

namespace brimol {

// Windows sets no per-process limit on sockets; memory bounds them.
size_t raiseOpenFileLimit() { return 65536; }

}  // namespace brimol
