// Letter case of ASCII alone, the way DNS names and protocol keywords
// compare: A-Z fold to a-z, every other byte (UTF-8 included) stays as it
// is, whatever the C locale says.
#pragma once

#include <string_view>

namespace brimol {

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace brimol
