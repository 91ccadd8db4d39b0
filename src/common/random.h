#pragma once

#include <cstddef>
#include <string>

namespace brimol {

// `n` bytes from the cryptographic random source.
std::string randomBytes(size_t n);

// `n` random bytes as 2n lowercase hexadecimal digits: identifiers and tokens.
std::string randHex(size_t n);

}  // namespace brimol
