// Where Windows errors enter: a system error code becomes an Error with the
// system's text in its message and the code's kind in its code. Windows only.
#pragma once

#include <string>

#include "common/result.h"

namespace brimol {

// "`what`: <the system's text for code>". A missing file or directory is
// ErrorCode::notFound, as ENOENT is on POSIX; every other code is a plain
// failure.
Error errorFromWindows(unsigned long code, const std::string& what);

}  // namespace brimol
