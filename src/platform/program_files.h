// The running program's own file, and copying a program into place.
#pragma once

#include <string>

#include "common/result.h"

namespace brimol {

// The absolute path of the running program, as the system reports it.
Result<std::string> runningProgramPath();

// Copies `source` whole over `target` through `target`.new, which is created
// readable and executable by everybody and writable by its owner, then
// renamed over `target`. Returns the first failure; after a failed rename the
// .new file stays behind.
Status copyProgramFile(const std::string& source, const std::string& target);

// Whether `path` names an existing file or directory.
bool pathExists(const std::string& path);

}  // namespace brimol
