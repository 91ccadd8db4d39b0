// Whole files as text, for tests.
#pragma once

#include <fstream>
#include <string>

#include "platform/owner_only_files.h"

namespace brimol {

// The file's bytes, or "" when it can't be read.
inline std::string fileText(const std::string& path) {
  auto read = readWholeFile(path);
  return read ? *read : std::string();
}

inline void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace brimol
