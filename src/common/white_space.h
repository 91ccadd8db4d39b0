#pragma once

#include <string_view>

namespace brimol {

// `text` without the ASCII white space (space, tab, CR, LF, VT, FF) at
// either end.
constexpr std::string_view trimmedWhiteSpace(std::string_view text) {
  constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

}  // namespace brimol
