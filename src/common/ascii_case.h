// Letter case of ASCII alone, the way DNS names and protocol keywords
// compare: A-Z fold to a-z, every other byte (UTF-8 included) stays as it
// is, whatever the C locale says.
#pragma once

#include <string>
#include <string_view>

namespace brimol {

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` with A-Z folded to a-z.
inline std::string asciiLowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace brimol
