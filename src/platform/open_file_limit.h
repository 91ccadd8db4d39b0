// How many files and sockets the process may hold open at once.
#pragma once

#include <cstddef>

namespace brimol {

// Raises the process's own limit on open descriptors as far as the system
// lets it without privileges (on POSIX, the soft limit up to the hard one,
// at most 65536) and returns the limit now in force.
size_t raiseOpenFileLimit();

}  // namespace brimol
