// Counting in text, for tests.
#pragma once

#include <cstddef>
#include <string>

namespace brimol {

// How often `part` occurs in `text`, overlapping occurrences included.
inline size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace brimol
