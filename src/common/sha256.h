#pragma once

#include <string>
#include <string_view>

namespace brimol {

// The SHA-256 digest of `data`: 32 raw bytes, or 64 lowercase hex digits.
std::string sha256(std::string_view data);
std::string sha256Hex(std::string_view data);

}  // namespace brimol
