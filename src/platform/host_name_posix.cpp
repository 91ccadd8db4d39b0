/*
 * gethostname fills a zeroed buffer whose last byte is kept free, so the result always ends in a
 * null.
 */
#include "platform/host_name.h"

#include <climits>

#include <unistd.h>

namespace brimol {

std::string currentHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace brimol
