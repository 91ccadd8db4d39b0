// Cutting text to a byte bound without splitting a UTF-8 character.
#pragma once

#include <cstddef>
#include <string_view>

namespace brimol {

// The longest start of `text` that is at most `maxBytes` long and does not
// end inside a UTF-8 character, so that a name cut to a size limit is still
// valid UTF-8 when `text` was. Where the bytes at the cut are not UTF-8 (more
// than three continuation bytes in a row) the cut is at `maxBytes` itself.
std::string_view utf8Prefix(std::string_view text, size_t maxBytes);

}  // namespace brimol
