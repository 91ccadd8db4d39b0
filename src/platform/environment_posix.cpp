/*
 * Reads variables with getenv, so an unset variable and an empty one both give an empty string.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace brimol {

std::string RealEnvironment::get(const std::string& name) const {
  const char* value = std::getenv(name.c_str());
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace brimol
