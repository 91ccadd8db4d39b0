// Where OS errors enter: an errno value becomes an Error with the system's
// text in its message and the errno's kind in its code.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include "common/result.h"

namespace brimol {

// "`what`: <the system's text for err>". ENOENT (no such file, directory or
// program) is ErrorCode::notFound; every other errno is a plain failure.
inline Error errorFromErrno(int err, const std::string& what) {
  const ErrorCode code = err == ENOENT ? ErrorCode::notFound : ErrorCode::failure;
  return Error(code, what + ": " + std::strerror(err));
}

}  // namespace brimol
