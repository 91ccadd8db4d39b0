// Cutting text to a byte bound without splitting a UTF-8 character.
#pragma once

#include <cstddef>
#include <string_view>

namespace brimol {

// The longest start of `text` of at most `maxBytes` bytes that ends before
// a UTF-8 character rather than inside one. Bytes that are not UTF-8 (no
// character start within three bytes before the bound) are cut at the
// bound itself.
std::string_view utf8Prefix(std::string_view text, size_t maxBytes);

}  // namespace brimol
